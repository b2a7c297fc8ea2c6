#pragma once
// A drawing that a displayed object adds to the projection view, on top of the slices and the
// box. The projection view owns its items and deletes them through this interface.

#include <cstdint>

#include <vnl/vnl_matrix.h>
#include <vnl/vnl_vector.h>

#include "imaging/view2d.h"

class welk_projection_item {
 public:
  virtual ~welk_projection_item() = default;

  // Draws into the canvas (250 x 250, 3 planes) with the view's depth buffer. A world point w
  // (millimetres) goes to the display position E*(w - h) + F, h = (hx, hy, hz) being the half
  // extents of the volume. Like the renderer, an item writes a pixel only where its depth is
  // strictly greater than the stored one, and stores its own depth there.
  virtual void draw_projection(const vnl_matrix<double>& E, double hx, double hy, double hz,
                               const vnl_vector<double>& F, imaging::view2d<std::uint8_t>& canvas,
                               imaging::view2d<float>& depth) = 0;
};
