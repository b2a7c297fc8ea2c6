#pragma once
// How much of each label the overlay holds: voxel counts that follow the overlay's edits from the
// runs of voxels they changed, so that an edit costs what it changed and not a scan of the
// volume, and the table of volumes shown and exported from them. No Qt.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/label_volume.h"
#include "imaging/view3d.h"
#include "overlay/label_table.h"

class label_counts {
 public:
  // Counts the labels of every voxel (plane 0); the previous counts go.
  void count(const imaging::view3d<std::uint8_t>& labels);
  void count(const imaging::view3d<std::uint16_t>& labels);
  void count(const imaging::label_volume& labels);
  // n voxels, all of one label (an overlay just sized, all 0).
  void set_uniform(std::uint64_t n, imaging::label_value label = 0);
  // n voxels changed from label `before` to label `after`. A count never drops below 0.
  void change(imaging::label_value before, imaging::label_value after, std::uint64_t n);

  std::uint64_t operator[](imaging::label_value label) const { return label < counts_.size() ? counts_[label] : 0; }
  // One past the largest label that may have voxels (at least 256): labels from span() on have none.
  unsigned span() const { return unsigned(counts_.size()); }
  std::uint64_t total() const;
  // Equal counts of every label, however far either's table reaches.
  bool operator==(const label_counts& other) const;
  bool operator!=(const label_counts& other) const { return !(*this == other); }

 private:
  // Indexed by label, as far as the largest label seen needs (256 at least), so that byte
  // overlays keep a small table and copying the counts after every step stays cheap.
  std::vector<std::uint64_t> counts_ = std::vector<std::uint64_t>(256, 0);
};

// One line of the table: a label present in the overlay, its voxels and their volume.
struct label_row {
  imaging::label_value label = 0;
  std::uint64_t voxels = 0;
  double mm3 = 0;
  double ml = 0;
};

// One row per label present, in increasing order; 0 (no label) is left out. Volumes from the
// voxel widths in millimetres.
std::vector<label_row> label_rows(const label_counts& counts, const std::array<double, 3>& widths_mm);

// The rows as CSV: the header "label,voxels,mm3,ml,name", then one line per row, mm3 with 3
// decimals and ml with 6 (the same resolution), a point as the decimal separator whatever the
// locale, the label's name from names last (quoted as CSV quotes, when it must be), so that the
// columns before it stay where they were.
std::string label_csv(const std::vector<label_row>& rows, const label_table& names = label_table());
