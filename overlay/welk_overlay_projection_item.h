#pragma once
// The overlay in the 3D view: every label's surface in its colour, shaded by the light from the
// viewer, through the view's depth buffer so that surfaces, slices and box hide each other. It
// draws the surfaces the overlay last rebuilt, and nothing while they are hidden or do not fit
// the overlay's size (a new volume whose surfaces are still being built).

#include <QPointer>

#include "projection/welk_projection_item.h"

class welk_overlay;

class welk_overlay_projection_item : public welk_projection_item {
 public:
  // The overlay (not owned) may go before the item: the item then draws nothing.
  explicit welk_overlay_projection_item(welk_overlay* overlay);

  void draw_projection(const vnl_matrix<double>& E, double hx, double hy, double hz, const vnl_vector<double>& F,
                       imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth) override;
  // Reads the surfaces and the label table only, which change on the GUI thread alone.
  bool draws_in_bands() const override { return true; }

 private:
  QPointer<welk_overlay> overlay_;
};
