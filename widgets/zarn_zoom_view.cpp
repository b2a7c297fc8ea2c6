#include "widgets/zarn_zoom_view.h"

#include <QFileDialog>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPolygon>
#include <QResizeEvent>
#include <QTransform>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

zarn_zoom_view::zarn_zoom_view(QGraphicsScene* scene, QWidget* parent) : QGraphicsView(scene, parent)
{
  setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
  setBackgroundRole(QPalette::Mid);
  setDragMode(QGraphicsView::ScrollHandDrag);
  wheel_direction_ = -1;
}

double zarn_zoom_view::magnification() const
{
  return transform().mapRect(QRectF(0, 0, 1, 1)).width();
}

void zarn_zoom_view::zoom(double factor)
{
  QTransform scaled = transform();
  scaled.scale(factor, factor);
  const double m = scaled.mapRect(QRectF(0, 0, 1, 1)).width();
  // Written so that a NaN magnification is refused too.
  if (!(m >= min_magnification && m <= max_magnification)) return;
  scale(factor, factor);

  if (!scene()) return;
  // Once the whole scene fits inside the view, shrinking further would only waste the view.
  const QPolygon corners = mapFromScene(scene()->sceneRect());
  const QRect r = rect();
  if (std::all_of(corners.begin(), corners.end(), [&](const QPoint& p) { return r.contains(p); }))
    fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
}

void zarn_zoom_view::unzoom()
{
  if (scene()) fitInView(scene()->sceneRect(), Qt::KeepAspectRatio);
}

void zarn_zoom_view::wheelEvent(QWheelEvent* event)
{
  // Not passed on: the wheel zooms and never scrolls.
  const int steps = wheel_direction_ * event->angleDelta().y();
  zoom(std::pow(2.0, steps / 240.0));
}

void zarn_zoom_view::keyPressEvent(QKeyEvent* event)
{
  switch (event->key()) {
    case Qt::Key_Plus: zoom(zoom_in_factor); return;
    case Qt::Key_Minus: zoom(zoom_out_factor); return;
    case Qt::Key_Left:
    case Qt::Key_Up:
    case Qt::Key_Right:
    case Qt::Key_Down:
      // Swallowed: neither scroll the view nor reach the parent.
      return;
    default:
      // Keys nothing here takes are ignored and travel on to the parent widget.
      QGraphicsView::keyPressEvent(event);
  }
}

void zarn_zoom_view::resizeEvent(QResizeEvent* event)
{
  // Qt's own handling brings the scroll ranges and the centring of a small scene up to date with
  // the new viewport. Without it a resize that keeps the magnification (for example a window made
  // only wider) leaves the picture where the old viewport had it, and the check for a scene that
  // now fits works on stale positions.
  QGraphicsView::resizeEvent(event);
  const QSize old_size = event->oldSize();
  if (old_size.width() < 1 || old_size.height() < 1) {
    unzoom();
    return;
  }
  const double w_ratio = double(event->size().width()) / old_size.width();
  const double h_ratio = double(event->size().height()) / old_size.height();
  zoom(std::min(w_ratio, h_ratio));
}

void zarn_zoom_view::save_screenshot()
{
  const QString path = ask_screenshot_path();
  if (!path.isEmpty()) save_screenshot(path);
}

void zarn_zoom_view::save_screenshot(QString image_path)
{
  QImage image(size(), QImage::Format_RGB32);
  // Where the rendered viewport does not reach, the file shows the view's background rather
  // than whatever the new buffer held.
  image.fill(palette().color(backgroundRole()));
  QPainter painter(&image);
  painter.setBackgroundMode(Qt::OpaqueMode);
  render(&painter, QRectF(), QRect(), Qt::KeepAspectRatio);
  painter.end();
  if (!image.save(image_path)) warn_screenshot_failed(image_path);
}

QString zarn_zoom_view::ask_screenshot_path()
{
  return QFileDialog::getSaveFileName(this, QString(), QString(), QString());
}

void zarn_zoom_view::warn_screenshot_failed(const QString& image_path)
{
  QMessageBox::warning(this, tr("Screenshot"), tr("Failed to save screenshot to\n") + image_path, QMessageBox::Ok,
                       QMessageBox::NoButton);
}
