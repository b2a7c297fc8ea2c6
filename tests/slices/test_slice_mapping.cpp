// Slice coordinates and the intensity window.

#include <QtTest>
#include <array>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "common/test_registry.h"
#include "imaging/slice.h"
#include "slices/slice_mapping.h"
#include "test_objects.h"

using imaging::slice_format;

namespace {

// Lays the values out as a single row, one column each. Every value is converted to T, so callers
// must pass numbers that T can hold.
template <class T> imaging::view2d<T> row_of(const QList<double>& values)
{
  imaging::view2d<T> v(unsigned(values.size()), 1);
  for (int n = 0; n < values.size(); ++n) v(unsigned(n), 0) = T(values[n]);
  return v;
}

// Runs the values through map_to_byte and returns the bytes as ints, which compare directly with
// the expected lists. Only row 0 of the first plane is read back, which is all that row_of fills.
template <class T> QList<int> mapped(const QList<double>& values, double lo, double hi, bool auto_window)
{
  imaging::view2d<std::uint8_t> out;
  slices::map_to_byte(row_of<T>(values), lo, hi, out, auto_window);
  QList<int> r;
  for (unsigned i = 0; i < out.ni(); ++i) r.append(out(i, 0));
  return r;
}

// Turns the type name of a data row into a template argument. Any name not listed, including a
// misspelt one, runs as float.
QList<int> mapped_as(const QString& type, const QList<double>& values, double lo, double hi, bool auto_window)
{
  if (type == "uint8") return mapped<std::uint8_t>(values, lo, hi, auto_window);
  if (type == "int8") return mapped<std::int8_t>(values, lo, hi, auto_window);
  if (type == "uint16") return mapped<std::uint16_t>(values, lo, hi, auto_window);
  if (type == "int16") return mapped<std::int16_t>(values, lo, hi, auto_window);
  if (type == "uint32") return mapped<std::uint32_t>(values, lo, hi, auto_window);
  if (type == "int32") return mapped<std::int32_t>(values, lo, hi, auto_window);
  if (type == "double") return mapped<double>(values, lo, hi, auto_window);
  return mapped<float>(values, lo, hi, auto_window);
}

// A name added here also needs a branch in mapped_as and in long_rows_match_the_plain_window;
// without one the first would run it as float and the second would check nothing.
const char* const all_types[] = {"uint8", "int8", "uint16", "int16", "uint32", "int32", "float", "double"};

// 0 … 17, then 19 twice: a tenth of the values sit at the maximum, which the histogram's
// arithmetic alone would put just past its last bin.
QList<double> heavy_top()
{
  // With a thousand bins over the span of 19, value 1 falls in bin 52 (1000 / 19 = 52.6), whose
  // middle is 19 · 52.5 / 1000 = 0.9975. Value 0 alone is exactly 5 % of the twenty and does not
  // yet start the window. The values below 19 make up 90 %, so the 95 % mark is passed only in the
  // last bin, with its middle at 18.9905.
  QList<double> v;
  for (int n = 0; n < 18; ++n) v.append(n);
  v.append(19);
  v.append(19);
  return v;
}

}  // namespace

// Checks the path from a slice to display bytes against three kinds of reference: tables worked
// out by hand, a plain double evaluation of the window, and the result for a contiguous copy of
// the same slice. The lo and hi given to map_to_byte are fractions of the value span, not
// intensities. The tests that cap the vector width change a setting shared with the other tests
// and must put it back.
class test_slice_mapping : public QObject {
  Q_OBJECT

  template <class T> void check_long_rows(double lo_value, double hi_value, bool with_nan)
  {
    // 53 columns: three blocks of sixteen and a tail; two planes of three rows.
    imaging::view2d<T> src(53, 3, 2);
    // A fixed seed gives the same pixels on every run, so a failure can be repeated. The unsigned
    // arithmetic below wraps by definition.
    unsigned seed = 99;
    for (unsigned p = 0; p < 2; ++p)
      for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 53; ++i) {
          seed = seed * 1103515245u + 12345u;
          // Shifting by 8 leaves 24 bits, so the fraction stays below 1 and the value stays within
          // the given limits, which keeps the conversion to T in range.
          src(i, j, p) = T(lo_value + (hi_value - lo_value) * double(seed >> 8) / double(1u << 24));
        }
    if (with_nan) {
      // Integer types have no NaN, so their callers must pass with_nan as false.
      src(3, 0, 0) = std::numeric_limits<T>::quiet_NaN();
      src(20, 2, 1) = std::numeric_limits<T>::quiet_NaN();
      // A whole lane of the vector loops holds nothing but NaN in the first row.
      for (unsigned i = 5; i < 53; i += 8) src(i, 0, 0) = std::numeric_limits<T>::quiet_NaN();
    }
    // The start values lie outside all the ranges used, so the first ordinary pixel replaces both.
    // The span is measured from the stored pixels, after conversion to T, as the window depends on
    // what the slice really holds.
    double min = 1e300, max = -1e300;
    for (unsigned p = 0; p < 2; ++p)
      for (unsigned j = 0; j < 3; ++j)
        for (unsigned i = 0; i < 53; ++i) {
          const double v = double(src(i, j, p));
          // Only NaN differs from itself. Skipping it keeps the reference span to the real values.
          if (v != v) continue;
          min = std::min(min, v);
          max = std::max(max, v);
        }
    // Ordinary, narrow, empty (lo = hi) and inverted windows.
    for (auto [lo, hi] : {std::pair{0.0, 1.0}, std::pair{0.1, 0.8}, std::pair{0.7, 0.8}, std::pair{0.5, 0.5},
                          std::pair{0.9, 0.2}}) {
      // The fractions become intensities here: over a span of 0 to 200, the pair 0.1 and 0.8 gives
      // a window from 20 to 160.
      const double wl = min + (max - min) * lo, wh = min + (max - min) * hi;
      imaging::view2d<std::uint8_t> out;
      slices::map_to_byte(src, lo, hi, out, false);
      for (unsigned p = 0; p < 2; ++p)
        for (unsigned j = 0; j < 3; ++j)
          for (unsigned i = 0; i < 53; ++i) {
            // When lo equals hi the scale is infinite: pixels above the window go to plus
            // infinity, those below to minus infinity, and one exactly on it gives zero times
            // infinity, which is NaN. An inverted window simply has a negative scale.
            const double t = (double(src(i, j, p)) - wl) * (255.0 / (wh - wl));
            // Writing the test as !(t >= 0) sends NaN to 0 along with the negatives, before the
            // conversion to int, which is undefined for NaN. Halves round up, so 76.5 becomes 77.
            const int want = !(t >= 0) ? 0 : t > 255 ? 255 : int(t + 0.5);
            // A failing QCOMPARE returns from this helper only; the calling test then carries on
            // with its next statement.
            QCOMPARE(int(out(i, j, p)), want);
          }
    }
  }

 private slots:
  // The tiled gather behind every strided slice copies the slice voxel for voxel, and the bytes a
  // strided slice maps to are those of its plain copy: six formats, odd sizes that leave partial
  // tiles, two planes, and volumes seen with one axis reversed (negative steps).
  void strided_slices_gather_voxel_for_voxel_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("reversed");  // -1: none, else the axis shown reversed
    QTest::addColumn<unsigned>("planes");
    // The position in this list is the number later cast to slice_format, so the order must follow
    // the enumerators.
    const char* names[] = {"IJ", "JI", "IK", "KI", "JK", "KJ"};
    for (int f = 0; f < 6; ++f)
      for (int r = -1; r < 3; ++r) {
        const QByteArray name = QByteArray(names[f]) + (r < 0 ? " forward" : QByteArray(" axis ") + QByteArray::number(r) + " reversed");
        QTest::newRow(name.constData()) << f << r << 1u;
      }
    QTest::newRow("KJ two planes") << 5 << -1 << 2u;
    QTest::newRow("JI two planes, j reversed") << 1 << 1 << 2u;
  }
  void strided_slices_gather_voxel_for_voxel()
  {
    QFETCH(int, format);
    QFETCH(int, reversed);
    QFETCH(unsigned, planes);
    const unsigned ni = 37, nj = 19, nk = 23;  // not multiples of a tile
    imaging::view3d<std::int16_t> store(ni, nj, nk, planes);
    // One step along i, j or k changes the value by 131, 17 or 7 before the wrap at 4001, so a
    // voxel fetched from a neighbouring place shows up as a difference. The results stay between
    // -2000 and 2000.
    for (unsigned p = 0; p < planes; ++p)
      for (unsigned k = 0; k < nk; ++k)
        for (unsigned j = 0; j < nj; ++j)
          for (unsigned i = 0; i < ni; ++i) store(i, j, k, p) = std::int16_t(int(i * 131 + j * 17 + k * 7 + p * 1000) % 4001 - 2000);
    // The steps are signed so that an axis can be walked backwards.
    std::array<std::ptrdiff_t, 3> step{store.istep(), store.jstep(), store.kstep()};
    const std::array<unsigned, 3> size{ni, nj, nk};
    std::int16_t* origin = store.origin_ptr();
    if (reversed >= 0) {
      // The origin moves to the last voxel of the axis while the step is still positive; negating
      // first would move it out of the volume. For axis 0 it moves 36 steps, so index 0 of the
      // view is voxel 36 of the store.
      origin += std::ptrdiff_t(size[std::size_t(reversed)] - 1) * step[std::size_t(reversed)];
      step[std::size_t(reversed)] = -step[std::size_t(reversed)];
    }
    // This view reads the voxels of store through the adjusted origin and steps, so nothing is
    // copied for the reversed cases.
    const imaging::view3d<std::int16_t> v(store.memory(), origin, ni, nj, nk, planes, step[0], step[1], step[2],
                                          store.planestep());
    const auto f = slice_format(format);
    // The first, middle and last slices are taken; the two end ones would show an origin that is
    // off by one.
    for (unsigned index : {0u, imaging::n_slices(v, f) / 2, imaging::n_slices(v, f) - 1}) {
      const imaging::view2d<std::int16_t> s = imaging::slice(v, index, f);
      const imaging::view2d<std::int16_t> g = slices::detail::gathered(s);
      QCOMPARE(g.ni(), s.ni());
      QCOMPARE(g.nj(), s.nj());
      QCOMPARE(g.nplanes(), planes);
      // The gathered slice must be contiguous: neighbouring pixels adjacent and rows following
      // each other without gaps.
      QVERIFY(g.istep() == 1 && g.jstep() == std::ptrdiff_t(s.ni()));
      for (unsigned p = 0; p < planes; ++p)
        for (unsigned j = 0; j < s.nj(); ++j)
          for (unsigned i = 0; i < s.ni(); ++i)
            if (g(i, j, p) != s(i, j, p)) QFAIL(qPrintable(QString("voxel %1 %2 %3 differs").arg(i).arg(j).arg(p)));
      imaging::view2d<std::int16_t> plain;
      plain.deep_copy(s);
      // Both window modes are compared, since the automatic one also depends on the histogram
      // built from the slice.
      for (bool auto_window : {false, true}) {
        imaging::view2d<std::uint8_t> from_slice, from_copy;
        slices::map_to_byte(s, 0.1, 0.9, from_slice, auto_window);
        slices::map_to_byte(plain, 0.1, 0.9, from_copy, auto_window);
        for (unsigned p = 0; p < planes; ++p)
          for (unsigned j = 0; j < s.nj(); ++j)
            for (unsigned i = 0; i < s.ni(); ++i) QCOMPARE(from_slice(i, j, p), from_copy(i, j, p));
      }
    }
  }

  void map_to_byte_data()
  {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<double>("lo");
    QTest::addColumn<double>("hi");
    QTest::addColumn<bool>("auto_window");
    QTest::addColumn<QList<int>>("expected");

    // Windows whose scale is a power of two, so that halves are exact and round up. The mapping
    // depends on differences only, so signed bytes take the same ramp lowered by 128.
    for (const char* type : all_types) {
      const QByteArray t(type);
      // A signed byte ends at 127, so its ramp runs -128, -77, -26, 127 and keeps the same
      // differences.
      const double base = t == "int8" ? -128 : 0;
      const QList<double> ramp{base, base + 51, base + 102, base + 255};
      QTest::newRow(t + " full range") << QString(type) << ramp << 0.0 << 1.0 << false << QList<int>{0, 51, 102, 255};
      // The window runs from 63.75 to 191.25 above the base, a scale of 2. The third value gives
      // (102 - 63.75) · 2 = 76.5, which rounds to 77; the second lies below the start and the last
      // beyond the end.
      QTest::newRow(t + " quarter window, halves up") << QString(type) << ramp << 0.25 << 0.75 << false
                                                      << QList<int>{0, 0, 77, 255};
      // The window starts at the maximum and ends at the minimum, so the scale is -1 and 51
      // becomes 204.
      QTest::newRow(t + " inverted") << QString(type) << ramp << 1.0 << 0.0 << false << QList<int>{255, 204, 153, 0};
      // The window shrinks to a threshold at 127.5 above the base: values below are black, the one
      // above is white.
      QTest::newRow(t + " lo = hi") << QString(type) << ramp << 0.5 << 0.5 << false << QList<int>{0, 0, 0, 255};
      // The window starts a whole span below the minimum, so the scale is 0.5: the minimum gives
      // 127.5 and rounds to 128, and 102 gives 178.5 and rounds to 179.
      QTest::newRow(t + " window past the span") << QString(type) << ramp << -1.0 << 1.0 << false
                                                 << QList<int>{128, 153, 179, 255};
      // The span is zero and all pixels lie exactly on the window, which has to give black and not
      // an undefined conversion.
      QTest::newRow(t + " constant") << QString(type) << QList<double>{7, 7, 7} << 0.0 << 1.0 << false
                                     << QList<int>{0, 0, 0};
      // The window runs from the bin of 1 to the last bin: 0.9975 to 18.9905.
      QTest::newRow(t + " auto, more than 5 % at the maximum")
          << QString(type) << heavy_top() << 0.0 << 1.0 << true
          << QList<int>{0, 0, 14, 28, 43, 57, 71, 85, 99, 113, 128, 142, 156, 170, 184, 198, 213, 227, 255, 255};
    }
    // The span of 102 gives a scale of 2.5, so 0 maps to 127.5 and rounds up to 128.
    QTest::newRow("int8 negative values") << "int8" << QList<double>{-51, 0, 51} << 0.0 << 1.0 << false
                                          << QList<int>{0, 128, 255};
    QTest::newRow("int8 auto with maximum 0 uses min and max")
        << "int8" << QList<double>{-102, -51, 0} << 0.0 << 1.0 << true << QList<int>{0, 128, 255};
    // Only types that can hold -510 appear here; int8 has its own smaller rows above.
    for (const char* type : {"int16", "int32", "float", "double"}) {
      const QByteArray t(type);
      QTest::newRow(t + " negative values") << QString(type) << QList<double>{-255, 0, 255} << 0.0 << 1.0 << false
                                            << QList<int>{0, 128, 255};
      QTest::newRow(t + " auto with maximum 0 uses min and max")
          << QString(type) << QList<double>{-510, -255, 0} << 0.0 << 1.0 << true << QList<int>{0, 128, 255};
    }
    QTest::newRow("uint8 auto with maximum 0") << "uint8" << QList<double>{0, 0} << 0.0 << 1.0 << true
                                               << QList<int>{0, 0};
    // The whole span is half a unit wide, so any rounding of the pixels to integers before the
    // window would show.
    QTest::newRow("float fractions") << "float" << QList<double>{0.25, 0.5, 0.75} << 0.0 << 1.0 << false
                                     << QList<int>{0, 128, 255};
  }

  void map_to_byte()
  {
    QFETCH(QString, type);
    QFETCH(QList<double>, values);
    QFETCH(double, lo);
    QFETCH(double, hi);
    QFETCH(bool, auto_window);
    QFETCH(QList<int>, expected);
    QCOMPARE(mapped_as(type, values, lo, hi, auto_window), expected);
  }

  // 64 distinct values, one each: the window runs from the bin of value 3 to the bin of value 60.
  void auto_window_takes_the_5_to_95_percent_span()
  {
    imaging::view2d<std::int16_t> src(8, 8);
    for (unsigned n = 0; n < 64; ++n) src(n % 8, n / 8) = std::int16_t(n);
    imaging::view2d<std::uint8_t> out;
    slices::map_to_byte(src, 0.0, 1.0, out, true);
    // Value 3 is the fourth of 64 and the first to pass 5 % (3.2 pixels); it falls in bin 47 of
    // 1000, as 3000 / 63 = 47.6. Value 60 is the 61st and the first to pass 95 % (60.8 pixels), in
    // bin 952. The window ends are the middles of these bins, about 2.99 and 60.01.
    const double lo = 63 * 47.5 / 1000, hi = 63 * 952.5 / 1000;
    for (unsigned n = 0; n < 64; ++n) {
      const double t = (n - lo) * 255 / (hi - lo);
      const int want = t < 0 ? 0 : t > 255 ? 255 : int(t + 0.5);
      QCOMPARE(int(out(n % 8, n / 8)), want);
    }
    // Value 2 lies just below the window start, so it is clipped to black.
    QCOMPARE(int(out(2, 0)), 0);
    QCOMPARE(int(out(7, 7)), 255);
    QCOMPARE(int(out(7, 3)), 125);  // value 31
  }

  void empty_source_gives_empty_bytes()
  {
    imaging::view2d<float> src;
    // The output starts with nine pixels, so the check below proves that the call resizes it and
    // does not merely leave it alone.
    imaging::view2d<std::uint8_t> out(3, 3);
    slices::map_to_byte(src, 0.0, 1.0, out, true);
    QCOMPARE(out.size(), std::size_t(0));
  }

  // A slice of two values, with the maximum on from a few to most of its pixels: the histogram
  // window always has the minimum black and the maximum white, whatever rounding does with the
  // span (19, 4095 and 0.3 put the maximum at the bin count, 17 and 67 just below it).
  void auto_window_never_inverts_two_levels_data()
  {
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<int>("n_high");  // of 40 pixels
    // Three of 40 pixels are 7.5 %, just enough for the maximum to reach into the top 5 %. At 38
    // the minimum keeps exactly 5 %, the edge of the lower cut.
    for (int n_high : {3, 20, 38}) {
      const QByteArray n = " " + QByteArray::number(n_high) + " at max";
      QTest::newRow("uint8 0..19" + n) << "uint8" << 0.0 << 19.0 << n_high;
      QTest::newRow("uint8 0..17" + n) << "uint8" << 0.0 << 17.0 << n_high;
      QTest::newRow("int8 -60..7" + n) << "int8" << -60.0 << 7.0 << n_high;
      QTest::newRow("uint16 0..4095" + n) << "uint16" << 0.0 << 4095.0 << n_high;
      QTest::newRow("uint16 0..65535" + n) << "uint16" << 0.0 << 65535.0 << n_high;
      QTest::newRow("int16 -1024..3071" + n) << "int16" << -1024.0 << 3071.0 << n_high;
      QTest::newRow("uint32 0..67" + n) << "uint32" << 0.0 << 67.0 << n_high;
      QTest::newRow("int32 0..1" + n) << "int32" << 0.0 << 1.0 << n_high;
      // Widening 0.3f to double is exact, so converting it back to float in row_of gives the same
      // value.
      QTest::newRow("float 0..0.3" + n) << "float" << 0.0 << double(0.3f) << n_high;
      QTest::newRow("double 0..0.3" + n) << "double" << 0.0 << 0.3 << n_high;
    }
  }
  void auto_window_never_inverts_two_levels()
  {
    QFETCH(QString, type);
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(int, n_high);
    QList<double> values;
    for (int n = 0; n < 40; ++n) values.append(n < n_high ? high : low);
    QList<int> expected;
    for (int n = 0; n < 40; ++n) expected.append(n < n_high ? 255 : 0);
    QCOMPARE(mapped_as(type, values, 0.0, 1.0, true), expected);
  }

  // NaN pixels (a float map's background) count for nothing in the histogram window.
  void auto_window_skips_nan()
  {
    imaging::view2d<float> src(40, 1);
    src.fill(std::numeric_limits<float>::quiet_NaN());
    for (unsigned i = 0; i < 10; ++i) src(i, 0) = float(i);  // 0 … 9
    imaging::view2d<std::uint8_t> out;
    slices::map_to_byte(src, 0.0, 1.0, out, true);
    // Ten values: the window runs from the middle of the first bin to that of the last, so 5
    // maps to (5 - 0.0045) · 255 / 8.991 = 141.7. (Counting the NaNs, no bin would reach 95 %.)
    QCOMPARE(int(out(0, 0)), 0);
    QCOMPARE(int(out(5, 0)), 142);
    QCOMPARE(int(out(9, 0)), 255);
    // The NaN pixels are still written as black, although the window ignores them.
    for (unsigned i = 10; i < 40; ++i) QCOMPARE(int(out(i, 0)), 0);
  }

  void nan_maps_to_black()
  {
    imaging::view2d<float> src(3, 1);
    src(0, 0) = 0;
    // The NaN sits between the two real values and must not disturb the span, which stays 0 to 10,
    // so 10 still maps to 255.
    src(1, 0) = std::numeric_limits<float>::quiet_NaN();
    src(2, 0) = 10;
    imaging::view2d<std::uint8_t> out;
    slices::map_to_byte(src, 0.0, 1.0, out, false);
    QCOMPARE(int(out(0, 0)), 0);
    QCOMPARE(int(out(1, 0)), 0);
    QCOMPARE(int(out(2, 0)), 255);
  }

  // Rows long enough for the vectorised loops, against a plain evaluation of the window.
  void long_rows_match_the_plain_window_data()
  {
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("with_nan");
    QTest::addColumn<unsigned>("vector_bits");
    // Each cap on the vector width gets its own rows, so the loops for narrower vectors are also
    // run on machines with wide ones.
    for (unsigned bits : {512u, 256u, 0u}) {
      const QByteArray b = " " + QByteArray::number(bits) + " bits";
      for (const char* type : all_types) QTest::newRow(type + b) << QString(type) << false << bits;
      QTest::newRow("float with NaN" + b) << "float" << true << bits;
      QTest::newRow("double with NaN" + b) << "double" << true << bits;
    }
  }
  void long_rows_match_the_plain_window()
  {
    QFETCH(QString, type);
    QFETCH(bool, with_nan);
    QFETCH(unsigned, vector_bits);
    const unsigned before = slices::detail::limit_vector_bits(vector_bits);
    // The guard also runs when a failed check returns early. Without it, the cap would stay in
    // force for the tests that follow.
    auto restore = qScopeGuard([before] { slices::detail::limit_vector_bits(before); });
    if (type == "uint8") check_long_rows<std::uint8_t>(0, 255, false);
    if (type == "int8") check_long_rows<std::int8_t>(-128, 127, false);
    if (type == "uint16") check_long_rows<std::uint16_t>(0, 65535, false);
    if (type == "int16") check_long_rows<std::int16_t>(-3000, 3000, false);
    // The upper limit is written as a double because it does not fit an int.
    if (type == "uint32") check_long_rows<std::uint32_t>(0, 4294967295.0, false);
    if (type == "int32") check_long_rows<std::int32_t>(-100000, 100000, false);
    if (type == "float") check_long_rows<float>(-2.5, 7.25, with_nan);
    if (type == "double") check_long_rows<double>(-1e9, 3e9, with_nan);
  }

  // The single-precision window is used only where it was checked to agree with the double form;
  // wherever it is used, every integer of the range must map as the double form does.
  void single_precision_window_agrees_data()
  {
    QTest::addColumn<unsigned>("vector_bits");
    for (unsigned bits : {512u, 256u, 0u}) QTest::newRow(qPrintable(QString::number(bits) + " bits")) << bits;
  }
  void single_precision_window_agrees()
  {
    QFETCH(unsigned, vector_bits);
    const unsigned before = slices::detail::limit_vector_bits(vector_bits);
    auto restore = qScopeGuard([before] { slices::detail::limit_vector_bits(before); });
    // Every value of the type appears once, in ascending order. The check below relies on this
    // order when it takes the first and last elements as the range.
    std::vector<std::int16_t> all(65536);
    for (int v = -32768; v <= 32767; ++v) all[std::size_t(v + 32768)] = std::int16_t(v);
    std::vector<std::uint16_t> words(65536);
    for (int v = 0; v <= 65535; ++v) words[std::size_t(v)] = std::uint16_t(v);
    std::vector<std::uint8_t> bytes(256);
    for (int v = 0; v < 256; ++v) bytes[std::size_t(v)] = std::uint8_t(v);
    std::vector<std::int8_t> signed_bytes(256);
    for (int v = -128; v < 128; ++v) signed_bytes[std::size_t(v + 128)] = std::int8_t(v);
    // (window start, window end): typical CT and MR windows, exact half-way steps (widths 255
    // and 510), starts that float cannot hold, inverted, very narrow and very wide windows.
    const std::vector<std::pair<double, double>> windows = {
        {-1000, 3000}, {-160, 240}, {0, 255}, {10, 520}, {0.1, 1000.3}, {-1024.7, 3071.2}, {2000, -1000},
        {99.5, 100.5}, {-32768, 32767}, {0, 1e-3}, {-1e6, 1e6}, {3.3, 3.3000001}, {-0.5, 254.5},
        {0, 65535}, {0, 4095}, {1000, 1400}, {-128, 127}};
    int used = 0;
    for (auto [wl, wh] : windows) {
      // The scale can be negative, as for the window 2000 to -1000, where it is -0.085.
      const double scale = 255.0 / (wh - wl);
      const auto check = [&](const auto& values) {
        using T = typename std::decay_t<decltype(values)>::value_type;
        const T lo = values.front(), hi = values.back();
        // Combinations that the predicate rejects are skipped, as only accepted ones have to
        // agree. The count in used shows how many were really tested.
        if (!slices::detail::float_window_exact(lo, hi, wl, scale)) return;
        ++used;
        std::vector<std::uint8_t> out(values.size());
        // The window start and scale are narrowed to float here, which is the loss of precision
        // under test; the reference below keeps both in double.
        slices::detail::map_row_float(values.data(), values.size(), float(wl), float(scale), out.data());
        for (std::size_t i = 0; i < values.size(); ++i) {
          const double t = (double(values[i]) - wl) * scale;
          const int want = !(t >= 0) ? 0 : t > 255 ? 255 : int(t + 0.5);
          if (out[i] != want)
            QFAIL(qPrintable(QString("value %1 window %2..%3").arg(double(values[i])).arg(wl).arg(wh)));
        }
      };
      check(all);
      check(words);
      check(bytes);
      check(signed_bytes);
    }
    // There are 17 windows and four tables, so 68 combinations. Without this lower limit, a
    // predicate that turned everything down would pass with nothing compared.
    QVERIFY(used >= 20);  // the ordinary windows take the fast path
    // These ranges are narrower than the type, as in a real slice, and the predicate must accept
    // them.
    QVERIFY(slices::detail::float_window_exact(std::int16_t(-1000), std::int16_t(3000), -1000.0, 255.0 / 4000.0));
    QVERIFY(slices::detail::float_window_exact(std::uint16_t(0), std::uint16_t(4095), 0.0, 255.0 / 4095.0));
  }

  // Slices cut across the volume (large istep) and several planes map as their contiguous copies.
  void strided_slices_map_like_copies_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("auto_window");
    for (int f = 0; f < 6; ++f)
      for (bool a : {false, true})
        QTest::newRow(qPrintable(QString("format %1 auto %2").arg(f).arg(a))) << f << a;
  }
  void strided_slices_map_like_copies()
  {
    QFETCH(int, format);
    QFETCH(bool, auto_window);
    // The three sizes differ, so swapped axes would show in the slice dimensions. Index 2, used
    // below, is valid along each of them.
    imaging::view3d<std::int16_t> volume(5, 6, 7, 2);
    unsigned seed = 12345;
    for (unsigned p = 0; p < 2; ++p)
      for (unsigned k = 0; k < 7; ++k)
        for (unsigned j = 0; j < 6; ++j)
          for (unsigned i = 0; i < 5; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The values run from -700 to 1299, so both signs occur.
            volume(i, j, k, p) = std::int16_t(int(seed >> 16) % 2000 - 700);
          }
    const auto f = slice_format(format);
    const auto s = imaging::slice(volume, 2, f);
    imaging::view2d<std::int16_t> copy;
    copy.deep_copy(s);
    imaging::view2d<std::uint8_t> a, b;
    slices::map_to_byte(s, 0.1, 0.8, a, auto_window);
    slices::map_to_byte(copy, 0.1, 0.8, b, auto_window);
    QCOMPARE(a.ni(), s.ni());
    QCOMPARE(a.nj(), s.nj());
    QCOMPARE(a.nplanes(), 2u);
    for (unsigned p = 0; p < 2; ++p)
      for (unsigned j = 0; j < a.nj(); ++j)
        for (unsigned i = 0; i < a.ni(); ++i) QCOMPARE(a(i, j, p), b(i, j, p));
  }

  void nearest_index_data()
  {
    QTest::addColumn<double>("coordinate");
    QTest::addColumn<double>("width");
    QTest::addColumn<unsigned>("index");
    // 5 / 2 is 2.5 and goes to the even 2, while 3.5 in the next row goes to the even 4. Rounding
    // halves up would give 3 here and fail.
    QTest::newRow("half to even down") << 5.0 << 2.0 << 2u;
    QTest::newRow("half to even up") << 3.5 << 1.0 << 4u;
    QTest::newRow("a half") << 0.5 << 1.0 << 0u;
    QTest::newRow("below half") << 2.9 << 2.0 << 1u;
    QTest::newRow("negative") << -3.0 << 1.0 << 0u;
    QTest::newRow("small negative") << -0.4 << 1.0 << 0u;
    // NaN has no nearest slice and gives index 0. The zero-width row below leads to the same case,
    // since 0 / 0 is NaN.
    QTest::newRow("NaN") << std::nan("") << 1.0 << 0u;
    QTest::newRow("zero width") << 0.0 << 0.0 << 0u;
    // The quotient is far beyond unsigned, where a plain conversion would be undefined, so the
    // index has to stop at the largest value.
    QTest::newRow("huge") << 1e20 << 1.0 << std::numeric_limits<unsigned>::max();
  }
  void nearest_index()
  {
    QFETCH(double, coordinate);
    QFETCH(double, width);
    QFETCH(unsigned, index);
    QCOMPARE(slices::nearest_index(coordinate, width), index);
  }
};

WELK_TEST_CLASS(test_slice_mapping)
#include "test_slice_mapping.moc"
