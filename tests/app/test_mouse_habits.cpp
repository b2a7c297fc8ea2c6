// The mouse and the keys on the real window, in both settings of View → Mouse and keys: the
// wheel, Ctrl+wheel's zoom centre, the window drag, keys to the view under the mouse, presses on
// a cross-hair line and the middle-button pan.

#include <QAction>
#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QWheelEvent>

#include "app/welk_overlay_editor_tool.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "projection/welk_slice_projection.h"
#include "slices/welk_slice_display.h"
#include "slices/welk_slice_display_view.h"
#include "slices/welk_slices_and_projection.h"

using namespace editor_test;

namespace {

void wheel(QWidget* port, const QPoint& at, int delta, Qt::KeyboardModifiers modifiers)
{
  QWheelEvent e(QPointF(at), port->mapToGlobal(QPointF(at)), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(port, &e);
}

// Press, one move, release: QTest's moves carry no button.
void drag(QWidget* port, Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& from, const QPoint& to)
{
  QTest::mousePress(port, button, modifiers, from);
  QMouseEvent move(QEvent::MouseMove, QPointF(to), port->mapToGlobal(QPointF(to)), Qt::NoButton, button, modifiers);
  QApplication::sendEvent(port, &move);
  QTest::mouseRelease(port, button, modifiers, to);
}

std::size_t labelled(const volume& v) { return summarise(v).nonzero; }

}  // namespace

class test_mouse_habits : public QObject {
  Q_OBJECT

  // The real window, shown, in the setting asked for.
  void open(welk_overlay_editor_tool& w, bool other_editors)
  {
    (other_editors ? w.other_editors_action() : w.as_built_action())->setChecked(true);
    w.show();
    w.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&w));
  }

 private slots:
  void init() { QSettings().clear(); }

  void wheel_over_each_view_data()
  {
    QTest::addColumn<bool>("other_editors");
    QTest::addColumn<int>("view");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("slices");  // slices moved by one notch away from the user
    QTest::addColumn<bool>("zooms");
    for (int view = 1; view <= 3; ++view) {
      const QByteArray n = QByteArray::number(view);
      QTest::newRow("as built, plain, view " + n) << false << view << int(Qt::NoModifier) << 0 << true;
      QTest::newRow("as built, Shift, view " + n) << false << view << int(Qt::ShiftModifier) << 0 << true;
      QTest::newRow("as built, Ctrl, view " + n) << false << view << int(Qt::ControlModifier) << 0 << true;
      QTest::newRow("others, plain, view " + n) << true << view << int(Qt::NoModifier) << 1 << false;
      QTest::newRow("others, Shift, view " + n) << true << view << int(Qt::ShiftModifier) << 10 << false;
      QTest::newRow("others, Ctrl, view " + n) << true << view << int(Qt::ControlModifier) << 0 << true;
    }
  }

  void wheel_over_each_view()
  {
    QFETCH(bool, other_editors);
    QFETCH(int, view);
    QFETCH(int, modifiers);
    QFETCH(int, slices);
    QFETCH(bool, zooms);
    welk_overlay_editor_tool w;
    open(w, other_editors);
    welk_slice_display* d = w.editor()->display()->display(view);
    QWidget* port = d->view()->viewport();
    const QPoint at = port->rect().center();
    const unsigned first = d->slice();
    const unsigned last = d->n_slices() - 1;
    const double fitted = d->view()->magnification();

    // Towards the user: zooms in, or goes back through the slices.
    wheel(port, at, -120, Qt::KeyboardModifiers(modifiers));
    QCOMPARE(d->view()->magnification() > fitted * 1.01, zooms);
    QCOMPARE(d->slice(), first - std::min<unsigned>(first, unsigned(slices)));
    if (!zooms) {
      d->go_to_last_slice();
      wheel(port, at, 120, Qt::KeyboardModifiers(modifiers));
      QCOMPARE(d->slice(), last);  // stops at the last
      d->set_slice(0);
      for (int n = 0; n < 2; ++n) wheel(port, at, 60, Qt::KeyboardModifiers(modifiers));  // two half notches
      QCOMPARE(d->slice(), std::min(last, unsigned(slices)));
    }
  }

  // Ctrl+wheel keeps the picture point under the mouse where it was.
  void ctrl_wheel_zooms_about_the_mouse()
  {
    welk_overlay_editor_tool w;
    open(w, true);
    welk_slice_display* d = w.editor()->display()->display(1);
    QWidget* port = d->view()->viewport();
    d->view()->zoom(3.0);
    const QPoint at(port->width() / 4, port->height() / 3);
    const QPointF under = d->view()->mapToScene(at);
    const double before = d->view()->magnification();
    wheel(port, at, -120, Qt::ControlModifier);
    QVERIFY(d->view()->magnification() > before * 1.3);
    const QPoint now = d->view()->mapFromScene(under);
    QVERIFY2((now - at).manhattanLength() <= 2, qPrintable(QString("%1,%2").arg(now.x()).arg(now.y())));
  }

  // Shift+left drag sets the window in every mode and both settings, the numbers in the status
  // bar; it paints nothing.
  void window_drag_data()
  {
    QTest::addColumn<bool>("other_editors");
    QTest::addColumn<QString>("tool");
    for (const bool other : {false, true})
      for (const char* tool : {"hand", "green", "fill"})
        QTest::newRow(QByteArray(other ? "others, " : "as built, ") + tool) << other << QString(tool);
  }

  void window_drag()
  {
    QFETCH(bool, other_editors);
    QFETCH(QString, tool);
    welk_overlay_editor_tool w;
    open(w, other_editors);
    QVERIFY(w.editor()->select_tool(tool.toStdString()));
    welk_slice_display* d = w.editor()->display()->display(2);
    QWidget* port = d->view()->viewport();
    const QPoint from = port->rect().center();
    const std::size_t before = labelled(w.editor()->overlay().voxels().bytes());

    drag(port, Qt::LeftButton, Qt::ShiftModifier, from, from + QPoint(100, 0));
    const double wider = welk_slice_display_view::window_per_pixel * 200;
    QVERIFY(qAbs(d->range_lo() - (0.0 - wider / 2)) < 1e-9);
    QVERIFY(qAbs(d->range_hi() - (1.0 + wider / 2)) < 1e-9);
    QCOMPARE(w.statusBar()->currentMessage(), welk_overlay_editor_tool::window_text(d->black_value(), d->white_value()));
    QVERIFY(w.statusBar()->currentMessage().startsWith("Window "));
    QVERIFY(d->white_value() > d->black_value());

    // Up raises the level, the width kept.
    const double width = d->range_hi() - d->range_lo(), level = (d->range_lo() + d->range_hi()) / 2;
    drag(port, Qt::LeftButton, Qt::ShiftModifier, from, from + QPoint(0, -50));
    QVERIFY(qAbs(d->range_hi() - d->range_lo() - width) < 1e-9);
    QVERIFY(qAbs((d->range_lo() + d->range_hi()) / 2 - (level + 50 * welk_slice_display_view::window_per_pixel)) < 1e-9);
    QCOMPARE(labelled(w.editor()->overlay().voxels().bytes()), before);

    // The keys show the numbers too.
    d->view()->setFocus();
    QTest::keyClick(d->view(), Qt::Key_N);
    QCOMPARE(d->range_lo(), 0.0);
    QCOMPARE(w.statusBar()->currentMessage(), welk_overlay_editor_tool::window_text(d->black_value(), d->white_value()));
  }

  // A key typed into the focused view acts on the view under the mouse with other editors'
  // habits, on the focused one as built; the 3D view takes its keys the same way.
  void keys_to_the_view_under_the_mouse_data()
  {
    QTest::addColumn<bool>("other_editors");
    QTest::newRow("as built") << false;
    QTest::newRow("others") << true;
  }

  void keys_to_the_view_under_the_mouse()
  {
    QFETCH(bool, other_editors);
    welk_overlay_editor_tool w;
    open(w, other_editors);
    welk_slices_and_projection* views = w.editor()->display();
    welk_slice_display* focused = views->display(1);
    welk_slice_display* under = views->display(3);
    focused->view()->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return focused->view()->hasFocus(); }));
    const unsigned focused_slice = focused->slice(), under_slice = under->slice();

    QTest::mouseMove(under->view()->viewport(), under->view()->viewport()->rect().center());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    QCOMPARE(under->slice(), other_editors ? under->n_slices() - 1 : under_slice);
    QCOMPARE(focused->slice(), other_editors ? focused_slice : focused->n_slices() - 1);

    welk_slice_projection* projection = views->projection();
    const bool moving = projection->is_moving();
    QTest::mouseMove(projection, projection->rect().center());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_M);
    QCOMPARE(projection->is_moving(), other_editors ? !moving : moving);
  }

  // A brush press on a cross-hair line paints with other editors' habits and drags the line as
  // built; in the hand mode the line moves in both.
  void brush_press_on_a_cross_hair_line_data()
  {
    QTest::addColumn<bool>("other_editors");
    QTest::addColumn<QString>("tool");
    QTest::addColumn<bool>("paints");
    QTest::newRow("as built, brush") << false << "green" << false;
    QTest::newRow("others, brush") << true << "green" << true;
    QTest::newRow("as built, hand") << false << "hand" << false;
    QTest::newRow("others, hand") << true << "hand" << false;
  }

  void brush_press_on_a_cross_hair_line()
  {
    QFETCH(bool, other_editors);
    QFETCH(QString, tool);
    QFETCH(bool, paints);
    welk_overlay_editor_tool w;
    open(w, other_editors);
    QVERIFY(w.editor()->select_tool(tool.toStdString()));
    welk_slice_display* d = w.editor()->display()->display(1);
    QWidget* port = d->view()->viewport();
    const QRectF picture = d->scene()->sceneRect();
    const double x = d->v_line()->pos().x();
    // On the vertical line, a quarter of the way down, away from the horizontal one.
    const QPoint on_line = d->view()->mapFromScene(QPointF(x, picture.top() + picture.height() / 4));
    QVERIFY(d->view()->itemAt(on_line) == d->v_line());
    drag(port, Qt::LeftButton, Qt::NoModifier, on_line, on_line + QPoint(12, 0));
    QCOMPARE(labelled(w.editor()->overlay().voxels().bytes()) > 0, paints);
    QCOMPARE(d->v_line()->pos().x() == x, paints);
  }

  // The first click into the window while another is active only brings it to the front: the
  // brush paints nothing and the cross-hairs stay; the next click paints.
  void the_first_click_only_activates()
  {
    welk_overlay_editor_tool w;
    open(w, true);
    QVERIFY(w.editor()->select_tool("green"));
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QVERIFY(!w.isActiveWindow());
    welk_slice_display* d = w.editor()->display()->display(1);
    QWidget* port = d->view()->viewport();
    const QPoint at = port->rect().center() + QPoint(port->width() / 5, port->height() / 6);
    const QPointF cross = d->v_line()->pos();
    drag(port, Qt::LeftButton, Qt::NoModifier, at, at + QPoint(6, 0));
    QCOMPARE(labelled(w.editor()->overlay().voxels().bytes()), std::size_t(0));
    QCOMPARE(d->v_line()->pos(), cross);
    QVERIFY(QTest::qWaitForWindowActive(&w));
    drag(port, Qt::LeftButton, Qt::NoModifier, at, at + QPoint(6, 0));
    QVERIFY(labelled(w.editor()->overlay().voxels().bytes()) > 0);
  }

  // The middle button pans in every mode and paints nothing.
  void middle_drag_pans_data()
  {
    QTest::addColumn<bool>("other_editors");
    QTest::addColumn<QString>("tool");
    for (const bool other : {false, true})
      for (const char* tool : {"hand", "green", "delete"})
        QTest::newRow(QByteArray(other ? "others, " : "as built, ") + tool) << other << QString(tool);
  }

  void middle_drag_pans()
  {
    QFETCH(bool, other_editors);
    QFETCH(QString, tool);
    welk_overlay_editor_tool w;
    open(w, other_editors);
    QVERIFY(w.editor()->select_tool(tool.toStdString()));
    welk_slice_display* d = w.editor()->display()->display(1);
    d->view()->zoom(4.0);
    QWidget* port = d->view()->viewport();
    const QPoint from = port->rect().center();
    const QPointF under = d->view()->mapToScene(from);
    const std::size_t before = labelled(w.editor()->overlay().voxels().bytes());
    drag(port, Qt::MiddleButton, Qt::NoModifier, from, from + QPoint(20, 15));
    // The picture point under the press followed the mouse.
    QVERIFY((d->view()->mapFromScene(under) - (from + QPoint(20, 15))).manhattanLength() <= 2);
    QCOMPARE(labelled(w.editor()->overlay().voxels().bytes()), before);
    QVERIFY(!w.editor()->history().can_undo());
  }

  // A threshold drag shows the threshold it applies in the status bar as it goes.
  void threshold_value_while_dragging()
  {
    welk_overlay_editor_tool w;
    open(w, false);
    QVERIFY(w.editor()->select_tool("threshold"));
    welk_slice_display* d = w.editor()->display()->display(1);
    const unsigned k = d->slice();
    volume& v = w.editor()->overlay().voxels().bytes();
    for (unsigned j = 20; j < 40; ++j)
      for (unsigned i = 20; i < 40; ++i) v(i, j, k) = 1;
    emit w.editor()->overlay().big_change_made();
    QWidget* port = d->view()->viewport();
    const QPoint at = d->view()->mapFromScene(d->pixmap_item()->mapToScene(QPointF(30, 30)));
    QTest::mousePress(port, Qt::LeftButton, {}, at);
    QStringList shown;
    for (const int dx : {20, 60}) {
      QMouseEvent move(QEvent::MouseMove, QPointF(at + QPoint(dx, 0)), port->mapToGlobal(QPointF(at + QPoint(dx, 0))),
                       Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
      QApplication::sendEvent(port, &move);
      shown << w.statusBar()->currentMessage();
    }
    QTest::mouseRelease(port, Qt::LeftButton, {}, at + QPoint(60, 0));
    for (const QString& m : shown) {
      QVERIFY2(m.startsWith("Threshold "), qPrintable(m));
      bool number = false;
      m.mid(10).toDouble(&number);
      QVERIFY2(number, qPrintable(m));
    }
    QVERIFY2(shown[0] != shown[1], qPrintable(shown.join(" / ")));
  }

  // The setting is kept between runs.
  void setting_kept()
  {
    {
      welk_overlay_editor_tool w;
      QVERIFY(w.as_built_action()->isChecked());
      w.other_editors_action()->setChecked(true);
      w.close();
    }
    welk_overlay_editor_tool again;
    QVERIFY(again.other_editors_action()->isChecked());
    QVERIFY(again.editor()->display()->display(2)->view()->other_editors_habits());
  }
};

WELK_TEST_CLASS(test_mouse_habits)
#include "test_mouse_habits.moc"
