#pragma once
// Draws one slice of the overlay over the image in one slice view, in the label colours with the
// overlay's opacity, and edits the overlay with the mouse.

#include <QImage>
#include <QPixmap>

#include "slices/welk_slice_graphic.h"

class welk_overlay;

class welk_overlay_slice_graphic : public welk_slice_graphic {
  Q_OBJECT

 public:
  enum { Type = QGraphicsItem::UserType + 7 };

  welk_overlay_slice_graphic();
  ~welk_overlay_slice_graphic() override;

  void set_object(welk_geometric_object* object) override;
  QRectF boundingRect() const override;
  void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;
  int type() const override { return Type; }

  welk_overlay* overlay() const { return overlay_; }
  // Index of the overlay slice last drawn; -1 when none.
  int slice_index() const { return slice_index_; }
  const QImage& image() const { return image_; }

 public slots:
  void update_view() override;

 private:
  welk_overlay* overlay_ = nullptr;
  QPixmap pixmap_;
  QImage image_;
  int slice_index_ = -1;
};
