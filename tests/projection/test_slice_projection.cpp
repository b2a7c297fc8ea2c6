// The turning projection view: timer ticks, keys, the current voxel, the value mapping, items
// and what it shows with and without a volume.

#include <QKeyEvent>
#include <QTimer>
#include <QTimerEvent>
#include <QtTest>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <tuple>
#include <vector>

#include "common/foreign_volume.h"
#include "common/test_registry.h"
#include "imaging/view3d.h"
#include "projection/projection_render.h"
#include "projection/welk_projection_item.h"
#include "projection/welk_slice_projection.h"
#include "widgets/zarn_zoom_view.h"

using imaging::view3d;

namespace {

// Records the keys that reach it, i.e. those its children ignore, leaving out the modifier keys
// that a simulated click presses first.
class key_sink : public QWidget {
 public:
  QList<int> keys;

 protected:
  void keyPressEvent(QKeyEvent* event) override
  {
    const int k = event->key();
    if (k != Qt::Key_Shift && k != Qt::Key_Control && k != Qt::Key_Alt && k != Qt::Key_Meta) keys << k;
  }
};

// An item that counts its drawings and reports its deletion.
class counting_item : public welk_projection_item {
 public:
  explicit counting_item(bool* deleted) : deleted_(deleted) {}
  ~counting_item() override { *deleted_ = true; }
  void draw_projection(const vnl_matrix<double>& E, double hx, double hy, double hz, const vnl_vector<double>& F,
                       imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth) override
  {
    ++draws;
    last_h = {hx, hy, hz};
    last_scale = E.frobenius_norm();
    last_offset = {F(0), F(1), F(2)};
    canvas_planes = canvas.nplanes();
    canvas_side = canvas.ni();
    // Drawn last, with the shared depth buffer: the item can hide behind the slices.
    projection::draw_line(imaging::point3d(10, 10, 1e6), imaging::point3d(20, 10, 1e6), 7, canvas, depth);
  }
  int draws = 0;
  std::tuple<double, double, double> last_h;
  double last_scale = 0;
  std::tuple<double, double, double> last_offset;
  unsigned canvas_planes = 0, canvas_side = 0;

 private:
  bool* deleted_;
};

// A sphere of small triangles (rings of latitude), drawn whole or in the view's bands.
class sphere_item : public welk_projection_item {
 public:
  sphere_item(bool bands, double radius, double centre) : bands_(bands)
  {
    const double pi = 3.14159265358979323846;
    const unsigned rings = 60, segments = 120;
    auto add = [&](double x, double y, double z) {
      for (double c : {x, y, z}) positions_.push_back(float(centre + radius * c));
    };
    add(0, 0, -1);
    for (unsigned r = 1; r < rings; ++r) {
      const double lat = -pi / 2 + pi * r / rings;
      for (unsigned s = 0; s < segments; ++s) {
        const double lon = 2 * pi * s / segments;
        add(std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat));
      }
    }
    add(0, 0, 1);
    const std::uint32_t top = std::uint32_t(positions_.size() / 3 - 1);
    auto at = [&](unsigned r, unsigned s) { return std::uint32_t(1 + (r - 1) * segments + s % segments); };
    for (unsigned s = 0; s < segments; ++s) corners_.insert(corners_.end(), {0, at(1, s + 1), at(1, s)});
    for (unsigned r = 1; r + 1 < rings; ++r)
      for (unsigned s = 0; s < segments; ++s)
        corners_.insert(corners_.end(), {at(r, s), at(r, s + 1), at(r + 1, s + 1), at(r, s), at(r + 1, s + 1), at(r + 1, s)});
    for (unsigned s = 0; s < segments; ++s) corners_.insert(corners_.end(), {top, at(rings - 1, s), at(rings - 1, s + 1)});
  }
  void draw_projection(const vnl_matrix<double>& E, double hx, double hy, double hz, const vnl_vector<double>& F,
                       imaging::view2d<std::uint8_t>& canvas, imaging::view2d<float>& depth) override
  {
    ++draws;
    projection::draw_mesh(positions_.data(), positions_.size() / 3, corners_.data(), corners_.size() / 3, E,
                          imaging::point3d(hx, hy, hz), F, projection::rgb{200, 120, 40}, canvas, depth);
  }
  bool draws_in_bands() const override { return bands_; }
  std::atomic<int> draws{0};

 private:
  bool bands_;
  std::vector<float> positions_;
  std::vector<std::uint32_t> corners_;
};

template <class T> std::unique_ptr<view3d<T>> filled_volume(unsigned ni, unsigned nj, unsigned nk, T value)
{
  auto v = std::make_unique<view3d<T>>(ni, nj, nk);
  v->fill(value);
  return v;
}

// A projection view whose timer does not tick on its own during a test.
std::unique_ptr<welk_slice_projection> quiet_view(QWidget* parent = nullptr)
{
  auto p = std::make_unique<welk_slice_projection>(parent);
  p->timer()->stop();
  return p;
}

// One tick of the view's timer, delivered as the event loop would, without waiting for it.
void tick(welk_slice_projection& p)
{
  QTimerEvent e(p.timer()->timerId());
  QCoreApplication::sendEvent(p.timer(), &e);
}

std::set<std::tuple<int, int, int>> colours_of(const imaging::view2d<std::uint8_t>& c)
{
  std::set<std::tuple<int, int, int>> s;
  for (unsigned y = 0; y < c.nj(); ++y)
    for (unsigned x = 0; x < c.ni(); ++x) s.insert({c(x, y, 0), c(x, y, 1), c(x, y, 2)});
  return s;
}

}  // namespace

class test_slice_projection : public QObject {
  Q_OBJECT

 private slots:
  void starts_turning_every_100_ms()
  {
    welk_slice_projection p;
    QCOMPARE(p.timer()->interval(), 100);
    QVERIFY(p.timer()->isActive());
    QVERIFY(p.is_moving());
    QCOMPARE(p.theta(), 0.25);
    QCOMPARE(p.phi(), 0.25);
    QCOMPARE(p.minimumSizeHint(), QSize(150, 150));
    QVERIFY(p.canvas().empty());
    QCOMPARE(p.view()->scene(), p.scene());
    QCOMPARE(p.pixmap_item().scene(), p.scene());
    QCOMPARE(p.pixmap_item().pos(), QPointF(0, 0));
  }

  // Without a volume every tick turns the view and draws nothing.
  void without_volume_nothing_is_drawn()
  {
    auto p = quiet_view();
    for (int n = 0; n < 5; ++n) tick(*p);
    QVERIFY(std::fabs(p->theta() - (0.25 + 5 * 0.0628)) < 1e-12);
    p->refresh_view();
    p->set_cross_hair_voxel(3, 4, 5);
    p->inc_phi();
    p->clear_items();
    QCOMPARE(p->current_i(), 0u);
    QVERIFY(p->canvas().empty());
    QVERIFY(p->picture().isNull());
    QVERIFY(p->pixmap_item().pixmap().isNull());
  }

  void hundred_ticks_turn_by_6_28()
  {
    auto volume = filled_volume<std::int16_t>(6, 5, 4, 1);
    (*volume)(1, 2, 3) = 9;
    auto p = quiet_view();
    p->set_image(*volume, 1, 1, 1);
    const double phi = p->phi();
    for (int n = 0; n < 100; ++n) tick(*p);
    QVERIFY(std::fabs(p->theta() - 0.25 - 6.28) < 1e-9);
    QVERIFY(p->theta() - 0.25 < 2 * M_PI);
    QCOMPARE(p->phi(), phi);
    p->tweak_view();
    QVERIFY(std::fabs(p->theta() - 0.25 - 6.3428) < 1e-9);
  }

  // M stops the turning at once and redraws nothing; the keys still turn the view and redraw.
  void m_stops_turning_without_redraw()
  {
    auto volume = filled_volume<std::uint8_t>(8, 8, 8, 5);
    (*volume)(0, 0, 0) = 200;
    auto p = quiet_view();
    p->set_image(*volume, 1, 1, 1);
    const qint64 shown = p->picture().cacheKey();
    QVERIFY(!p->picture().isNull());

    QTest::keyClick(p.get(), Qt::Key_M);
    QVERIFY(!p->is_moving());
    QCOMPARE(p->picture().cacheKey(), shown);
    const double theta = p->theta();
    for (int n = 0; n < 3; ++n) tick(*p);
    p->tweak_view();
    QCOMPARE(p->theta(), theta);
    QCOMPARE(p->picture().cacheKey(), shown);
    QVERIFY(p->timer()->interval() == 100);

    QTest::keyClick(p.get(), Qt::Key_A);
    QVERIFY(p->picture().cacheKey() != shown);

    p->toggle_moving();
    QVERIFY(p->is_moving());
    p->tweak_view();
    QVERIFY(std::fabs(p->theta() - (theta + 0.0628)) < 1e-12);
  }

  void keys_data()
  {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<double>("d_theta");
    QTest::addColumn<double>("d_phi");
    QTest::addColumn<bool>("toggles");
    QTest::addColumn<bool>("reaches_parent");
    QTest::newRow("A") << int(Qt::Key_A) << 0 << 0.0 << 0.0628 << false << false;
    QTest::newRow("Z") << int(Qt::Key_Z) << 0 << 0.0 << -0.0628 << false << false;
    QTest::newRow("S") << int(Qt::Key_S) << 0 << -0.0628 << 0.0 << false << false;
    QTest::newRow("D") << int(Qt::Key_D) << 0 << 0.0628 << 0.0 << false << false;
    QTest::newRow("M") << int(Qt::Key_M) << 0 << 0.0 << 0.0 << true << false;
    QTest::newRow("shift D") << int(Qt::Key_D) << int(Qt::ShiftModifier) << 0.0628 << 0.0 << false << false;
    QTest::newRow("ctrl A") << int(Qt::Key_A) << int(Qt::ControlModifier) << 0.0 << 0.0628 << false << false;
    QTest::newRow("digit 1") << int(Qt::Key_1) << 0 << 0.0 << 0.0 << false << true;
    QTest::newRow("N") << int(Qt::Key_N) << 0 << 0.0 << 0.0 << false << true;
    QTest::newRow("Q") << int(Qt::Key_Q) << 0 << 0.0 << 0.0 << false << true;
  }
  void keys()
  {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(double, d_theta);
    QFETCH(double, d_phi);
    QFETCH(bool, toggles);
    QFETCH(bool, reaches_parent);
    key_sink parent;
    auto* p = new welk_slice_projection(&parent);
    p->timer()->stop();
    QTest::keyClick(p, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(std::fabs(p->theta() - (0.25 + d_theta)) < 1e-12);
    QVERIFY(std::fabs(p->phi() - (0.25 + d_phi)) < 1e-12);
    QCOMPARE(p->is_moving(), !toggles);
    QCOMPARE(parent.keys, reaches_parent ? QList<int>{key} : QList<int>{});
  }

  // Keys pressed in the zoom view that it does not use reach the projection view, and those the
  // projection view does not use travel on.
  void keys_from_the_zoom_view()
  {
    key_sink parent;
    auto* p = new welk_slice_projection(&parent);
    p->timer()->stop();
    QTest::keyClick(p->view(), Qt::Key_D);
    QVERIFY(std::fabs(p->theta() - (0.25 + 0.0628)) < 1e-12);
    QTest::keyClick(p->view(), Qt::Key_3);
    QCOMPARE(parent.keys, QList<int>{Qt::Key_3});
  }

  void slots_change_the_angles()
  {
    auto p = quiet_view();
    p->inc_theta();
    p->inc_theta();
    p->dec_phi();
    QVERIFY(std::fabs(p->theta() - (0.25 + 2 * 0.0628)) < 1e-12);
    QVERIFY(std::fabs(p->phi() - (0.25 - 0.0628)) < 1e-12);
    p->dec_theta();
    p->inc_phi();
    QVERIFY(std::fabs(p->theta() - (0.25 + 0.0628)) < 1e-12);
    QVERIFY(std::fabs(p->phi() - 0.25) < 1e-12);
    // The slots are reachable by name, in the order the container relies on.
    const QMetaObject* mo = p->metaObject();
    const int first = mo->methodOffset();
    const char* names[] = {"unzoom()",      "inc_theta()",  "dec_theta()", "inc_phi()",
                           "dec_phi()",     "refresh_view()", "tweak_view()", "toggle_moving()"};
    for (int n = 0; n < 8; ++n) QCOMPARE(mo->method(first + n).methodSignature(), QByteArray(names[n]));
    QCOMPARE(mo->methodCount() - first, 8);
  }

  void middle_voxel_of_a_new_volume()
  {
    auto volume = filled_volume<std::int16_t>(255, 256, 1, 0);
    auto p = quiet_view();
    p->set_cross_hair_voxel(3, 3, 3);  // no volume yet: ignored
    QCOMPARE(p->current_i(), 0u);
    p->set_image(*volume, 1, 1, 1);
    QCOMPARE(p->current_i(), 127u);
    QCOMPARE(p->current_j(), 128u);
    QCOMPARE(p->current_k(), 0u);
    QCOMPARE(p->image(), volume.get());
    // A one-voxel-thick volume still renders: a flat box at a finite scale.
    QCOMPARE(p->picture().size(), QSize(250, 250));
    bool green = false;
    for (const auto& c : colours_of(p->canvas())) green = green || std::get<1>(c) == 255;
    QVERIFY(green);
  }

  void cross_hair_voxel_is_clamped_data()
  {
    QTest::addColumn<unsigned>("i");
    QTest::addColumn<unsigned>("j");
    QTest::addColumn<unsigned>("k");
    QTest::addColumn<unsigned>("ci");
    QTest::addColumn<unsigned>("cj");
    QTest::addColumn<unsigned>("ck");
    // Volume 4 x 5 x 6.
    QTest::newRow("inside") << 1u << 2u << 3u << 1u << 2u << 3u;
    QTest::newRow("just beyond each axis") << 4u << 5u << 6u << 3u << 4u << 5u;
    QTest::newRow("one axis beyond") << 0u << 100u << 2u << 0u << 4u << 2u;
    QTest::newRow("largest unsigned") << UINT_MAX << UINT_MAX << UINT_MAX << 3u << 4u << 5u;
    QTest::newRow("origin") << 0u << 0u << 0u << 0u << 0u << 0u;
  }
  void cross_hair_voxel_is_clamped()
  {
    QFETCH(unsigned, i);
    QFETCH(unsigned, j);
    QFETCH(unsigned, k);
    QFETCH(unsigned, ci);
    QFETCH(unsigned, cj);
    QFETCH(unsigned, ck);
    auto volume = filled_volume<float>(4, 5, 6, 2.5f);
    (*volume)(3, 4, 5) = -1.0f;
    auto p = quiet_view();
    p->set_image(*volume, 1, 2, 0.5);
    const qint64 before = p->picture().cacheKey();
    p->set_cross_hair_voxel(i, j, k);
    QCOMPARE(p->current_i(), ci);
    QCOMPARE(p->current_j(), cj);
    QCOMPARE(p->current_k(), ck);
    QVERIFY(p->picture().cacheKey() != before);  // redrawn
  }

  // Gain and offset come from the whole volume: -1000 gives 0, 3000 gives 255, 1000 gives 127.
  void value_mapping_from_full_range()
  {
    auto volume = filled_volume<std::int16_t>(5, 5, 5, 1000);
    (*volume)(0, 4, 0) = -1000;
    (*volume)(4, 0, 4) = 3000;
    auto p = quiet_view();
    p->set_image(*volume, 1, 1, 1);
    QCOMPARE(p->gain(), 255.0 / (4000.0 + 1e-6));
    QCOMPARE(p->offset(), 1000.0 * p->gain());
    QCOMPARE(int(projection::mapped_byte(-1000 * p->gain() + p->offset())), 0);
    QCOMPARE(int(projection::mapped_byte(3000 * p->gain() + p->offset())), 255);
    QCOMPARE(int(projection::mapped_byte(1000 * p->gain() + p->offset())), 127);
    // The middle slices hold 1000 only: grey 127 appears, and no other grey.
    const auto colours = colours_of(p->canvas());
    QVERIFY(colours.count({127, 127, 127}) == 1);
    for (const auto& [r, g, b] : colours) QVERIFY(r == 127 || r == 63 || g == 255);
  }

  // A constant volume shows black slices in a green box on the grey background.
  void constant_volume_black_slices_green_box_data()
  {
    QTest::addColumn<double>("value");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("500") << 500.0;
  }
  void constant_volume_black_slices_green_box()
  {
    QFETCH(double, value);
    auto volume = filled_volume<std::int16_t>(9, 9, 9, std::int16_t(value));
    auto p = quiet_view();
    p->set_image(*volume, 1, 1, 1);
    QCOMPARE(p->gain(), 255.0 / 1e-6);
    const auto colours = colours_of(p->canvas());
    const std::set<std::tuple<int, int, int>> expected{{63, 63, 63}, {0, 0, 0}, {63, 255, 63}, {0, 255, 0}};
    QCOMPARE(colours, expected);
    QCOMPARE(p->picture().format(), QImage::Format_RGB32);
    QCOMPARE(p->picture().pixel(0, 0), qRgb(63, 63, 63));
    QCOMPARE(p->pixmap_item().pixmap().size(), QSize(250, 250));
  }

  // Every voxel type is drawn as the same values are as 16-bit signed voxels.
  void voxel_types_data()
  {
    QTest::addColumn<int>("type");
    for (int f = int(imaging::pixel_format::uint8); f <= int(imaging::pixel_format::float64); ++f)
      QTest::newRow(imaging::name(imaging::pixel_format(f))) << f;
  }
  void voxel_types()
  {
    QFETCH(int, type);
    auto value = [](unsigned i, unsigned j, unsigned k) { return int((i * 7 + j * 3 + k * 11) % 120); };
    view3d<std::int16_t> reference(12, 10, 9);
    for (unsigned k = 0; k < 9; ++k)
      for (unsigned j = 0; j < 10; ++j)
        for (unsigned i = 0; i < 12; ++i) reference(i, j, k) = std::int16_t(value(i, j, k));
    std::unique_ptr<imaging::view3d_base> volume;
    imaging::visit_pixel_type(imaging::pixel_format(type), [&](auto zero) {
      using T = decltype(zero);
      auto* v = new view3d<T>(12, 10, 9);
      for (unsigned k = 0; k < 9; ++k)
        for (unsigned j = 0; j < 10; ++j)
          for (unsigned i = 0; i < 12; ++i) (*v)(i, j, k) = T(value(i, j, k));
      volume.reset(v);
    });
    auto p = quiet_view(), r = quiet_view();
    auto earlier = filled_volume<std::uint8_t>(4, 4, 4, 3);
    p->set_image(*earlier, 1, 1, 1);
    p->set_image(*volume, 1, 2, 1.5);
    r->set_image(reference, 1, 2, 1.5);
    QCOMPARE(p->gain(), r->gain());
    QCOMPARE(p->offset(), r->offset());
    QCOMPARE(p->picture(), r->picture());
    QVERIFY(colours_of(p->canvas()).size() > 20);  // the slices' own greys, not a stale picture
  }

  // Wide and NaN values, colour, other plane counts; a volume the view cannot read keeps the
  // picture already shown.
  void other_volumes()
  {
    auto p = quiet_view();
    auto shorts = filled_volume<std::int16_t>(4, 4, 4, 3);
    p->set_image(*shorts, 1, 1, 1);
    const qint64 shown = p->picture().cacheKey();
    QVERIFY(!p->picture().isNull());

    const foreign_volume foreign(4, 4, 4);
    p->set_image(foreign, 1, 1, 1);
    QCOMPARE(p->gain(), 255.0 / 1e-6);
    QCOMPARE(p->offset(), -0.0);
    QCOMPARE(p->picture().cacheKey(), shown);
    p->inc_theta();
    QCOMPARE(p->picture().cacheKey(), shown);

    auto ints = filled_volume<std::int32_t>(4, 4, 4, 100000);
    (*ints)(1, 1, 1) = -100000;
    p->set_image(*ints, 1, 1, 1);
    QCOMPARE(p->gain(), 255.0 / (200000.0 + 1e-6));
    QVERIFY(p->picture().cacheKey() != shown);
    QVERIFY(colours_of(p->canvas()).count({255, 255, 255}) == 1);

    auto floats = filled_volume<float>(4, 4, 4, 0.25f);
    (*floats)(3, 3, 3) = std::nanf("");
    (*floats)(0, 0, 0) = -0.25f;
    p->set_image(*floats, 1, 1, 1);
    QCOMPARE(p->offset(), 0.25 * p->gain());
    QVERIFY(colours_of(p->canvas()).count({255, 255, 255}) == 1);

    auto rgb = std::make_unique<view3d<std::uint16_t>>(4, 4, 4, 3);
    rgb->fill(0);
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 4; ++i) (*rgb)(i, j, k, 0) = 60000;
    p->set_image(*rgb, 1, 1, 1);
    QVERIFY(colours_of(p->canvas()).count({255, 0, 0}) == 1);

    // Two planes: the first in grey; the second only widens the value range to 0 … 200.
    auto two = std::make_unique<view3d<std::uint8_t>>(4, 4, 4, 2);
    for (unsigned k = 0; k < 4; ++k)
      for (unsigned j = 0; j < 4; ++j)
        for (unsigned i = 0; i < 4; ++i) {
          (*two)(i, j, k, 0) = 100;
          (*two)(i, j, k, 1) = 200;
        }
    (*two)(0, 0, 0, 1) = 0;
    p->set_image(*two, 1, 1, 1);
    const auto colours = colours_of(p->canvas());
    QVERIFY(colours.count({127, 127, 127}) == 1);
    for (const auto& [r, g, b] : colours) QVERIFY(g == 255 || (r == g && g == b && r != 255));
  }

  void empty_volume_draws_nothing()
  {
    view3d<std::int16_t> empty;
    auto p = quiet_view();
    p->set_image(empty, 1, 1, 1);
    QCOMPARE(p->current_i(), 0u);
    p->set_cross_hair_voxel(5, 5, 5);
    p->tweak_view();
    QVERIFY(p->picture().isNull());
    QVERIFY(p->canvas().empty());
  }

  // Changes only mark the picture out of date: the shown view draws it once, at its next paint;
  // hidden, it draws nothing until shown or read.
  void changes_draw_once_at_the_next_paint()
  {
    auto volume = filled_volume<std::int16_t>(6, 5, 4, 1);
    (*volume)(1, 2, 3) = 9;
    bool deleted = false;
    auto p = quiet_view();
    p->resize(250, 250);
    p->show();
    QVERIFY(QTest::qWaitForWindowExposed(p.get()));
    QCoreApplication::processEvents();
    QCOMPARE(p->renders(), std::uint64_t(0));

    p->set_image(*volume, 1, 1, 1);
    auto* item = new counting_item(&deleted);
    p->add_item(item);
    p->set_cross_hair_voxel(1, 2, 3);
    p->inc_theta();
    p->dec_phi();
    tick(*p);
    p->refresh_view();
    QCOMPARE(p->renders(), std::uint64_t(0));
    QVERIFY(p->out_of_date());
    QCOMPARE(item->draws, 0);

    p->view()->viewport()->repaint();
    QCOMPARE(p->renders(), std::uint64_t(1));
    QCOMPARE(item->draws, 1);
    QVERIFY(!p->out_of_date());
    // The picture shown is the one drawn, and reading it draws nothing more.
    QCOMPARE(p->pixmap_item().pixmap().toImage(), p->picture());
    p->view()->viewport()->repaint();
    QCOMPARE(p->renders(), std::uint64_t(1));

    // The same through the event loop: a change asks for the paint.
    p->inc_phi();
    QCoreApplication::processEvents();
    QCOMPARE(p->renders(), std::uint64_t(2));

    p->hide();
    for (int n = 0; n < 3; ++n) tick(*p);
    QCoreApplication::processEvents();
    QCOMPARE(p->renders(), std::uint64_t(2));
    p->show();
    QCoreApplication::processEvents();
    QCOMPARE(p->renders(), std::uint64_t(3));
    QCOMPARE(item->draws, 3);

    // Read while out of date, the picture is drawn first; the paint that follows draws nothing.
    p->hide();
    const qint64 shown = p->picture().cacheKey();
    p->dec_theta();
    QVERIFY(p->picture().cacheKey() != shown);
    QCOMPARE(p->renders(), std::uint64_t(4));
    p->show();
    QCoreApplication::processEvents();
    QCOMPARE(p->renders(), std::uint64_t(4));
  }

  // Drawn in bands on several threads, an item gives the picture it gives drawn whole, through
  // the slices' depth buffer; turned and tilted so that its triangles cross the bands' edges.
  void an_item_in_bands_draws_what_it_draws_whole()
  {
    auto volume = filled_volume<std::int16_t>(40, 50, 30, 4);
    (*volume)(3, 4, 5) = 900;
    QImage pictures[2];
    int draws[2] = {0, 0};
    for (const bool bands : {false, true}) {
      auto p = quiet_view();
      p->set_image(*volume, 1, 1, 1.5);
      auto* item = new sphere_item(bands, 17.3, 21.1);
      p->add_item(item);
      p->inc_theta();
      p->inc_phi();
      p->refresh_view();
      QVERIFY(p->render_pending());
      pictures[bands] = p->picture();
      draws[bands] = item->draws;
    }
    QCOMPARE(draws[0], 1);
    QVERIFY(draws[1] > 1);
    QCOMPARE(pictures[1], pictures[0]);
    // The sphere shows beside the slices.
    QVERIFY(pictures[0].pixelColor(124, 124) != QColor(63, 63, 63));
  }

  void items_draw_last_and_are_owned()
  {
    bool first_deleted = false, second_deleted = false;
    auto volume = filled_volume<std::int16_t>(10, 20, 30, 4);
    auto p = quiet_view();
    p->set_image(*volume, 2, 1, 0.5);
    auto* first = new counting_item(&first_deleted);
    p->add_item(first);
    p->add_item(nullptr);
    QCOMPARE(p->n_items(), std::size_t(2));
    p->refresh_view();
    QVERIFY(p->render_pending());  // as the next paint would
    QCOMPARE(first->draws, 1);
    QCOMPARE(first->last_h, std::make_tuple(9.0, 9.5, 7.25));
    QCOMPARE(first->last_offset, std::make_tuple(124.5, 124.5, 0.0));
    const double s = 250.0 / std::sqrt(20.0 * 20 + 20 * 20 + 15 * 15);
    QVERIFY(std::fabs(first->last_scale - s * std::sqrt(3.0)) < 1e-9);
    QCOMPARE(first->canvas_planes, 3u);
    QCOMPARE(first->canvas_side, 250u);
    QCOMPARE(int(p->canvas()(15, 10, 0)), 7);

    p->clear_items();
    QVERIFY(first_deleted);
    QCOMPARE(p->n_items(), std::size_t(0));
    QVERIFY(p->canvas()(15, 10, 0) != 7);  // redrawn without the item

    p->add_item(new counting_item(&second_deleted));
    p.reset();
    QVERIFY(second_deleted);
  }
};

WELK_TEST_CLASS(test_slice_projection)
#include "test_slice_projection.moc"
