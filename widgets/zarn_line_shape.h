#pragma once
// The geometry and colours of a cross-hair line (zarn_cross_hair_line), and its arithmetic and
// drawing, given which coordinate moves: zarn_h_line spans x and moves along y, zarn_v_line
// spans y and moves along x.

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRectF>

class QGraphicsItem;
class QPainter;

class zarn_line_shape {
 public:
  // The scene coordinate along which the line moves.
  enum class axis { x, y };

  explicit zarn_line_shape(axis moves) : moves_(moves) {}

  // Length in scene units; 0 means the line is neither drawn nor hit.
  double length = 0.0;
  // Range of the moving coordinate.
  double lo = 0.0;
  double hi = 0.0;
  // The fixed coordinate of the line's midpoint along its own direction.
  double centre = 0.0;
  QColor colour = QColor(Qt::red);
  QColor hover_colour = QColor(Qt::yellow);
  bool hovering = false;

  axis moves() const { return moves_; }

  // v limited to [lo, hi]; NaN becomes lo so that the item never takes a NaN position.
  double clamp(double v) const;
  // The moving coordinate of an item position.
  double moving(const QPointF& position) const;
  // The item position that puts the line at moving coordinate v (clamped) on its centre.
  QPointF position_at(double v) const;

  // Range, centre and length from the rectangle (x0, y0, w, h): the line spans it across its own
  // direction and may move anywhere inside it.
  void set_extent(double x0, double y0, double w, double h);

  // The line as it lies now, in the item's coordinates.
  QLineF line_in_item(const QGraphicsItem& item) const;
  // The line grown by one scene unit on every side; empty at length 0.
  QRectF bounding_rect(const QGraphicsItem& item) const;
  // One cosmetic (one device pixel wide) line in the colour or the hover colour.
  void paint(QPainter& painter, const QGraphicsItem& item) const;

 private:
  axis moves_;
};
