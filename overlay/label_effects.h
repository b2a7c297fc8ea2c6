#pragma once
// Effects on one label of the whole volume at once: margin (grow or shrink by a distance),
// hollow (keep a shell), islands (connected parts) and logic between two labels. Each works
// out a patch from the voxels as they are, reading them only, so that it can run on a worker
// thread and its result be written afterwards or dropped (cancel). A patch covers the box of
// voxels the effect may change, not the volume: its memory follows the label's extent.

#include <array>
#include <atomic>
#include <cstddef>
#include <string>

#include "imaging/box.h"
#include "imaging/label_volume.h"
#include "imaging/view3d.h"

namespace label_effects {

using imaging::box;
using imaging::label_value;
using imaging::label_volume;
using widths = std::array<double, 3>;
using stop_flag = const std::atomic<bool>*;

// New values for the voxels of a box of the volume.
struct patch {
  box where = box::none();
  label_volume values;      // the box's size, i fastest; wide when a value needs it
  std::size_t changed = 0;  // voxels whose value differs from the volume's
  std::size_t added = 0;    // of those, voxels that take the effect's label
  std::size_t removed = 0;  // of those, voxels that lose it
  label_value largest = 0;  // the largest value in values
  // Why nothing was worked out, in one line; empty when the effect ran.
  std::string refusal;
  bool cancelled = false;
};

// Writes p's values into v, widening it first when p.largest needs it (std::bad_alloc then
// leaves v as it was); the box of the voxels that changed (empty when none did).
box apply(const patch& p, label_volume& v);

// The smallest box holding every voxel of label (empty when there is none).
box bounding_box(const label_volume& v, label_value label);
// b grown by r[axis] voxels along each axis, kept within the volume.
box grown(const box& b, const std::array<unsigned, 3>& r, const label_volume& v);

// ---- margin and hollow --------------------------------------------------------------------

// mm > 0 grows the label: every empty voxel whose centre lies within mm of a voxel of the
// label takes it (other labels are kept). mm < 0 shrinks it: every voxel of the label within
// |mm| of a voxel not of it becomes empty (beyond the image counts as neither). Distances are
// Euclidean between voxel centres, in mm along each axis's width; a distance equal to mm
// counts as within.
patch margin(const label_volume& v, label_value label, double mm, const widths& w, stop_flag stop = nullptr);

enum class shell_side { inside, outside, centred };
// Keeps a shell of thickness mm: inside, the label's voxels within mm of a voxel not of it;
// outside, the empty voxels within mm of the label (taking it) while its own voxels empty;
// centred, half of each.
patch hollow(const label_volume& v, label_value label, double mm, shell_side side, const widths& w,
             stop_flag stop = nullptr);

// ---- islands ------------------------------------------------------------------------------

// 6: voxels sharing a face are connected; 26: also an edge or a corner.
enum class connectivity { faces = 6, all = 26 };

enum class island_action {
  keep_largest,  // the largest island stays, the others are emptied
  remove_small,  // islands of fewer than min_voxels voxels are emptied
  split,         // the largest stays, each other island takes a new label
  keep_at,       // the island holding voxel `at` stays, the others are emptied
};

struct islands_request {
  island_action action = island_action::keep_largest;
  connectivity connected = connectivity::faces;
  std::size_t min_voxels = 1;
  std::array<unsigned, 3> at{0, 0, 0};
};

struct islands_result {
  patch changes;
  std::size_t islands = 0;  // islands of the label before
  std::size_t kept = 0;     // islands left holding the label
  std::size_t emptied = 0;  // islands emptied
  std::size_t new_labels = 0;
  label_value first_new = 0;  // the first new label of a split (the others follow it)
};

// Islands in ties: the one whose first voxel (k, then j, then i smallest) comes first counts as
// the larger. A split numbers new labels from the largest value in the volume plus one, the
// islands by decreasing size; refused when they would pass 65535.
islands_result islands(const label_volume& v, label_value label, const islands_request& r, stop_flag stop = nullptr);

// ---- logic --------------------------------------------------------------------------------

// Between the active label a and another label b. Two labels never share a voxel of one volume,
// so that union and copy move b's voxels over to a, a subtraction of b from a changes nothing
// and an intersection leaves a empty.
enum class logic_op {
  copy,       // a takes exactly b's voxels: a's own empty, b's become a
  add,        // b's voxels become a
  subtract,   // a loses the voxels it shares with b: none
  intersect,  // a keeps the voxels it shares with b: none
  invert,     // within the image: a's voxels empty, empty voxels become a (other labels stay)
  clear,      // a's voxels empty
};
patch logic(const label_volume& v, label_value a, label_value b, logic_op op, stop_flag stop = nullptr);

// ---- threshold ----------------------------------------------------------------------------

struct threshold_request {
  double low = 0, high = 0;  // the range of image values, both ends included
  bool otsu = false;         // instead: from Otsu's threshold to the largest value
  label_value within = 0;    // 0: the whole image; else only voxels of this label
};
struct threshold_result {
  patch changes;
  double low = 0, high = 0;  // the range applied
};
// In the whole image the label becomes the empty voxels and its own whose image value (plane
// 0) lies in the range: its voxels outside it empty, other labels stay. Within another label,
// that label's voxels in the range become label. image has the labels' size; a pixel type the
// views cannot show is refused.
threshold_result threshold(const label_volume& v, const imaging::view3d_base& image, label_value label,
                           const threshold_request& r, stop_flag stop = nullptr);

}  // namespace label_effects
