#pragma once
// A vertical cross-hair line that the user drags left and right inside a given range. It is drawn
// one device pixel wide at any zoom, lights up under the mouse and reports every change of its
// position while it is in a scene.

#include <QGraphicsItem>
#include <QObject>

#include "widgets/zarn_line_shape.h"

class zarn_v_line : public QObject, public QGraphicsItem {
  Q_OBJECT
  Q_INTERFACES(QGraphicsItem)

 public:
  // Length 0 (invisible, not hittable) at (0, 0) until the first set_bounds.
  zarn_v_line();

  // The line spans the rectangle (x0, y0, w, h) from top to bottom and may move left and right
  // inside it; it is put at x = p, limited to that range.
  void set_bounds(double x0, double y0, double w, double h, double p);
  // Moves the line to x (limited to its range).
  void set_x(double x);

  const zarn_line_shape& line_shape() const { return shape_; }

  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget = nullptr) override;
  // Lets qgraphicsitem_cast find the line among a scene's items.
  enum { Type = QGraphicsItem::UserType + 4 };
  int type() const override { return Type; }

 signals:
  // After every change of position while in a scene; never for an unchanged position.
  void line_moved(double x);

 protected:
  void hoverEnterEvent(QGraphicsSceneHoverEvent* event) override;
  void hoverLeaveEvent(QGraphicsSceneHoverEvent* event) override;
  QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

 private:
  zarn_line_shape shape_;
};
