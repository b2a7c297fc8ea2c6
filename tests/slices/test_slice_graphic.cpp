// When the slice graphic base redraws.

#include <QtTest>

#include "common/test_registry.h"
#include "test_objects.h"

using imaging::slice_format;

// Each test drives a fresh recording_graphic and reads its redraws list, where an entry keeps the
// format, position and thickness in force at that redraw. Counting the entries shows which setters
// redraw, and indexing them shows with what state.
class test_slice_graphic : public QObject {
  Q_OBJECT

 private slots:
  void starts_at_ij_position_0_thickness_1()
  {
    recording_graphic g;
    QCOMPARE(g.slice_format(), slice_format::IJ);
    QCOMPARE(g.slice_position(), 0.0);
    QCOMPARE(g.slice_thickness(), 1.0);
    QVERIFY(g.object() == nullptr);
    QVERIFY(g.redraws.empty());
  }

  void meta_objects()
  {
    recording_graphic g;
    QCOMPARE(QByteArray(welk_slice_graphic::staticMetaObject.className()), QByteArray("welk_slice_graphic"));
    // indexOfSlot looks up the normalised signature and gives -1 when the slot is not declared to
    // the meta-object.
    QVERIFY(welk_slice_graphic::staticMetaObject.indexOfSlot("update_view()") >= 0);
    QVERIFY(g.qt_metacast("QGraphicsItem") == static_cast<QGraphicsItem*>(&g));
    QVERIFY(welk_geometric_object::staticMetaObject.indexOfSignal("object_changed()") >= 0);
  }

  void format_redraws_only_when_it_changes()
  {
    recording_graphic g;
    g.set_slice_format(slice_format::IJ);
    QVERIFY(g.redraws.empty());
    g.set_slice_format(slice_format::KJ);
    QCOMPARE(g.redraws.size(), std::size_t(1));
    QCOMPARE(g.redraws[0].format, slice_format::KJ);
    g.set_slice_format(slice_format::KJ);
    QCOMPARE(g.redraws.size(), std::size_t(1));
  }

  void position_and_thickness_always_redraw()
  {
    recording_graphic g;
    // Position 0.0 is already the default, yet this call counts as the first redraw, unlike an
    // unchanged format.
    g.set_slice_position(0.0);
    g.set_slice_position(4.5);
    g.set_slice_position(4.5);
    g.set_slice_thickness(1.0);
    g.set_slice_thickness(2.0);
    QCOMPARE(g.redraws.size(), std::size_t(5));
    QCOMPARE(g.redraws[1].position, 4.5);
    QCOMPARE(g.redraws[4].thickness, 2.0);
    // The fifth redraw comes from the thickness setter and still carries the position set earlier.
    QCOMPARE(g.redraws[4].position, 4.5);
  }

  void set_object_alone_does_not_redraw()
  {
    test_object o;
    recording_graphic g;
    g.set_object(&o);
    QVERIFY(g.object() == &o);
    QVERIFY(g.redraws.empty());
  }

  void object_change_reaches_update_view_by_signature()
  {
    test_object o;
    recording_graphic g;
    // A string-based connect is resolved at run time, so a renamed signal or slot fails here and
    // not in the compiler.
    QVERIFY(QObject::connect(&o, SIGNAL(object_changed()), &g, SLOT(update_view())));
    o.change();
    QCOMPARE(g.redraws.size(), std::size_t(1));
  }
};

WELK_TEST_CLASS(test_slice_graphic)
#include "test_slice_graphic.moc"
