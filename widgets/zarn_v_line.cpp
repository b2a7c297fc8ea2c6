#include "widgets/zarn_v_line.h"

#include <QCursor>

zarn_v_line::zarn_v_line() : shape_(zarn_line_shape::axis::x)
{
  setFlag(QGraphicsItem::ItemIsMovable);
  setAcceptHoverEvents(true);
  setFlag(QGraphicsItem::ItemSendsGeometryChanges);
  setCursor(Qt::SplitHCursor);
}

void zarn_v_line::set_bounds(double x0, double y0, double w, double h, double p)
{
  // The bounding rectangle follows the length.
  prepareGeometryChange();
  shape_.set_extent(x0, y0, w, h);
  setPos(shape_.position_at(p));
}

void zarn_v_line::set_x(double x)
{
  setPos(shape_.position_at(x));
}

QRectF zarn_v_line::boundingRect() const
{
  return shape_.bounding_rect(*this);
}

void zarn_v_line::paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*)
{
  shape_.paint(*painter, *this);
}

void zarn_v_line::hoverEnterEvent(QGraphicsSceneHoverEvent*)
{
  shape_.hovering = true;
  update(QRectF());
}

void zarn_v_line::hoverLeaveEvent(QGraphicsSceneHoverEvent*)
{
  shape_.hovering = false;
  update(QRectF());
}

QVariant zarn_v_line::itemChange(GraphicsItemChange change, const QVariant& value)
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
