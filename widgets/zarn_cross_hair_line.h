#pragma once
// The base of the two cross-hair lines: a line that the user drags across a given range. It is
// drawn one device pixel wide at any zoom, lights up under the mouse and reports every change of
// its position while it is in a scene. zarn_h_line moves along y, zarn_v_line along x.

#include <QGraphicsItem>
#include <QObject>

#include "widgets/zarn_line_shape.h"

class zarn_cross_hair_line : public QObject, public QGraphicsItem {
  Q_OBJECT
  Q_INTERFACES(QGraphicsItem)

 public:
  // The line spans the rectangle (x0, y0, w, h) across its direction of movement and may move
  // anywhere inside it; it is put at p along that direction, limited to that range.
  void set_bounds(double x0, double y0, double w, double h, double p);

  const zarn_line_shape& line_shape() const { return shape_; }

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;

 signals:
  // After every change of position while in a scene; never for an unchanged position.
  void line_moved(double position);

 protected:
  // Length 0 (invisible, not hittable) at (0, 0) until the first set_bounds.
  zarn_cross_hair_line(zarn_line_shape::axis moves, Qt::CursorShape cursor);

  // Moves the line to v along its direction of movement (limited to its range).
  void move_to(double v);

  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

 private:
  zarn_line_shape shape_;
};
