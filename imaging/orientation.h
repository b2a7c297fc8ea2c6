#pragma once
// Showing slices the way scans are read: the voxel axes matched to the patient's axes through the
// image's direction, and the slice formats and edge letters of the axial, sagittal and coronal
// views. Patient directions are those of ITK's LPS world: +x towards the patient's left, +y
// posterior, +z superior.

#include <array>
#include <optional>

#include "imaging/geometry.h"
#include "imaging/slice.h"

namespace imaging {

// The patient axis (0 left-right, 1 posterior-anterior, 2 inferior-superior: world x, y, z) that
// a voxel axis runs nearest to, and whether its index grows towards +x, +y or +z.
struct patient_direction {
  int axis = 0;
  bool positive = true;
};

// For the i, j and k axes of a geometry's direction, each its own patient axis: the assignment
// whose cosines are largest in sum, which is each axis's largest component whenever those lie on
// different patient axes. An oblique image gets its nearest axes.
std::array<patient_direction, 3> nearest_patient_axes(const volume_geometry& g);

// Which side of the patient axial and coronal views show on the screen's left: the patient's
// right (radiological) or left (neurological).
enum class side_convention { radiological, neurological };

enum class anatomical_plane { axial, sagittal, coronal };

// The format (axes chosen and reversed as needed) that shows a plane of an image with this
// geometry as it is read: anterior up in axial, superior up in coronal and sagittal, anterior to
// the left in sagittal, and the patient's right on the left (radiological) or on the right
// (neurological) in axial and coronal.
slice_format anatomical_format(const volume_geometry& g, anatomical_plane plane, side_convention c);

// The patient directions at the middle of the left, right, top and bottom edges of format f's
// slices of an image with this geometry, as the letters R, L, A, P, S and I; none for an unknown
// format.
struct edge_letters {
  char left = 0, right = 0, top = 0, bottom = 0;
  bool operator==(const edge_letters& o) const
  {
    return left == o.left && right == o.right && top == o.top && bottom == o.bottom;
  }
};
std::optional<edge_letters> side_letters(const volume_geometry& g, slice_format f);

}  // namespace imaging
