// The 3D view on the real window: a left-drag turns it under other editors' habits (and stops its
// own turning) but pans as built; the wheel zooms about the mouse; a middle-drag pans; View hides
// the slice planes and resets the view.

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "app/welk_overlay_editor_tool.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slices_and_projection.h"
#include "widgets/zarn_zoom_view.h"

using namespace editor_test;

namespace {

void drag(QWidget* port, Qt::MouseButton button, const QPoint& from, const QPoint& to)
{
  QTest::mousePress(port, button, {}, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), port->mapToGlobal(QPointF(to)), Qt::NoButton, button, Qt::NoModifier);
  QApplication::sendEvent(port, &move);
  QTest::mouseRelease(port, button, {}, to);
}

// Pixels of the picture that are neither background nor black.
std::size_t drawn_pixels(const welk_slice_projection& p)
{
  const imaging::view2d<std::uint8_t>& c = p.canvas();
  std::size_t n = 0;
  for (unsigned j = 0; j < c.nj(); ++j)
    for (unsigned i = 0; i < c.ni(); ++i) n += c(i, j, 0) != 63;
  return n;
}

}  // namespace

class test_3d_view_habits : public QObject {
  Q_OBJECT

  welk_slice_projection* open(welk_overlay_editor_tool& w, bool other_editors)
  {
    (other_editors ? w.other_editors_action() : w.as_built_action())->setChecked(true);
    w.resize(1200, 900);
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return nullptr;
    welk_slice_projection* p = w.editor()->display()->projection();
    // Turned by hand only, so that what a test sees is the mouse's doing.
    p->timer()->stop();
    return p;
  }

 private slots:
  void init() { QSettings().clear(); }

  void left_drag_data()
  {
    QTest::addColumn<bool>("other_editors");
    QTest::newRow("as built") << false;
    QTest::newRow("as in other editors") << true;
  }
  void left_drag()
  {
    QFETCH(bool, other_editors);
    welk_overlay_editor_tool w;
    welk_slice_projection* p = open(w, other_editors);
    QVERIFY(p);
    const double theta = p->theta(), phi = p->phi();
    QVERIFY(p->is_moving());
    QWidget* port = p->view()->viewport();
    const QPoint c = port->rect().center();
    drag(port, Qt::LeftButton, c, c + QPoint(30, -20));
    if (other_editors) {
      QCOMPARE(p->theta(), theta + 30 * welk_slice_projection::drag_turn_per_pixel);
      QCOMPARE(p->phi(), phi - 20 * welk_slice_projection::drag_turn_per_pixel);
      QVERIFY(!p->is_moving());
    } else {
      QCOMPARE(p->theta(), theta);
      QCOMPARE(p->phi(), phi);
      QVERIFY(p->is_moving());
    }
    // The keys keep their meaning in both.
    QTest::keyClick(p, Qt::Key_D);
    QVERIFY(p->theta() > theta);
    // Reset: the first viewpoint again.
    w.reset_3d_action()->trigger();
    QCOMPARE(p->theta(), 0.25);
    QCOMPARE(p->phi(), 0.25);
  }

  // Under other editors' habits the wheel zooms about the mouse, towards the user in: the scene
  // point under the mouse stays under it.
  void wheel_zooms_about_the_mouse()
  {
    welk_overlay_editor_tool w;
    welk_slice_projection* p = open(w, true);
    QVERIFY(p);
    QWidget* port = p->view()->viewport();
    // Zoomed in first, so that the picture is larger than the view and can move under the mouse.
    p->view()->zoom(6);
    QVERIFY(p->view()->horizontalScrollBar()->maximum() > 0);
    const QPoint at(port->width() / 4, port->height() / 3);
    const QPointF under = p->view()->mapToScene(at);
    const double scale = p->view()->transform().m11();
    QWheelEvent e(QPointF(at), port->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, -240), Qt::NoButton,
                  Qt::ControlModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(port, &e);
    QVERIFY(p->view()->transform().m11() > scale);
    const QPointF now = p->view()->mapToScene(at);
    QVERIFY2(std::abs(now.x() - under.x()) < 2 && std::abs(now.y() - under.y()) < 2,
             qPrintable(QString("%1,%2 then %3,%4").arg(under.x()).arg(under.y()).arg(now.x()).arg(now.y())));
    // A middle-drag pans the zoomed picture.
    const int h = p->view()->horizontalScrollBar()->value();
    drag(port, Qt::MiddleButton, port->rect().center(), port->rect().center() - QPoint(15, 0));
    QCOMPARE(p->view()->horizontalScrollBar()->value(), h + 15);
  }

  // View → Slice planes in 3D: off, only the box is drawn; on again, the slices are back.
  void hide_planes()
  {
    welk_overlay_editor_tool w;
    welk_slice_projection* p = open(w, false);
    QVERIFY(p);
    QVERIFY(w.planes_in_3d_action()->isChecked());
    const std::size_t with_planes = drawn_pixels(*p);
    w.planes_in_3d_action()->trigger();
    QVERIFY(!p->planes_shown());
    const std::size_t without = drawn_pixels(*p);
    QVERIFY2(without * 4 < with_planes, qPrintable(QString("%1 of %2").arg(without).arg(with_planes)));
    w.planes_in_3d_action()->trigger();
    QCOMPARE(drawn_pixels(*p), with_planes);
  }
};

WELK_TEST_CLASS(test_3d_view_habits)
#include "test_3d_view_habits.moc"
