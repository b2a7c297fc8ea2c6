/*
 * Paints the tool icons in code with QPainter. Most functions pass a lambda to draw_pixmap, which
 * hands it a white 48 by 48 canvas and returns the result as a pixmap; label_swatch makes its own
 * small transparent one. Pen and brush carry over from one statement to the next within a lambda,
 * so the order of the calls decides the look.
 */
#include "editor/editor_icons.h"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QTransform>

namespace {

QPen pen(const QColor& colour, double width, Qt::PenCapStyle cap = Qt::SquareCap)
{
  return QPen(QBrush(colour, Qt::SolidPattern), width, Qt::SolidLine, cap, Qt::BevelJoin);
}

// Shaft of 18 pixels from (x, y) in direction (dx, dy) with two head strokes of size h.
void arrow(QPainter& p, double x, double y, double dx, double dy, double h)
{
  const QPointF tip(x + 18 * dx, y + 18 * dy);
  p.drawLine(QPointF(x, y), tip);
  // The head strokes run back from the tip at 45 degrees to either side: from (23.5, 23.5) in
  // direction (1, 0) with h 4 the tip is (41.5, 23.5) and they end at (37.5, 19.5) and (37.5,
  // 27.5). A direction shorter than 1 shrinks shaft and head alike.
  p.drawLine(tip, QPointF(tip.x() - h * (dx - dy), tip.y() - h * (dx + dy)));
  p.drawLine(tip, QPointF(tip.x() - h * (dx + dy), tip.y() - h * (dy - dx)));
}

// Two overlapping blobs of the button's colour, as the threshold and delete icons show them.
void two_blobs(QPainter& p, const QColor& colour)
{
  p.setPen(pen(colour, 2));
  p.setBrush(colour);
  p.drawEllipse(QRectF(5, 13, 20, 20));
  p.drawEllipse(QRectF(15, 13, 20, 20));
}

template <class Draw> QPixmap draw_pixmap(Draw draw)
{
  QImage image(48, 48, QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends the painter before the image is converted.
    QPainter p(&image);
    draw(p);
  }
  return QPixmap::fromImage(image);
}

}  // namespace

namespace editor_icons {

QIcon drag()
{
  return QIcon(draw_pixmap([](QPainter& p) {
    p.setPen(pen(Qt::blue, 3));
    arrow(p, 23.5, 23.5, 0, 1, 4);
    arrow(p, 23.5, 23.5, 0, -1, 4);
    arrow(p, 23.5, 23.5, 1, 0, 4);
    arrow(p, 23.5, 23.5, -1, 0, 4);
  }));
}

QIcon dot(const QColor& colour)
{
  return QIcon(draw_pixmap([&](QPainter& p) {
    p.setPen(pen(colour, 1));
    p.setBrush(colour);
    p.drawEllipse(QRectF(15, 15, 16, 16));
  }));
}

QIcon label_square(const QColor& colour)
{
  return QIcon(draw_pixmap([&](QPainter& p) {
    p.setPen(pen(Qt::black, 1.5));
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(14, 14, 19, 19), 3, 3);
  }));
}

QIcon label_swatch(const QColor& colour)
{
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setPen(pen(Qt::darkGray, 1));
    p.setBrush(colour);
    p.drawRect(QRectF(1.5, 1.5, 13, 13));
  }
  return QIcon(pixmap);
}

QIcon grow(const QColor& colour)
{
  return QIcon(draw_pixmap([&](QPainter& p) {
    // No pen is set yet, so both circles get the painter's default thin black outline.
    p.setBrush(colour);
    p.drawEllipse(QRectF(5, 18, 10, 10));
    p.drawEllipse(QRectF(18, 11, 24, 24));
    p.setPen(pen(Qt::black, 2));
    arrow(p, 10, 23, 1, 0, 4);
  }));
}

QIcon threshold(const QColor& colour)
{
  return QIcon(draw_pixmap([&](QPainter& p) {
    two_blobs(p, colour);
    // Only the brush changes: the pen left by two_blobs rims the inner circles in the given
    // colour.
    p.setBrush(Qt::blue);
    p.drawEllipse(QRectF(9, 17, 12, 12));
    p.drawEllipse(QRectF(18, 18, 10, 10));
  }));
}

QIcon fill(const QColor& colour)
{
  return QIcon(draw_pixmap([&](QPainter& p) {
    p.setPen(pen(colour, 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(0, 13, 20, 20));
    p.setBrush(colour);
    p.drawEllipse(QRectF(20, 13, 20, 20));
    p.setPen(pen(Qt::black, 2));
    arrow(p, 10, 23, 1, 0, 4);
  }));
}

QIcon remove(const QColor& colour)
{
  return QIcon(draw_pixmap([&](QPainter& p) {
    two_blobs(p, colour);
    p.setPen(pen(Qt::black, 2));
    p.drawLine(QPointF(5, 5), QPointF(43, 43));
    p.drawLine(QPointF(43, 5), QPointF(5, 43));
  }));
}

QIcon undo_arrow(double rotation)
{
  QPixmap pixmap = draw_pixmap([](QPainter& p) {
    p.setPen(pen(Qt::blue, 7, Qt::RoundCap));
    arrow(p, 25, 17, -0.8, 0, 8);
    // Angles count in sixteenths of a degree: from 270 degrees, the bottom, 180 degrees
    // counter-clockwise to the top at (28, 17), level with the shaft.
    p.drawArc(QRectF(18, 17, 20, 20), 4320, 2880);
  });
  QTransform turn;
  turn.rotate(rotation, Qt::ZAxis);
  return QIcon(pixmap.transformed(turn, Qt::FastTransformation));
}

}  // namespace editor_icons
