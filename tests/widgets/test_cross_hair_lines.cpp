// The draggable cross-hair lines: ranges and clamping, position signals, geometry, painting,
// hover colours and real mouse drags in a view. Every case runs for both lines; the vertical
// line gets the horizontal case mirrored (x and y exchanged).

#include <QtTest>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <cmath>
#include <limits>

#include "common/test_registry.h"
#include "widgets/zarn_h_line.h"
#include "widgets/zarn_v_line.h"
#include "widgets/zarn_zoom_view.h"

namespace {

// A point given as (along the line, across it) in the horizontal line's terms, turned into scene
// coordinates for either line.
QPointF oriented(bool vertical, double along, double across)
{
  return vertical ? QPointF(across, along) : QPointF(along, across);
}

// One of the two lines behind a common face, so that each test body runs for both.
struct any_line {
  explicit any_line(bool is_vertical) : vertical(is_vertical)
  {
    if (vertical)
      v.reset(new zarn_v_line);
    else
      h.reset(new zarn_h_line);
  }
  QGraphicsItem* item() const { return vertical ? static_cast<QGraphicsItem*>(v.get()) : h.get(); }
  QObject* object() const { return vertical ? static_cast<QObject*>(v.get()) : h.get(); }
  const zarn_line_shape& shape() const { return vertical ? v->line_shape() : h->line_shape(); }
  // Arguments in the horizontal line's terms; mirrored for the vertical one.
  void set_bounds(double x0, double y0, double w, double ht, double p)
  {
    if (vertical)
      v->set_bounds(y0, x0, ht, w, p);
    else
      h->set_bounds(x0, y0, w, ht, p);
  }
  void set(double p)
  {
    if (vertical)
      v->set_x(p);
    else
      h->set_y(p);
  }
  // Where the line lies along its moving axis, and where its centre is.
  double place() const { return vertical ? item()->pos().x() : item()->pos().y(); }
  double centre_coordinate() const { return vertical ? item()->pos().y() : item()->pos().x(); }
  std::unique_ptr<QSignalSpy> spy() const
  {
    return vertical ? std::make_unique<QSignalSpy>(v.get(), &zarn_v_line::line_moved)
                    : std::make_unique<QSignalSpy>(h.get(), &zarn_h_line::line_moved);
  }

  bool vertical;
  std::unique_ptr<zarn_h_line> h;
  std::unique_ptr<zarn_v_line> v;
};

QList<double> values(const QSignalSpy& spy)
{
  QList<double> out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toDouble();
  return out;
}

void add_both_lines(const char* name, std::function<void(QTestData&)> fill)
{
  for (bool vertical : {false, true}) {
    QTestData& row = QTest::newRow(QByteArray(vertical ? "v: " : "h: ") + name);
    row << vertical;
    fill(row);
  }
}

// Pixels of the grabbed viewport that have exactly colour c.
QList<QPoint> pixels_of(const QImage& image, QColor c)
{
  QList<QPoint> out;
  const QImage im = image.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < im.height(); ++y)
    for (int x = 0; x < im.width(); ++x)
      if (im.pixel(x, y) == c.rgb()) out << QPoint(x, y);
  return out;
}

void move_mouse_without_buttons(QGraphicsView& view, QPoint at)
{
  QMouseEvent move(QEvent::MouseMove, at, view.viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QApplication::sendEvent(view.viewport(), &move);
}

}  // namespace

class test_cross_hair_lines : public QObject {
  Q_OBJECT

 private slots:
  void identity_data()
  {
    QTest::addColumn<bool>("vertical");
    QTest::newRow("h") << false;
    QTest::newRow("v") << true;
  }
  void identity()
  {
    QFETCH(bool, vertical);
    QGraphicsScene scene;  // before the line, which leaves it when deleted
    any_line line(vertical);
    QGraphicsItem* item = line.item();
    QCOMPARE(item->type(), vertical ? 65540 : 65539);
    QCOMPARE(line.object()->metaObject()->className(), vertical ? "zarn_v_line" : "zarn_h_line");
    QCOMPARE(line.object()->qt_metacast("QGraphicsItem"), static_cast<void*>(item));
    QVERIFY(line.object()->metaObject()->indexOfSignal("line_moved(double)") >= 0);
    QCOMPARE(item->cursor().shape(), vertical ? Qt::SplitHCursor : Qt::SplitVCursor);
    QVERIFY(item->flags() & QGraphicsItem::ItemIsMovable);
    QVERIFY(item->flags() & QGraphicsItem::ItemSendsGeometryChanges);
    QVERIFY(item->acceptHoverEvents());
    QCOMPARE(item->pos(), QPointF(0, 0));
    QCOMPARE(line.shape().length, 0.0);
    QCOMPARE(line.shape().colour, QColor(255, 0, 0));
    QCOMPARE(line.shape().hover_colour, QColor(255, 255, 0));

    scene.addItem(item);
    QCOMPARE(qgraphicsitem_cast<zarn_h_line*>(item) != nullptr, !vertical);
    QCOMPARE(qgraphicsitem_cast<zarn_v_line*>(item) != nullptr, vertical);
  }

  void set_bounds_limits_the_position_data()
  {
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QList<double>>("bounds");  // x0, y0, w, h, p
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<double>("centre");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("place");
    const auto row = [](const char* name, QList<double> b, double lo, double hi, double c, double len, double at) {
      add_both_lines(name, [=](QTestData& r) { r << b << lo << hi << c << len << at; });
    };
    row("inside", {10, 20, 100, 50, 30}, 20, 70, 60, 100, 30);
    row("at the low end", {10, 20, 100, 50, 20}, 20, 70, 60, 100, 20);
    row("below", {10, 20, 100, 50, 5}, 20, 70, 60, 100, 20);
    row("above", {10, 20, 100, 50, 90}, 20, 70, 60, 100, 70);
    row("negative range extent, above", {10, 70, 100, -50, 100}, 20, 70, 60, 100, 70);
    row("negative range extent, below", {10, 70, 100, -50, 0}, 20, 70, 60, 100, 20);
    row("negative length", {110, 20, -100, 50, 30}, 20, 70, 60, -100, 30);
    row("empty range", {10, 20, 100, 0, 25}, 20, 20, 60, 100, 20);
  }
  void set_bounds_limits_the_position()
  {
    QFETCH(bool, vertical);
    QFETCH(QList<double>, bounds);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(double, centre);
    QFETCH(double, length);
    QFETCH(double, place);
    // The same in a scene and outside one: set_bounds limits the position itself.
    for (bool in_scene : {false, true}) {
      QGraphicsScene scene;
      any_line line(vertical);
      if (in_scene) scene.addItem(line.item());
      line.set_bounds(bounds[0], bounds[1], bounds[2], bounds[3], bounds[4]);
      QCOMPARE(line.shape().lo, lo);
      QCOMPARE(line.shape().hi, hi);
      QCOMPARE(line.shape().centre, centre);
      QCOMPARE(line.shape().length, length);
      QCOMPARE(line.place(), place);
      QCOMPARE(line.centre_coordinate(), centre);

      line.set(-1e9);
      QCOMPARE(line.place(), lo);
      line.set(1e9);
      QCOMPARE(line.place(), hi);
      line.set((lo + hi) / 2);
      QCOMPARE(line.place(), (lo + hi) / 2);
      line.set(std::numeric_limits<double>::quiet_NaN());
      QCOMPARE(line.place(), lo);
    }
  }

  void line_moved_once_per_real_change_data()
  {
    QTest::addColumn<bool>("vertical");
    QTest::newRow("h") << false;
    QTest::newRow("v") << true;
  }
  void line_moved_once_per_real_change()
  {
    QFETCH(bool, vertical);
    QGraphicsScene scene;
    any_line line(vertical);
    scene.addItem(line.item());
    auto spy = line.spy();
    // Connected slots see the new position before the setter returns.
    double seen_during_signal = -1;
    QMetaObject::Connection c = vertical ? QObject::connect(line.v.get(), &zarn_v_line::line_moved,
                                                            [&](double) { seen_during_signal = line.place(); })
                                         : QObject::connect(line.h.get(), &zarn_h_line::line_moved,
                                                            [&](double) { seen_during_signal = line.place(); });

    line.set_bounds(0, 0, 100, 50, 10);
    QCOMPARE(values(*spy), QList<double>({10}));
    QCOMPARE(seen_during_signal, 10.0);
    line.set(10);  // unchanged
    line.set_bounds(0, 0, 100, 50, 10);  // unchanged
    QCOMPARE(spy->count(), 1);
    line.set(30);
    line.set(1000);  // clamped to 50
    line.set(2000);  // clamped to 50 again: no change
    line.set(-5);    // clamped to 0
    QCOMPARE(values(*spy), QList<double>({10, 30, 50, 0}));
    spy->clear();
    // A new centre is a change of position even at the same place.
    line.set_bounds(20, 0, 100, 50, 0);
    QCOMPARE(values(*spy), QList<double>({0}));
    QCOMPARE(line.centre_coordinate(), 70.0);
    spy->clear();
    // Moving the item directly (as a drag does) keeps it on its centre and in range.
    line.item()->setPos(oriented(vertical, 5, 45));
    QCOMPARE(line.item()->pos(), oriented(vertical, 70, 45));
    line.item()->setPos(oriented(vertical, -300, 999));
    QCOMPARE(line.item()->pos(), oriented(vertical, 70, 50));
    line.item()->setPos(oriented(vertical, 3, 50));  // same after clamping: nothing reported
    QCOMPARE(values(*spy), QList<double>({45, 50}));
    QObject::disconnect(c);
  }

  void outside_a_scene_nothing_is_reported_data() { line_moved_once_per_real_change_data(); }
  void outside_a_scene_nothing_is_reported()
  {
    QFETCH(bool, vertical);
    any_line line(vertical);
    auto spy = line.spy();
    line.set_bounds(0, 0, 100, 50, 80);
    QCOMPARE(line.place(), 50.0);
    line.set(20);
    QCOMPARE(line.place(), 20.0);
    // Without a scene a direct move is neither limited nor reported.
    line.item()->setPos(oriented(vertical, 7, 500));
    QCOMPARE(line.item()->pos(), oriented(vertical, 7, 500));
    QCOMPARE(spy->count(), 0);
  }

  void bounding_rectangle_data() { line_moved_once_per_real_change_data(); }
  void bounding_rectangle()
  {
    QFETCH(bool, vertical);
    any_line line(vertical);
    QCOMPARE(line.item()->boundingRect(), QRectF(0, 0, 0, 0));
    QVERIFY(line.item()->boundingRect().isEmpty());
    const QRectF expected = vertical ? QRectF(-1, -51, 2, 102) : QRectF(-51, -1, 102, 2);
    line.set_bounds(10, 20, 100, 50, 30);
    QCOMPARE(line.item()->boundingRect(), expected);
    line.set_bounds(110, 20, -100, 50, 45);  // drawn the other way round: same rectangle
    QCOMPARE(line.item()->boundingRect(), expected);
    line.set_bounds(10, 20, 0, 50, 30);
    QCOMPARE(line.item()->boundingRect(), QRectF(0, 0, 0, 0));
  }

  void zero_length_draws_nothing_data() { line_moved_once_per_real_change_data(); }
  void zero_length_draws_nothing()
  {
    QFETCH(bool, vertical);
    any_line line(vertical);
    line.set_bounds(10, 20, 0, 50, 30);
    QImage image(80, 80, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.translate(line.item()->pos());
    line.item()->paint(&painter, nullptr, nullptr);
    painter.end();
    QCOMPARE(pixels_of(image, Qt::white).size(), 80 * 80);
  }

  // In a real view: a one-pixel line at any zoom, red until the mouse is over it.
  void painted_one_pixel_wide_and_lit_under_the_mouse_data() { line_moved_once_per_real_change_data(); }
  void painted_one_pixel_wide_and_lit_under_the_mouse()
  {
    QFETCH(bool, vertical);
    QGraphicsScene scene(0, 0, 120, 100);
    any_line line(vertical);
    scene.setBackgroundBrush(Qt::white);
    scene.addItem(line.item());
    line.set_bounds(10, 20, 100, 50, 30);
    if (vertical) scene.setSceneRect(0, 0, 100, 120);
    zarn_zoom_view view(&scene);
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setTransform(QTransform::fromScale(2, 2));

    const QList<QPoint> red = pixels_of(view.viewport()->grab().toImage(), Qt::red);
    QVERIFY(!red.isEmpty());
    // One device pixel across the line although the view magnifies 2 times.
    for (const QPoint& p : red) QCOMPARE(vertical ? p.x() : p.y(), vertical ? red[0].x() : red[0].y());
    // About 2 x 100 pixels along it.
    QVERIFY(red.size() >= 195 && red.size() <= 205);
    QVERIFY(pixels_of(view.viewport()->grab().toImage(), Qt::yellow).isEmpty());

    const QPoint on_line = view.mapFromScene(oriented(vertical, 60, 30));
    move_mouse_without_buttons(view, on_line);
    QVERIFY(line.shape().hovering);
    QCOMPARE(pixels_of(view.viewport()->grab().toImage(), Qt::yellow).size(), red.size());
    QVERIFY(pixels_of(view.viewport()->grab().toImage(), Qt::red).isEmpty());

    move_mouse_without_buttons(view, view.mapFromScene(oriented(vertical, 60, 60)));
    QVERIFY(!line.shape().hovering);
    QCOMPARE(pixels_of(view.viewport()->grab().toImage(), Qt::red).size(), red.size());
  }

  void dragged_with_the_mouse_data()
  {
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<QList<QPointF>>("moves");  // (along, across) offsets from the press, in scene units
    QTest::addColumn<QList<double>>("reported");
    const auto row = [](const char* name, QList<QPointF> moves, QList<double> reported) {
      add_both_lines(name, [=](QTestData& r) { r << moves << reported; });
    };
    row("inside the range", {{0, 10}, {0, 25}}, {40, 55});
    row("past the high end", {{0, 20}, {0, 100}, {0, 150}}, {50, 70});
    row("past the low end", {{0, -5}, {0, -50}}, {25, 20});
    row("sideways", {{30, 0}, {-40, 0}}, {});
    row("sideways and across", {{30, 10}}, {40});
  }
  void dragged_with_the_mouse()
  {
    QFETCH(bool, vertical);
    QFETCH(QList<QPointF>, moves);
    QFETCH(QList<double>, reported);
    QGraphicsScene scene(vertical ? QRectF(0, 0, 100, 120) : QRectF(0, 0, 120, 100));
    any_line line(vertical);
    scene.addItem(line.item());
    line.set_bounds(10, 20, 100, 50, 30);
    zarn_zoom_view view(&scene);
    view.resize(300, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setTransform(QTransform());  // one view pixel per scene unit, so mouse steps are whole units
    auto spy = line.spy();

    QWidget* port = view.viewport();
    const QPoint press = view.mapFromScene(oriented(vertical, 40, 30));
    const auto at = [&](QPointF m) { return press + oriented(vertical, m.x(), m.y()).toPoint(); };
    QTest::mousePress(port, Qt::LeftButton, Qt::NoModifier, press);
    for (const QPointF& m : moves) QTest::mouseMove(port, at(m));
    QTest::mouseRelease(port, Qt::LeftButton, Qt::NoModifier, at(moves.last()));

    QCOMPARE(values(*spy), reported);
    QCOMPARE(line.centre_coordinate(), 60.0);
    QCOMPARE(line.place(), reported.isEmpty() ? 30.0 : reported.last());
  }
};

WELK_TEST_CLASS(test_cross_hair_lines)
#include "test_cross_hair_lines.moc"
