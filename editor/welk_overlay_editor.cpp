#include "editor/welk_overlay_editor.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <optional>

#include "editor/editor_icons.h"
#include "editor/file_names.h"
#include "imaging/convert.h"
#include "imaging/displayable.h"
#include "overlay/welk_overlay_slice_graphic.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

namespace {

// The volume's voxels as bytes, cast value by value; empty for an empty volume.
std::optional<imaging::view3d<std::uint8_t>> as_bytes(const imaging::view3d_base& volume)
{
  imaging::view3d<std::uint8_t> out;
  imaging::visit_pixel_type(volume.format(), [&](auto tag) {
    if (const auto* typed = dynamic_cast<const imaging::view3d<decltype(tag)>*>(&volume))
      imaging::convert_cast(*typed, out);
  });
  if (out.empty()) return std::nullopt;
  return out;
}

// Copies src into dst, reusing dst's buffer when the sizes match (the usual case for undo).
void copy_voxels(imaging::view3d<std::uint8_t>& dst, const imaging::view3d<std::uint8_t>& src)
{
  if (dst.ni() == src.ni() && dst.nj() == src.nj() && dst.nk() == src.nk() && dst.nplanes() == src.nplanes() &&
      dst.is_contiguous() && src.is_contiguous() && !dst.empty()) {
    std::memcpy(dst.origin_ptr(), src.origin_ptr(), src.size());
    return;
  }
  dst.deep_copy(src);
}

// The offsets of the first and the last byte in which a and b (n bytes each) differ; false when
// they are equal. Whole blocks are compared first, which memcmp does at memory speed.
bool differing_range(const std::uint8_t* a, const std::uint8_t* b, std::size_t n, std::size_t& first,
                     std::size_t& last)
{
  constexpr std::size_t block = 4096;
  std::size_t lo = 0;
  while (lo + block <= n && std::memcmp(a + lo, b + lo, block) == 0) lo += block;
  while (lo < n && a[lo] == b[lo]) ++lo;
  if (lo == n) return false;
  std::size_t hi = n;  // one past the last differing byte
  while (hi >= lo + block && std::memcmp(a + hi - block, b + hi - block, block) == 0) hi -= block;
  while (a[hi - 1] == b[hi - 1]) --hi;
  first = lo;
  last = hi - 1;
  return true;
}

}  // namespace

welk_overlay_editor::welk_overlay_editor(QWidget* parent) : QWidget(parent)
{
  display_ = new welk_slices_and_projection(this);

  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QVBoxLayout;

  auto make_button = [&](const QIcon& icon, const QString& tip, bool checkable) {
    auto* b = new QToolButton(this);
    b->setIcon(icon);
    b->setIconSize(QSize(32, 32));
    b->setContentsMargins(0, 0, 0, 0);
    b->setToolTip(tip);
    b->setCheckable(checkable);
    buttons->addWidget(b);
    return b;
  };
  const QString erase_tip = tr("Set Erase Mode\n") + tr("Click/Drag to erase parts of overlay\n");
  const QString paint_tip = tr("Set Paint Mode\n") + tr("Click/Drag to paint into overlay\n");

  QToolButton* mode_buttons[9] = {
      make_button(editor_icons::drag(), "Set Drag Mode\nDrag overlay/view", true),
      make_button(editor_icons::dot(Qt::black), erase_tip, true),
      make_button(editor_icons::dot(Qt::green), paint_tip, true),
      make_button(editor_icons::dot(Qt::red), paint_tip, true),
      make_button(editor_icons::dot(Qt::blue), paint_tip, true),
      make_button(editor_icons::grow(Qt::green),
                  tr("Set GrowBlob Mode\n") + tr("Click to grow a blob\n") + tr("Press & drag to move existing overlay"),
                  true),
      make_button(editor_icons::threshold(Qt::green),
                  tr("Set Threshold Blob Mode\n") + tr("Click on blob to threshold within it\n") +
                      tr("Hold and drag left/right to change threshold."),
                  true),
      make_button(editor_icons::fill(Qt::green),
                  tr("Set FillBlob Mode\n") + tr("Click on blob to fill in any holes\n") +
                      tr("Press & drag to move existing overlay"),
                  true),
      make_button(editor_icons::remove(Qt::green),
                  tr("Set DeleteBlob Mode\n") + tr("Click on blob to delete it\n") + tr("Press & drag to move existing overlay"),
                  true),
  };
  connect(mode_buttons[0], &QToolButton::pressed, this, &welk_overlay_editor::set_drag_mode);
  connect(mode_buttons[1], &QToolButton::pressed, this, &welk_overlay_editor::set_clear_paint_mode);
  connect(mode_buttons[2], &QToolButton::pressed, this, &welk_overlay_editor::set_green_paint_mode);
  connect(mode_buttons[3], &QToolButton::pressed, this, &welk_overlay_editor::set_red_paint_mode);
  connect(mode_buttons[4], &QToolButton::pressed, this, &welk_overlay_editor::set_blue_paint_mode);
  connect(mode_buttons[5], &QToolButton::pressed, this, &welk_overlay_editor::set_grow_blob_mode);
  connect(mode_buttons[6], &QToolButton::pressed, this, &welk_overlay_editor::set_threshold_blob_above_mode);
  connect(mode_buttons[7], &QToolButton::pressed, this, &welk_overlay_editor::set_fill_blob_mode);
  connect(mode_buttons[8], &QToolButton::pressed, this, &welk_overlay_editor::set_delete_blob_mode);
  mode_buttons[0]->setChecked(true);

  undo_button_ = new QToolButton(this);
  redo_button_ = new QToolButton(this);
  undo_button_->setIcon(editor_icons::undo_arrow(0));
  redo_button_->setIcon(editor_icons::undo_arrow(180));
  for (QToolButton* b : {undo_button_, redo_button_}) {
    b->setIconSize(QSize(32, 32));
    b->setContentsMargins(0, 0, 0, 0);
  }
  undo_button_->setToolTip(tr("Undo"));
  redo_button_->setToolTip(tr("Redo"));
  connect(undo_button_, &QToolButton::pressed, this, &welk_overlay_editor::undo);
  connect(redo_button_, &QToolButton::pressed, this, &welk_overlay_editor::redo);

  mode_group_ = new QButtonGroup(this);
  for (QToolButton* b : mode_buttons) mode_group_->addButton(b);
  buttons->addSpacing(5);
  buttons->addStretch(0);
  buttons->addWidget(undo_button_);
  buttons->addWidget(redo_button_);
  undo_button_->setEnabled(false);
  redo_button_->setEnabled(false);

  layout->addLayout(buttons);
  layout->addWidget(display_);
  setLayout(layout);

  set_drag_mode();
  show_test_volume();
  overlay_.set_image_ptr(&image_);
  display_->add_object(&overlay_);

  for (int n = 1; n <= 3; ++n)
    connect(display_->display(n), &welk_slice_display::mouse_pressed_at, this,
            qOverload<const imaging::point3d&, QGraphicsItem*>(&welk_overlay_editor::do_action_at));
  connect(&overlay_, &welk_overlay::big_change_made, this, &welk_overlay_editor::record_state);

  // The view interpolation works in: the one last under the mouse or holding the focus.
  for (int n = 1; n <= 3; ++n)
    connect(display_->display(n), &welk_slice_display::mouse_moved_over, this, [this, n] { active_display_ = n; });
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
    focus_watch_ = connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      for (int n = 1; n <= 3; ++n)
        if (now && display_ && display_->display(n)->isAncestorOf(now)) active_display_ = n;
    });
}

welk_overlay_editor::~welk_overlay_editor()
{
  // Focus moves while the views go.
  disconnect(focus_watch_);
  // The display's graphics and views point at the overlay and the image: they go first.
  delete display_;
  display_ = nullptr;
}

void welk_overlay_editor::show_test_volume()
{
  // Blocks of 10 voxels whose base values step by 56, with a ramp along k inside each block.
  auto volume = std::make_shared<imaging::view3d<std::uint8_t>>(128, 128, 32);
  for (unsigned k = 0; k < 32; ++k)
    for (unsigned j = 0; j < 128; ++j)
      for (unsigned i = 0; i < 128; ++i) {
        int value = int(k) - 56 * int(i / 10 + j / 10 + k / 10);
        (*volume)(i, j, k) = std::uint8_t(value & 255);
      }
  image_ = volume;
  image_geometry_ = imaging::volume_geometry{};
  image_geometry_.widths = {2.0, 2.0, 8.0};
  display_->set_image(*image_, 2.0, 2.0, 8.0);
  overlay_.set_size(128, 128, 32, image_geometry_);
}

// ---- files --------------------------------------------------------------------------------

void welk_overlay_editor::load_image()
{
  QString name = QFileDialog::getOpenFileName(this, QString(), QString(), QString());
  if (!name.isEmpty()) load_image(name);
}

bool welk_overlay_editor::load_image(const QString& filename)
{
  std::optional<imaging::loaded_volume> loaded = imaging::load_volume(local_path(filename));
  return loaded && show_image(*loaded, filename);
}

bool welk_overlay_editor::show_image(const imaging::loaded_volume& loaded, const QString& filename)
{
  if (!loaded.image || loaded.image->empty()) {
    // Keep showing the old image rather than an empty one behind the old picture.
    std::cerr << local_path(filename) << ": the file holds no voxels" << std::endl;
    return false;
  }
  // Never leave the views showing the old picture over a new image and overlay.
  if (!imaging::displayable(*loaded.image)) {
    std::cerr << local_path(filename) << ": images of pixel type " << imaging::name(loaded.image->format())
              << " cannot be shown; image not loaded" << std::endl;
    return false;
  }
  const auto [wi, wj, wk] = loaded.geometry.widths;
  std::cout << "Image: " << imaging::describe(*loaded.image) << std::endl;
  std::cout << "Voxel widths: " << wi << " x " << wj << " x " << wk << std::endl;

  const imaging::view3d<std::uint8_t>& old = overlay_.voxels();
  const imaging::view3d_base& next = *loaded.image;
  const bool resized = old.ni() != next.ni() || old.nj() != next.nj() || old.nk() != next.nk();

  image_ = loaded.image;
  image_geometry_ = loaded.geometry;
  display_->set_image(*image_, wi, wj, wk);
  overlay_.set_size(image_->ni(), image_->nj(), image_->nk(), image_geometry_);
  if (resized) {
    // Undo must never bring back an overlay that no longer fits the image.
    history_.clear();
    update_history_buttons();
  }
  return true;
}

bool welk_overlay_editor::load_overlay(const QString& filename)
{
  if (!image_) {
    std::cerr << "Sorry, can't load overlay until you have loaded an image." << std::endl;
    return false;
  }
  std::optional<imaging::loaded_volume> loaded = imaging::load_volume(local_path(filename));
  if (!loaded) return false;
  std::cout << "Attempting to cast to image of byte." << std::endl;
  if (!loaded->image) return false;
  std::optional<imaging::view3d<std::uint8_t>> bytes = as_bytes(*loaded->image);
  if (!bytes) return false;
  if (bytes->ni() != image_->ni() || bytes->nj() != image_->nj() || bytes->nk() != image_->nk()) {
    std::cerr << local_path(filename) << ": overlay is " << bytes->ni() << "x" << bytes->nj() << "x" << bytes->nk()
              << " but the image is " << image_->ni() << "x" << image_->nj() << "x" << image_->nk()
              << "; overlay not loaded" << std::endl;
    return false;
  }
  // Labels come from plane 0 only; a multi-plane file keeps its first plane.
  if (bytes->nplanes() != 1) {
    imaging::view3d<std::uint8_t> first(bytes->memory(), bytes->origin_ptr(), bytes->ni(), bytes->nj(), bytes->nk(), 1,
                                        bytes->istep(), bytes->jstep(), bytes->kstep(), bytes->planestep());
    *bytes = first;
  }
  const imaging::volume_geometry& file = loaded->geometry;
  const auto [wi, wj, wk] = file.widths;
  // The overlay labels the image's voxels one for one, so it takes the image's geometry: with the
  // file's, the views and clicks would place the labels on other slices than the image's, and a
  // saved overlay would lie elsewhere than the image in other programs.
  const imaging::volume_geometry& image = image_geometry_;
  auto differs = [](double a, double b) { return !(std::fabs(a - b) <= 1e-4 * std::max(std::fabs(a), std::fabs(b))); };
  const imaging::point3d shift = imaging::origin_offset_in_voxels(image, file);
  const bool other_geometry = differs(wi, image.widths[0]) || differs(wj, image.widths[1]) ||
                              differs(wk, image.widths[2]) || !(shift.x <= 0.5 && shift.y <= 0.5 && shift.z <= 0.5) ||
                              !(imaging::direction_difference(image, file) <= 1e-3);
  overlay_.set_voxels(*bytes, image);
  std::cout << "Overlay: " << imaging::describe(overlay_.voxels()) << std::endl;
  std::cout << "Voxel widths: " << float(wi) << " x " << float(wj) << " x " << float(wk) << std::endl;
  if (other_geometry)
    std::cerr << local_path(filename) << ": overlay geometry (" << imaging::describe(file)
              << ") differs from the image's (" << imaging::describe(image) << "); the image's is kept" << std::endl;
  return true;
}

bool welk_overlay_editor::save_overlay(const QString& filename)
{
  if (overlay_.save(local_path(filename))) return true;
  QMessageBox::warning(this, tr("Save overlay"), tr("Failed to save overlay to\n") + filename, QMessageBox::Ok,
                       QMessageBox::NoButton);
  return false;
}

// ---- modes --------------------------------------------------------------------------------

void welk_overlay_editor::set_views(bool dragging)
{
  for (int n = 1; n <= 3; ++n)
    display_->display(n)->view()->setDragMode(dragging ? QGraphicsView::ScrollHandDrag : QGraphicsView::NoDrag);
  // Interactive in every mode, so that the cross-hair lines can always be dragged; while the
  // views pan, they keep every other press from the items (welk_slice_display_view).
  for (int n = 1; n <= 3; ++n) display_->display(n)->view()->setInteractive(true);
}

void welk_overlay_editor::set_drag_mode()
{
  mode_ = drag;
  set_views(true);
  overlay_.set_editable(false);
}

void welk_overlay_editor::set_paint_mode(overlay_label label)
{
  mode_ = paint;
  set_views(false);
  overlay_.set_editable(true);
  overlay_.set_mouse_action(overlay_action::brush);
  overlay_.set_paint_value(value_of(label));
  if (label != overlay_label::empty) last_label_ = value_of(label);
}

void welk_overlay_editor::set_clear_paint_mode() { set_paint_mode(overlay_label::empty); }
void welk_overlay_editor::set_green_paint_mode() { set_paint_mode(overlay_label::green); }
void welk_overlay_editor::set_red_paint_mode() { set_paint_mode(overlay_label::red); }
void welk_overlay_editor::set_blue_paint_mode() { set_paint_mode(overlay_label::blue); }

void welk_overlay_editor::set_grow_blob_mode()
{
  mode_ = grow_blob;
  set_views(false);
  overlay_.set_editable(true);
  overlay_.set_mouse_action(overlay_action::grow);
}

void welk_overlay_editor::set_fill_blob_mode()
{
  mode_ = fill_blob;
  set_views(false);
  overlay_.set_editable(false);
}

void welk_overlay_editor::set_delete_blob_mode()
{
  mode_ = delete_blob;
  set_views(false);
  overlay_.set_editable(false);
}

void welk_overlay_editor::set_threshold_blob_above_mode()
{
  mode_ = threshold_blob_above;
  set_views(false);
  overlay_.set_editable(true);
  overlay_.set_mouse_action(overlay_action::threshold);
}

void welk_overlay_editor::more_opaque() { overlay_.set_alpha(std::uint8_t(std::min(255, overlay_.alpha() + 25))); }

void welk_overlay_editor::less_opaque() { overlay_.set_alpha(std::uint8_t(std::max(0, overlay_.alpha() - 25))); }

// ---- interpolation ------------------------------------------------------------------------

std::uint8_t welk_overlay_editor::active_label() const
{
  return overlay_.paint_value() != 0 ? overlay_.paint_value() : last_label_;
}

imaging::slice_format welk_overlay_editor::active_slice_format() const
{
  return display_->display(active_display_)->slice_format();
}

blobs::interpolation_result welk_overlay_editor::interpolate_between_slices()
{
  return interpolate_between_slices(active_slice_format());
}

blobs::interpolation_result welk_overlay_editor::interpolate_between_slices(imaging::slice_format f)
{
  const blobs::interpolation_result r =
      blobs::interpolate_label(overlay_.voxels(), f, active_label(), overlay_.voxel_width());
  if (r.voxels_written == 0) return r;
  overlay_.announce_change_in({r.i0, r.i1, r.j0, r.j1, r.k0, r.k1});
  record_state();
  return r;
}

void welk_overlay_editor::clear_overlay()
{
  record_state();
  overlay_.voxels().fill(0);
  overlay_.announce_change();
  record_state();
}

// ---- history ------------------------------------------------------------------------------

void welk_overlay_editor::update_history_buttons()
{
  undo_button_->setEnabled(history_.can_undo());
  redo_button_->setEnabled(history_.can_redo());
}

void welk_overlay_editor::record_state()
{
  history_.record(overlay_.voxels());
  update_history_buttons();
  overlay_.update_surfaces();
}

void welk_overlay_editor::restore_snapshot()
{
  imaging::view3d<std::uint8_t>& v = overlay_.voxels();
  const imaging::view3d<std::uint8_t>& s = history_.snapshot();
  const bool alike = v.ni() == s.ni() && v.nj() == s.nj() && v.nk() == s.nk() && v.nplanes() == 1 &&
                     s.nplanes() == 1 && v.is_contiguous() && s.is_contiguous() && !v.empty();
  if (!alike) {
    copy_voxels(v, s);
    overlay_.announce_change();
    overlay_.update_surfaces();
    return;
  }
  // Only the stretch of voxels that differs (what the step changed, with any edit not yet
  // recorded) is copied and announced: the views redraw, and the surfaces rebuild, only there.
  std::size_t first = 0, last = 0;
  if (!differing_range(v.origin_ptr(), s.origin_ptr(), s.size(), first, last)) return;
  std::memcpy(v.origin_ptr() + first, s.origin_ptr() + first, last - first + 1);
  const std::size_t row = s.ni(), plane = std::size_t(s.ni()) * s.nj();
  voxel_box box{0, s.ni() - 1, 0, s.nj() - 1, unsigned(first / plane), unsigned(last / plane)};
  if (box.k0 == box.k1) {
    box.j0 = unsigned(first % plane / row);
    box.j1 = unsigned(last % plane / row);
    if (box.j0 == box.j1) {
      box.i0 = unsigned(first % row);
      box.i1 = unsigned(last % row);
    }
  }
  overlay_.announce_change_in(box);
  overlay_.update_surfaces();
}

void welk_overlay_editor::undo()
{
  if (!history_.can_undo()) return;
  history_.undo();
  update_history_buttons();
  restore_snapshot();
}

void welk_overlay_editor::redo()
{
  if (!history_.can_redo()) return;
  history_.redo();
  update_history_buttons();
  restore_snapshot();
}

// ---- clicks -------------------------------------------------------------------------------

void welk_overlay_editor::do_action_at(const imaging::point3d& p, QGraphicsItem* item)
{
  auto* graphic = qgraphicsitem_cast<welk_overlay_slice_graphic*>(item);
  if (!graphic) return;
  const imaging::slice_format sf = graphic->slice_format();
  if (mode_ == fill_blob)
    fill_blob_at(p, sf);
  else if (mode_ == delete_blob)
    delete_blob_at(p, sf);
}

void welk_overlay_editor::do_action_at(const imaging::point3d& p) { do_action_at(p, nullptr); }

bool welk_overlay_editor::blob_at(const imaging::point3d& p, imaging::slice_format sf, overlay_slice& slice,
                                  blobs::pixel_point& point) const
{
  const auto& w = overlay_.voxel_width();
  const std::optional<imaging::slice_location> at = imaging::locate(sf, p, w[0], w[1], w[2]);
  if (!at) return false;
  slice = {sf, at->index};
  point = {at->column, at->row};
  return editing_.label_at(slice, point) != 0;
}

void welk_overlay_editor::fill_blob_at(const imaging::point3d& p, imaging::slice_format sf)
{
  overlay_slice slice;
  blobs::pixel_point point;
  if (!blob_at(p, sf, slice, point)) return;
  record_state();
  editing_.fill_blob_holes(slice, point);
  record_state();
}

void welk_overlay_editor::delete_blob_at(const imaging::point3d& p, imaging::slice_format sf)
{
  overlay_slice slice;
  blobs::pixel_point point;
  if (!blob_at(p, sf, slice, point)) return;
  record_state();
  editing_.set_blob_value(slice, point, value_of(overlay_label::empty));
  record_state();
}
