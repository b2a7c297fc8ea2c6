/*
 * Derives the item's position, outline and drawing from a range, centre and length in scene units.
 * set_extent supplies these numbers and position_at turns a wanted coordinate into an item
 * position. The current coordinate is not stored here but read back from the item by line_in_item,
 * which bounding_rect and paint share so that outline and drawing agree.
 */
#include "widgets/zarn_line_shape.h"

#include <QBrush>
#include <QGraphicsItem>
#include <QPainter>
#include <QPen>
#include <algorithm>

double zarn_line_shape::clamp(double v) const
{
  // Negated because every comparison with NaN is false: v < lo would let NaN through.
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

double zarn_line_shape::moving(const QPointF& position) const
{
  return moves_ == axis::y ? position.y() : position.x();
}

QPointF zarn_line_shape::position_at(double v) const
{
  const double c = clamp(v);
  return moves_ == axis::y ? QPointF(centre, c) : QPointF(c, centre);
}

void zarn_line_shape::set_extent(double x0, double y0, double w, double h)
{
  if (moves_ == axis::y) {
    // min and max keep lo <= hi for a negative h: y0 = 10, h = -4 gives 6 to 10.
    lo = std::min(y0, y0 + h);
    hi = std::max(y0, y0 + h);
    centre = x0 + w / 2;
    length = w;
  } else {
    lo = std::min(x0, x0 + w);
    hi = std::max(x0, x0 + w);
    centre = y0 + h / 2;
    length = h;
  }
}

QLineF zarn_line_shape::line_in_item(const QGraphicsItem& item) const
{
  // For an untransformed top-level item at (50, 20) with centre 50 and length 100, the ends (0,
  // 20) and (100, 20) become (-50, 0) and (50, 0).
  const double v = moving(item.pos());
  const double a = centre - length / 2, b = centre + length / 2;
  const QPointF p0 = moves_ == axis::y ? QPointF(a, v) : QPointF(v, a);
  const QPointF p1 = moves_ == axis::y ? QPointF(b, v) : QPointF(v, b);
  return QLineF(item.mapFromScene(p0), item.mapFromScene(p1));
}

QRectF zarn_line_shape::bounding_rect(const QGraphicsItem& item) const
{
  // Without this return the margin below would give a zero-length line a 2 by 2 area to grab.
  if (length == 0.0) return QRectF(0, 0, 0, 0);
  const QLineF line = line_in_item(item);
  // The margin makes the one-pixel line easy to grab.
  return QRectF(line.p1(), line.p2()).normalized().adjusted(-1, -1, 1, 1);
}

void zarn_line_shape::paint(QPainter& painter, const QGraphicsItem& item) const
{
  if (length == 0.0) return;
  const QColor c = hovering ? hover_colour : colour;
  // Width 0: cosmetic, one device pixel at any zoom.
  painter.setPen(QPen(QBrush(c, Qt::SolidPattern), 0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(QBrush(c, Qt::SolidPattern));
  const QLineF line = line_in_item(item);
  painter.drawLines(&line, 1);
}
