// Anatomical views: voxel axes matched to the patient's axes through the direction, and the
// formats and edge letters of the axial, sagittal and coronal views.

#include <QtTest>
#include <array>
#include <cmath>

#include "common/test_registry.h"
#include "imaging/orientation.h"

using namespace imaging;
Q_DECLARE_METATYPE(imaging::slice_format)
Q_DECLARE_METATYPE(imaging::side_convention)
Q_DECLARE_METATYPE(imaging::volume_geometry)

namespace {

// A geometry whose direction has these columns (the world vectors of i, j and k, LPS).
volume_geometry with_axes(std::array<double, 3> i, std::array<double, 3> j, std::array<double, 3> k)
{
  volume_geometry g;
  for (int r = 0; r < 3; ++r) {
    g.direction[std::size_t(3 * r + 0)] = i[std::size_t(r)];
    g.direction[std::size_t(3 * r + 1)] = j[std::size_t(r)];
    g.direction[std::size_t(3 * r + 2)] = k[std::size_t(r)];
  }
  return g;
}

// An IJ-style name for a format: "KI" with "-" after each reversed axis, "K-I-".
QString format_name(slice_format f)
{
  const std::optional<slice_frame> a = slice_axes(f);
  if (!a) return "?";
  const char axis[] = "IJK";
  return QString(axis[a->column]) + (a->flip_column ? "-" : "") + QString(axis[a->row]) + (a->flip_row ? "-" : "");
}

QString letters_of(const volume_geometry& g, slice_format f)
{
  const std::optional<edge_letters> e = side_letters(g, f);
  return e ? QString("%1%2%3%4").arg(e->left).arg(e->right).arg(e->top).arg(e->bottom) : QString();
}

const double c20 = std::cos(20 * M_PI / 180), s20 = std::sin(20 * M_PI / 180);
const double c40 = std::cos(40 * M_PI / 180), s40 = std::sin(40 * M_PI / 180);

}  // namespace

class test_orientation : public QObject {
  Q_OBJECT

 private slots:
  void anatomical_views_data()
  {
    QTest::addColumn<volume_geometry>("geometry");
    QTest::addColumn<side_convention>("convention");
    QTest::addColumn<QString>("axial");  // formats as format_name writes them
    QTest::addColumn<QString>("sagittal");
    QTest::addColumn<QString>("coronal");
    const auto radiological = side_convention::radiological, neurological = side_convention::neurological;

    // NIfTI's identity (RAS) read into LPS: i towards the right, j anterior, k superior (ch2).
    const volume_geometry ras = with_axes({-1, 0, 0}, {0, -1, 0}, {0, 0, 1});
    QTest::newRow("RAS radiological") << ras << radiological << "I-J-" << "J-K-" << "I-K-";
    QTest::newRow("RAS neurological") << ras << neurological << "IJ-" << "J-K-" << "IK-";
    // DICOM's axial identity: i towards the left, j posterior, k superior.
    const volume_geometry lps = with_axes({1, 0, 0}, {0, 1, 0}, {0, 0, 1});
    QTest::newRow("LPS radiological") << lps << radiological << "IJ" << "JK-" << "IK-";
    QTest::newRow("LPS neurological") << lps << neurological << "I-J" << "JK-" << "I-K-";
    // A sagittal acquisition: i posterior, j inferior, slices k from right to left.
    const volume_geometry sagittal = with_axes({0, 1, 0}, {0, 0, -1}, {1, 0, 0});
    QTest::newRow("sagittal acquisition") << sagittal << radiological << "KI" << "IJ" << "KJ";
    QTest::newRow("sagittal acquisition neurological") << sagittal << neurological << "K-I" << "IJ" << "K-J";
    // Turned 90 degrees in the axial plane: i anterior, j towards the left.
    const volume_geometry turned = with_axes({0, -1, 0}, {1, 0, 0}, {0, 0, 1});
    QTest::newRow("90 degrees in plane") << turned << radiological << "JI-" << "I-K-" << "JK-";
    // Oblique: LPS turned 20 degrees about z, and 40 degrees about x; the nearest axes count.
    QTest::newRow("oblique 20 about z") << with_axes({c20, s20, 0}, {-s20, c20, 0}, {0, 0, 1}) << radiological << "IJ"
                                        << "JK-" << "IK-";
    QTest::newRow("oblique 40 about x") << with_axes({1, 0, 0}, {0, c40, s40}, {0, -s40, c40}) << radiological << "IJ"
                                        << "JK-" << "IK-";
    // A coronal acquisition with mirrored (left-handed) axes: i right, j superior, k anterior.
    QTest::newRow("coronal, left-handed") << with_axes({-1, 0, 0}, {0, 0, 1}, {0, -1, 0}) << radiological << "I-K-"
                                          << "K-J-" << "I-J-";
  }

  // Each plane's format, and the letters at its edges, which follow from the convention alone
  // whatever the direction.
  void anatomical_views()
  {
    QFETCH(volume_geometry, geometry);
    QFETCH(side_convention, convention);
    QFETCH(QString, axial);
    QFETCH(QString, sagittal);
    QFETCH(QString, coronal);
    const slice_format a = anatomical_format(geometry, anatomical_plane::axial, convention);
    const slice_format s = anatomical_format(geometry, anatomical_plane::sagittal, convention);
    const slice_format c = anatomical_format(geometry, anatomical_plane::coronal, convention);
    QCOMPARE(format_name(a), axial);
    QCOMPARE(format_name(s), sagittal);
    QCOMPARE(format_name(c), coronal);
    const bool radiological = convention == side_convention::radiological;
    QCOMPARE(letters_of(geometry, a), QString(radiological ? "RLAP" : "LRAP"));
    QCOMPARE(letters_of(geometry, s), QString("APSI"));
    QCOMPARE(letters_of(geometry, c), QString(radiological ? "RLSI" : "LRSI"));
    // The three planes cut along three different axes.
    QVERIFY(slice_axes(a)->normal != slice_axes(s)->normal && slice_axes(s)->normal != slice_axes(c)->normal &&
            slice_axes(a)->normal != slice_axes(c)->normal);
  }

  // The letters of the voxel grid's own views say what they show: ch2's axial slice in index order
  // has the front of the head at the bottom.
  void letters_of_unturned_views()
  {
    const volume_geometry ras = with_axes({-1, 0, 0}, {0, -1, 0}, {0, 0, 1});
    QCOMPARE(letters_of(ras, slice_format::IJ), QString("LRPA"));
    QCOMPARE(letters_of(ras, slice_format::KJ), QString("ISPA"));
    QCOMPARE(letters_of(ras, slice_format::IK), QString("LRIS"));
    QCOMPARE(letters_of(ras, flipped(slice_format::IJ, true, true)), QString("RLAP"));
    QVERIFY(!side_letters(ras, slice_format(6)));
  }

  void nearest_patient_axes_data()
  {
    QTest::addColumn<volume_geometry>("geometry");
    QTest::addColumn<QString>("axes");  // patient axis and sign of i, j, k
    QTest::newRow("identity") << volume_geometry{} << "x+ y+ z+";
    QTest::newRow("RAS") << with_axes({-1, 0, 0}, {0, -1, 0}, {0, 0, 1}) << "x- y- z+";
    // i lies nearest to x, and j as near to x as to y: j takes y.
    QTest::newRow("two axes near x") << with_axes({0.9, 0.4359, 0}, {0.7071, -0.7071, 0}, {0, 0, 1}) << "x+ y- z+";
    // Exactly 45 degrees: the voxel axes keep their own order.
    QTest::newRow("45 degrees") << with_axes({0.7071067811865476, 0.7071067811865476, 0},
                                             {-0.7071067811865476, 0.7071067811865476, 0}, {0, 0, 1})
                                << "x+ y+ z+";
  }
  void nearest_patient_axes()
  {
    QFETCH(volume_geometry, geometry);
    QFETCH(QString, axes);
    const std::array<patient_direction, 3> m = imaging::nearest_patient_axes(geometry);
    QStringList found;
    for (const patient_direction& d : m) found << QString("xyz"[d.axis]) + (d.positive ? "+" : "-");
    QCOMPARE(found.join(' '), axes);
  }
};

WELK_TEST_CLASS(test_orientation)
#include "test_orientation.moc"
