#include "editor/welk_overlay_editor.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMessageBox>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <cstring>
#include <iostream>
#include <optional>

#include "editor/background_task.h"
#include "editor/editor_icons.h"
#include "editor/file_names.h"
#include "editor/recovery_file.h"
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
  add_brush_controls(buttons);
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
  recovery_dir_ = recovery_file::default_dir();
  start_history();
  connect(&autosave_, &overlay_autosave::failed, this, [](const QString& reason) {
    std::cerr << "Could not keep the unsaved labels for recovery: " << local_path(reason) << std::endl;
  });
  overlay_.set_image_ptr(&image_);
  display_->add_object(&overlay_);

  for (int n = 1; n <= 3; ++n)
    connect(display_->display(n), &welk_slice_display::mouse_pressed_at, this,
            qOverload<const imaging::point3d&, QGraphicsItem*>(&welk_overlay_editor::do_action_at));
  connect(&overlay_, &welk_overlay::big_change_made, this, &welk_overlay_editor::record_state);
}

welk_overlay_editor::~welk_overlay_editor()
{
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

bool welk_overlay_editor::refuse_while_busy(const QString& filename, const char* what) const
{
  if (!busy()) return false;
  std::cerr << local_path(filename) << ": not " << what << ": another file is still being read or written"
            << std::endl;
  return true;
}

bool welk_overlay_editor::run_in_background(const QString& label,
                                            const std::function<void(const imaging::io_progress&)>& work)
{
  background_task task(this, label);
  task_ = &task;
  overlay_.set_editable(false);
  for (QAbstractButton* b : mode_group_->buttons()) b->setEnabled(false);
  undo_button_->setEnabled(false);
  redo_button_->setEnabled(false);
  emit busy_changed(true);
  connect(&task, &background_task::started, this, [this, &task] { emit work_started(&task); });
  const bool finished = task.run(work);
  task_ = nullptr;
  for (QAbstractButton* b : mode_group_->buttons()) b->setEnabled(true);
  update_history_buttons();
  overlay_.set_editable(editable_);
  emit busy_changed(false);
  return finished;
}

void welk_overlay_editor::cancel_work()
{
  if (task_) task_->cancel();
}

bool welk_overlay_editor::load_image(const QString& filename)
{
  if (refuse_while_busy(filename, "loaded")) return false;
  const std::string path = local_path(filename);
  std::optional<imaging::loaded_volume> loaded;
  const bool finished = run_in_background(tr("Loading %1").arg(QFileInfo(filename).fileName()),
                                          [&](const imaging::io_progress& p) { loaded = imaging::load_volume(path, p); });
  if (!finished) {
    // A reader that finished before it saw the cancel has not said so.
    if (loaded) std::cerr << path << ": loading cancelled" << std::endl;
    return false;
  }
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

  image_ = loaded.image;
  image_geometry_ = loaded.geometry;
  display_->set_image(*image_, wi, wj, wk);
  overlay_.set_size(image_->ni(), image_->nj(), image_->nk(), image_geometry_);
  // A new image starts a new history: undo must never bring back labels of another image.
  image_path_ = QFileInfo(filename).absoluteFilePath();
  autosave_.set_target(image_path_, recovery_file::name_for(recovery_dir_, image_path_));
  start_history();
  return true;
}

bool welk_overlay_editor::load_overlay(const QString& filename)
{
  if (!image_) {
    std::cerr << "Sorry, can't load overlay until you have loaded an image." << std::endl;
    return false;
  }
  if (refuse_while_busy(filename, "loaded")) return false;
  const std::string path = local_path(filename);
  std::optional<imaging::loaded_volume> loaded;
  std::optional<imaging::view3d<std::uint8_t>> bytes;
  const bool finished = run_in_background(tr("Loading %1").arg(QFileInfo(filename).fileName()),
                                          [&](const imaging::io_progress& p) {
                                            loaded = imaging::load_volume(path, p);
                                            // The cast of a large volume takes a while too.
                                            if (loaded && loaded->image && !(p.cancel && *p.cancel))
                                              bytes = as_bytes(*loaded->image);
                                          });
  if (!finished) {
    if (loaded) std::cerr << path << ": loading cancelled" << std::endl;
    return false;
  }
  if (!loaded) return false;
  std::cout << "Attempting to cast to image of byte." << std::endl;
  if (!loaded->image) return false;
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
  start_history();
  std::cout << "Overlay: " << imaging::describe(overlay_.voxels()) << std::endl;
  std::cout << "Voxel widths: " << float(wi) << " x " << float(wj) << " x " << float(wk) << std::endl;
  if (other_geometry)
    std::cerr << local_path(filename) << ": overlay geometry (" << imaging::describe(file)
              << ") differs from the image's (" << imaging::describe(image) << "); the image's is kept" << std::endl;
  return true;
}

bool welk_overlay_editor::save_overlay(const QString& filename)
{
  if (refuse_while_busy(filename, "saved")) return false;
  const std::string path = local_path(filename);
  bool saved = false;
  // Edits are held back meanwhile, so the worker reads voxels that nothing changes.
  const bool finished = run_in_background(tr("Saving %1").arg(QFileInfo(filename).fileName()),
                                          [&](const imaging::io_progress& p) {
                                            saved = imaging::save_volume(overlay_.voxels(), overlay_.geometry(), path, p);
                                          });
  // A cancel that came after the file was in place leaves it saved.
  if (saved) {
    saved_state_ = history_.state_id();
    // The labels are safe in the file now.
    autosave_.remove();
    state_changed();
    return true;
  }
  if (!finished) return false;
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

void welk_overlay_editor::set_editable(bool editable)
{
  editable_ = editable;
  overlay_.set_editable(editable && !busy());
}

void welk_overlay_editor::set_drag_mode()
{
  mode_ = drag;
  set_views(true);
  set_editable(false);
}

void welk_overlay_editor::set_paint_mode(overlay_label label)
{
  mode_ = paint;
  set_views(false);
  set_editable(true);
  overlay_.set_mouse_action(overlay_action::brush);
  overlay_.set_paint_value(value_of(label));
}

void welk_overlay_editor::set_clear_paint_mode() { set_paint_mode(overlay_label::empty); }
void welk_overlay_editor::set_green_paint_mode() { set_paint_mode(overlay_label::green); }
void welk_overlay_editor::set_red_paint_mode() { set_paint_mode(overlay_label::red); }
void welk_overlay_editor::set_blue_paint_mode() { set_paint_mode(overlay_label::blue); }

void welk_overlay_editor::set_grow_blob_mode()
{
  mode_ = grow_blob;
  set_views(false);
  set_editable(true);
  overlay_.set_mouse_action(overlay_action::grow);
}

void welk_overlay_editor::set_fill_blob_mode()
{
  mode_ = fill_blob;
  set_views(false);
  set_editable(false);
}

void welk_overlay_editor::set_delete_blob_mode()
{
  mode_ = delete_blob;
  set_views(false);
  set_editable(false);
}

void welk_overlay_editor::set_threshold_blob_above_mode()
{
  mode_ = threshold_blob_above;
  set_views(false);
  set_editable(true);
  overlay_.set_mouse_action(overlay_action::threshold);
}

void welk_overlay_editor::more_opaque() { overlay_.set_alpha(std::uint8_t(std::min(255, overlay_.alpha() + 25))); }

void welk_overlay_editor::less_opaque() { overlay_.set_alpha(std::uint8_t(std::max(0, overlay_.alpha() - 25))); }

void welk_overlay_editor::clear_overlay()
{
  if (busy()) return;
  overlay_.voxels().fill(0);
  overlay_.announce_change();
  record_state();
}

// ---- history ------------------------------------------------------------------------------

void welk_overlay_editor::update_history_buttons()
{
  undo_button_->setEnabled(history_.can_undo() && !busy());
  redo_button_->setEnabled(history_.can_redo() && !busy());
  emit history_changed(history_.can_undo(), history_.can_redo());
}

void welk_overlay_editor::start_history()
{
  history_.start(overlay_.voxels());
  saved_state_ = history_.state_id();
  update_history_buttons();
  state_changed();
}

void welk_overlay_editor::state_changed()
{
  follow_history_in_statistics();
  const bool now_modified = modified();
  autosave_.state_changed(now_modified);
  if (now_modified == was_modified_) return;
  was_modified_ = now_modified;
  emit modified_changed(now_modified);
}

void welk_overlay_editor::record_state()
{
  history_.record(overlay_.voxels());
  update_history_buttons();
  state_changed();
}

std::optional<welk_overlay_editor::recovered_labels> welk_overlay_editor::find_recovery() const
{
  const QString& path = autosave_.recovery_path();
  if (path.isEmpty() || !image_ || !QFileInfo::exists(path)) return std::nullopt;
  std::string reason;
  std::optional<imaging::view3d<std::uint8_t>> labels =
      recovery_file::read(path, image_path_, image_->ni(), image_->nj(), image_->nk(), &reason);
  if (!labels) {
    std::cerr << local_path(path) << ": recovery file ignored: " << reason << std::endl;
    return std::nullopt;
  }
  return recovered_labels{*labels, QFileInfo(path).lastModified(), path};
}

bool welk_overlay_editor::restore_labels(const imaging::view3d<std::uint8_t>& labels)
{
  if (busy()) return false;
  const imaging::view3d<std::uint8_t>& v = overlay_.voxels();
  if (labels.ni() != v.ni() || labels.nj() != v.nj() || labels.nk() != v.nk()) return false;
  overlay_.set_voxels(labels, image_geometry_);
  record_state();
  return true;
}

void welk_overlay_editor::discard_recovery() { autosave_.remove(); }

void welk_overlay_editor::restore_snapshot()
{
  copy_voxels(overlay_.voxels(), history_.snapshot());
  overlay_.announce_change();
}

void welk_overlay_editor::undo()
{
  if (busy() || !history_.can_undo()) return;
  history_.undo();
  update_history_buttons();
  restore_snapshot();
  state_changed();
}

void welk_overlay_editor::redo()
{
  if (busy() || !history_.can_redo()) return;
  history_.redo();
  update_history_buttons();
  restore_snapshot();
  state_changed();
}

// ---- label statistics ---------------------------------------------------------------------

void welk_overlay_editor::follow_history_in_statistics()
{
  // The recorded counts stay those of the history's snapshot: a loaded overlay, counted on its
  // own, is not in the history until the next record, whose runs start from the snapshot.
  switch (history_.last_step()) {
    case overlay_history::step_kind::none: return;
    case overlay_history::step_kind::whole: recorded_statistics_.count(history_.snapshot()); break;
    case overlay_history::step_kind::runs:
      history_.for_each_changed_run([this](std::size_t, std::size_t n, std::uint8_t before, std::uint8_t after) {
        recorded_statistics_.change(before, after, n);
      });
      break;
  }
  label_statistics_ = recorded_statistics_;
  emit label_statistics_changed();
}

std::vector<label_row> welk_overlay_editor::label_statistics_rows() const
{
  return label_rows(label_statistics_, overlay_.voxel_width());
}

bool welk_overlay_editor::export_label_statistics(const QString& filename)
{
  const std::string text = label_csv(label_statistics_rows());
  QSaveFile file(filename);
  if (file.open(QIODevice::WriteOnly) && file.write(text.data(), qint64(text.size())) == qint64(text.size()) &&
      file.commit())
    return true;
  QMessageBox::warning(this, tr("Export label statistics"), tr("Failed to export label statistics to\n") + filename,
                       QMessageBox::Ok, QMessageBox::NoButton);
  return false;
}

// ---- brush --------------------------------------------------------------------------------

void welk_overlay_editor::add_brush_controls(QVBoxLayout* column)
{
  brush_radius_box_ = new QDoubleSpinBox(this);
  brush_radius_box_->setRange(blobs::min_brush_radius, blobs::max_brush_radius);
  brush_radius_box_->setSingleStep(blobs::brush_radius_step);
  brush_radius_box_->setDecimals(1);
  brush_radius_box_->setValue(overlay_.brush().radius);
  brush_radius_box_->setToolTip(tr("Brush radius in pixels\n[ smaller, ] larger"));
  // Typing a value waits for Enter or leaving the box; the arrows and [ ] act at once.
  brush_radius_box_->setKeyboardTracking(false);
  connect(brush_radius_box_, &QDoubleSpinBox::valueChanged, this, &welk_overlay_editor::set_brush_radius);

  brush_ball_box_ = new QCheckBox(tr("3D"), this);
  brush_ball_box_->setToolTip(tr("Paint a ball of the brush's radius,\nreaching the neighbouring slices"));
  connect(brush_ball_box_, &QCheckBox::toggled, this, &welk_overlay_editor::set_brush_ball);

  column->addWidget(brush_radius_box_);
  column->addWidget(brush_ball_box_);

  // Window-wide, so that the keys work while a slice view has the focus.
  smaller_brush_action_ = new QAction(tr("Smaller brush"), this);
  smaller_brush_action_->setShortcut(QKeySequence(Qt::Key_BracketLeft));
  larger_brush_action_ = new QAction(tr("Larger brush"), this);
  larger_brush_action_->setShortcut(QKeySequence(Qt::Key_BracketRight));
  for (QAction* a : {smaller_brush_action_, larger_brush_action_}) {
    a->setShortcutContext(Qt::WindowShortcut);
    addAction(a);
  }
  connect(smaller_brush_action_, &QAction::triggered, this, &welk_overlay_editor::smaller_brush);
  connect(larger_brush_action_, &QAction::triggered, this, &welk_overlay_editor::larger_brush);
}

void welk_overlay_editor::set_brush_radius(double radius)
{
  overlay_.set_brush({radius, overlay_.brush().ball});
  const QSignalBlocker quiet(brush_radius_box_);
  brush_radius_box_->setValue(overlay_.brush().radius);
}

void welk_overlay_editor::smaller_brush() { set_brush_radius(overlay_.brush().radius - blobs::brush_radius_step); }

void welk_overlay_editor::larger_brush() { set_brush_radius(overlay_.brush().radius + blobs::brush_radius_step); }

void welk_overlay_editor::set_brush_ball(bool ball)
{
  overlay_.set_brush({overlay_.brush().radius, ball});
  const QSignalBlocker quiet(brush_ball_box_);
  brush_ball_box_->setChecked(ball);
}

// ---- clicks -------------------------------------------------------------------------------

void welk_overlay_editor::do_action_at(const imaging::point3d& p, QGraphicsItem* item)
{
  auto* graphic = qgraphicsitem_cast<welk_overlay_slice_graphic*>(item);
  if (!graphic || busy()) return;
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
  editing_.fill_blob_holes(slice, point);
  record_state();
}

void welk_overlay_editor::delete_blob_at(const imaging::point3d& p, imaging::slice_format sf)
{
  overlay_slice slice;
  blobs::pixel_point point;
  if (!blob_at(p, sf, slice, point)) return;
  editing_.set_blob_value(slice, point, value_of(overlay_label::empty));
  record_state();
}
