/*
 * Each setter stores its value before calling the pure virtual update_view(), so a subclass
 * rebuilds from the new state; set_object() alone stores without a rebuild.
 */
#include "slices/welk_slice_graphic.h"

welk_slice_graphic::welk_slice_graphic() = default;

welk_slice_graphic::~welk_slice_graphic() = default;

void welk_slice_graphic::set_slice_format(imaging::slice_format sf)
{
  if (sf == slice_format_) return;
  slice_format_ = sf;
  update_view();
}

void welk_slice_graphic::set_slice_position(double position)
{
  slice_position_ = position;
  update_view();
}

void welk_slice_graphic::set_slice_thickness(double thickness)
{
  slice_thickness_ = thickness;
  update_view();
}

void welk_slice_graphic::set_object(welk_geometric_object* object) { object_ = object; }
