#pragma once
// Texts of the status bar's readout of what lies under the mouse.

#include <QString>

#include "imaging/view3d.h"

// The image's value at voxel (i, j, k): one number, or the values of all planes as "(r, g, b)".
// Integers as they are, floating values to six significant digits. The voxel must lie inside.
QString voxel_value_text(const imaging::view3d_base& image, unsigned i, unsigned j, unsigned k);
