// Voxel counts per label, their changes, the table of volumes and its CSV text.

#include <QtTest>
#include <cstdint>
#include <string>
#include <vector>

#include "common/test_registry.h"
#include "imaging/label_volume.h"
#include "imaging/view3d.h"
#include "label_widths.h"
#include "overlay/label_statistics.h"

namespace {

using volume = imaging::view3d<std::uint8_t>;

// Every voxel counted one by one, for comparison.
std::vector<std::uint64_t> slow_count(const volume& v)
{
  std::vector<std::uint64_t> c(256, 0);
  for (unsigned k = 0; k < v.nk(); ++k)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) ++c[v(i, j, k)];
  return c;
}

}  // namespace

class test_label_statistics : public QObject {
  Q_OBJECT

 private slots:
  // Sparse labels of every byte value, in a size that is no multiple of the word, whole and
  // through a view with other steps (a cropped window of the volume).
  void count_matches_a_voxel_by_voxel_count()
  {
    volume v(37, 11, 9);
    v.fill(0);
    std::uint32_t r = 7;
    for (int n = 0; n < 900; ++n) {
      r = r * 1664525u + 1013904223u;
      v.origin_ptr()[(r >> 8) % v.size()] = std::uint8_t(r >> 24);
    }
    for (unsigned i = 0; i < 37; ++i) v(i, 10, 8) = 3;  // the last voxels, past the last word
    label_counts c;
    c.count(v);
    const std::vector<std::uint64_t> expected = slow_count(v);
    for (unsigned l = 0; l < 256; ++l) QCOMPARE(c[std::uint8_t(l)], expected[l]);
    QCOMPARE(c.total(), std::uint64_t(v.size()));

    const volume window(v.memory(), &v(3, 2, 1), 20, 7, 6, 1, v.istep(), v.jstep(), v.kstep(), v.planestep());
    c.count(window);
    const std::vector<std::uint64_t> in_window = slow_count(window);
    for (unsigned l = 0; l < 256; ++l) QCOMPARE(c[std::uint8_t(l)], in_window[l]);

    c.count(volume());
    QCOMPARE(c.total(), std::uint64_t(0));
  }

  void changes_move_voxels_between_labels()
  {
    label_counts c;
    c.set_uniform(100);
    c.change(0, 2, 30);
    c.change(2, 5, 10);
    c.change(7, 7, 4);  // no change
    QCOMPARE(c[0], std::uint64_t(70));
    QCOMPARE(c[2], std::uint64_t(20));
    QCOMPARE(c[5], std::uint64_t(10));
    QCOMPARE(c[7], std::uint64_t(0));
    QCOMPARE(c.total(), std::uint64_t(100));
    // A count never wraps below 0.
    c.change(9, 1, 3);
    QCOMPARE(c[9], std::uint64_t(0));
    QCOMPARE(c[1], std::uint64_t(3));
  }

  void rows_and_csv()
  {
    label_counts c;
    c.set_uniform(1000);
    c.change(0, 1, 250);
    c.change(0, 255, 3);
    c.change(0, 4, 1);
    const std::vector<label_row> rows = label_rows(c, {0.5, 0.75, 2.0});
    QCOMPARE(int(rows.size()), 3);
    QCOMPARE(int(rows[0].label), 1);
    QCOMPARE(rows[0].voxels, std::uint64_t(250));
    QCOMPARE(rows[0].mm3, 187.5);
    QCOMPARE(rows[0].ml, 0.1875);
    QCOMPARE(int(rows[1].label), 4);
    QCOMPARE(int(rows[2].label), 255);
    // The name last, so that the columns before it stay where scripts read them; quoted when it
    // holds a comma or a quote.
    label_table names;
    names.set_entry(1, {{1, 2, 3, 255}, true, "Precentral_L"});
    names.set_entry(255, {{1, 2, 3, 255}, true, "Caudate, head 'left'"});
    names.set_entry(4, {{1, 2, 3, 255}, true, " padded"});
    QCOMPARE(QString::fromStdString(label_csv(rows, names)), QString("label,voxels,mm3,ml,name\n"
                                                                     "1,250,187.500,0.187500,Precentral_L\n"
                                                                     "4,1,0.750,0.000750,\" padded\"\n"
                                                                     "255,3,2.250,0.002250,\"Caudate, head 'left'\"\n"));
    QCOMPARE(QString::fromStdString(label_csv(rows)).section('\n', 1, 1), QString("1,250,187.500,0.187500,"));
    QCOMPARE(QString::fromStdString(label_csv({})), QString("label,voxels,mm3,ml,name\n"));
  }

  // Large volumes keep every digit, without exponents or grouping.
  void csv_of_large_volumes()
  {
    label_counts c;
    c.set_uniform(std::uint64_t(512) * 512 * 512, 3);
    QCOMPARE(QString::fromStdString(label_csv(label_rows(c, {1.0, 1.0, 1.0}))),
             QString("label,voxels,mm3,ml,name\n3,134217728,134217728.000,134217.728000,\n"));
  }

  // ---- both widths --------------------------------------------------------------------------

  // Counts of a volume holding the value (scattered, in a size that is no multiple of the word),
  // whole, through a window with other steps and through the label volume; then the value's
  // voxels recoloured and erased by changes. Byte storage cannot hold a value past 255: its
  // counts of such a value are 0.
  void counts_of_every_value_data() { label_widths::add_rows(); }
  void counts_of_every_value()
  {
    QFETCH(int, width);
    QFETCH(int, value);
    label_widths::on_width(width, [&](auto zero) { counts_of<decltype(zero)>(label_widths::label_value(value)); });
  }

  // Counts agree however far their tables reach: a byte volume's and a 16-bit volume's of the
  // same values are equal, and a count that reached 65535 once equals one that never did.
  void counts_compare_by_value()
  {
    volume bytes(7, 3, 2);
    bytes.fill(0);
    bytes(1, 1, 1) = 255;
    imaging::label_volume wide(bytes);
    wide.widen();
    label_counts a, b;
    a.count(bytes);
    b.count(wide);
    QVERIFY(wide.wide());
    QVERIFY(a == b);
    QCOMPARE(b.span(), 256u);  // a 16-bit count keeps no table past its largest label
    b.change(0, 65535, 4);
    QCOMPARE(b.span(), 65536u);
    QVERIFY(a != b);
    b.change(65535, 0, 4);
    QVERIFY(a == b);
    QVERIFY(b == a);
  }

  void rows_and_csv_of_values_past_255()
  {
    label_counts c;
    c.set_uniform(100, 2035);
    c.change(2035, 256, 10);
    c.change(2035, 65535, 5);
    c.change(0, 3, 1);
    const std::vector<label_row> rows = label_rows(c, {1.0, 1.0, 2.0});
    QCOMPARE(int(rows.size()), 4);
    QCOMPARE(int(rows[0].label), 3);
    QCOMPARE(int(rows[1].label), 256);
    QCOMPARE(int(rows[2].label), 2035);
    QCOMPARE(rows[2].voxels, std::uint64_t(85));
    QCOMPARE(int(rows[3].label), 65535);
    label_table names;
    names.set_entry(2035, {{1, 2, 3, 255}, true, "ctx-rh-insula"});
    QCOMPARE(QString::fromStdString(label_csv(rows, names)), QString("label,voxels,mm3,ml,name\n"
                                                                     "3,1,2.000,0.002000,\n"
                                                                     "256,10,20.000,0.020000,\n"
                                                                     "2035,85,170.000,0.170000,ctx-rh-insula\n"
                                                                     "65535,5,10.000,0.010000,\n"));
  }

 private:
  template <class T> void counts_of(label_widths::label_value value)
  {
    const bool fits = label_widths::fits<T>(value);
    imaging::view3d<T> v(37, 11, 9);
    v.fill(0);
    std::size_t placed = 0;
    for (std::size_t e = 3; e < v.size(); e += 97, ++placed) v.origin_ptr()[e] = T(fits ? value : 7);
    v(36, 10, 8) = 7;  // the last voxel, past the last word
    std::vector<std::uint64_t> expected(65536, 0);
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) ++expected[v(i, j, k)];

    label_counts c;
    c.count(v);
    for (const unsigned l : {0u, 7u, unsigned(value), 255u, 256u, 65535u}) QCOMPARE(c[label_widths::label_value(l)], expected[l]);
    QCOMPARE(c.total(), std::uint64_t(v.size()));
    QCOMPARE(c[value], fits ? std::uint64_t(placed) : std::uint64_t(0));

    label_counts through_volume;
    through_volume.count(imaging::label_volume(v));
    QVERIFY(through_volume == c);

    const imaging::view3d<T> window(v.memory(), &v(3, 2, 1), 20, 7, 6, 1, v.istep(), v.jstep(), v.kstep(), v.planestep());
    label_counts w;
    w.count(window);
    std::uint64_t in_window = 0;
    for (unsigned k = 0; k < 6; ++k)
      for (unsigned j = 0; j < 7; ++j)
        for (unsigned i = 0; i < 20; ++i) in_window += window(i, j, k) == T(fits ? value : 7);
    QCOMPARE(w[fits ? value : label_widths::label_value(7)], in_window);

    if (!fits) return;
    c.change(value, 300, 2);
    c.change(value, 0, 1);
    QCOMPARE(c[value], std::uint64_t(placed - 3));
    QCOMPARE(c[300], std::uint64_t(value == 300 ? placed - 3 : 2));
    QCOMPARE(c.total(), std::uint64_t(v.size()));
  }
};

WELK_TEST_CLASS(test_label_statistics)
#include "test_label_statistics.moc"
