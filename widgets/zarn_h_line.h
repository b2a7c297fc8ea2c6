#pragma once
// A horizontal cross-hair line that the user drags up and down inside a given range (see
// zarn_cross_hair_line); line_moved reports its y.

#include "widgets/zarn_cross_hair_line.h"

class zarn_h_line : public zarn_cross_hair_line {
  Q_OBJECT

 public:
  zarn_h_line();

  // Moves the line to y (limited to its range).
  void set_y(double y) { move_to(y); }

  // Lets qgraphicsitem_cast find the line among a scene's items.
  enum { Type = QGraphicsItem::UserType + 3 };
  int type() const override { return Type; }
};
