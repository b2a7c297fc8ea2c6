/*
 * Turns Qt's drag, hover and paint events into calls on shape_, which holds the range and colours.
 * While the line is in a scene, drags and setPos calls alike pass through itemChange, which
 * corrects the proposed position before Qt stores it and emits line_moved afterwards. Hovering
 * only flips a flag in shape_ and asks for a repaint.
 */
#include "widgets/zarn_cross_hair_line.h"

#include <QCursor>

zarn_cross_hair_line::zarn_cross_hair_line(zarn_line_shape::axis moves, Qt::CursorShape cursor) : shape_(moves)
{
  setFlag(QGraphicsItem::ItemIsMovable);
  setAcceptHoverEvents(true);
  // Without this flag Qt does not report position changes to itemChange, so drags would leave the
  // range and line_moved would stay silent.
  setFlag(QGraphicsItem::ItemSendsGeometryChanges);
  setCursor(cursor);
}

void zarn_cross_hair_line::set_bounds(double x0, double y0, double w, double h, double p)
{
  // The bounding rectangle follows the length.
  prepareGeometryChange();
  shape_.set_extent(x0, y0, w, h);
  setPos(shape_.position_at(p));
}

void zarn_cross_hair_line::move_to(double v) { setPos(shape_.position_at(v)); }

QRectF zarn_cross_hair_line::boundingRect() const { return shape_.bounding_rect(*this); }

void zarn_cross_hair_line::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
  shape_.paint(*painter, *this);
}

void zarn_cross_hair_line::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
  shape_.hovering = true;
  update(QRectF());
}

void zarn_cross_hair_line::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
  shape_.hovering = false;
  update(QRectF());
}

QVariant zarn_cross_hair_line::itemChange(GraphicsItemChange change, const QVariant& value)
{
  // Outside a scene the line is neither held to its range nor reported.
  if (scene()) {
    // A horizontal line with range 0 to 10 dragged to (3, 12) lands on (centre, 10).
    if (change == ItemPositionChange) return shape_.position_at(shape_.moving(value.toPointF()));
    if (change == ItemPositionHasChanged) {
      emit line_moved(shape_.moving(pos()));
      return pos();
    }
  }
  return QGraphicsItem::itemChange(change, value);
}
