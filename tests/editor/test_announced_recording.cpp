// The editor records a gesture by comparing only the box its changes were announced in, and
// undoes a step by copying and redrawing only the runs it changed. Both must give, voxel for
// voxel, what comparing and copying whole volumes gives.

#include <QImage>
#include <QObject>
#include <QTest>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/welk_overlay_editor.h"
#include "overlay/label_statistics.h"
#include "overlay/overlay_editing.h"
#include "overlay/welk_overlay_slice_graphic.h"
#include "slices/welk_slices_and_projection.h"
#include "volume_io/volume_io.h"

namespace {

using editor_test::volume;
using imaging::slice_format;

// An editor showing an odd-sized image with unequal voxel widths.
std::unique_ptr<welk_overlay_editor> odd_editor()
{
  auto e = std::make_unique<welk_overlay_editor>();
  auto image = std::make_shared<imaging::view3d<std::uint8_t>>(37, 29, 11);
  for (unsigned k = 0; k < 11; ++k)
    for (unsigned j = 0; j < 29; ++j)
      for (unsigned i = 0; i < 37; ++i) (*image)(i, j, k) = std::uint8_t((i * 7 + j * 3 + k * 11) % 200);
  imaging::loaded_volume loaded;
  loaded.image = image;
  loaded.geometry.widths = {1.0, 1.5, 2.0};
  editor_test::console_capture quiet;
  if (!e->show_image(loaded, "odd.gipl")) return nullptr;
  return e;
}

std::vector<welk_overlay_slice_graphic*> overlay_graphics(const welk_overlay_editor& e)
{
  std::vector<welk_overlay_slice_graphic*> out;
  for (int n = 1; n <= 3; ++n)
    for (auto* g : e.display()->graphics(n))
      if (auto* o = qgraphicsitem_cast<welk_overlay_slice_graphic*>(static_cast<QGraphicsItem*>(g))) out.push_back(o);
  return out;
}

// The pictures the overlay's graphics show now, and after a redraw from scratch.
bool pictures_match_a_full_redraw(welk_overlay_editor& e)
{
  std::vector<QImage> patched;
  for (auto* g : overlay_graphics(e)) patched.push_back(g->image().copy());
  for (auto* g : overlay_graphics(e)) g->update_view();
  std::size_t n = 0;
  for (auto* g : overlay_graphics(e))
    if (g->image() != patched[n++]) return false;
  return n > 0;
}

}  // namespace

class test_announced_recording : public QObject {
  Q_OBJECT

 private slots:
  // Brush strokes (disk and ball, several slices) in every slice format, and blob operations:
  // recorded from the announced boxes, the history holds the same states as one that compares
  // whole volumes, and undo and redo bring back the same overlays, statistics and pictures.
  void announced_gestures_record_and_undo_as_whole_volumes_data()
  {
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("ball");
    for (int f = 0; f < 6; ++f)
      for (bool ball : {false, true}) {
        const QByteArray name = QByteArray("format ") + QByteArray::number(f) + (ball ? " ball" : " disk");
        QTest::newRow(name.constData()) << f << ball;
      }
  }
  void announced_gestures_record_and_undo_as_whole_volumes()
  {
    QFETCH(int, format);
    QFETCH(bool, ball);
    const auto sf = slice_format(format);
    std::unique_ptr<welk_overlay_editor> boxed = odd_editor(), whole = odd_editor();
    QVERIFY(boxed && whole);
    overlay_editing edit_boxed(&boxed->overlay()), edit_whole(&whole->overlay());
    const unsigned n = imaging::n_slices(boxed->overlay().voxels().bytes(), sf);
    std::vector<volume> states(1);
    states[0].deep_copy(boxed->overlay().voxels().bytes());

    for (int gesture = 0; gesture < 8; ++gesture) {
      const overlay_slice s{sf, long((gesture * 5 + 1) % n)};
      const std::uint8_t label = std::uint8_t(1 + gesture % 3);
      for (overlay_editing* edit : {&edit_boxed, &edit_whole}) {
        if (gesture == 5) {
          edit->set_blob_value(s, {3, 3}, 2);  // a blob operation: its whole slice announced
        } else {
          // Inside the smallest slice (29 x 11), and over its edges for the larger brushes.
          const double x0 = 1 + gesture % 3 * 3, y0 = 1 + gesture % 2 * 3;
          for (int t = 0; t < 6; ++t)
            edit->brush_to(s, {x0 + t * 2.5, y0 + t * 0.9}, t == 0, label, brush_shape{1.5 + gesture % 3, ball});
        }
      }
      boxed->overlay().end_gesture();              // every change announced
      emit whole->overlay().big_change_made();    // compared whole
      QVERIFY(imaging::equal(boxed->overlay().voxels(), whole->overlay().voxels()));
      QVERIFY(imaging::equal(boxed->history().snapshot(), boxed->overlay().voxels()));
      QCOMPARE(boxed->history().memory_bytes(), whole->history().memory_bytes());
      QCOMPARE(boxed->history().can_undo(), whole->history().can_undo());
      if (!imaging::equal(states.back(), boxed->overlay().voxels())) {
        states.emplace_back();
        states.back().deep_copy(boxed->overlay().voxels().bytes());
      }
    }
    QVERIFY(states.size() > 4);

    for (std::size_t back = 1; back < states.size(); ++back) {
      QVERIFY(boxed->history().can_undo());
      boxed->undo();
      whole->overlay().announce_change();  // undo copies the whole snapshot after this
      whole->undo();
      QVERIFY(imaging::equal(boxed->overlay().voxels(), states[states.size() - 1 - back]));
      QVERIFY(imaging::equal(boxed->overlay().voxels(), whole->overlay().voxels()));
      QCOMPARE(boxed->label_statistics(), whole->label_statistics());
      QVERIFY(pictures_match_a_full_redraw(*boxed));
    }
    QVERIFY(!boxed->history().can_undo());
    for (std::size_t forward = 1; forward < states.size(); ++forward) {
      boxed->redo();
      QVERIFY(imaging::equal(boxed->overlay().voxels(), states[forward]));
      QVERIFY(pictures_match_a_full_redraw(*boxed));
      label_counts counted;
      counted.count(boxed->overlay().voxels().bytes());
      QCOMPARE(boxed->label_statistics(), counted);
    }
  }

  // Cross-hair moves redraw only the graphics whose slice changed; every picture stays the one a
  // redraw from scratch gives, also after edits announced while a graphic kept its picture.
  void cross_hair_moves_keep_pictures_right()
  {
    std::unique_ptr<welk_overlay_editor> e = odd_editor();
    QVERIFY(e);
    overlay_editing edit(&e->overlay());
    welk_slices_and_projection* d = e->display();
    for (int step = 0; step < 12; ++step) {
      const std::array<unsigned, 3> at = d->cross_hair_voxel();
      // Labels around the cross-hair voxel in each display's slice.
      edit.brush_to({slice_format::IJ, long(at[2])}, {double(at[0]), double(at[1])}, true, 1 + step % 3, brush_shape{2, true});
      e->overlay().end_gesture();
      if (step % 3 == 0) d->cross_hair_v1_moved((at[0] + 3) % 37 * 1.0);      // i: display 2's slice
      if (step % 3 == 1) d->cross_hair_h1_moved((at[1] + 2) % 29 * 1.5);      // j: display 3's slice
      if (step % 3 == 2) d->cross_hair_v2_moved((at[2] + 1) % 11 * 2.0);      // k: display 1's slice
      // A move within the voxel the lines already select.
      d->cross_hair_v1_moved(d->cross_hair_voxel()[0] * 1.0 + 0.2);
      QVERIFY(pictures_match_a_full_redraw(*e));
      for (auto* g : overlay_graphics(*e)) QCOMPARE(g->slice_index(), int(g->current_index()));
    }
  }

  // Voxels written without an announcement are still recorded when the gesture's signal comes
  // without end_gesture(), and a change announced anywhere since the last record makes undo
  // copy the whole snapshot again.
  void unannounced_changes_take_the_whole_path()
  {
    std::unique_ptr<welk_overlay_editor> e = odd_editor();
    QVERIFY(e);
    volume& v = e->overlay().voxels().bytes();
    v(36, 28, 10) = 3;
    emit e->overlay().big_change_made();
    QVERIFY(e->history().can_undo());
    QVERIFY(imaging::equal(e->history().snapshot(), v));

    // A gesture that announced nothing changes nothing.
    e->overlay().end_gesture();
    QVERIFY(e->history().can_undo());
    e->undo();
    QVERIFY(!e->history().can_undo());
    QCOMPARE(int(v(36, 28, 10)), 0);

    e->redo();
    v(0, 0, 0) = 2;
    e->overlay().announce_change();
    e->undo();  // back to the state before the first record: all empty
    QCOMPARE(int(v(0, 0, 0)), 0);
    QCOMPARE(int(v(36, 28, 10)), 0);
  }
};

WELK_TEST_CLASS(test_announced_recording)
#include "test_announced_recording.moc"
