/*
 * Edits the labels of an overlay volume slice by slice and prepares the image data that growing
 * and thresholding need. press, move and release turn mouse gestures into edits: with_slice hands
 * over a writable view, a blobs function changes it, and announce_slice_change reports the box of
 * voxels that may have changed. Between calls the object keeps the last stamp, the threshold
 * gesture, the selected blob, and the image slice and its features, each of these two with the key
 * it was made for. A move or release has an effect only after a press.
 */
#include "overlay/overlay_editing.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <vector>

namespace {

bool has_pixels(const imaging::view3d_base& v)
{
  return v.ni() > 0 && v.nj() > 0 && v.nk() > 0 && v.nplanes() > 0;
}

// [lo, hi] as pixel indices clamped to 0 .. n - 1; false when nothing of it lies there.
bool clamp_range(double lo, double hi, unsigned n, unsigned& first, unsigned& last)
{
  // A NaN makes every comparison below false and cannot be converted to an index, so it is caught
  // first; edit_slice passes NAN to mean the whole slice.
  if (std::isnan(lo) || std::isnan(hi)) {
    first = 0;  // unknown: all of it
    last = n - 1;
    return n > 0;
  }
  lo = std::max(lo, 0.0);
  hi = std::min(hi, double(n) - 1);
  if (n == 0 || lo > hi) return false;
  // Rounded outwards, so that a partly covered pixel counts: with n = 10, -2.5 to 3.2 gives 0 to
  // 4.
  first = unsigned(std::floor(lo));
  last = unsigned(std::ceil(hi));
  return true;
}

long column_of(blobs::pixel_point p) { return imaging::cell_index(p.x); }
long row_of(blobs::pixel_point p) { return imaging::cell_index(p.y); }

}  // namespace

// ---- slices ----------------------------------------------------------------------------------

unsigned overlay_editing::n_slices(imaging::slice_format f) const
{
  return overlay_ ? imaging::n_slices(overlay_->voxels().base(), f) : 0;
}

// -1 stands for no overlay, no voxels or an index outside the format's slices; with_slice and the
// caches rely on it.
long overlay_editing::index_of(const overlay_slice& s) const
{
  if (!overlay_ || !has_pixels(overlay_->voxels().base())) return -1;
  return s.index >= 0 && s.index < long(n_slices(s.format)) ? s.index : -1;
}

void overlay_volume::action_refused(const std::string& reason) { std::cerr << reason << std::endl; }

// Runs f on the slice's view and the whole volume, in the voxel type the storage has now, which is
// why callers pass generic lambdas. Returns false without calling f when there is no such slice.
// make_room has to come before this call, not inside f, whose views belong to the current storage.
template <class F> bool overlay_editing::with_slice(const overlay_slice& s, F&& f) const
{
  const long k = index_of(s);
  if (k < 0) return false;
  return overlay_->voxels().visit([&](auto& v) {
    auto slice = imaging::slice(v, unsigned(k), s.format);
    if (slice.empty()) return false;
    f(slice, v);
    return true;
  });
}

// 0 both for background and for a point outside the slice, so callers that test for 0 skip both
// cases.
label_value overlay_editing::label_at(const overlay_slice& s, blobs::pixel_point p) const
{
  label_value label = 0;
  with_slice(s, [&](const auto& slice, const auto&) {
    const long i = column_of(p), j = row_of(p);
    if (slice.in_range(i, j)) label = slice(unsigned(i), unsigned(j));
  });
  return label;
}

void overlay_editing::make_room(const overlay_slice& s, label_value value)
{
  if (index_of(s) >= 0 && !overlay_->voxels().holds(value)) overlay_->make_room_for(value);
}

void overlay_editing::announce_change()
{
  if (overlay_) overlay_->announce_change();
}

// Reports the voxels under columns c0 to c1 and rows r0 to r1, with the same area in up to around
// slices on either side. A NAN bound means the full width or height.
void overlay_editing::announce_slice_change(const overlay_slice& s, double c0, double c1, double r0, double r1,
                                            unsigned around)
{
  unsigned ni = 0, nj = 0;
  if (!with_slice(s, [&](const auto& slice, const auto&) {
        ni = slice.ni();
        nj = slice.nj();
      }))
    return;
  const imaging::slice_frame ax = *imaging::slice_axes(s.format);
  voxel_box box;
  unsigned first, last;
  if (clamp_range(c0, c1, ni, first, last) && clamp_range(r0, r1, nj, box.lo(ax.row), box.hi(ax.row))) {
    box.lo(ax.column) = first;
    box.hi(ax.column) = last;
    // Pixels of a reversed axis count its voxels from the other end.
    if (ax.flip_column) {
      // With ni = 10, columns 2 to 4 become voxels 5 to 7; first and last change places so that lo
      // does not exceed hi.
      box.lo(ax.column) = ni - 1 - last;
      box.hi(ax.column) = ni - 1 - first;
    }
    if (ax.flip_row) {
      const unsigned row_first = box.lo(ax.row), row_last = box.hi(ax.row);
      box.lo(ax.row) = nj - 1 - row_last;
      box.hi(ax.row) = nj - 1 - row_first;
    }
  } else {
    // Nothing of the slice: a box that holds no voxels.
    box.lo(ax.column) = 1;
    box.hi(ax.column) = 0;
  }
  const unsigned k = unsigned(s.index), top = n_slices(s.format) - 1;
  // The minimum keeps the unsigned arithmetic from wrapping at either end: k = 1, around = 3 and
  // top = 10 give slices 0 to 4.
  box.lo(ax.normal) = k - std::min(k, around);
  box.hi(ax.normal) = k + std::min(top - k, around);
  overlay_->announce_change_in(box);
}

// ---- labels ----------------------------------------------------------------------------------

void overlay_editing::brush_to(const overlay_slice& s, blobs::pixel_point q, bool new_stroke, label_value value,
                               const brush_shape& brush)
{
  last_point_ = q;
  make_room(s, value);
  const bool there = with_slice(s, [&](auto& slice, auto& voxels) { brush_in(s, slice, voxels, q, new_stroke, value, brush); });
  // Off the volume nothing is stamped, but the stroke still moves on, so its next segment starts
  // here rather than at the last stamp inside.
  if (!there) last_stamp_ = q;
}

// Stamps the brush along the segment from the last stamp to q, or once at q for a new stroke. For
// a ball each stamp also paints smaller ellipses into the neighbouring slices, shaped by the voxel
// widths, and all of them are reported in one call.
template <class T>
void overlay_editing::brush_in(const overlay_slice& s, blobs::label_slice<T>& slice, imaging::view3d<T>& voxels,
                               blobs::pixel_point q, bool new_stroke, label_value value, const brush_shape& brush)
{
  const double r = std::fabs(brush.radius);

  // The cuts of the brush through the slices it reaches: radius in columns, with rows
  // row_scale columns wide. A disk is one cut of the slice itself.
  struct cut {
    blobs::label_slice<T> slice;
    double radius;
  };
  std::vector<cut> cuts{{slice, r}};
  double row_scale = 1;
  unsigned around = 0;
  if (brush.ball) {
    const imaging::along_slice<double> w =
        imaging::slice_widths(s.format, overlay_->voxel_width()[0], overlay_->voxel_width()[1], overlay_->voxel_width()[2]);
    // Column width 1 and row width 2 give 2: a brush of radius 5 columns then reaches 2.5 rows. A
    // disk keeps 1 and is round in pixels.
    row_scale = w.row / w.column;
    // A zero, NaN or infinite ratio falls back to square pixels, since the reach is divided by it
    // below.
    if (!(row_scale > 0) || !std::isfinite(row_scale)) row_scale = 1;
    // Offsets along the normal in columns; the ball reaches slice k + dk while (dk * N / A)^2 < r^2.
    const double normal_step = w.normal / w.column;
    const long k = s.index, n = long(n_slices(s.format));
    // Goes on while either side still has slices, so a ball near one end of the volume reaches
    // fully into the other side.
    for (long dk = 1; normal_step > 0 && std::isfinite(normal_step) && (k - dk >= 0 || k + dk < n); ++dk) {
      // Pythagoras in columns: with r = 5 and slices 3 columns apart, the neighbours get sqrt(25 -
      // 9) = 4; two slices away 25 - 36 is negative, which ends the loop with around = 1.
      const double t = double(dk) * normal_step;
      const double left = r * r - t * t;
      if (!(left > 0)) break;
      for (const long other : {k - dk, k + dk})
        if (other >= 0 && other < n) cuts.push_back({imaging::slice(voxels, unsigned(other), s.format), std::sqrt(left)});
      around = unsigned(dk);
    }
  }
  auto stamp = [&](double x, double y) {
    for (cut& c : cuts) blobs::paint_ellipse(c.slice, x, y, c.radius, row_scale, value);
  };

  // Steps fit for the narrowest cut, along its narrower axis in pixels.
  double narrowest = r;
  for (const cut& c : cuts) narrowest = std::min(narrowest, c.radius);
  // Rows wider than columns shrink the radius counted in rows: radius 4 at row_scale 2 is 2 rows.
  // With narrower rows the columns stay the tighter axis.
  narrowest *= std::min(1.0, 1.0 / row_scale);
  const double reach_columns = r, reach_rows = r / row_scale;

  // Taken before the code below may move last_stamp_, so the reported range still covers the
  // segment's start.
  const blobs::pixel_point from = new_stroke ? q : last_stamp_;
  if (new_stroke) {
    stamp(q.x, q.y);
    last_stamp_ = q;
  } else {
    blobs::brush_steps(last_stamp_, q, blobs::brush_step(narrowest), std::max(reach_columns, reach_rows), slice.ni(),
                       slice.nj(), stamp);
  }
  // Every stamp lies within the radius of the segment, give or take the pixel it starts in.
  announce_slice_change(s, std::min(from.x, q.x) - reach_columns - 1, std::max(from.x, q.x) + reach_columns + 1,
                        std::min(from.y, q.y) - reach_rows - 1, std::max(from.y, q.y) + reach_rows + 1, around);
}

void overlay_editing::select_blob(const overlay_slice& s, blobs::pixel_point p)
{
  blob_chords_.clear();
  with_slice(s, [&](const auto& slice, const auto&) { blob_chords_ = blobs::select_blob(slice, column_of(p), row_of(p)); });
}

// Runs edit, then reports the whole slice, as the edits do not say which pixels they touched;
// without a slice neither happens.
template <class Edit> void overlay_editing::edit_slice(const overlay_slice& s, Edit edit)
{
  if (!with_slice(s, edit)) return;
  // Only this slice changed.
  announce_slice_change(s, NAN, NAN, NAN, NAN);
}

bool overlay_editing::other_slice(const overlay_slice& s, long k) const
{
  return overlay_ && k != s.index && k >= 0 && k < long(n_slices(s.format));
}

void overlay_editing::set_blob_value(const overlay_slice& s, blobs::pixel_point p, label_value value)
{
  make_room(s, value);
  edit_slice(s, [&](auto& slice, auto&) {
    // Selected before any pixel is written, since the blob is found by the labels that the next
    // line replaces.
    select_blob(s, p);
    blobs::set_chords_value(slice, blob_chords_, value);
  });
}

void overlay_editing::delete_value(const overlay_slice& s, label_value value)
{
  // Storage that cannot hold the value holds no voxel of it: nothing to widen for.
  edit_slice(s, [&](auto& slice, auto&) { blobs::delete_value(slice, value); });
}

void overlay_editing::copy_slice_from(const overlay_slice& s, long k)
{
  if (!other_slice(s, k)) return;
  edit_slice(s, [&](auto& slice, auto& voxels) { blobs::copy_slice(slice, imaging::slice(voxels, unsigned(k), s.format)); });
}

void overlay_editing::copy_mask_from(const overlay_slice& s, long k, label_value value)
{
  if (!other_slice(s, k)) return;
  make_room(s, value);
  edit_slice(s, [&](auto& slice, auto& voxels) {
    blobs::copy_mask(slice, imaging::slice(voxels, unsigned(k), s.format), value);
  });
}

void overlay_editing::fill_blobs(const overlay_slice& s, label_value value)
{
  // Filling writes only the value the blobs hold, which the storage holds already.
  edit_slice(s, [&](auto& slice, auto&) { blobs::fill_holes(slice, value); });
}

// Visits the storage once for all slices and reports one change of the whole volume instead of one
// box per slice.
void overlay_editing::fill_all_blobs(imaging::slice_format f, label_value value)
{
  if (!overlay_ || !has_pixels(overlay_->voxels().base())) return;
  const unsigned n = n_slices(f);
  overlay_->voxels().visit([&](auto& voxels) {
    for (unsigned k = 0; k < n; ++k) {
      auto slice = imaging::slice(voxels, k, f);
      blobs::fill_holes(slice, value);
    }
  });
  announce_change();
}

void overlay_editing::fill_blob_holes(const overlay_slice& s, blobs::pixel_point p)
{
  edit_slice(s, [&](auto& slice, auto&) { blobs::fill_blob_holes(slice, column_of(p), row_of(p)); });
}

// ---- the image under the overlay -------------------------------------------------------------

overlay_editing::image_key overlay_editing::key_of(const overlay_slice& s) const
{
  // A missing slice or image gives a valid key too, so that the empty result is cached like any
  // other.
  image_key key;
  key.valid = true;
  key.index = index_of(s);
  key.format = s.format;
  if (overlay_ && overlay_->image_ptr() && *overlay_->image_ptr()) {
    const imaging::volume_ptr& image = *overlay_->image_ptr();
    key.image = image;
    key.ni = image->ni();
    key.nj = image->nj();
    key.nk = image->nk();
    key.nplanes = image->nplanes();
    key.pixel = image->format();
  }
  return key;
}

bool overlay_editing::same_key(const image_key& a, const image_key& b)
{
  // Owner comparison: a weak pointer keeps its control block, so a later image never matches an
  // earlier one, even when it is allocated at the same address.
  const bool same_image = !a.image.owner_before(b.image) && !b.image.owner_before(a.image);
  return a.valid && b.valid && same_image && a.index == b.index && a.format == b.format && a.ni == b.ni &&
         a.nj == b.nj && a.nk == b.nk && a.nplanes == b.nplanes && a.pixel == b.pixel;
}

const blobs::float_slice& overlay_editing::image_slice(const overlay_slice& s)
{
  const image_key key = key_of(s);
  if (same_key(key, image_slice_key_)) return image_slice_;
  // Stored before the slice is read: a failed read is then remembered, and its message is printed
  // once per key, not at every call.
  image_slice_key_ = key;
  image_slice_ = blobs::float_slice();
  const imaging::volume_ptr* handle = overlay_ ? overlay_->image_ptr() : nullptr;
  const imaging::view3d_base* image = handle ? handle->get() : nullptr;
  if (!image || key.index < 0) return image_slice_;
  const blobs::image_slice_status status = blobs::float_image_slice(*image, key.index, s.format, image_slice_);
  if (status == blobs::image_slice_status::unsupported_format)
    std::cout << "welk_overlay_slice_graphic can't cope with image type:" << imaging::name(image->format())
              << std::endl;
  return image_slice_;
}

const blobs::float_slice& overlay_editing::feature_slice(const overlay_slice& s)
{
  const image_key key = key_of(s);
  if (same_key(key, features_key_)) return features_;
  blobs::compute_features(image_slice(s), features_);
  features_key_ = key;
  return features_;
}

void overlay_editing::drop_stale_caches(const overlay_slice& s)
{
  // The features' key goes with the image slice, so they are computed anew when next asked for,
  // though their storage stays.
  if (image_slice_key_.valid && !same_key(image_slice_key_, key_of(s))) {
    image_slice_ = blobs::float_slice();
    image_slice_key_ = image_key();
    features_key_ = image_key();
  }
}

// ---- growing and thresholding ----------------------------------------------------------------

void overlay_editing::grow_blob(const overlay_slice& s, blobs::pixel_point p)
{
  edit_slice(s, [&](auto& slice, auto&) { blobs::grow_blob(slice, feature_slice(s), column_of(p), row_of(p)); });
}

// threshold_ carries the gesture's blob, label and press position from one phase to the next.
// Returns the threshold in use, or 0 when none was applied.
float overlay_editing::threshold_blob(const overlay_slice& s, blobs::pixel_point p, int screen_x, int screen_y,
                                      blobs::threshold_phase phase)
{
  const bool press = phase == blobs::threshold_phase::press;
  if (index_of(s) < 0) {
    // No slice to work on: the gesture has no blob, and a release keeps the threshold.
    if (press) {
      threshold_.label = 0;
      threshold_.blob.clear();
      threshold_.press_x = screen_x;
      threshold_.press_y = screen_y;
    }
    return 0.0f;
  }
  // An empty slice of features leaves the gesture without a blob; only a press needs them
  // before the label check, so a move of an empty gesture computes nothing.
  if (!press && threshold_.label == 0) return 0.0f;
  const blobs::float_slice& features = feature_slice(s);
  if (press) {
    // The brighter part takes the label above the blob's: byte storage widens for a blob of 255
    // before the gesture starts, so that every phase writes into the same storage.
    const label_value label = label_at(s, p);
    bool fit = false;
    // Room is made only when the features match the slice, so a press that has no usable features
    // does not widen the storage.
    with_slice(s, [&](const auto& slice, const auto&) { fit = blobs::features_fit(slice, features); });
    if (fit && label != 0 && label < imaging::max_label) make_room(s, label_value(label + 1));
  }
  blobs::threshold_result r;
  with_slice(s, [&](auto& slice, auto&) {
    r = blobs::threshold_step(threshold_, slice, features, column_of(p), row_of(p), screen_x, screen_y, phase);
  });
  if (r.no_brighter_label && overlay_) overlay_->action_refused(blobs::no_brighter_label_reason);
  if (!r.applied) return 0.0f;
  // Only the blob's pixels change.
  double c0 = HUGE_VAL, c1 = -HUGE_VAL, r0 = HUGE_VAL, r1 = -HUGE_VAL;
  // An empty blob leaves the bounds crossed, which announce_slice_change turns into a box without
  // voxels.
  for (const imaging::chord& c : threshold_.blob) {
    c0 = std::min(c0, double(c.ilo));
    c1 = std::max(c1, double(c.ihi));
    r0 = std::min(r0, double(c.j));
    r1 = std::max(r1, double(c.j));
  }
  announce_slice_change(s, c0, c1, r0, r1);
  if (overlay_) overlay_->threshold_applied(r.t);
  return r.t;
}

// ---- mouse gestures --------------------------------------------------------------------------

void overlay_editing::press(overlay_action action, const overlay_slice& s, blobs::pixel_point p, int screen_x,
                            int screen_y, label_value value, const brush_shape& brush)
{
  // Set even off the slice, so a brush stroke that begins outside can paint once it comes in.
  gesture_ = true;
  switch (action) {
    case overlay_action::grow: grow_blob(s, p); break;
    case overlay_action::threshold: threshold_blob(s, p, screen_x, screen_y, blobs::threshold_phase::press); break;
    case overlay_action::fill:
      if (label_at(s, p) != 0) fill_blob_holes(s, p);
      break;
    case overlay_action::remove:
      if (label_at(s, p) != 0) set_blob_value(s, p, 0);
      break;
    default: brush_to(s, p, true, value, brush); break;
  }
}

void overlay_editing::move(overlay_action action, const overlay_slice& s, blobs::pixel_point p, int screen_x,
                           int screen_y, label_value value, const brush_shape& brush)
{
  if (!gesture_) return;
  switch (action) {
    // Each move grows the blob again, so dragging repeats the step; fill and remove act at the
    // press alone.
    case overlay_action::grow: grow_blob(s, p); break;
    case overlay_action::threshold: threshold_blob(s, p, screen_x, screen_y, blobs::threshold_phase::move); break;
    case overlay_action::fill:
    case overlay_action::remove: break;
    default: brush_to(s, p, false, value, brush); break;
  }
}

bool overlay_editing::release(overlay_action action, const overlay_slice& s, blobs::pixel_point p, int screen_x,
                              int screen_y)
{
  if (!gesture_) return false;
  // Cleared before the last step, so a second release returns false and changes nothing.
  gesture_ = false;
  if (action == overlay_action::threshold) threshold_blob(s, p, screen_x, screen_y, blobs::threshold_phase::release);
  return true;
}
