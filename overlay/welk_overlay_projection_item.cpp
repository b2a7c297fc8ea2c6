/*
 * Draws the overlay's label surfaces into the 3D view, label by label, reading the overlay's state
 * afresh at each draw.
 */
#include "overlay/welk_overlay_projection_item.h"

#include "imaging/point3d.h"
#include "overlay/label_surface.h"
#include "overlay/welk_overlay.h"

welk_overlay_projection_item::welk_overlay_projection_item(welk_overlay* overlay) : overlay_(overlay) {}

void welk_overlay_projection_item::draw_projection(const vnl_matrix<double>& E, double hx, double hy, double hz,
                                                   const vnl_vector<double>& F, imaging::view2d<std::uint8_t>& canvas,
                                                   imaging::view2d<float>& depth)
{
  if (!overlay_ || !overlay_->surfaces_shown()) return;
  const surfaces::label_surfaces& s = overlay_->surfaces();
  const imaging::label_volume& v = overlay_->voxels();
  // After a resize the surfaces keep the old size until the background rebuild is in place.
  if (s.ni() != v.ni() || s.nj() != v.nj() || s.nk() != v.nk()) return;
  const imaging::point3d h(hx, hy, hz);
  for (const auto label : s.labels()) {
    // Hidden labels are hidden here too.
    if (!overlay_->labels().visible(label)) continue;
    // Opacity does not carry over: a label of alpha 128 under overlay alpha 170 has 170 * 128 /
    // 255 = 85 in the slices, but only its red, green and blue here.
    const QRgb c = overlay_->label_colour(label);
    s.draw(label, E, h, F, projection::rgb{std::uint8_t(qRed(c)), std::uint8_t(qGreen(c)), std::uint8_t(qBlue(c))},
           canvas, depth);
  }
}
