#include "editor/overlay_document.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <optional>
#include <sstream>

#include "editor/background_task.h"
#include "editor/file_names.h"
#include "editor/recovery_file.h"
#include "editor/regular_file.h"
#include "imaging/displayable.h"
#include "imaging/regrid.h"
#include "volume_io/atomic_file.h"
#include "volume_io/grid_placement.h"
#include "volume_io/label_values.h"
#include "volume_io/memory_budget.h"
#include "volume_io/volume_io.h"

namespace {

// The parts, streamed one after another, as one line.
template <class... T>
std::string joined(const T&... parts)
{
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

bool contiguous_plane(const imaging::label_volume& v)
{
  return v.visit([](const auto& w) { return w.is_contiguous() && w.nplanes() == 1; });
}

// Copies src into dst, reusing dst's buffer when the sizes and widths match (the usual case for
// undo).
void copy_voxels(imaging::label_volume& dst, const imaging::label_volume& src)
{
  if (dst.ni() == src.ni() && dst.nj() == src.nj() && dst.nk() == src.nk() &&
      dst.base().nplanes() == src.base().nplanes() && dst.wide() == src.wide() && contiguous_plane(dst) &&
      contiguous_plane(src) && !dst.empty()) {
    dst.visit([&](auto& d) {
      src.visit([&](const auto& s) {
        if constexpr (sizeof(*d.origin_ptr()) == sizeof(*s.origin_ptr()))
          std::memcpy(d.origin_ptr(), s.origin_ptr(), s.size() * sizeof(*s.origin_ptr()));
      });
    });
    return;
  }
  dst = src.deep_copy();
}

// The offsets of the first and the last voxel in which a and b (n voxels each) differ; false when
// they are equal. Of one width, whole blocks are compared first, which memcmp does at memory
// speed.
template <class A, class B>
bool differing_range(const A* a, const B* b, std::size_t n, std::size_t& first, std::size_t& last)
{
  constexpr std::size_t block = std::is_same_v<A, B> ? 4096 / sizeof(A) : 0;
  std::size_t lo = 0;
  if constexpr (block > 0)
    while (lo + block <= n && std::memcmp(a + lo, b + lo, block * sizeof(A)) == 0) lo += block;
  while (lo < n && a[lo] == b[lo]) ++lo;
  if (lo == n) return false;
  std::size_t hi = n;  // one past the last differing voxel
  if constexpr (block > 0)
    while (hi >= lo + block && std::memcmp(a + hi - block, b + hi - block, block * sizeof(A)) == 0) hi -= block;
  while (a[hi - 1] == b[hi - 1]) --hi;
  first = lo;
  last = hi - 1;
  return true;
}

// Announces to overlay the stretch in which v (the overlay's voxels) differs from snapshot,
// after copying it from there; v and snapshot contiguous, one plane, of one size. v holds every
// value it takes (see overlay_document::step_history).
void copy_differing_stretch(welk_overlay& overlay, imaging::label_volume& v, const imaging::label_volume& snapshot)
{
  v.visit([&](auto& d) {
    snapshot.visit([&](const auto& s) {
      using T = std::remove_reference_t<decltype(*d.origin_ptr())>;
      std::size_t first = 0, last = 0;
      if (!differing_range(d.origin_ptr(), s.origin_ptr(), s.size(), first, last)) return;
      std::transform(s.origin_ptr() + first, s.origin_ptr() + last + 1, d.origin_ptr() + first,
                     [](auto value) { return T(value); });
      overlay.announce_change_in(imaging::box::of_offsets(first, last, s.ni(), s.nj()));
    });
  });
}

bool one_contiguous_plane_like(const imaging::label_volume& v, const imaging::label_volume& snapshot)
{
  return contiguous_plane(v) && contiguous_plane(snapshot) && v.ni() == snapshot.ni() && v.nj() == snapshot.nj() &&
         v.nk() == snapshot.nk() && !v.empty();
}

}  // namespace

overlay_document::overlay_document(QObject* parent) : QObject(parent)
{
  show_test_volume();
  recovery_dir_ = recovery_file::default_dir();
  start_history();
  connect(&autosave_, &overlay_autosave::failed, this, [this](const QString& reason) {
    reporter_.log("Could not keep the unsaved labels for recovery: " + local_path(reason));
  });
  connect(&reporter_, &reporter::said, this, &overlay_document::notice);
  overlay_.set_image_ptr(&image_);
  connect(&overlay_, &welk_overlay::big_change_made, this, &overlay_document::record_state);
  connect(&overlay_, &welk_overlay::out_of_memory, this, &overlay_document::out_of_memory);
  connect(&overlay_, &welk_overlay::surfaces_refused, this,
          [this](const QString& reason) { reporter_.say(tr("3D surfaces not rebuilt: %1").arg(reason)); });
  connect(&overlay_, &welk_overlay::refused, this, [this](const QString& reason) { reporter_.say(reason); });
  connect(&overlay_, &welk_overlay::surfaces_out_of_memory, this,
          [this] { memory_failure(tr("rebuilding the 3D surfaces"), false, false); });
}

overlay_document::~overlay_document() = default;

void overlay_document::show_test_volume()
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
  overlay_.set_size(128, 128, 32, image_geometry_);
}


// ---- files --------------------------------------------------------------------------------

bool overlay_document::refuse_while_busy(const QString& filename, const char* what)
{
  if (!busy()) return false;
  const std::string why = std::string("not ") + what + ": another file is still being read or written";
  reporter_.log(local_path(filename) + ": " + why);
  emit notice(QFileInfo(filename).fileName() + ": " + QString::fromStdString(why));
  return true;
}

bool overlay_document::run_in_background(const QString& label,
                                            const std::function<void(const imaging::io_progress&)>& work)
{
  background_task task(label);
  task_ = &task;
  overlay_.set_locked(true);
  overlay_.set_editable(false);
  emit busy_changed(true);
  connect(&task, &background_task::started, this, [this, &task] { emit work_started(&task); });
  auto done = [this] {
    task_ = nullptr;
    overlay_.set_locked(false);
    emit history_changed(history_.can_undo(), history_.can_redo());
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

void overlay_document::cancel_work()
{
  if (task_) task_->cancel();
}

std::uint64_t overlay_document::working_bytes_per_voxel() const
{
  const std::uint64_t label = overlay_.bytes_per_voxel();
  const std::uint64_t labels = label, snapshot = label, surfaces_copy = label;
  const std::uint64_t interpolation_copy = label, save_read_back = label;
  return labels + snapshot + surfaces_copy + std::max(interpolation_copy, save_read_back);
}

bool overlay_document::refused_for_memory(std::uint64_t bytes, const QString& what)
{
  std::string reason;
  if (imaging::can_allocate(bytes, reason)) return false;
  reporter_.say(what + ": " + QString::fromStdString(reason));
  return true;
}

void overlay_document::memory_failure(const QString& what, bool from_menu, bool put_back)
{
  if (put_back) put_back_recorded_labels();
  // The unsaved labels go to disk before anything else can fail.
  autosave_.write_now();
  const QString text = tr("Not enough memory for %1: it was given up, and the labels are as they were before it")
                           .arg(what);
  try {
    if (from_menu) {
      reporter_.log(text);
      emit warning(tr("Not enough memory"), text);
    } else {
      reporter_.say(text);
    }
  } catch (const std::bad_alloc&) {
    // Not even room to say so: the labels are safe all the same.
  }
}

void overlay_document::out_of_memory(const QString& what) { memory_failure(what, false, true); }

void overlay_document::put_back_recorded_labels()
{
  imaging::label_volume& v = overlay_.voxels();
  const imaging::label_volume& snapshot = history_.snapshot();
  // Only ever differs in size during a change of image, which never leaves one half made.
  if (one_contiguous_plane_like(v, snapshot)) copy_differing_stretch(overlay_, v, snapshot);
  overlay_.forget_changes();
  overlay_.update_surfaces();
}

bool overlay_document::load_image(const QString& filename)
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
    if (loaded) reporter_.log(path + ": loading cancelled");
    return false;
  }
  if (!loaded) {
    if (failure.out_of_memory) memory_failure(tr("loading %1").arg(name), true, false);
    else emit notice(name + ": " + QString::fromStdString(failure.reason.empty() ? "not loaded" : failure.reason));
    return false;
  }
  if (!show_image(*loaded, filename)) return false;
  // Which of a NIfTI header's two placements the views follow, where they disagree.
  if (!loaded->placement_warning.empty()) emit notice(name + ": " + QString::fromStdString(loaded->placement_warning));
  return true;
}

bool overlay_document::show_image(const imaging::loaded_volume& loaded, const QString& filename)
{
  if (!loaded.image || loaded.image->empty()) {
    // Keep showing the old image rather than an empty one behind the old picture.
    reporter_.log(local_path(filename) + ": the file holds no voxels");
    emit notice(QFileInfo(filename).fileName() + tr(": the file holds no voxels; image not loaded"));
    return false;
  }
  // Never leave the views showing the old picture over a new image and overlay.
  if (!imaging::displayable(*loaded.image)) {
    const std::string why = std::string("images of pixel type ") + imaging::name(loaded.image->format()) +
                            " cannot be shown; image not loaded";
    reporter_.log(local_path(filename) + ": " + why);
    emit notice(QFileInfo(filename).fileName() + ": " + QString::fromStdString(why));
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
    if (show_image_) show_image_(*image_, image_geometry_);
    // A new image starts a new history: undo must never bring back labels of another image.
    history_.start_empty(ni, nj, nk);
  } catch (const std::bad_alloc&) {
    image_ = old_image;
    image_geometry_ = old_geometry;
    image_series_uid_ = old_series;
    try {
      if (show_image_) show_image_(*image_, image_geometry_);
    } catch (const std::bad_alloc&) {
      // The views show what they can; labels and history are the old ones.
    }
    memory_failure(tr("showing %1").arg(name), true, false);
    return false;
  }
  std::ostringstream widths;
  widths << "Voxel widths: " << wi << " x " << wj << " x " << wk;
  reporter_.inform("Image: " + imaging::describe(*image_));
  reporter_.inform(widths.str());
  overlay_.take_voxels(std::move(labels), image_geometry_, true);
  image_path_ = QFileInfo(filename).absoluteFilePath();
  claim_recovery();
  history_started();
  return true;
}

bool overlay_document::load_overlay(const QString& filename)
{
  if (!image_) {
    reporter_.say(tr("Sorry, can't load overlay until you have loaded an image."));
    return false;
  }
  if (refuse_while_busy(filename, "loaded")) return false;
  const std::string path = local_path(filename);
  const QString name = QFileInfo(filename).fileName();
  std::optional<imaging::loaded_volume> loaded;
  std::optional<imaging::label_volume> labels;
  imaging::label_reading reading;
  bool had_image = false;
  imaging::io_progress::failure_note failure;
  // Beside the file's volume: its labels (none where the file's voxels are them already), and the
  // history's copy of them, made before the old labels and history go.
  const std::uint64_t beside = 2 * overlay_.bytes_per_voxel();
  bool finished = false;
  try {
    finished = run_in_background(tr("Loading %1").arg(name), [&](const imaging::io_progress& p) {
      imaging::io_progress counted = p;
      counted.extra_bytes_per_voxel = beside;
      counted.failure = &failure;
      loaded = imaging::load_volume(path, counted);
      // Going through the values of a large volume takes a while too.
      if (loaded && loaded->image && !(p.cancel && *p.cancel)) {
        had_image = true;
        // Every value a label, or none taken: nothing is cast.
        reading = imaging::read_labels(*loaded->image);
        labels = std::move(reading.labels);
        // Only the labels are kept: the file's own volume goes before the history's copy is made.
        loaded->image.reset();
      }
    });
  } catch (const std::bad_alloc&) {
    memory_failure(tr("loading %1").arg(name), true, false);
    return false;
  }
  if (!finished) {
    if (loaded) reporter_.log(path + ": loading cancelled");
    return false;
  }
  if (!loaded) {
    if (failure.out_of_memory) memory_failure(tr("loading %1").arg(name), true, false);
    else emit notice(name + ": " + QString::fromStdString(failure.reason.empty() ? "not loaded" : failure.reason));
    return false;
  }
  reporter_.inform("Attempting to cast to image of byte.");
  if (!had_image) {
    reporter_.log(path + ": the file holds no voxels to read as labels; overlay not loaded");
    emit notice(name + tr(": the file holds no voxels to read as labels; overlay not loaded"));
    return false;
  }
  if (!labels) {
    // The labels shown stay as they are.
    reporter_.log(path + ": " + reading.refusal + "; overlay not loaded");
    emit notice(name + ": " + QString::fromStdString(reading.refusal));
    return false;
  }
  if (!loaded->referenced_series_uid.empty() && loaded->referenced_series_uid != image_series_uid_) {
    const std::string why = "the segmentation labels the DICOM series " + loaded->referenced_series_uid +
                            (image_series_uid_.empty() ? std::string(", and the image is no DICOM series")
                                                       : ", not the image's series " + image_series_uid_);
    reporter_.log(local_path(filename) + ": " + why + "; overlay not loaded");
    emit notice(name + ": " + QString::fromStdString(why));
    return false;
  }
  const imaging::volume_geometry& file = loaded->geometry;
  const auto [wi, wj, wk] = file.widths;
  // The overlay labels the image's voxels one for one, so it takes the image's geometry: with the
  // file's, the views and clicks would place the labels on other slices than the image's, and a
  // saved overlay would lie elsewhere than the image in other programs.
  const imaging::volume_geometry& image = image_geometry_;
  const std::array<unsigned, 3> n_file{labels->ni(), labels->nj(), labels->nk()};
  const std::array<unsigned, 3> n_image{image_->ni(), image_->nj(), image_->nk()};
  bool moved = false;
  // Labels cropped to their extent on the image's grid (as Slicer saves segmentations) go where
  // they lie.
  std::optional<std::array<long long, 3>> placed_at;
  try {
    if (const auto map = imaging::same_lattice(file, n_file, image, n_image); map && !map->identity()) {
      // The same voxels stored in another axis order: read index for index they would be mirrored.
      labels = imaging::reindexed(*labels, *map);
      std::string axes;
      for (int b = 0; b < 3; ++b)
        axes += std::string(b ? ", " : "") + (map->reversed[std::size_t(b)] ? "-" : "") + "ijk"[map->source[std::size_t(b)]];
      const std::string line = local_path(filename) + ": the overlay's voxel axes are the image's in another order (" +
                               axes + " along the image's i, j, k); reindexed onto the image's grid";
      reporter_.say(qt_path(line));
      moved = true;
    } else if (n_file != n_image) {
      placed_at = imaging::offset_on_grid(image_geometry_, loaded->geometry);
      std::string why;
      std::optional<imaging::label_volume> whole;
      if (placed_at) whole = imaging::place_on_grid(*labels, *placed_at, n_image[0], n_image[1], n_image[2], why);
      if (whole) {
        labels = std::move(whole);
      } else {
        placed_at.reset();
        std::ostringstream line;
        line << local_path(filename) << ": overlay is " << n_file[0] << "x" << n_file[1] << "x" << n_file[2]
             << " but the image is " << n_image[0] << "x" << n_image[1] << "x" << n_image[2]
             << (why.empty() ? std::string() : "; it lies on the image's grid, but " + why);
        const QString question =
            tr("%1 is %2 x %3 x %4 voxels on another grid than the image's (%5 x %6 x %7).\n"
               "Resample it into the image's grid (nearest neighbour)? Labels outside the image are lost.")
                .arg(name)
                .arg(n_file[0]).arg(n_file[1]).arg(n_file[2])
                .arg(n_image[0]).arg(n_image[1]).arg(n_image[2]);
        // Said before the question, which may wait long for its answer.
        reporter_.log(line.str() + "; overlay not loaded as it is (offered to resample it into the image's grid)");
        if (!ask_resample_ || !ask_resample_(question)) return false;
        labels = imaging::resampled_nearest(*labels, file, image, n_image);
        reporter_.log(local_path(filename) + ": overlay resampled into the image's grid (nearest neighbour)");
        moved = true;
      }
    }
  } catch (const std::bad_alloc&) {
    memory_failure(tr("loading %1").arg(name), true, false);
    return false;
  }
  auto differs = [](double a, double b) { return !(std::fabs(a - b) <= 1e-4 * std::max(std::fabs(a), std::fabs(b))); };
  const imaging::point3d shift = imaging::origin_offset_in_voxels(image, file);
  const bool other_geometry = !moved && !placed_at &&
                              (differs(wi, image.widths[0]) || differs(wj, image.widths[1]) ||
                               differs(wk, image.widths[2]) || !(shift.x <= 0.5 && shift.y <= 0.5 && shift.z <= 0.5) ||
                               !(imaging::direction_difference(image, file) <= 1e-3));
  try {
    history_.start(*labels);
  } catch (const std::bad_alloc&) {
    memory_failure(tr("loading %1").arg(name), true, false);
    return false;
  }
  overlay_.take_voxels(std::move(*labels), image, false);
  history_started();
  reporter_.inform(joined("Overlay: ", imaging::describe(overlay_.voxels().base())));
  if (!reading.rounding.empty()) reporter_.say(qt_path(path + ": " + reading.rounding));
  if (placed_at)
    reporter_.inform(joined(local_path(filename), ": placed at voxel (", (*placed_at)[0], ", ", (*placed_at)[1], ", ",
                            (*placed_at)[2], ") of the image"));
  if (!loaded->labels.empty()) {
    // The file's own names and colours, over the table's for the values it describes.
    label_table table = overlay_.labels();
    for (const auto& d : loaded->labels) {
      if (d.value == 0 || d.value > imaging::max_label) continue;
      label_entry e = table.entry(label_value(d.value));
      e.name = d.name;
      if (d.has_colour) e.colour = {d.rgb[0], d.rgb[1], d.rgb[2], e.colour.a ? e.colour.a : std::uint8_t(255)};
      table.set_entry(label_value(d.value), e);
    }
    overlay_.set_labels(table);
    reporter_.inform(joined("Label descriptions: ", loaded->labels.size(), " from ", local_path(filename)));
  }
  reporter_.inform(joined("Voxel widths: ", float(wi), " x ", float(wj), " x ", float(wk)));
  if (other_geometry)
    reporter_.log(joined(local_path(filename), ": overlay geometry (", imaging::describe(file), ") differs from the image's (", imaging::describe(image), "); the image's is kept"));
  return true;
}

bool overlay_document::save_overlay(const QString& filename)
{
  if (refuse_while_busy(filename, "saved")) return false;
  const std::string path = local_path(filename);
  bool saved = false;
  imaging::save_options options;
  // The open image's files never take the labels.
  options.protected_files = imaging::files_of_volume(local_path(image_path_));
  if (!image_series_uid_.empty()) options.dicom_source = local_path(image_path_);
  std::vector<label_value> described = overlay_.labels().described_values();
  for (unsigned v = 1; v < 256; ++v) described.push_back(label_value(v));
  std::sort(described.begin(), described.end());
  described.erase(std::unique(described.begin(), described.end()), described.end());
  for (const label_value v : described) {
    const label_entry e = overlay_.labels().entry(v);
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
  emit warning(tr("Save overlay"), tr("Failed to save overlay to\n%1\n%2").arg(filename, reason));
  return false;
}

// ---- editing ------------------------------------------------------------------------------

void overlay_document::set_editable(bool editable)
{
  editable_ = editable;
  overlay_.set_editable(editable && !busy());
}

void overlay_document::apply_edit(const QString& what, const std::function<void(welk_overlay&)>& edit)
{
  if (busy() || overlay_.locked()) return;
  try {
    edit(overlay_);
  } catch (const std::bad_alloc&) {
    memory_failure(what, false, true);
    return;
  }
  record_state();
}

bool overlay_document::apply_edit_in_background(const QString& label, const QString& what,
                                                const std::function<void(const std::atomic<bool>* cancel)>& work,
                                                const std::function<void(welk_overlay&)>& edit)
{
  if (busy() || overlay_.locked()) return false;
  bool finished = false;
  try {
    finished = run_in_background(label, [&](const imaging::io_progress& p) { work(p.cancel); });
  } catch (const std::bad_alloc&) {
    memory_failure(what, true, false);
    return false;
  }
  if (!finished) return false;
  try {
    edit(overlay_);
  } catch (const std::bad_alloc&) {
    memory_failure(what, true, true);
    return false;
  }
  // The edit announced its box: the history compares only that.
  return record_announced(overlay_.announced_changes(), what, true);
}

// ---- interpolation ------------------------------------------------------------------------

blobs::interpolation_result overlay_document::interpolate_between_slices(imaging::slice_format f)
{
  interpolation_cancelled_ = false;
  interpolation_short_of_memory_ = false;
  if (busy()) return {};
  // Worked out on a copy on a worker thread, the overlay only read meanwhile (it is locked), and
  // taken over when done: a big gap can take seconds, and Cancel leaves the labels untouched.
  const imaging::label_volume& v = overlay_.voxels();
  const label_value label = overlay_.active_label();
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
  imaging::label_volume result;
  blobs::interpolation_result r;
  bool finished = false;
  try {
    finished = run_in_background(tr("Interpolating between slices"), [&](const imaging::io_progress&) {
      result = v.deep_copy();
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
  // Only voxels holding 0 were written, and the overlay did not change while locked: the copy
  // has the overlay's width.
  const imaging::box& w = r.written;
  overlay_.voxels().visit([&](auto& o) {
    using T = typename std::decay_t<decltype(o)>::pixel_type;
    const imaging::view3d<T>* from = nullptr;
    if constexpr (sizeof(T) == 1) from = &result.bytes();
    else from = &result.words();
    for (unsigned k = w.k0; k <= w.k1; ++k)
      for (unsigned j = w.j0; j <= w.j1; ++j)
        for (unsigned i = w.i0; i <= w.i1; ++i)
          if (o(i, j, k) == 0) o(i, j, k) = (*from)(i, j, k);
  });
  overlay_.announce_change_in(w);
  if (!record_change(tr("interpolating between slices"), true)) {
    interpolation_short_of_memory_ = true;
    return {};
  }
  return r;
}

void overlay_document::clear_overlay()
{
  if (busy()) return;
  overlay_.voxels().visit([](auto& v) { v.fill(0); });
  overlay_.announce_change();
  record_change(tr("clearing the labels"), true);
}

// ---- history ------------------------------------------------------------------------------

void overlay_document::start_history()
{
  history_.start(overlay_.voxels());
  history_started();
}

void overlay_document::history_started()
{
  overlay_.forget_changes();
  saved_state_ = history_.state_id();
  emit history_changed(history_.can_undo(), history_.can_redo());
  state_changed();
}

void overlay_document::state_changed()
{
  follow_history_in_statistics();
  const bool now_modified = modified();
  autosave_.state_changed(now_modified);
  if (now_modified == was_modified_) return;
  was_modified_ = now_modified;
  emit modified_changed(now_modified);
}

void overlay_document::record_state() { record_change(tr("recording the change"), false); }

bool overlay_document::record_change(const QString& what, bool from_menu)
{
  // A gesture that announced its every change lets the history compare just the announced box;
  // anything else (voxels written directly, a change anywhere) is compared whole.
  const std::optional<voxel_box> box = overlay_.gesture_announced() ? overlay_.announced_changes() : std::nullopt;
  return record_announced(box, what, from_menu);
}

bool overlay_document::record_announced(const std::optional<voxel_box>& box, const QString& what, bool from_menu)
{
  try {
    if (box)
      history_.record_in(overlay_.voxels(), *box);
    else
      history_.record(overlay_.voxels());
  } catch (const std::bad_alloc&) {
    // The history is as it was: the labels follow it back.
    memory_failure(what, from_menu, true);
    return false;
  }
  overlay_.forget_changes();
  emit history_changed(history_.can_undo(), history_.can_redo());
  state_changed();
  overlay_.update_surfaces();
  return true;
}

void overlay_document::claim_recovery()
{
  // No write of the old target lands once its slot is let go.
  autosave_.set_target(std::nullopt, QString());
  recovery_.release();
  recovery_message_.clear();
  const std::string shown = local_path(image_path_);
  std::string why;
  const std::optional<recovery_file::image_identity> id = recovery_file::identify(image_path_, &why);
  if (!id) {
    reporter_.log(joined(shown, ": unsaved labels cannot be kept for recovery: ", why));
    recovery_message_ = tr("Unsaved labels of %1 cannot be kept for recovery: %2")
                            .arg(QFileInfo(image_path_).fileName(), QString::fromStdString(why));
    return;
  }
  std::vector<std::string> notes;
  recovery_.claim(recovery_dir_, *id, image_path_, notes);
  for (const std::string& note : notes) reporter_.log(joined(note));
  if (recovery_.elsewhere()) {
    reporter_.log(joined(shown, ": another window is editing the labels of this image; this window keeps its own recovery file"
             ));
    recovery_message_ = tr("Another window is editing the labels of %1; this window keeps its own recovery file")
                            .arg(QFileInfo(image_path_).fileName());
  }
  if (recovery_.own_path().isEmpty()) {
    reporter_.log(joined(shown, ": unsaved labels cannot be kept for recovery: every recovery slot for it in ", local_path(recovery_dir_), " is taken"));
    recovery_message_ = tr("Unsaved labels of %1 cannot be kept for recovery: every recovery slot for it is taken")
                            .arg(QFileInfo(image_path_).fileName());
  }
  autosave_.set_target(id, recovery_.own_path());
}

std::optional<overlay_document::recovered_labels> overlay_document::find_recovery()
{
  if (!image_ || !recovery_.image()) return std::nullopt;
  for (;;) {
    const QStringList offered = recovery_.offered();
    if (offered.isEmpty()) return std::nullopt;
    const QString& path = offered.first();
    std::string reason;
    std::optional<imaging::label_volume> labels;
    // A file passed over for want of memory stays for a later session with more room.
    const std::uint64_t voxels = std::uint64_t(image_->ni()) * image_->nj() * image_->nk();
    const std::optional<recovery_file::header> header = recovery_file::read_header(path, nullptr);
    if (imaging::can_allocate(voxels * (header ? header->bytes_per_voxel : 1), reason)) {
      try {
        labels = recovery_file::read(path, *recovery_.image(), image_->ni(), image_->nj(), image_->nk(), &reason);
      } catch (const std::bad_alloc&) {
        reason = "not enough memory to read it";
      }
    }
    if (labels && labels->wide()) {
      // Labels kept wide that all fit in a byte cost a byte a voxel again.
      try {
        labels->narrow_if_fits();
      } catch (const std::bad_alloc&) {
      }
    }
    if (labels) return recovered_labels{*labels, recovery_.written(path), path};
    reporter_.log(joined(local_path(path), ": recovery file ignored: ", reason));
    recovery_.let_go(path);
  }
}

bool overlay_document::restore_labels(const recovered_labels& found)
{
  if (busy() || !recovery_.holds(found.path)) return false;
  const imaging::label_volume& v = overlay_.voxels();
  const imaging::label_volume& labels = found.voxels;
  if (labels.ni() != v.ni() || labels.nj() != v.nj() || labels.nk() != v.nk()) return false;
  // What this window kept so far is in its history; from now on it keeps its labels in the
  // restored file.
  autosave_.remove();
  recovery_.adopt(found.path);
  recovery_.let_go_of_offered();
  autosave_.set_target(recovery_.image(), recovery_.own_path());
  return restore_labels(labels);
}

bool overlay_document::restore_labels(const imaging::label_volume& labels)
{
  if (busy()) return false;
  const imaging::label_volume& v = overlay_.voxels();
  if (labels.ni() != v.ni() || labels.nj() != v.nj() || labels.nk() != v.nk()) return false;
  try {
    overlay_.set_voxels(labels, image_geometry_);
  } catch (const std::bad_alloc&) {
    memory_failure(tr("restoring the labels"), true, false);
    return false;
  }
  return record_change(tr("restoring the labels"), true);
}

void overlay_document::discard_recovered(const recovered_labels& found)
{
  // Only a file this window holds: never one another window is writing.
  if (!recovery_.holds(found.path)) return;
  QFile::remove(found.path);
  recovery_.let_go(found.path);
}

void overlay_document::discard_recovery() { autosave_.remove(); }

void overlay_document::restore_snapshot()
{
  // Nothing announced since the last record or restore: the overlay still holds the state the
  // step started from, and only the runs it changed need copying and redrawing.
  imaging::label_volume& v = overlay_.voxels();
  const std::optional<voxel_box> since = overlay_.announced_changes();
  const imaging::label_volume& snapshot = history_.snapshot();
  if (since && since->i0 > since->i1 && history_.last_step() == overlay_history::step_kind::runs &&
      contiguous_plane(v) && v.ni() == snapshot.ni() && v.nj() == snapshot.nj() && v.nk() == snapshot.nk()) {
    imaging::box changed = imaging::box::none();
    v.visit([&](auto& view) {
      auto* voxels = view.origin_ptr();
      using T = std::remove_reference_t<decltype(*voxels)>;
      history_.for_each_changed_run(
          [&](std::size_t at, std::size_t n, imaging::label_value, imaging::label_value after) {
            std::fill(voxels + at, voxels + at + n, T(after));
            changed = changed.united(imaging::box::of_offsets(at, at + n - 1, v.ni(), v.nj()));
          });
    });
    if (!changed.empty()) overlay_.announce_change_in(changed);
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

void overlay_document::undo() { step_history(false); }

void overlay_document::redo() { step_history(true); }

void overlay_document::step_history(bool forward)
{
  if (busy() || !(forward ? history_.can_redo() : history_.can_undo())) return;
  try {
    // Byte labels widen before a step brings back values above 255 (the overlay's width
    // otherwise stays as it is: an undo past the widening leaves it wide).
    overlay_.make_room_for(history_.largest_in_step(forward));
    if (forward)
      history_.redo();
    else
      history_.undo();
  } catch (const std::bad_alloc&) {
    memory_failure(forward ? tr("redo") : tr("undo"), true, false);
    return;
  }
  emit history_changed(history_.can_undo(), history_.can_redo());
  restore_snapshot();
  state_changed();
}

// ---- label statistics ---------------------------------------------------------------------

void overlay_document::follow_history_in_statistics()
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
      history_.for_each_changed_run([this](std::size_t, std::size_t n, imaging::label_value before,
                                           imaging::label_value after) {
        recorded_statistics_.change(before, after, n);
      });
      break;
  }
  label_statistics_ = recorded_statistics_;
  emit label_statistics_changed();
}

std::vector<label_row> overlay_document::label_statistics_rows() const
{
  return label_rows(label_statistics_, overlay_.voxel_width());
}

bool overlay_document::export_label_statistics(const QString& filename)
{
  const std::string text = label_csv(label_statistics_rows(), overlay_.labels());
  std::string reason;
  if (imaging::save_file(local_path(filename), text, reason)) return true;
  return write_failed(filename, tr("Export label statistics"), tr("export label statistics"), reason);
}

bool overlay_document::write_failed(const QString& filename, const QString& title, const QString& what,
                                    const std::string& reason)
{
  reporter_.log(joined(local_path(filename), ": cannot ", what.toStdString(), ": ", reason));
  emit warning(title, tr("Failed to %1 to\n%2\n%3").arg(what, filename, QString::fromStdString(reason)));
  return false;
}

// ---- labels -------------------------------------------------------------------------------

namespace {

// Skipped rows named one by one on standard error, before the rest are only counted.
constexpr std::size_t max_rows_named = 20;

}  // namespace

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

void name_skipped_rows(reporter& out, const std::string& path, const label_table_read& read)
{
  for (std::size_t n = 0; n < read.errors.size() && n < max_rows_named; ++n)
    out.log(joined(path, ":", read.errors[n].line, ": ", read.errors[n].message, "; row skipped"));
  if (read.errors.size() > max_rows_named)
    out.log(joined(path, ": ", read.errors.size() - max_rows_named, " more rows skipped"));
  if (read.beyond > 0)
    out.log(joined(path, ": ", read.beyond, " rows for values past 65535 left out (labels here are 1 to 65535)"));
}

}  // namespace

QString overlay_document::skipped_rows_text(std::size_t skipped, const std::string& first)
{
  if (skipped == 0) return {};
  const QString why = QString::fromLocal8Bit(first.c_str());
  return skipped == 1 ? tr(", 1 row skipped (%1)").arg(why) : tr(", %1 rows skipped (the first: %2)").arg(skipped).arg(why);
}

bool overlay_document::load_label_table(const QString& filename, std::size_t* rows, std::size_t* skipped,
                                           std::string* reason, std::size_t* beyond, std::string* first_skipped)
{
  if (first_skipped) first_skipped->clear();
  if (rows) *rows = 0;
  if (skipped) *skipped = 0;
  if (beyond) *beyond = 0;
  const std::string path = local_path(filename);
  auto refuse = [&](const std::string& why) {
    reporter_.log(joined(path, ": ", why, "; labels unchanged"));
    if (reason) *reason = why;
    return false;
  };
  QByteArray bytes;
  std::string why;
  if (!read_table_bytes(filename, bytes, why)) return refuse(why);
  const label_table_file_read read = read_table(bytes, path);
  if (!read.refusal.empty()) return refuse(read.refusal);
  name_skipped_rows(reporter_, path, read);
  if (rows) *rows = read.described;
  if (skipped) *skipped = read.errors.size();
  if (first_skipped && !read.errors.empty())
    *first_skipped = joined("line ", read.errors.front().line, ": ", read.errors.front().message);
  if (beyond) *beyond = read.beyond;
  // Built-in looks for every value the file leaves out are right for a file that describes some
  // labels, not for one that describes none.
  if (read.described == 0)
    return refuse(read.errors.empty() && read.beyond == 0 ? "no label descriptions in it" : "no row describes a label");
  overlay_.set_labels(read.table);
  reporter_.inform(joined("Label descriptions: ", read.rows, " rows from ", path, " (", label_table_format_name(read.format), ")"));
  return true;
}

QString overlay_document::load_label_table_beside(const QString& overlay_file)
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
    reporter_.log(joined(path, ": ", why, "; labels unchanged"));
    return tr("%1 beside the overlay not read: %2; labels unchanged").arg(shown, QString::fromLocal8Bit(why.c_str()));
  };
  // MRIcron's pair: the names file's values take the palette's colours.
  std::optional<label_table> palette;
  label_table_file_read read;
  std::size_t skipped = 0, beyond = 0;
  std::string first_skipped;
  for (const std::string& f : files) {
    QByteArray bytes;
    std::string why;
    if (!read_table_bytes(qt_path(f), bytes, why)) return refuse(f, why);
    label_table_file_read r = read_table(bytes, f);
    if (!r.refusal.empty()) return refuse(f, r.refusal);
    name_skipped_rows(reporter_, f, r);
    if (skipped == 0 && !r.errors.empty())
      first_skipped = joined(QFileInfo(qt_path(f)).fileName().toStdString(), " line ", r.errors.front().line, ": ",
                             r.errors.front().message);
    skipped += r.errors.size();
    beyond += r.beyond;
    if (files.size() == 2 && f == files.front()) palette = r.table;
    else read = std::move(r);
  }
  if (palette) colour_from_palette(read.table, *palette);
  if (read.described == 0) return refuse(files.back(), "no row describes a label");
  overlay_.set_labels(read.table);
  reporter_.inform(joined("Label descriptions: ", read.rows, " rows from ", files.back(), " (", label_table_format_name(read.format), "), beside the overlay"));
  QString text = read.described == 1 ? tr("%1 beside the overlay read: 1 label described").arg(shown)
                                     : tr("%1 beside the overlay read: %2 labels described").arg(shown).arg(read.described);
  text += skipped_rows_text(skipped, first_skipped);
  if (beyond == 1) text += tr(", 1 row past 65535 left out");
  if (beyond > 1) text += tr(", %1 rows past 65535 left out").arg(beyond);
  return text;
}

bool overlay_document::save_label_table(const QString& filename, std::optional<label_table_format> format)
{
  // Every label present gets a row, ready for a name; counted now, as edits not yet recorded
  // are not in the statistics.
  label_counts counts;
  counts.count(overlay_.voxels());
  std::vector<label_value> present;
  for (unsigned v = 1; v < counts.span(); ++v)
    if (counts[label_value(v)] > 0) present.push_back(label_value(v));
  const std::string name = local_path(QFileInfo(filename).fileName());
  const std::string text =
      label_table_file_text(overlay_.labels(), format.value_or(label_table_format_for_name(name)), present, name);
  std::string reason;
  if (imaging::save_file(local_path(filename), text, reason)) return true;
  return write_failed(filename, tr("Save label descriptions"), tr("save label descriptions"), reason);
}
