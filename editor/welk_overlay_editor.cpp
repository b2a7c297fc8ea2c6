#include "editor/welk_overlay_editor.h"

#include <QAbstractItemView>
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QToolButton>
#include <QToolTip>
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
#include "editor/regular_file.h"
#include "imaging/convert.h"
#include "imaging/displayable.h"
#include "overlay/welk_overlay_slice_graphic.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/grid_placement.h"
#include "volume_io/atomic_file.h"
#include "volume_io/memory_budget.h"
#include "volume_io/volume_io.h"

namespace {

// Plane 0 of the volume as bytes, cast value by value; empty for an empty volume. Labels come
// from plane 0 only: a multi-plane file keeps its first plane.
std::optional<imaging::view3d<std::uint8_t>> first_plane_as_bytes(const imaging::view3d_base& volume)
{
  imaging::view3d<std::uint8_t> out;
  imaging::visit_pixel_type(volume.format(), [&](auto tag) {
    using T = decltype(tag);
    if (const auto* typed = dynamic_cast<const imaging::view3d<T>*>(&volume)) {
      const imaging::view3d<T> first(typed->memory(), typed->origin_ptr(), typed->ni(), typed->nj(), typed->nk(),
                                     std::min(1u, typed->nplanes()), typed->istep(), typed->jstep(), typed->kstep(),
                                     typed->planestep());
      imaging::convert_cast(first, out);
    }
  });
  if (out.empty()) return std::nullopt;
  return out;
}

// Announces to overlay the stretch in which v (the overlay's voxels) differs from snapshot,
// after copying it from there; v and snapshot contiguous, one plane, of one size.
void copy_differing_stretch(welk_overlay& overlay, imaging::view3d<std::uint8_t>& v,
                            const imaging::view3d<std::uint8_t>& snapshot);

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

void copy_differing_stretch(welk_overlay& overlay, imaging::view3d<std::uint8_t>& v,
                            const imaging::view3d<std::uint8_t>& snapshot)
{
  std::size_t first = 0, last = 0;
  if (!differing_range(v.origin_ptr(), snapshot.origin_ptr(), snapshot.size(), first, last)) return;
  std::memcpy(v.origin_ptr() + first, snapshot.origin_ptr() + first, last - first + 1);
  const std::size_t row = snapshot.ni(), plane = row * snapshot.nj();
  voxel_box box{0, snapshot.ni() - 1, 0, snapshot.nj() - 1, unsigned(first / plane), unsigned(last / plane)};
  if (box.k0 == box.k1) {
    box.j0 = unsigned(first % plane / row);
    box.j1 = unsigned(last % plane / row);
    if (box.j0 == box.j1) {
      box.i0 = unsigned(first % row);
      box.i1 = unsigned(last % row);
    }
  }
  overlay.announce_change_in(box);
}

bool one_contiguous_plane_like(const imaging::view3d<std::uint8_t>& v, const imaging::view3d<std::uint8_t>& snapshot)
{
  return v.is_contiguous() && snapshot.is_contiguous() && v.nplanes() == 1 && snapshot.nplanes() == 1 &&
         v.ni() == snapshot.ni() && v.nj() == snapshot.nj() && v.nk() == snapshot.nk() && !v.empty();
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
  add_label_chooser(buttons);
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
  connect(&overlay_, &welk_overlay::out_of_memory, this, &welk_overlay_editor::out_of_memory);
  connect(&overlay_, &welk_overlay::surfaces_refused, this,
          [this](const QString& reason) { tell(tr("3D surfaces not rebuilt: %1").arg(reason)); });
  connect(&overlay_, &welk_overlay::surfaces_out_of_memory, this,
          [this] { memory_failure(tr("rebuilding the 3D surfaces"), false, false); });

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
  display_->set_geometry(image_geometry_);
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
  overlay_.set_locked(true);
  overlay_.set_editable(false);
  for (QAbstractButton* b : mode_group_->buttons()) b->setEnabled(false);
  undo_button_->setEnabled(false);
  redo_button_->setEnabled(false);
  emit busy_changed(true);
  connect(&task, &background_task::started, this, [this, &task] { emit work_started(&task); });
  auto done = [this] {
    task_ = nullptr;
    overlay_.set_locked(false);
    for (QAbstractButton* b : mode_group_->buttons()) b->setEnabled(true);
    update_history_buttons();
    overlay_.set_editable(editable_);
    emit busy_changed(false);
  };
  bool finished = false;
  try {
    finished = task.run(work);
  } catch (...) {
    // What the work threw (std::bad_alloc, most likely) goes to the caller, editing back on.
    done();
    throw;
  }
  done();
  return finished;
}

void welk_overlay_editor::cancel_work()
{
  if (task_) task_->cancel();
}

std::uint64_t welk_overlay_editor::working_bytes_per_voxel() const
{
  const std::uint64_t label = overlay_.bytes_per_voxel();
  const std::uint64_t labels = label, snapshot = label, surfaces_copy = label;
  const std::uint64_t interpolation_copy = label, save_read_back = label;
  return labels + snapshot + surfaces_copy + std::max(interpolation_copy, save_read_back);
}

void welk_overlay_editor::tell(const QString& text)
{
  std::cerr << text.toLocal8Bit().constData() << std::endl;
  emit notice(text);
}

bool welk_overlay_editor::refused_for_memory(std::uint64_t bytes, const QString& what)
{
  std::string reason;
  if (imaging::can_allocate(bytes, reason)) return false;
  tell(what + ": " + QString::fromStdString(reason));
  return true;
}

void welk_overlay_editor::memory_failure(const QString& what, bool from_menu, bool put_back)
{
  if (put_back) put_back_recorded_labels();
  // The unsaved labels go to disk before anything else can fail.
  autosave_.write_now();
  const QString text = tr("Not enough memory for %1: it was given up, and the labels are as they were before it")
                           .arg(what);
  try {
    std::cerr << text.toLocal8Bit().constData() << std::endl;
    if (from_menu)
      QMessageBox::warning(this, tr("Not enough memory"), text, QMessageBox::Ok, QMessageBox::NoButton);
    else
      emit notice(text);
  } catch (const std::bad_alloc&) {
    // Not even room to say so: the labels are safe all the same.
  }
}

void welk_overlay_editor::out_of_memory(const QString& what) { memory_failure(what, false, true); }

void welk_overlay_editor::put_back_recorded_labels()
{
  imaging::view3d<std::uint8_t>& v = overlay_.voxels();
  const imaging::view3d<std::uint8_t>& snapshot = history_.snapshot();
  // Only ever differs in size during a change of image, which never leaves one half made.
  if (one_contiguous_plane_like(v, snapshot)) copy_differing_stretch(overlay_, v, snapshot);
  overlay_.forget_changes();
  overlay_.update_surfaces();
}

bool welk_overlay_editor::load_image(const QString& filename)
{
  if (refuse_while_busy(filename, "loaded")) return false;
  const std::string path = local_path(filename);
  const QString name = QFileInfo(filename).fileName();
  std::optional<imaging::loaded_volume> loaded;
  imaging::io_progress::failure_note failure;
  const std::uint64_t beside = working_bytes_per_voxel();
  bool finished = false;
  try {
    finished = run_in_background(tr("Loading %1").arg(name), [&](const imaging::io_progress& p) {
      imaging::io_progress counted = p;
      counted.extra_bytes_per_voxel = beside;
      counted.failure = &failure;
      loaded = imaging::load_volume(path, counted);
    });
  } catch (const std::bad_alloc&) {
    memory_failure(tr("loading %1").arg(name), true, false);
    return false;
  }
  if (!finished) {
    // A reader that finished before it saw the cancel has not said so.
    if (loaded) std::cerr << path << ": loading cancelled" << std::endl;
    return false;
  }
  if (!loaded) {
    if (failure.out_of_memory) memory_failure(tr("loading %1").arg(name), true, false);
    else emit notice(name + ": " + QString::fromStdString(failure.reason.empty() ? "not loaded" : failure.reason));
    return false;
  }
  return show_image(*loaded, filename);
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
  const QString name = QFileInfo(filename).fileName();
  const unsigned ni = loaded.image->ni(), nj = loaded.image->nj(), nk = loaded.image->nk();
  // The new labels and history are made before the old ones go, so that a failure leaves the
  // old image, its labels and its history as they were.
  imaging::view3d<std::uint8_t> labels;
  try {
    labels = imaging::view3d<std::uint8_t>(ni, nj, nk, 1);
  } catch (const std::bad_alloc&) {
    memory_failure(tr("the labels of %1").arg(name), true, false);
    return false;
  }
  const imaging::volume_ptr old_image = image_;
  const imaging::volume_geometry old_geometry = image_geometry_;
  image_ = loaded.image;
  image_geometry_ = loaded.geometry;
  const std::string old_series = image_series_uid_;
  image_series_uid_ = loaded.series_uid;
  try {
    display_->set_geometry(image_geometry_);
    display_->set_image(*image_, wi, wj, wk);
    // A new image starts a new history: undo must never bring back labels of another image.
    history_.start_empty(ni, nj, nk);
  } catch (const std::bad_alloc&) {
    image_ = old_image;
    image_geometry_ = old_geometry;
    image_series_uid_ = old_series;
    try {
      display_->set_geometry(image_geometry_);
      const auto [oi, oj, ok] = image_geometry_.widths;
      display_->set_image(*image_, oi, oj, ok);
    } catch (const std::bad_alloc&) {
      // The views show what they can; labels and history are the old ones.
    }
    memory_failure(tr("showing %1").arg(name), true, false);
    return false;
  }
  std::cout << "Image: " << imaging::describe(*image_) << std::endl;
  std::cout << "Voxel widths: " << wi << " x " << wj << " x " << wk << std::endl;
  overlay_.take_voxels(std::move(labels), image_geometry_, true);
  image_path_ = QFileInfo(filename).absoluteFilePath();
  claim_recovery();
  history_started();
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
  const QString name = QFileInfo(filename).fileName();
  std::optional<imaging::loaded_volume> loaded;
  std::optional<imaging::view3d<std::uint8_t>> bytes;
  bool had_image = false;
  imaging::io_progress::failure_note failure;
  // Beside the file's volume: its labels as bytes, and the history's copy of them, made before
  // the old labels and history go.
  const std::uint64_t beside = 2 * overlay_.bytes_per_voxel();
  bool finished = false;
  try {
    finished = run_in_background(tr("Loading %1").arg(name), [&](const imaging::io_progress& p) {
      imaging::io_progress counted = p;
      counted.extra_bytes_per_voxel = beside;
      counted.failure = &failure;
      loaded = imaging::load_volume(path, counted);
      // The cast of a large volume takes a while too.
      if (loaded && loaded->image && !(p.cancel && *p.cancel)) {
        had_image = true;
        bytes = first_plane_as_bytes(*loaded->image);
        // Only the labels are kept: the file's own volume goes before the history's copy is made.
        loaded->image.reset();
      }
    });
  } catch (const std::bad_alloc&) {
    memory_failure(tr("loading %1").arg(name), true, false);
    return false;
  }
  if (!finished) {
    if (loaded) std::cerr << path << ": loading cancelled" << std::endl;
    return false;
  }
  if (!loaded) {
    if (failure.out_of_memory) memory_failure(tr("loading %1").arg(name), true, false);
    else emit notice(name + ": " + QString::fromStdString(failure.reason.empty() ? "not loaded" : failure.reason));
    return false;
  }
  std::cout << "Attempting to cast to image of byte." << std::endl;
  if (!had_image) return false;
  if (!bytes) return false;
  if (!loaded->referenced_series_uid.empty() && loaded->referenced_series_uid != image_series_uid_) {
    const std::string why = "the segmentation labels the DICOM series " + loaded->referenced_series_uid +
                            (image_series_uid_.empty() ? std::string(", and the image is no DICOM series")
                                                       : ", not the image's series " + image_series_uid_);
    std::cerr << local_path(filename) << ": " << why << "; overlay not loaded" << std::endl;
    emit notice(name + ": " + QString::fromStdString(why));
    return false;
  }
  // Labels cropped to their extent on the image's grid (as Slicer saves segmentations) go where
  // they lie.
  std::optional<std::array<long long, 3>> placed_at;
  if (bytes->ni() != image_->ni() || bytes->nj() != image_->nj() || bytes->nk() != image_->nk()) {
    placed_at = imaging::offset_on_grid(image_geometry_, loaded->geometry);
    std::string why;
    std::optional<imaging::view3d<std::uint8_t>> whole;
    try {
      if (placed_at) whole = imaging::place_on_grid(*bytes, *placed_at, image_->ni(), image_->nj(), image_->nk(), why);
    } catch (const std::bad_alloc&) {
      memory_failure(tr("loading %1").arg(name), true, false);
      return false;
    }
    if (!whole) {
      std::cerr << local_path(filename) << ": overlay is " << bytes->ni() << "x" << bytes->nj() << "x" << bytes->nk()
                << " but the image is " << image_->ni() << "x" << image_->nj() << "x" << image_->nk()
                << (placed_at ? "; it lies on the image's grid, but " + why : std::string()) << "; overlay not loaded"
                << std::endl;
      return false;
    }
    bytes = std::move(whole);
  }
  const imaging::volume_geometry& file = loaded->geometry;
  const auto [wi, wj, wk] = file.widths;
  // The overlay labels the image's voxels one for one, so it takes the image's geometry: with the
  // file's, the views and clicks would place the labels on other slices than the image's, and a
  // saved overlay would lie elsewhere than the image in other programs.
  const imaging::volume_geometry& image = image_geometry_;
  auto differs = [](double a, double b) { return !(std::fabs(a - b) <= 1e-4 * std::max(std::fabs(a), std::fabs(b))); };
  const imaging::point3d shift = imaging::origin_offset_in_voxels(image, file);
  const bool other_geometry = !placed_at && (differs(wi, image.widths[0]) || differs(wj, image.widths[1]) ||
                                             differs(wk, image.widths[2]) ||
                                             !(shift.x <= 0.5 && shift.y <= 0.5 && shift.z <= 0.5) ||
                                             !(imaging::direction_difference(image, file) <= 1e-3));
  try {
    history_.start(*bytes);
  } catch (const std::bad_alloc&) {
    memory_failure(tr("loading %1").arg(name), true, false);
    return false;
  }
  overlay_.take_voxels(std::move(*bytes), image, false);
  history_started();
  std::cout << "Overlay: " << imaging::describe(overlay_.voxels()) << std::endl;
  if (placed_at)
    std::cout << local_path(filename) << ": placed at voxel (" << (*placed_at)[0] << ", " << (*placed_at)[1] << ", "
              << (*placed_at)[2] << ") of the image" << std::endl;
  if (!loaded->labels.empty()) {
    // The file's own names and colours, over the table's for the values it describes.
    label_table table = overlay_.labels();
    for (const auto& d : loaded->labels) {
      if (d.value == 0 || d.value > 255) continue;
      label_entry e = table.entry(std::uint8_t(d.value));
      e.name = d.name;
      if (d.has_colour) e.colour = {d.rgb[0], d.rgb[1], d.rgb[2], e.colour.a ? e.colour.a : std::uint8_t(255)};
      table.set_entry(std::uint8_t(d.value), e);
    }
    overlay_.set_labels(table);
    std::cout << "Label descriptions: " << loaded->labels.size() << " from " << local_path(filename) << std::endl;
  }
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
  imaging::save_options options;
  // The open image's files never take the labels.
  options.protected_files = imaging::files_of_volume(local_path(image_path_));
  if (!image_series_uid_.empty()) options.dicom_source = local_path(image_path_);
  for (unsigned v = 1; v < 256; ++v) {
    const label_entry& e = overlay_.labels().entry(std::uint8_t(v));
    options.labels.push_back({v, e.name, {e.colour.r, e.colour.g, e.colour.b}, true});
  }
  std::vector<std::string> lines;
  bool finished = false;
  // Edits are held back meanwhile, so the worker reads voxels that nothing changes.
  try {
    finished = run_in_background(tr("Saving %1").arg(QFileInfo(filename).fileName()),
                                 [&](const imaging::io_progress& p) {
                                   imaging::io_progress with_lines = p;
                                   with_lines.message = [&](const std::string& l) { lines.push_back(l); };
                                   saved = imaging::save_volume(overlay_.voxels(), overlay_.geometry(), path,
                                                                with_lines, options);
                                 });
  } catch (const std::bad_alloc&) {
    memory_failure(tr("saving %1").arg(QFileInfo(filename).fileName()), true, false);
    return false;
  }
  // A cancel that came after the file was in place leaves it saved.
  if (saved) {
    saved_state_ = history_.state_id();
    // The labels are safe in the file now.
    autosave_.remove();
    state_changed();
    return true;
  }
  if (!finished) return false;
  // The reason as the console gave it, without the file's name, which the box names already.
  QString reason = lines.empty() ? QString() : qt_path(lines.back());
  const QString prefix = qt_path(path) + ": ";
  if (reason.startsWith(prefix)) reason = reason.mid(prefix.size());
  if (reason.startsWith("cannot save: ")) reason = reason.mid(13);
  QMessageBox::warning(this, tr("Save overlay"), tr("Failed to save overlay to\n%1\n%2").arg(filename, reason),
                       QMessageBox::Ok, QMessageBox::NoButton);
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
  // Erasing leaves the active label as it was.
  overlay_.set_active_label(value_of(label));
}

void welk_overlay_editor::set_clear_paint_mode() { set_paint_mode(overlay_label::empty); }
void welk_overlay_editor::set_green_paint_mode() { set_paint_mode(overlay_label::green); }
void welk_overlay_editor::set_red_paint_mode() { set_paint_mode(overlay_label::red); }
void welk_overlay_editor::set_blue_paint_mode() { set_paint_mode(overlay_label::blue); }

void welk_overlay_editor::set_active_paint_mode() { set_paint_mode(overlay_label{overlay_.active_label()}); }

void welk_overlay_editor::set_active_label(std::uint8_t label)
{
  if (label == 0) return;
  set_paint_mode(overlay_label{label});
  // The mode group holds drag, erase, green, red, blue first.
  QAbstractButton* button = label <= 3 ? mode_group_->buttons().at(1 + label) : active_label_button_;
  button->setChecked(true);
  // Also when the label was active already: the chooser shows its whole entry again.
  update_label_chooser();
}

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

// ---- interpolation ------------------------------------------------------------------------

std::uint8_t welk_overlay_editor::active_label() const
{
  return overlay_.active_label();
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
  interpolation_cancelled_ = false;
  interpolation_short_of_memory_ = false;
  if (busy()) return {};
  // Worked out on a copy on a worker thread, the overlay only read meanwhile (it is locked), and
  // taken over when done: a big gap can take seconds, and Cancel leaves the labels untouched.
  const imaging::view3d<std::uint8_t>& v = overlay_.voxels();
  const std::uint8_t label = active_label();
  const std::array<double, 3> widths = overlay_.voxel_width();
  // The copy, and for the largest slice a mask, two distance maps and the filled voxels.
  const std::uint64_t slice = std::max({std::uint64_t(v.ni()) * v.nj(), std::uint64_t(v.nj()) * v.nk(),
                                        std::uint64_t(v.ni()) * v.nk()});
  const std::uint64_t need = std::uint64_t(v.ni()) * v.nj() * v.nk() * overlay_.bytes_per_voxel() +
                             slice * (sizeof(bool) + 2 * sizeof(float) + overlay_.bytes_per_voxel());
  if (refused_for_memory(need, tr("Interpolation not started"))) {
    interpolation_short_of_memory_ = true;
    return {};
  }
  imaging::view3d<std::uint8_t> result;
  blobs::interpolation_result r;
  bool finished = false;
  try {
    finished = run_in_background(tr("Interpolating between slices"), [&](const imaging::io_progress&) {
      result.deep_copy(v);
      r = blobs::interpolate_label(result, f, label, widths);
    });
  } catch (const std::bad_alloc&) {
    interpolation_short_of_memory_ = true;
    memory_failure(tr("interpolating between slices"), true, false);
    return {};
  }
  if (!finished) {
    interpolation_cancelled_ = true;
    return {};
  }
  if (r.voxels_written == 0) return r;
  // Only voxels holding 0 were written, and the overlay did not change while locked.
  for (unsigned k = r.k0; k <= r.k1; ++k)
    for (unsigned j = r.j0; j <= r.j1; ++j)
      for (unsigned i = r.i0; i <= r.i1; ++i)
        if (overlay_.voxels()(i, j, k) == 0) overlay_.voxels()(i, j, k) = result(i, j, k);
  overlay_.announce_change_in({r.i0, r.i1, r.j0, r.j1, r.k0, r.k1});
  if (!record_change(tr("interpolating between slices"), true)) {
    interpolation_short_of_memory_ = true;
    return {};
  }
  return r;
}

void welk_overlay_editor::clear_overlay()
{
  if (busy()) return;
  overlay_.voxels().fill(0);
  overlay_.announce_change();
  record_change(tr("clearing the labels"), true);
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
  history_started();
}

void welk_overlay_editor::history_started()
{
  overlay_.forget_changes();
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

void welk_overlay_editor::record_state() { record_change(tr("recording the change"), false); }

bool welk_overlay_editor::record_change(const QString& what, bool from_menu)
{
  // A gesture that announced its every change lets the history compare just the announced box;
  // anything else (voxels written directly, a change anywhere) is compared whole.
  const std::optional<voxel_box> box = overlay_.gesture_announced() ? overlay_.announced_changes() : std::nullopt;
  return record_announced(box, what, from_menu);
}

bool welk_overlay_editor::record_announced(const std::optional<voxel_box>& box, const QString& what, bool from_menu)
{
  try {
    if (box)
      history_.record_in(overlay_.voxels(), {box->i0, box->i1, box->j0, box->j1, box->k0, box->k1});
    else
      history_.record(overlay_.voxels());
  } catch (const std::bad_alloc&) {
    // The history is as it was: the labels follow it back.
    memory_failure(what, from_menu, true);
    return false;
  }
  overlay_.forget_changes();
  update_history_buttons();
  state_changed();
  overlay_.update_surfaces();
  return true;
}

void welk_overlay_editor::claim_recovery()
{
  // No write of the old target lands once its slot is let go.
  autosave_.set_target(std::nullopt, QString());
  recovery_.release();
  recovery_message_.clear();
  const std::string shown = local_path(image_path_);
  std::string why;
  const std::optional<recovery_file::image_identity> id = recovery_file::identify(image_path_, &why);
  if (!id) {
    std::cerr << shown << ": unsaved labels cannot be kept for recovery: " << why << std::endl;
    recovery_message_ = tr("Unsaved labels of %1 cannot be kept for recovery (see the terminal)")
                            .arg(QFileInfo(image_path_).fileName());
    return;
  }
  std::vector<std::string> notes;
  recovery_.claim(recovery_dir_, *id, image_path_, notes);
  for (const std::string& note : notes) std::cerr << note << std::endl;
  if (recovery_.elsewhere()) {
    std::cerr << shown << ": another window is editing the labels of this image; this window keeps its own recovery file"
              << std::endl;
    recovery_message_ = tr("Another window is editing the labels of %1; this window keeps its own recovery file")
                            .arg(QFileInfo(image_path_).fileName());
  }
  if (recovery_.own_path().isEmpty()) {
    std::cerr << shown << ": unsaved labels cannot be kept for recovery: every recovery slot for it in "
              << local_path(recovery_dir_) << " is taken" << std::endl;
    recovery_message_ = tr("Unsaved labels of %1 cannot be kept for recovery (see the terminal)")
                            .arg(QFileInfo(image_path_).fileName());
  }
  autosave_.set_target(id, recovery_.own_path());
}

std::optional<welk_overlay_editor::recovered_labels> welk_overlay_editor::find_recovery()
{
  if (!image_ || !recovery_.image()) return std::nullopt;
  for (;;) {
    const QStringList offered = recovery_.offered();
    if (offered.isEmpty()) return std::nullopt;
    const QString& path = offered.first();
    std::string reason;
    std::optional<imaging::view3d<std::uint8_t>> labels;
    // A file passed over for want of memory stays for a later session with more room.
    const std::uint64_t voxels = std::uint64_t(image_->ni()) * image_->nj() * image_->nk();
    if (imaging::can_allocate(voxels * overlay_.bytes_per_voxel(), reason)) {
      try {
        labels = recovery_file::read(path, *recovery_.image(), image_->ni(), image_->nj(), image_->nk(), &reason);
      } catch (const std::bad_alloc&) {
        reason = "not enough memory to read it";
      }
    }
    if (labels) return recovered_labels{*labels, recovery_.written(path), path};
    std::cerr << local_path(path) << ": recovery file ignored: " << reason << std::endl;
    recovery_.let_go(path);
  }
}

bool welk_overlay_editor::restore_labels(const recovered_labels& found)
{
  if (busy() || !recovery_.holds(found.path)) return false;
  const imaging::view3d<std::uint8_t>& v = overlay_.voxels();
  const imaging::view3d<std::uint8_t>& labels = found.voxels;
  if (labels.ni() != v.ni() || labels.nj() != v.nj() || labels.nk() != v.nk()) return false;
  // What this window kept so far is in its history; from now on it keeps its labels in the
  // restored file.
  autosave_.remove();
  recovery_.adopt(found.path);
  recovery_.let_go_of_offered();
  autosave_.set_target(recovery_.image(), recovery_.own_path());
  return restore_labels(labels);
}

bool welk_overlay_editor::restore_labels(const imaging::view3d<std::uint8_t>& labels)
{
  if (busy()) return false;
  const imaging::view3d<std::uint8_t>& v = overlay_.voxels();
  if (labels.ni() != v.ni() || labels.nj() != v.nj() || labels.nk() != v.nk()) return false;
  try {
    overlay_.set_voxels(labels, image_geometry_);
  } catch (const std::bad_alloc&) {
    memory_failure(tr("restoring the labels"), true, false);
    return false;
  }
  return record_change(tr("restoring the labels"), true);
}

void welk_overlay_editor::discard_recovered(const recovered_labels& found)
{
  // Only a file this window holds: never one another window is writing.
  if (!recovery_.holds(found.path)) return;
  QFile::remove(found.path);
  recovery_.let_go(found.path);
}

void welk_overlay_editor::discard_recovery() { autosave_.remove(); }

void welk_overlay_editor::restore_snapshot()
{
  // Nothing announced since the last record or restore: the overlay still holds the state the
  // step started from, and only the runs it changed need copying and redrawing.
  imaging::view3d<std::uint8_t>& v = overlay_.voxels();
  const std::optional<voxel_box> since = overlay_.announced_changes();
  const imaging::view3d<std::uint8_t>& snapshot = history_.snapshot();
  if (since && since->i0 > since->i1 && history_.last_step() == overlay_history::step_kind::runs && v.is_contiguous() &&
      v.nplanes() == 1 && v.ni() == snapshot.ni() && v.nj() == snapshot.nj() && v.nk() == snapshot.nk()) {
    std::uint8_t* voxels = v.origin_ptr();
    const std::size_t ni = v.ni(), row = ni * v.nj();
    voxel_box box{v.ni(), 0, v.nj(), 0, v.nk(), 0};
    bool any = false;
    history_.for_each_changed_run([&](std::size_t at, std::size_t n, std::uint8_t, std::uint8_t after) {
      std::memset(voxels + at, after, n);
      const std::size_t last = at + n - 1;
      const auto k0 = unsigned(at / row), k1 = unsigned(last / row);
      const auto j0 = unsigned(at % row / ni), j1 = unsigned(last % row / ni);
      box.k0 = std::min(box.k0, k0);
      box.k1 = std::max(box.k1, k1);
      if (k0 != k1) {
        box.j0 = 0;
        box.j1 = v.nj() - 1;
      } else {
        box.j0 = std::min(box.j0, j0);
        box.j1 = std::max(box.j1, j1);
      }
      if (k0 != k1 || j0 != j1) {
        box.i0 = 0;
        box.i1 = v.ni() - 1;
      } else {
        box.i0 = std::min(box.i0, unsigned(at % ni));
        box.i1 = std::max(box.i1, unsigned(last % ni));
      }
      any = true;
    });
    if (any) overlay_.announce_change_in(box);
  } else if (one_contiguous_plane_like(v, snapshot)) {
    // Edits not yet recorded too: the stretch that differs is copied and announced.
    copy_differing_stretch(overlay_, v, snapshot);
  } else {
    copy_voxels(v, snapshot);
    overlay_.announce_change();
  }
  overlay_.forget_changes();
  overlay_.update_surfaces();
}

void welk_overlay_editor::undo()
{
  if (busy() || !history_.can_undo()) return;
  try {
    history_.undo();
  } catch (const std::bad_alloc&) {
    memory_failure(tr("undo"), true, false);
    return;
  }
  update_history_buttons();
  restore_snapshot();
  state_changed();
}

void welk_overlay_editor::redo()
{
  if (busy() || !history_.can_redo()) return;
  try {
    history_.redo();
  } catch (const std::bad_alloc&) {
    memory_failure(tr("redo"), true, false);
    return;
  }
  update_history_buttons();
  restore_snapshot();
  state_changed();
}

// ---- label statistics ---------------------------------------------------------------------

void welk_overlay_editor::follow_history_in_statistics()
{
  // The recorded counts stay those of the history's snapshot: a loaded overlay, counted on its
  // own, is not in the history until the next record, whose runs start from the snapshot.
  // A step is followed once: a save, say, changes the state of the labels but not the history.
  if (history_.state_id() == followed_state_) return;
  followed_state_ = history_.state_id();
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
  const std::string text = label_csv(label_statistics_rows(), overlay_.labels());
  std::string reason;
  if (imaging::save_file(local_path(filename), text, reason)) return true;
  std::cerr << local_path(filename) << ": cannot export label statistics: " << reason << std::endl;
  QMessageBox::warning(this, tr("Export label statistics"),
                       tr("Failed to export label statistics to\n%1\n%2").arg(filename, QString::fromStdString(reason)),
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
  const imaging::view3d<std::uint8_t>& voxels = overlay_.voxels();
  const imaging::voxel_grid grid{{voxels.ni(), voxels.nj(), voxels.nk()}, overlay_.voxel_width()};
  const std::optional<imaging::slice_location> at = imaging::locate(sf, grid, p);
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
  try {
    editing_.fill_blob_holes(slice, point);
  } catch (const std::bad_alloc&) {
    memory_failure(tr("filling the blob's holes"), false, true);
    return;
  }
  record_state();
}

void welk_overlay_editor::delete_blob_at(const imaging::point3d& p, imaging::slice_format sf)
{
  overlay_slice slice;
  blobs::pixel_point point;
  if (!blob_at(p, sf, slice, point)) return;
  try {
    editing_.set_blob_value(slice, point, value_of(overlay_label::empty));
  } catch (const std::bad_alloc&) {
    memory_failure(tr("deleting the blob"), false, true);
    return;
  }
  record_state();
}

// ---- labels -------------------------------------------------------------------------------

namespace {

// Skipped rows named one by one on standard error, before the rest are only counted.
constexpr std::size_t max_rows_named = 20;

QString chooser_text(const label_table& table, std::uint8_t label)
{
  const std::string& name = table.name(label);
  return name.empty() ? QString::number(label) : QString("%1  %2").arg(label).arg(QString::fromStdString(name));
}

}  // namespace

void welk_overlay_editor::add_label_chooser(QVBoxLayout* column)
{
  active_label_button_ = new QToolButton(this);
  active_label_button_->setIconSize(QSize(32, 32));
  active_label_button_->setContentsMargins(0, 0, 0, 0);
  active_label_button_->setCheckable(true);
  active_label_button_->setToolTip(tr("Set Paint Mode\n") + tr("Click/Drag to paint the active label into overlay\n") +
                                   tr("Choose the label below"));
  mode_group_->addButton(active_label_button_);
  connect(active_label_button_, &QToolButton::pressed, this, &welk_overlay_editor::set_active_paint_mode);

  label_chooser_ = new QComboBox(this);
  label_chooser_->setEditable(true);
  // A typed label is chosen, not added to the list; no completion, which could turn "25" into
  // "250" under the user's fingers.
  label_chooser_->setInsertPolicy(QComboBox::NoInsert);
  label_chooser_->setCompleter(nullptr);
  label_chooser_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  label_chooser_->setMinimumContentsLength(3);
  label_chooser_->setMaxVisibleItems(24);
  label_chooser_->setToolTip(tr("Active label: choose one, or type a value from 1 to 255 or a name\n"
                                "and press Enter; the brush then paints it"));
  connect(label_chooser_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
    set_active_label(std::uint8_t(label_chooser_->itemData(index).toInt()));
  });
  connect(label_chooser_->lineEdit(), &QLineEdit::returnPressed, this, &welk_overlay_editor::choose_typed_label);

  column->addWidget(active_label_button_);
  column->addWidget(label_chooser_);

  connect(&overlay_, &welk_overlay::labels_changed, this, &welk_overlay_editor::update_label_chooser);
  connect(&overlay_, &welk_overlay::active_label_changed, this, &welk_overlay_editor::update_label_chooser);
  connect(this, &welk_overlay_editor::label_statistics_changed, this, &welk_overlay_editor::update_label_chooser);
  update_label_chooser();
}

void welk_overlay_editor::update_label_chooser()
{
  const label_table& table = overlay_.labels();
  const std::uint8_t active = overlay_.active_label();
  std::vector<std::uint8_t> listed;
  for (unsigned v = 1; v < 256; ++v) {
    const std::uint8_t label = std::uint8_t(v);
    if (v <= 3 || !table.is_builtin(label) || label_statistics_[label] > 0 || label == active) listed.push_back(label);
  }
  const QSignalBlocker quiet(label_chooser_);
  if (listed != chooser_labels_ || chooser_version_ != overlay_.labels_version()) {
    label_chooser_->clear();
    for (const std::uint8_t label : listed)
      label_chooser_->addItem(editor_icons::label_swatch(QColor(overlay_.label_colour(label))),
                              chooser_text(table, label), int(label));
    // The list as wide as its entries, however narrow the tool column.
    label_chooser_->view()->setMinimumWidth(label_chooser_->view()->sizeHintForColumn(0) + 24);
    chooser_labels_ = std::move(listed);
    chooser_version_ = overlay_.labels_version();
  }
  label_chooser_->setCurrentIndex(label_chooser_->findData(int(active)));
  label_chooser_->setEditText(chooser_text(table, active));
  // The value and the start of the name, however narrow the box.
  label_chooser_->lineEdit()->setCursorPosition(0);
  active_label_button_->setIcon(editor_icons::label_square(QColor(overlay_.label_colour(active))));
}

void welk_overlay_editor::choose_typed_label()
{
  const QString typed = label_chooser_->lineEdit()->text();
  const std::optional<std::uint8_t> label = label_for_text(overlay_.labels(), typed.toStdString());
  if (!label) {
    std::cerr << "\"" << typed.toStdString() << "\" is no label: type a value from 1 to 255 or a label's name"
              << std::endl;
    QToolTip::showText(label_chooser_->mapToGlobal(QPoint(0, label_chooser_->height())),
                       tr("No label \"%1\": type a value from 1 to 255 or a label's name").arg(typed), label_chooser_);
    update_label_chooser();
    return;
  }
  set_active_label(*label);
}

namespace {

// A table file's bytes, or why there are none: not a regular file, unreadable, or larger than
// any the editor writes (the length first, so that no buffer is made for it; the read is bounded
// too, as the file may grow).
bool read_table_bytes(const QString& filename, QByteArray& bytes, std::string& why)
{
  QFile file(filename);
  if (!open_regular_file(file, &why)) {
    why = "cannot be read (" + why + ")";
    return false;
  }
  constexpr auto most = qint64(max_label_table_bytes);
  why = "larger than any label description file (at most " + std::to_string(most) + " bytes)";
  if (file.size() > most) return false;
  bytes = file.read(most + 1);
  if (bytes.size() > most) return false;
  why.clear();
  return true;
}

label_table_file_read read_table(const QByteArray& bytes, const std::string& path, const label_table& start = {})
{
  return read_label_table_file(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                               local_path(QFileInfo(qt_path(path)).fileName()), start);
}

void name_skipped_rows(const std::string& path, const label_table_read& read)
{
  for (std::size_t n = 0; n < read.errors.size() && n < max_rows_named; ++n)
    std::cerr << path << ":" << read.errors[n].line << ": " << read.errors[n].message << "; row skipped" << std::endl;
  if (read.errors.size() > max_rows_named)
    std::cerr << path << ": " << read.errors.size() - max_rows_named << " more rows skipped" << std::endl;
  if (read.beyond > 0)
    std::cerr << path << ": " << read.beyond << " rows for values past 255 left out (labels here are 1 to 255)"
              << std::endl;
}

}  // namespace

bool welk_overlay_editor::load_label_table(const QString& filename, std::size_t* rows, std::size_t* skipped,
                                           std::string* reason, std::size_t* beyond)
{
  if (rows) *rows = 0;
  if (skipped) *skipped = 0;
  if (beyond) *beyond = 0;
  const std::string path = local_path(filename);
  auto refuse = [&](const std::string& why) {
    std::cerr << path << ": " << why << "; labels unchanged" << std::endl;
    if (reason) *reason = why;
    return false;
  };
  QByteArray bytes;
  std::string why;
  if (!read_table_bytes(filename, bytes, why)) return refuse(why);
  const label_table_file_read read = read_table(bytes, path);
  if (!read.refusal.empty()) return refuse(read.refusal);
  name_skipped_rows(path, read);
  if (rows) *rows = read.described;
  if (skipped) *skipped = read.errors.size();
  if (beyond) *beyond = read.beyond;
  // Built-in looks for every value the file leaves out are right for a file that describes some
  // labels, not for one that describes none.
  if (read.described == 0)
    return refuse(read.errors.empty() && read.beyond == 0 ? "no label descriptions in it" : "no row describes a label");
  overlay_.set_labels(read.table);
  std::cout << "Label descriptions: " << read.rows << " rows from " << path << " ("
            << label_table_format_name(read.format) << ")" << std::endl;
  return true;
}

QString welk_overlay_editor::load_label_table_beside(const QString& overlay_file)
{
  const companion_tables beside = companion_table_paths(local_path(QFileInfo(overlay_file).absoluteFilePath()));
  std::vector<std::string> files;
  for (const std::string& f : {beside.mricron_palette, beside.mricron_names})
    if (!f.empty() && kind_of_file(qt_path(f)) != file_kind::missing) files.push_back(f);
  if (files.empty())
    for (const std::string& f : beside.others)
      if (kind_of_file(qt_path(f)) != file_kind::missing) {
        files.push_back(f);
        break;
      }
  if (files.empty()) return {};
  QStringList names;
  for (const std::string& f : files) names << QFileInfo(qt_path(f)).fileName();
  const QString shown = names.join(tr(" and "));
  auto refuse = [&](const std::string& path, const std::string& why) {
    std::cerr << path << ": " << why << "; labels unchanged" << std::endl;
    return tr("%1 beside the overlay not read: %2; labels unchanged").arg(shown, QString::fromLocal8Bit(why.c_str()));
  };
  // MRIcron's pair: the names file's values take the palette's colours.
  std::optional<label_table> palette;
  label_table_file_read read;
  std::size_t skipped = 0, beyond = 0;
  for (const std::string& f : files) {
    QByteArray bytes;
    std::string why;
    if (!read_table_bytes(qt_path(f), bytes, why)) return refuse(f, why);
    label_table_file_read r = read_table(bytes, f);
    if (!r.refusal.empty()) return refuse(f, r.refusal);
    name_skipped_rows(f, r);
    skipped += r.errors.size();
    beyond += r.beyond;
    if (files.size() == 2 && f == files.front()) palette = r.table;
    else read = std::move(r);
  }
  if (palette) colour_from_palette(read.table, *palette);
  if (read.described == 0) return refuse(files.back(), "no row describes a label");
  overlay_.set_labels(read.table);
  std::cout << "Label descriptions: " << read.rows << " rows from " << files.back() << " ("
            << label_table_format_name(read.format) << "), beside the overlay" << std::endl;
  QString text = read.described == 1 ? tr("%1 beside the overlay read: 1 label described").arg(shown)
                                     : tr("%1 beside the overlay read: %2 labels described").arg(shown).arg(read.described);
  if (skipped == 1) text += tr(", 1 row skipped (see the terminal)");
  if (skipped > 1) text += tr(", %1 rows skipped (see the terminal)").arg(skipped);
  if (beyond == 1) text += tr(", 1 row past 255 left out");
  if (beyond > 1) text += tr(", %1 rows past 255 left out").arg(beyond);
  return text;
}

bool welk_overlay_editor::save_label_table(const QString& filename, std::optional<label_table_format> format)
{
  // Every label present gets a row, ready for a name; counted now, as edits not yet recorded
  // are not in the statistics.
  label_counts counts;
  counts.count(overlay_.voxels());
  std::vector<std::uint8_t> present;
  for (unsigned v = 1; v < 256; ++v)
    if (counts[std::uint8_t(v)] > 0) present.push_back(std::uint8_t(v));
  const std::string name = local_path(QFileInfo(filename).fileName());
  const std::string text =
      label_table_file_text(overlay_.labels(), format.value_or(label_table_format_for_name(name)), present, name);
  std::string reason;
  if (imaging::save_file(local_path(filename), text, reason)) return true;
  std::cerr << local_path(filename) << ": cannot save label descriptions: " << reason << std::endl;
  QMessageBox::warning(this, tr("Save label descriptions"),
                       tr("Failed to save label descriptions to\n%1\n%2").arg(filename, QString::fromStdString(reason)),
                       QMessageBox::Ok, QMessageBox::NoButton);
  return false;
}
