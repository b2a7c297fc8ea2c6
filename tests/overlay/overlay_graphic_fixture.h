#pragma once
// An overlay with one slice graphic in a scene, wired as the three-slice display wires it, and
// mouse events sent through the scene so that they reach the graphic as a view's would.

#include <QApplication>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>
#include <cstdint>
#include <memory>

#include "common/label_pictures.h"
#include "imaging/slice.h"
#include "imaging/view3d.h"
#include "overlay/welk_overlay.h"
#include "overlay/welk_overlay_slice_graphic.h"

Q_DECLARE_METATYPE(imaging::slice_format)
Q_DECLARE_METATYPE(overlay_action)

namespace graphic_test {

using byte = std::uint8_t;
using label_pictures::byte_slice;
using label_pictures::draw;
using label_pictures::picture;

struct fixture {
  welk_overlay overlay;
  imaging::volume_ptr image;
  std::unique_ptr<QGraphicsScene> scene = std::make_unique<QGraphicsScene>();
  welk_overlay_slice_graphic* graphic = nullptr;  // owned by the scene
  imaging::slice_format format;
  QSignalSpy changed{&overlay, &welk_overlay::object_changed};
  QSignalSpy big{&overlay, &welk_overlay::big_change_made};

  fixture(unsigned ni, unsigned nj, unsigned nk, imaging::slice_format f = imaging::slice_format::IJ,
          double wi = 1, double wj = 1, double wk = 1)
      : format(f)
  {
    overlay.set_image_ptr(&image);
    overlay.set_size(ni, nj, nk, wi, wj, wk);
    graphic = static_cast<welk_overlay_slice_graphic*>(overlay.new_slice_graphic());
    graphic->set_slice_format(f);
    scene->addItem(graphic);
    QObject::connect(&overlay, &welk_geometric_object::object_changed, graphic, &welk_slice_graphic::update_view);
    show(0);
    changed.clear();
  }

  ~fixture() { scene.reset(); }  // the graphic goes before the overlay

  void show(long k) { graphic->set_slice_position(double(k) * graphic->widths().normal); }
  byte_slice slice(unsigned k) const { return imaging::slice(overlay.voxels().bytes(), k, format); }
  // Scene point of slice pixel coordinates (i, j).
  QPointF at(double i, double j) const
  {
    const imaging::along_slice<double> w = graphic->widths();
    return QPointF(i * w.column, j * w.row);
  }
  // The graphic's edits, and the slice they act on.
  overlay_editing& edit() { return graphic->editing(); }
  overlay_slice here() const { return graphic->current(); }

  void mouse(QEvent::Type type, QPointF p, Qt::MouseButton button, Qt::MouseButtons held, QPoint screen = {})
  {
    QGraphicsSceneMouseEvent e(type);
    e.setScenePos(p);
    e.setScreenPos(screen);
    e.setButton(button);
    e.setButtons(held);
    e.setButtonDownScenePos(button, p);
    QApplication::sendEvent(scene.get(), &e);
  }
  void press(QPointF p, Qt::MouseButton b = Qt::LeftButton, QPoint screen = {})
  {
    mouse(QEvent::GraphicsSceneMousePress, p, b, b, screen);
  }
  void move(QPointF p, Qt::MouseButton held = Qt::LeftButton, QPoint screen = {})
  {
    mouse(QEvent::GraphicsSceneMouseMove, p, Qt::NoButton, held, screen);
  }
  void release(QPointF p, Qt::MouseButton b = Qt::LeftButton, QPoint screen = {})
  {
    mouse(QEvent::GraphicsSceneMouseRelease, p, b, Qt::NoButton, screen);
  }
};

// A menu that records what it offered and picks a fixed entry (or none).
struct fake_menu {
  QStringList offered;
  QPoint shown_at;
  int shown = 0;
  QString choice;
  welk_overlay_slice_graphic::menu_runner runner()
  {
    return [this](const QStringList& entries, const QPoint& screen) {
      offered = entries;
      shown_at = screen;
      ++shown;
      return choice;
    };
  }
};

}  // namespace graphic_test
