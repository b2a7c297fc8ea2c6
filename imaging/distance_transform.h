#pragma once
// Exact Euclidean distance transforms of binary 2D views, in millimetres for pixels of any
// widths. Separable and linear in the number of pixels: the distance along each row first,
// then the lower envelope of one parabola per row along each column.

#include "imaging/view2d.h"

namespace imaging {

// dst(i, j) = squared distance in mm² from the centre of pixel (i, j) to the centre of the
// nearest pixel where features is true (plane 0); wi and wj are the pixel's widths along i and
// j. Pixels are +infinity when features holds no true pixel. A width that is not finite and
// positive counts as 1. dst takes features' size and keeps its memory when it already has that
// size (it may be a plane or slice of a larger image, with any steps).
void squared_distance_transform(const view2d<bool>& features, view2d<float>& dst, double wi = 1,
                                double wj = 1);

// As above, giving the distance itself (mm).
void distance_transform(const view2d<bool>& features, view2d<float>& dst, double wi = 1, double wj = 1);

// Signed distance to the outline of shape (plane 0), in mm: for a pixel outside the shape the
// distance to the nearest pixel inside, for a pixel inside minus the distance to the nearest
// pixel outside. The outline thus lies between the two, and the shape is exactly the pixels
// below 0. Pixels beyond the edges count as neither. An empty shape gives +infinity everywhere,
// a shape that covers the view -infinity everywhere. Size, widths and dst as above.
void signed_distance(const view2d<bool>& shape, view2d<float>& dst, double wi = 1, double wj = 1);

}  // namespace imaging
