#include "overlay/welk_overlay_slice_graphic.h"

#include <QPainter>

#include "overlay/welk_overlay.h"

// First cut: drawing only; the mouse editing comes next.

welk_overlay_slice_graphic::welk_overlay_slice_graphic()
{
  setFlag(QGraphicsItem::ItemIsSelectable, true);
  setFlag(QGraphicsItem::ItemSendsGeometryChanges, true);
  setZValue(101.0);
}

welk_overlay_slice_graphic::~welk_overlay_slice_graphic() = default;

void welk_overlay_slice_graphic::set_object(welk_geometric_object* object)
{
  welk_slice_graphic::set_object(object);
  overlay_ = dynamic_cast<welk_overlay*>(object);
  update_view();
}

QRectF welk_overlay_slice_graphic::boundingRect() const { return QRectF(); }

void welk_overlay_slice_graphic::paint(QPainter*, const QStyleOptionGraphicsItem*, QWidget*) {}

void welk_overlay_slice_graphic::update_view() { update(); }
