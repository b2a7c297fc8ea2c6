#pragma once
// A vertical cross-hair line that the user drags left and right inside a given range (see
// zarn_cross_hair_line); line_moved reports its x.

#include "widgets/zarn_cross_hair_line.h"

class zarn_v_line : public zarn_cross_hair_line {
  Q_OBJECT

 public:
  zarn_v_line();

  // Moves the line to x (limited to its range).
  void set_x(double x) { move_to(x); }

  // Lets qgraphicsitem_cast find the line among a scene's items.
  enum { Type = QGraphicsItem::UserType + 4 };
  int type() const override { return Type; }
};
