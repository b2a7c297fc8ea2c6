/*
 * Puts a projection view into the fourth pane of three linked slice displays and passes the image,
 * the objects and the cross-hair voxel on to it. The base class does its own share of each step
 * first.
 */
#include "slices/welk_slices_and_projection.h"

#include "projection/welk_projection_item.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_geometric_object.h"

// Passing false stops the base constructor from building the displays and putting a button in the
// fourth pane; both steps are done here instead.
welk_slices_and_projection::welk_slices_and_projection(QWidget* parent) : welk_three_slice_display(parent, false)
{
  create_displays();
  projection_ = new welk_slice_projection(this);
  lay_out(projection_);
}

welk_slices_and_projection::~welk_slices_and_projection() = default;

void welk_slices_and_projection::update_slice_positions(unsigned i, unsigned j, unsigned k)
{
  welk_three_slice_display::update_slice_positions(i, j, k);
  if (projection_) projection_->set_cross_hair_voxel(i, j, k);
}

void welk_slices_and_projection::set_image(const imaging::view3d_base& image, double wi, double wj, double wk)
{
  give_image_to_displays(image, wi, wj, wk);
  // Before the lines move, since every line move tells the projection the new voxel.
  if (projection_) projection_->set_image(image, wi, wj, wk);
  centre_lines_and_fit();
}

void welk_slices_and_projection::add_object(welk_geometric_object* object)
{
  welk_three_slice_display::add_object(object);
  if (!projection_ || !object) return;
  // An object that returns no item here still has its slice graphics, which the base class has
  // already added.
  if (welk_projection_item* item = object->new_projection_item()) projection_->add_item(item);
  // Not object_changed(): a brush step changes voxels, which the 3D view does not draw.
  connect(object, &welk_geometric_object::projection_changed, projection_, &welk_slice_projection::refresh_view);
}

void welk_slices_and_projection::clear_objects()
{
  welk_three_slice_display::clear_objects();
  if (projection_) projection_->clear_items();
}
