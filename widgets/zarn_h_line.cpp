#include "widgets/zarn_h_line.h"

#include <QCursor>

zarn_h_line::zarn_h_line() : shape_(zarn_line_shape::axis::y)
{
  setFlag(QGraphicsItem::ItemIsMovable);
  setAcceptHoverEvents(true);
  setFlag(QGraphicsItem::ItemSendsGeometryChanges);
  setCursor(Qt::SplitVCursor);
}

void zarn_h_line::set_bounds(double x0, double y0, double w, double h, double p)
{
  // The bounding rectangle follows the length.
  prepareGeometryChange();
  shape_.set_extent(x0, y0, w, h);
  setPos(shape_.position_at(p));
}

void zarn_h_line::set_y(double y)
{
  setPos(shape_.position_at(y));
}

QRectF zarn_h_line::boundingRect() const
{
  return shape_.bounding_rect(*this);
}

void zarn_h_line::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
  shape_.paint(*painter, *this);
}

void zarn_h_line::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
  shape_.hovering = true;
  update(QRectF());
}

void zarn_h_line::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
  shape_.hovering = false;
  update(QRectF());
}

QVariant zarn_h_line::itemChange(GraphicsItemChange change, const QVariant& value)
{
  // Outside a scene the line is neither held to its range nor reported.
  if (scene()) {
    if (change == ItemPositionChange) return shape_.position_at(shape_.moving(value.toPointF()));
    if (change == ItemPositionHasChanged) {
      emit line_moved(shape_.moving(pos()));
      return pos();
    }
  }
  return QGraphicsItem::itemChange(change, value);
}
