#pragma once
// Exact Euclidean distance transforms of binary 2D views, in millimetres for pixels of any
// widths. Separable and linear in the number of pixels: the distance along each row first,
// then along each column the lower envelope of one parabola per row.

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

// Signed distance in mm from each pixel centre to the outline of shape (plane 0), negative
// inside. The outline is the pixels' edges between an inside and an outside 4-neighbour, so an
// edge pixel lies half its width from it, on either side alike. Pixels beyond the view's
// edges are neither inside nor outside: the view's border is not part of the outline. Without
// an outline (an empty or a full shape) every pixel is +infinity or -infinity. Size, widths
// and dst as above.
void signed_distance(const view2d<bool>& shape, view2d<float>& dst, double wi = 1, double wj = 1);

}  // namespace imaging
