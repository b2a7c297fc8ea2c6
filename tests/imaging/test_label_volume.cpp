// Label storage: a byte a voxel until a value needs two, and back, with every value kept.

#include <QtTest>

#include "common/test_registry.h"
#include "imaging/label_volume.h"

using namespace imaging;

// Takes a volume from one byte a voxel to two and back, comparing it with a deep copy made
// beforehand, then checks which element type visit hands over.
class test_label_volume : public QObject {
  Q_OBJECT

 private slots:
  void widensAndNarrowsKeepingValues()
  {
    label_volume v(3, 2, 2);
    QVERIFY(!v.wide());
    v.set(0, 0, 0, 255);
    v.set(2, 1, 1, 7);
    QVERIFY(!v.holds(256));
    const label_volume before = v.deep_copy();
    v.widen();
    QVERIFY(v.wide());
    QCOMPARE(v.bytes_per_voxel(), 2u);
    QVERIFY(equal(v, before));
    v.set(1, 1, 0, 65535);
    QCOMPARE(v.max_value(), label_value(65535));
    QVERIFY(!equal(v, before));
    // The 65535 set above does not fit a byte, so narrowing is refused and the value kept; it
    // succeeds once that voxel is 0 again.
    QVERIFY(!v.narrow_if_fits());
    QVERIFY(v.wide());
    QCOMPARE(v.at(1, 1, 0), label_value(65535));
    v.set(1, 1, 0, 0);
    QVERIFY(v.narrow_if_fits());
    QVERIFY(!v.wide());
    QVERIFY(equal(v, before));
    QCOMPARE(v.at(0, 0, 0), label_value(255));
  }

  void visitSeesTheStoredType()
  {
    label_volume v(2, 2, 2);
    // sizeof the voxel reference gives the size of the stored element.
    QCOMPARE(v.visit([](auto& w) { return int(sizeof(w(0, 0, 0))); }), 1);
    v.widen();
    QCOMPARE(v.visit([](auto& w) { return int(sizeof(w(0, 0, 0))); }), 2);
  }
};

WELK_TEST_CLASS(test_label_volume)
#include "test_label_volume.moc"
