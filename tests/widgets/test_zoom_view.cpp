// The zooming graphics view: limits, fit snapping, keys, wheel, resizing and screenshots.

#include <QtTest>
#include <QAbstractButton>
#include <QFileDialog>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <cmath>
#include <functional>

#include "common/test_registry.h"
#include "widgets/zarn_zoom_view.h"

namespace {

// Acts on every modal widget that opens while this lives (file dialogs, message boxes). Polls on
// single-shot timers, which run inside the modal widget's own event loop.
class modal_watcher : public QObject {
 public:
  // Polling starts at once, so a watcher must be built before the call that opens the modal
  // widget: that call does not return until the widget is closed.
  explicit modal_watcher(std::function<void(QWidget*)> act) : act_(std::move(act)) { arm(); }
  int seen() const { return seen_; }

 private:
  // Each shot looks once and then arms the next. Passing this as the context object drops a
  // pending shot when the watcher is destroyed, so the lambda never runs on a dead object.
  void arm()
  {
    QTimer::singleShot(0, this, [this] {
      QWidget* w = QApplication::activeModalWidget();
      // A widget that is still the active one on the next poll is not acted on again. As last_ is
      // a QPointer, it turns null when its widget is deleted, and a later widget at the same
      // address counts as new.
      if (w && w != last_) {
        last_ = w;
        ++seen_;
        act_(w);
      }
      // Armed only after act_ has returned, so no second poll can run while a widget is being
      // handled.
      arm();
    });
  }

  std::function<void(QWidget*)> act_;
  QPointer<QWidget> last_;
  int seen_ = 0;
};

// What a warning box showed; the box is closed with its OK button.
struct seen_box {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
  QWidget* parent = nullptr;
};

// Copies what the box shows into out and then closes it. Any other dialog is rejected and its
// class name put in the title, so the test fails on a comparison instead of hanging in the
// dialog's event loop.
void close_box(QWidget* w, seen_box& out)
{
  auto* box = qobject_cast<QMessageBox*>(w);
  if (!box) {
    out.title = QString("not a message box: ") + w->metaObject()->className();
    static_cast<QDialog*>(w)->reject();
    return;
  }
  // Everything is copied before the click, since the click ends the box and its owner may then
  // destroy it.
  out = {box->windowTitle(), box->text(), box->icon(), box->standardButtons(), box->parentWidget()};
  box->button(QMessageBox::Ok)->click();
}

// A widget holding the view as the program's displays do, recording what reaches it.
class holder : public QWidget {
 public:
  // The view is a child of this widget, which therefore deletes it; the scene stays with the
  // caller and must outlive both.
  explicit holder(QGraphicsScene* scene) : view(new zarn_zoom_view(scene, this))
  {
    auto* layout = new QHBoxLayout(this);
    // Without margins the view fills the widget, so resizing the holder sets the size of the view.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
  }
  zarn_zoom_view* view;
  QList<int> keys;
  int wheels = 0;

 protected:
  // Qt hands a key or wheel event to the parent only when the child ignores it. These two handlers
  // therefore record just what the view let through, and an empty list means that the view used or
  // swallowed the event.
  void keyPressEvent(QKeyEvent* e) override { keys << e->key(); }
  void wheelEvent(QWheelEvent*) override { ++wheels; }
};

void send_wheel(zarn_zoom_view& view, QPoint angle)
{
  // The pixel delta is left empty, so only the angle says how far the wheel turned; 120 is one
  // notch. sendEvent delivers directly, and the view has reacted by the time this returns.
  const QPointF at = view.viewport()->rect().center();
  QWheelEvent wheel(at, view.viewport()->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(view.viewport(), &wheel);
}

// A scene of the given size filled with one rectangle.
std::unique_ptr<QGraphicsScene> scene_of(double w, double h, QColor fill = Qt::darkGreen)
{
  // The scene rectangle is given explicitly, so it does not grow with the items. The rectangle
  // item has no pen, whose width would reach past that edge.
  auto scene = std::make_unique<QGraphicsScene>(0, 0, w, h);
  scene->addRect(0, 0, w, h, QPen(Qt::NoPen), QBrush(fill));
  return scene;
}

// The magnification fitInView gives: the scene inside the viewport less Qt's 2-pixel margin.
double fitted_magnification(const zarn_zoom_view& view)
{
  // The smaller ratio wins, so the whole scene fits. A 100 x 80 scene in a 298 x 298 viewport
  // gives min(294 / 100, 294 / 80) = 2.94. The viewport is measured at the call, so call this
  // after the zoom under test; the view must have a scene.
  const QRectF s = view.scene()->sceneRect();
  const QSize port = view.viewport()->size();
  return std::min((port.width() - 4) / s.width(), (port.height() - 4) / s.height());
}

bool shown(QWidget& w)
{
  w.show();
  return QTest::qWaitForWindowExposed(&w);
}

}  // namespace

// The order inside the tests matters: resize, show, then set the transform. The first showing fits
// the scene and would overwrite a transform set earlier. Scenes are declared before their views so
// that they are destroyed after them.
class test_zoom_view : public QObject {
  Q_OBJECT

 private slots:
  void construction()
  {
    auto scene = scene_of(10, 10);
    zarn_zoom_view view(scene.get());
    QCOMPARE(view.scene(), scene.get());
    QCOMPARE(view.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    QCOMPARE(view.sizePolicy().verticalPolicy(), QSizePolicy::MinimumExpanding);
    QCOMPARE(view.backgroundRole(), QPalette::Mid);
    QCOMPARE(view.dragMode(), QGraphicsView::ScrollHandDrag);
    const QMetaObject* mo = view.metaObject();
    QCOMPARE(mo->className(), "zarn_zoom_view");
    // The offset leaves out inherited methods, so this counts what the class itself adds. A new
    // signal or slot, or a change in their order, fails here.
    QCOMPARE(mo->methodCount() - mo->methodOffset(), 2);
    QCOMPARE(mo->method(mo->methodOffset()).methodSignature(), QByteArray("save_screenshot()"));
    QCOMPARE(mo->method(mo->methodOffset() + 1).methodSignature(), QByteArray("save_screenshot(QString)"));
  }

  void plus_stops_at_the_last_step_below_the_upper_limit()
  {
    // At 1:1 and above the scene stays larger than the 200-pixel view, so fitting never interferes
    // with the steps.
    auto scene = scene_of(1000, 1000);
    zarn_zoom_view view(scene.get());
    view.resize(200, 200);
    QVERIFY(shown(view));
    view.setTransform(QTransform());
    QCOMPARE(view.magnification(), 1.0);
    for (int press = 1; press <= 25; ++press) {
      const double before = view.magnification();
      QTest::keyClick(&view, Qt::Key_Plus);
      QVERIFY2(view.magnification() > before, qPrintable(QString("press %1").arg(press)));
    }
    // 25 multiplications gather rounding errors, hence the fuzzy comparison. 1.2^25 is about 95.4
    // and the next step would be about 114.5.
    QVERIFY(qFuzzyCompare(view.magnification(), std::pow(1.2, 25)));
    const double at_25 = view.magnification();
    QTest::keyClick(&view, Qt::Key_Plus);  // 1.2^26 > 100: refused, not clamped
    QCOMPARE(view.magnification(), at_25);
    QTest::keyClick(&view, Qt::Key_Minus);
    QVERIFY(qFuzzyCompare(view.magnification(), std::pow(1.2, 24)));
  }

  void limits_are_inclusive_data()
  {
    QTest::addColumn<double>("factor");
    QTest::addColumn<double>("expected");
    QTest::newRow("exactly 100") << 100.0 << 100.0;
    // A result of 1 means that the whole step was refused; clamping would have given 100.
    QTest::newRow("past 100") << 100.5 << 1.0;
    QTest::newRow("exactly 0.07") << 0.07 << 0.07;
    QTest::newRow("below 0.07") << 0.0699 << 1.0;
    // Comparisons with NaN are false, so a limit test written only as "too small or too large"
    // would let it through; the view has to stay at 1.
    QTest::newRow("NaN") << std::nan("") << 1.0;
  }
  void limits_are_inclusive()
  {
    QFETCH(double, factor);
    QFETCH(double, expected);
    // Large enough that even 0.07 leaves it bigger than the view, so nothing snaps.
    auto scene = scene_of(100000, 100000);
    zarn_zoom_view view(scene.get());
    view.resize(200, 200);
    QVERIFY(shown(view));
    view.setTransform(QTransform());
    view.zoom(factor);
    QCOMPARE(view.magnification(), expected);
  }

  void zooming_ends_fitted_while_the_scene_is_inside_data()
  {
    QTest::addColumn<bool>("start_fitted");
    QTest::addColumn<int>("key");  // 0: wheel
    QTest::addColumn<int>("wheel");
    for (bool fitted : {false, true}) {
      const QByteArray from = fitted ? "fitted, " : "small, ";
      // Plus from the fitted view is left out because it makes the scene larger than the view,
      // which is the case of zooming_in_from_the_fitted_view_is_kept.
      if (!fitted) QTest::newRow(from + "+") << fitted << int(Qt::Key_Plus) << 0;
      QTest::newRow(from + "-") << fitted << int(Qt::Key_Minus) << 0;
      QTest::newRow(from + "wheel away") << fitted << 0 << 120;
    }
    // Zooming in can snap as well: one notch makes the 100 x 80 scene about 141 x 113, still
    // inside the 300-pixel view, so it ends fitted.
    QTest::newRow("small, wheel towards") << false << 0 << -120;
  }
  void zooming_ends_fitted_while_the_scene_is_inside()
  {
    QFETCH(bool, start_fitted);
    QFETCH(int, key);
    QFETCH(int, wheel);
    auto scene = scene_of(100, 80);
    zarn_zoom_view view(scene.get());
    view.resize(300, 300);
    QVERIFY(shown(view));
    if (start_fitted)
      view.unzoom();
    else
      view.setTransform(QTransform());  // the scene well inside the view
    if (key)
      QTest::keyClick(&view, Qt::Key(key));
    else
      send_wheel(view, QPoint(0, wheel));
    QVERIFY(qFuzzyCompare(view.magnification(), fitted_magnification(view)));
  }

  void zooming_in_from_the_fitted_view_is_kept()
  {
    auto scene = scene_of(100, 80);
    zarn_zoom_view view(scene.get());
    view.resize(300, 300);
    QVERIFY(shown(view));
    view.unzoom();
    // Width limits the fit here, so one step more pushes the scene past the viewport sideways. It
    // no longer lies inside, and the step stands.
    QTest::keyClick(&view, Qt::Key_Plus);
    QVERIFY(qFuzzyCompare(view.magnification(), fitted_magnification(view) * 1.2));
  }

  void unzoom_fits_the_scene()
  {
    auto scene = scene_of(400, 100);
    zarn_zoom_view view(scene.get());
    view.resize(200, 300);
    QVERIFY(shown(view));
    // Starts far from the fit, so that unzoom has to replace the scale and not merely leave it
    // alone.
    view.setTransform(QTransform::fromScale(7, 7));
    view.unzoom();
    QVERIFY(qFuzzyCompare(view.magnification(), fitted_magnification(view)));
    const QRect port = view.viewport()->rect();
    // Mapping a rectangle gives the polygon of its four corners; all of them must lie in the
    // viewport.
    for (const QPoint& corner : view.mapFromScene(scene->sceneRect())) QVERIFY(port.contains(corner));
  }

  void without_a_scene_zoom_scales_and_never_fits()
  {
    zarn_zoom_view view(nullptr);
    view.resize(200, 200);
    QVERIFY(shown(view));
    view.setTransform(QTransform());
    // Nothing can be fitted without a scene, so 0.5 is kept here and unzoom below changes nothing.
    // The plus key still multiplies: 0.5 * 1.2 = 0.6.
    view.zoom(0.5);
    QCOMPARE(view.magnification(), 0.5);
    view.unzoom();
    QCOMPARE(view.magnification(), 0.5);
    QTest::keyClick(&view, Qt::Key_Plus);
    QCOMPARE(view.magnification(), 0.6);
  }

  void arrow_keys_are_swallowed_other_keys_pass_on()
  {
    auto scene = scene_of(5000, 5000);
    holder widget(scene.get());
    zarn_zoom_view& view = *widget.view;
    widget.resize(200, 200);
    QVERIFY(shown(widget));
    view.setTransform(QTransform());
    // Puts both scroll bars well away from their ends, at about 400, so that there is room to
    // scroll in all four directions.
    view.centerOn(500, 500);
    const int h = view.horizontalScrollBar()->value(), v = view.verticalScrollBar()->value();
    QVERIFY(h > 0 && v > 0);

    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Up, Qt::Key_Right, Qt::Key_Down}) QTest::keyClick(&view, key);
    QCOMPARE(view.horizontalScrollBar()->value(), h);
    QCOMPARE(view.verticalScrollBar()->value(), v);
    QCOMPARE(view.magnification(), 1.0);
    QCOMPARE(widget.keys, QList<int>());

    // Zoom keys are used here too, by key code alone ("+" is often typed with Shift).
    QTest::keyClick(&view, Qt::Key_Plus, Qt::ShiftModifier);
    QCOMPARE(view.magnification(), 1.2);
    QTest::keyClick(&view, Qt::Key_Minus);
    QVERIFY(qFuzzyCompare(view.magnification(), 1.0));
    widget.keys.removeAll(Qt::Key_Shift);  // the modifier's own press is nobody's business here
    QCOMPARE(widget.keys, QList<int>());

    // The scroll area's own page keys still work; letters reach the parent.
    view.centerOn(500, 500);
    const int before_page = view.verticalScrollBar()->value();
    QTest::keyClick(&view, Qt::Key_PageDown);
    QVERIFY(view.verticalScrollBar()->value() > before_page);
    QTest::keyClick(&view, Qt::Key_A);
    QTest::keyClick(&view, Qt::Key_7);
    QCOMPARE(widget.keys, QList<int>({Qt::Key_A, Qt::Key_7}));
  }

  void wheel_zooms_data()
  {
    // The rows follow factor = 2^(-delta / 240): 120 gives 2^-0.5, about 0.71, and two notches
    // away give exactly one half. Fractions of a notch count in proportion.
    QTest::addColumn<int>("delta");
    QTest::addColumn<double>("factor");
    QTest::newRow("one step away: out") << 120 << std::pow(2.0, -0.5);
    QTest::newRow("one step towards: in") << -120 << std::pow(2.0, 0.5);
    QTest::newRow("two steps away") << 240 << 0.5;
    QTest::newRow("three steps towards") << -360 << std::pow(2.0, 1.5);
    QTest::newRow("half a step (fine wheel)") << 60 << std::pow(2.0, -0.25);
  }
  void wheel_zooms()
  {
    QFETCH(int, delta);
    QFETCH(double, factor);
    auto scene = scene_of(5000, 5000);
    holder widget(scene.get());
    widget.resize(200, 200);
    QVERIFY(shown(widget));
    widget.view->setTransform(QTransform());
    send_wheel(*widget.view, QPoint(0, delta));
    QVERIFY(qFuzzyCompare(widget.view->magnification(), factor));
    // A wheel event that zoomed must be used up and not reach the parent as well.
    QCOMPARE(widget.wheels, 0);
  }

  void sideways_wheel_neither_zooms_nor_scrolls()
  {
    auto scene = scene_of(5000, 5000);
    holder widget(scene.get());
    widget.resize(200, 200);
    QVERIFY(shown(widget));
    zarn_zoom_view& view = *widget.view;
    view.setTransform(QTransform());
    view.centerOn(500, 500);
    const int h = view.horizontalScrollBar()->value(), v = view.verticalScrollBar()->value();
    // All the angle is in x, so the vertical turn is 0. The event must still be consumed: passed
    // on, it would show up in the holder's count.
    send_wheel(view, QPoint(120, 0));
    QCOMPARE(view.magnification(), 1.0);
    QCOMPARE(view.horizontalScrollBar()->value(), h);
    QCOMPARE(view.verticalScrollBar()->value(), v);
    QCOMPARE(widget.wheels, 0);
  }

  void first_showing_fits()
  {
    auto scene = scene_of(400, 300);
    zarn_zoom_view view(scene.get());
    view.resize(250, 200);
    // A hidden widget gets its resize event only when it is shown, so the resize alone has not
    // scaled anything yet.
    QCOMPARE(view.magnification(), 1.0);
    QVERIFY(shown(view));
    QVERIFY(qFuzzyCompare(view.magnification(), fitted_magnification(view)));
  }

  void later_resizes_scale_by_the_smaller_ratio_data()
  {
    QTest::addColumn<QSizeF>("scene_size");
    QTest::addColumn<QSize>("from");
    QTest::addColumn<QSize>("to");
    QTest::addColumn<bool>("fits");  // the whole scene then lies inside: fitted
    // Only the width grows, so the smaller ratio is that of the height, 1, and the magnification
    // stays as it was. "narrower only" takes the width's ratio instead, roughly 250 / 400.
    QTest::newRow("twice as wide") << QSizeF(1000, 1000) << QSize(200, 200) << QSize(400, 200) << false;
    QTest::newRow("twice as high") << QSizeF(1000, 1000) << QSize(200, 200) << QSize(200, 400) << false;
    QTest::newRow("both halved") << QSizeF(1000, 1000) << QSize(400, 300) << QSize(200, 150) << false;
    QTest::newRow("narrower only") << QSizeF(1000, 1000) << QSize(400, 300) << QSize(250, 300) << false;
    // The ratio is again 1, but the 300 x 100 scene now lies inside the wider viewport, so the
    // view fits it instead of keeping 1.
    QTest::newRow("wider, scene then inside") << QSizeF(300, 100) << QSize(200, 200) << QSize(400, 200) << true;
  }
  void later_resizes_scale_by_the_smaller_ratio()
  {
    QFETCH(QSizeF, scene_size);
    QFETCH(QSize, from);
    QFETCH(QSize, to);
    QFETCH(bool, fits);
    auto scene = scene_of(scene_size.width(), scene_size.height());
    zarn_zoom_view view(scene.get());
    // Without scroll bars coming and going the viewport changes exactly with the window.
    view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view.resize(from);
    QVERIFY(shown(view));
    view.setTransform(QTransform());
    // Measured after the showing and just before the second resize, because the expected ratio is
    // taken between viewport sizes, not window sizes, which include the frame.
    const QSize old_port = view.viewport()->size();
    view.resize(to);
    QCoreApplication::processEvents();
    const QSize new_port = view.viewport()->size();
    QVERIFY(new_port != old_port);
    if (fits) {
      QVERIFY(qFuzzyCompare(view.magnification(), fitted_magnification(view)));
    } else {
      const double ratio = std::min(double(new_port.width()) / old_port.width(),
                                    double(new_port.height()) / old_port.height());
      QVERIFY(qFuzzyCompare(view.magnification(), ratio));
    }
  }

  void screenshot_is_written_data()
  {
    QTest::addColumn<QString>("name");
    QTest::newRow("png") << "shot.png";
    QTest::newRow("bmp") << "shot.bmp";
  }
  void screenshot_is_written()
  {
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto scene = scene_of(100, 100, Qt::red);
    zarn_zoom_view view(scene.get());
    view.resize(220, 160);
    QVERIFY(shown(view));
    seen_box box;
    // No box is expected here. The watcher is present so that an unexpected one is closed and
    // counted instead of blocking the test.
    modal_watcher watcher([&](QWidget* w) { close_box(w, box); });
    const QString path = dir.filePath(name);
    view.save_screenshot(path);
    QCOMPARE(watcher.seen(), 0);

    const QImage shot(path);
    QVERIFY(!shot.isNull());
    QCOMPARE(shot.size(), view.size());
    // The picture covers the whole view with its frame, so the viewport position has to be mapped
    // into the view before it can be used as a pixel position.
    const QPoint centre = view.viewport()->mapTo(&view, view.mapFromScene(QPointF(50, 50)));
    QCOMPARE(shot.pixel(centre), QColor(Qt::red).rgb());
  }

  void failed_screenshot_warns_data()
  {
    QTest::addColumn<QString>("name");
    // Two different ways to fail: no image format belongs to the suffix, or the format is known
    // but the file cannot be created.
    QTest::newRow("unknown suffix") << "shot.notanimageformat";
    QTest::newRow("missing directory") << "no/such/directory/shot.png";
  }
  void failed_screenshot_warns()
  {
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto scene = scene_of(100, 100);
    zarn_zoom_view view(scene.get());
    view.resize(200, 200);
    QVERIFY(shown(view));
    const double magnification = view.magnification();
    seen_box box;
    modal_watcher watcher([&](QWidget* w) { close_box(w, box); });
    const QString path = dir.filePath(name);
    // Blocks in the warning box until the watcher clicks OK, so box is filled in by the time this
    // returns.
    view.save_screenshot(path);

    QCOMPARE(watcher.seen(), 1);
    QCOMPARE(box.title, QString("Screenshot"));
    QCOMPARE(box.text, "Failed to save screenshot to\n" + path);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(box.parent, &view);
    // A failed attempt must leave no file behind, and the zoom must be as before.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(view.magnification(), magnification);
  }

  void screenshot_asks_for_a_name_data()
  {
    QTest::addColumn<bool>("accept");
    QTest::newRow("chosen") << true;
    QTest::newRow("cancelled") << false;
  }
  void screenshot_asks_for_a_name()
  {
    QFETCH(bool, accept);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    auto scene = scene_of(100, 100, Qt::blue);
    zarn_zoom_view view(scene.get());
    view.resize(200, 200);
    QVERIFY(shown(view));
    const QString path = dir.filePath("chosen.png");
    QString seen_class;
    seen_box box;
    // Serves both outcomes: the file dialog is accepted with path or rejected, and any other
    // widget is closed through close_box, where seen_class stays empty and the test fails.
    modal_watcher watcher([&](QWidget* w) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (!dialog) {  // a message box would be a fault here
        close_box(w, box);
        return;
      }
      seen_class = "QFileDialog";
      if (accept) {
        dialog->selectFile(path);
        // The call is virtual, so it still runs QFileDialog's own accept; the cast only gets past
        // the access check.
        static_cast<QDialog*>(dialog)->accept();  // protected in QFileDialog
      } else {
        dialog->reject();
      }
    });
    view.save_screenshot();
    QCOMPARE(seen_class, QString("QFileDialog"));
    // Exactly one modal widget: after the file dialog no message may follow, whether a picture was
    // saved or the user cancelled.
    QCOMPARE(watcher.seen(), 1);
    QCOMPARE(QFile::exists(path), accept);
    if (accept) QCOMPARE(QImage(path).size(), view.size());
    // Counting the files also catches a picture saved in this directory under another name, which
    // the check of path alone would miss.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), accept ? 1 : 0);
  }
};

WELK_TEST_CLASS(test_zoom_view)
#include "test_zoom_view.moc"
