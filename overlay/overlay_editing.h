#pragma once
// Label editing of the overlay, one slice at a time: the brush, blob selection, recolouring,
// deleting, copying between slices, hole filling, growing and thresholding, and the state of a
// mouse gesture. No Qt: the overlay slice graphic turns its mouse events and menu choices into
// these calls, and the editor's fill and delete clicks use them too.
//
// Every operation acts on one slice of the overlay, named by its format and index; an index
// outside the overlay in that format changes nothing. Points are in pixel units of that slice
// (column, row), not rounded; the pixel under a point is imaging::cell_index of each. Every
// change is announced through the overlay, confined to a box where the operation knows it.
//
// The voxels are a label volume of either width; every operation runs on the storage it has. One
// that writes a value past 255 into byte storage has the overlay widen it first
// (overlay_volume::make_room_for), so no value is ever cut to a byte; a failed widening throws
// std::bad_alloc out of the call with the voxels as they were.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "imaging/box.h"
#include "imaging/pixel_format.h"
#include "imaging/slice.h"
#include "imaging/stats.h"
#include "imaging/label_volume.h"
#include "imaging/view3d.h"
#include "overlay/blob_growing.h"
#include "overlay/blob_operations.h"

// Label values with a colour of their own; every other byte is a label too.
using imaging::label_value;
enum class overlay_label : std::uint8_t { empty = 0, green = 1, red = 2, blue = 3 };
constexpr label_value value_of(overlay_label label) { return label_value(label); }

// What a press and drag on an editable overlay does.
// What a gesture of the left button does: paint, grow or threshold along the drag, or, at the
// press only, fill the holes of the blob under it or delete it.
enum class overlay_action { brush, grow, threshold, fill, remove };

using voxel_box = imaging::box;

// What the editing works on: the label volume, its voxel widths, the image under it, and where
// its changes are announced. welk_overlay is one.
class overlay_volume {
 public:
  virtual ~overlay_volume() = default;
  virtual imaging::label_volume& voxels() = 0;
  // Makes voxels() hold value before a gesture writes it (widens byte storage for a value past
  // 255). Throws std::bad_alloc, leaving the voxels as they were.
  virtual void make_room_for(label_value value)
  {
    if (!voxels().holds(value)) voxels().widen();
  }
  // Millimetres along i, j, k.
  virtual const std::array<double, 3>& voxel_width() const = 0;
  // The owner's handle of the image under the overlay; null, or holding null, for none.
  virtual const imaging::volume_ptr* image_ptr() const = 0;
  // A change that may be anywhere, and one confined to a box of voxels.
  virtual void announce_change() = 0;
  virtual void announce_change_in(const voxel_box& box) = 0;
  // A threshold gesture applied threshold t (an image value), for the owner to show.
  virtual void threshold_applied(float t) { (void)t; }
  // A gesture did nothing for the reason given in one line, for the owner to show (by default on
  // standard error).
  virtual void action_refused(const std::string& reason);
};

// The brush of the paint mode. A disk: the pixels of the slice strictly inside a circle of radius
// pixels. A ball: the voxels strictly inside a ball whose radius in millimetres is radius times
// the slice's column width, on the neighbouring slices too (with anisotropic voxels its cut
// through the slice is an ellipse in pixels).
struct brush_shape {
  double radius = blobs::brush_radius;
  bool ball = false;
};

// One slice of the overlay: a format and an index (negative or past the last slice: none).
struct overlay_slice {
  imaging::slice_format format = imaging::slice_format::IJ;
  long index = -1;
};

class overlay_editing {
 public:
  explicit overlay_editing(overlay_volume* overlay = nullptr) : overlay_(overlay) {}

  // The overlay (not owned) to edit; null edits nothing.
  void set_overlay(overlay_volume* overlay) { overlay_ = overlay; }

  // Number of slices of the overlay in a format (0 without an overlay).
  unsigned n_slices(imaging::slice_format f) const;
  // The index of s when it names a slice of the overlay (which has voxels), else -1.
  long index_of(const overlay_slice& s) const;
  // The label of the pixel under p; 0 outside the slice or the overlay.
  label_value label_at(const overlay_slice& s, blobs::pixel_point p) const;

  // ---- labels --------------------------------------------------------------------------------

  // One brush step to p in value: a stamp of the brush at p for a new stroke, otherwise stamps
  // along the segment from the previous one (blobs::brush_steps, at the step of the brush's
  // smallest cut through a slice).
  void brush_to(const overlay_slice& s, blobs::pixel_point p, bool new_stroke, label_value value,
                const brush_shape& brush = {});
  // The blob under p becomes blob_chords() (empty on an empty pixel or outside the slice).
  void select_blob(const overlay_slice& s, blobs::pixel_point p);
  // The blob under p takes value (0 deletes it).
  void set_blob_value(const overlay_slice& s, blobs::pixel_point p, label_value value);
  // Every voxel of this label on the slice becomes 0.
  void delete_value(const overlay_slice& s, label_value value);
  // The slice becomes a copy of slice k (same format); nothing for k itself or outside.
  void copy_slice_from(const overlay_slice& s, long k);
  // The slice becomes value where slice k is not 0, else 0.
  void copy_mask_from(const overlay_slice& s, long k, label_value value);
  // Fills the holes of every blob of this label, on the slice or on every slice of its format.
  void fill_blobs(const overlay_slice& s, label_value value);
  void fill_all_blobs(imaging::slice_format f, label_value value);
  // Fills the holes of the one blob under p with its label.
  void fill_blob_holes(const overlay_slice& s, blobs::pixel_point p);

  const blobs::chords& blob_chords() const { return blob_chords_; }
  // End of the previous brush segment, painted or not.
  blobs::pixel_point last_point() const { return last_point_; }
  // Centre of the stroke's last stamp, where the next segment's stamps start from.
  blobs::pixel_point last_stamp() const { return last_stamp_; }

  // ---- the image under the overlay -----------------------------------------------------------

  // The image's slice as floats, and its feature planes; both empty when there is no image or
  // slice, or the image's pixel type is not shown. Cached per slice and image.
  const blobs::float_slice& image_slice(const overlay_slice& s);
  const blobs::float_slice& feature_slice(const overlay_slice& s);
  // Lets go of cached slices that no longer fit s (another slice, or another image): a float
  // slice shares its image's memory, which would otherwise outlive the image.
  void drop_stale_caches(const overlay_slice& s);

  // ---- growing and thresholding --------------------------------------------------------------

  // One grow step of the blob under p.
  void grow_blob(const overlay_slice& s, blobs::pixel_point p);
  // One event of a threshold gesture at p and screen position (x, y): a press takes the blob
  // under p; every phase applies the threshold moved by the horizontal drag, and a release keeps
  // it. Returns the threshold applied, 0 when nothing was changed.
  float threshold_blob(const overlay_slice& s, blobs::pixel_point p, int screen_x, int screen_y,
                       blobs::threshold_phase phase);
  const blobs::threshold_state& threshold() const { return threshold_; }

  // ---- mouse gestures ------------------------------------------------------------------------

  // A gesture of an action: press starts it (a new brush stroke), move continues it, release
  // ends it. value and brush are the brush's label and shape. release is true when it ended a
  // gesture, which the caller records; a move or release without a press does nothing.
  void press(overlay_action action, const overlay_slice& s, blobs::pixel_point p, int screen_x, int screen_y,
             label_value value, const brush_shape& brush = {});
  void move(overlay_action action, const overlay_slice& s, blobs::pixel_point p, int screen_x, int screen_y,
            label_value value, const brush_shape& brush = {});
  bool release(overlay_action action, const overlay_slice& s, blobs::pixel_point p, int screen_x, int screen_y);
  // Ends a gesture without finishing it (the overlay stopped being editable).
  void cancel_gesture() { gesture_ = false; }

 private:
  // Identifies the slice of one image that a cache holds; a new image (even at the same
  // address), another size, pixel type, slice format or index gives another key.
  struct image_key {
    bool valid = false;
    long index = -1;
    imaging::slice_format format = imaging::slice_format::IJ;
    std::weak_ptr<imaging::view3d_base> image;
    unsigned ni = 0, nj = 0, nk = 0, nplanes = 0;
    imaging::pixel_format pixel = imaging::pixel_format::uint8;
  };
  image_key key_of(const overlay_slice& s) const;
  static bool same_key(const image_key& a, const image_key& b);

  // Calls f(slice, voxels) with the overlay's slice s and the storage it lies in, whichever width
  // it has, and returns true; false, calling nothing, when s is not there.
  template <class F> bool with_slice(const overlay_slice& s, F&& f) const;
  // Runs edit(slice, voxels) on the overlay's slice s and announces a change of the slice;
  // nothing when s is not there.
  template <class Edit> void edit_slice(const overlay_slice& s, Edit edit);
  // Whether slice k of s's format can be the source of a copy onto s: false for s itself or
  // outside.
  bool other_slice(const overlay_slice& s, long k) const;
  // Widens the storage when value needs it, for a write to slice s that exists (nothing
  // otherwise, so that a gesture outside the overlay widens nothing). Throws std::bad_alloc.
  void make_room(const overlay_slice& s, label_value value);
  // brush_to on the slice and the storage it lies in.
  template <class T>
  void brush_in(const overlay_slice& s, blobs::label_slice<T>& slice, imaging::view3d<T>& voxels, blobs::pixel_point q,
                bool new_stroke, label_value value, const brush_shape& brush);
  // Announces a change of slice s confined to columns c0 .. c1 and rows r0 .. r1 (clamped to
  // it; non-finite or empty ranges are fine), and of the slices up to `around` on either side.
  void announce_slice_change(const overlay_slice& s, double c0, double c1, double r0, double r1,
                             unsigned around = 0);
  void announce_change();

  overlay_volume* overlay_ = nullptr;
  blobs::pixel_point last_point_;
  blobs::pixel_point last_stamp_;
  blobs::chords blob_chords_;
  bool gesture_ = false;

  blobs::float_slice image_slice_;
  image_key image_slice_key_;
  blobs::float_slice features_;
  image_key features_key_;

  blobs::threshold_state threshold_;
};
