#pragma once
// Blob growing and thresholding: the blob operations that look at the grey-level image under
// the overlay. Plain functions on imaging views; overlay_editing keeps the caches and the
// gesture state and calls these. The label functions are templates over the slice's pixel type
// (std::uint8_t or std::uint16_t), as in blob_operations.h.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "imaging/flood_fill.h"
#include "imaging/slice.h"
#include "imaging/stats.h"
#include "imaging/view2d.h"
#include "imaging/view3d.h"
#include "overlay/blob_operations.h"

namespace blobs {

using float_slice = imaging::view2d<float>;

constexpr double feature_sigma = 1.0;        // Gaussian of the smoothed feature planes
constexpr unsigned feature_half_width = 2;   // 5 taps, zero beyond the edges
constexpr double growth_radius = 5.1;        // how far one grow step reaches beyond the blob
constexpr double variance_floor = 0.0001;    // lower bound of each feature variance
constexpr double acceptance_factor = 3;      // accept distances up to mean + 3 sd
constexpr float unset_threshold = -999.0f;   // threshold before the first threshold press
constexpr double drag_pixels_per_sd = 20;    // screen pixels of drag per standard deviation

// ---- image slice and features -------------------------------------------------------------

enum class image_slice_status {
  ok,                  // out holds the slice
  no_slice,            // index outside the image in that format: out is empty
  unsupported_format,  // out is empty; the caller reports imaging::name(image.format())
};

// The image's slice at index in format f as floats: a float image's slice shares the image's
// memory, the other displayable types (imaging/displayable.h) are cast value by value into new
// memory. A volume that is not the view3d its pixel format names is unsupported.
image_slice_status float_image_slice(const imaging::view3d_base& image, long index, imaging::slice_format f,
                                     float_slice& out);

// The feature planes of an image slice of P planes: with one plane, F0 = the plane, F1 = F0
// smoothed by the feature Gaussian and F2 = F1 smoothed again; with more planes, one raw plane
// each. F0 is always the raw intensity of the first plane. The smoothing leaves NaN pixels out
// (their neighbours are smoothed over their finite pixels only). An image without pixels gives
// empty features. features keeps its memory when it already has the right size.
void compute_features(const float_slice& image_slice, float_slice& features);
float_slice compute_features(const float_slice& image_slice);

// True when features can be read at every pixel of the slice.
template <class T> bool features_fit(const label_slice<T>& slice, const float_slice& features)
{
  return features.nplanes() > 0 && features.ni() == slice.ni() && features.nj() == slice.nj() &&
         features.ni() > 0 && features.nj() > 0;
}

// ---- grow ---------------------------------------------------------------------------------

// One grow step of the blob at pixel (i0, j0): empty pixels within the growth disk of the blob
// whose feature distance to the blob, sum over planes of (F - mean)^2 / var, is at most the
// blob's own mean distance + 3 sd, and that are edge-connected to the blob through such
// pixels, take the blob's label. Other labels are never overwritten and block the growth. NaN
// feature values are left out of the blob's statistics; a pixel with one is never accepted.
// Nothing changes when (i0, j0) lies outside the slice or is empty, or when the features do
// not cover the slice. Returns the number of pixels written.
template <class T>
std::size_t grow_blob(label_slice<T>& overlay_slice, const float_slice& features, long i0, long j0);

// ---- threshold ----------------------------------------------------------------------------

// The label a threshold gives the brighter part of a blob of `label`: label + 1, or 0 when
// there is none in a slice of type T (255 in a byte slice, whose storage must widen first;
// 65535, the largest label, anywhere).
template <class T> label_value brighter_label(label_value label)
{
  return label != 0 && label < std::numeric_limits<T>::max() ? label_value(label + 1) : label_value(0);
}

// Why a threshold press on a blob of the largest label does nothing, in one line.
extern const char* const no_brighter_label_reason;

// At a threshold press: the blob under (i, j), after adding feature plane 0 of each of its
// pixels, NaN left out, to stats. Empty (and stats unchanged) when there is no blob there, when
// its label has no brighter label in T (see brighter_label), or when the features do not cover
// the slice.
template <class T>
chords collect_threshold_blob(const label_slice<T>& slice, long i, long j, const float_slice& features,
                              imaging::running_stats& stats);

// The threshold after a drag of dx screen pixels: threshold + sd * dx / 20, as a float.
float drag_threshold(float threshold, const imaging::running_stats& stats, int dx);

// Pixels of the chords get label where feature plane 0 <= t and brighter_label<T>(label) where
// it is above; where it is NaN they keep what they hold. Chords outside the slice or the features
// are ignored. Nothing is written (0) when label has no brighter label in T. Returns the pixels
// written.
template <class T>
std::size_t apply_threshold(label_slice<T>& slice, const chords& c, const float_slice& features, float t,
                            label_value label);

// What an overlay_editing keeps of threshold gestures over its lifetime.
struct threshold_state {
  label_value label = 0;          // label of the blob being thresholded, 0 for none
  chords blob;                    // its pixels, fixed at the press
  imaging::running_stats stats;   // intensities of every blob pressed so far, never cleared
  float threshold = unset_threshold;
  int press_x = 0, press_y = 0;   // screen position of the last press
};

enum class threshold_phase { press, move, release };

struct threshold_result {
  bool applied = false;  // false: nothing changed, nothing to announce
  float t = 0;           // the threshold applied (0 when not applied)
  // A press on a blob whose label has no brighter label (see brighter_label): nothing changed.
  bool no_brighter_label = false;
};

// One event of a threshold gesture at pixel (i, j) (read only at the press, may lie outside
// the slice) and screen position (screen_x, screen_y). A press takes the blob, collects its
// intensities and, the first time, starts the threshold at their mean; every phase then applies
// threshold + sd * dx / 20 to the blob; a release that applied a threshold keeps it for the
// next gesture (a gesture that began on no blob leaves the kept threshold alone). A press on a
// blob whose label has no brighter label in T takes no blob (no_brighter_label).
template <class T>
threshold_result threshold_step(threshold_state& state, label_slice<T>& slice, const float_slice& features, long i,
                                long j, int screen_x, int screen_y, threshold_phase phase);

}  // namespace blobs
