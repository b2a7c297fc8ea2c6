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

  // Whether the view may draw the item in horizontal bands of the canvas, several at once on
  // worker threads while the GUI thread waits: each call then gets one band as its canvas and
  // depth buffer (rows y0 ... of the whole), with F(1) less y0. Only an item whose drawing
  // changes nothing but its band, and reads nothing that changes meanwhile, says yes.
  virtual bool draws_in_bands() const { return false; }
};
