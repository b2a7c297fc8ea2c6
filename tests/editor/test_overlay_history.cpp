#include <QObject>
#include <QTest>

#include <algorithm>
#include <cstring>
#include <array>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "common/test_registry.h"
#include "editor/overlay_history.h"
#include "imaging/view3d.h"

namespace {

using volume = imaging::view3d<std::uint8_t>;

// A small overlay whose contents differ for every state number s: shared label stripes, a few
// scattered voxels of any byte value, now and then a whole relabelled plane, and the number
// itself in the last two voxels so no two states are equal.
volume state_volume(int s)
{
  volume v(8, 6, 5);
  std::uint8_t* p = v.origin_ptr();
  const std::size_t n = v.size();
  for (std::size_t e = 0; e < n; ++e) p[e] = std::uint8_t((e / 16) % 4);
  if (s % 7 == 0)
    for (unsigned j = 0; j < v.nj(); ++j)
      for (unsigned i = 0; i < v.ni(); ++i) v(i, j, unsigned(s) % v.nk()) = std::uint8_t(s % 4);
  std::uint32_t r = 2654435761u * std::uint32_t(s) + 12345u;
  for (int t = 0; t <= s % 20; ++t) {
    r = r * 1664525u + 1013904223u;
    p[(r >> 8) % n] = std::uint8_t(r >> 24);
  }
  p[n - 1] = std::uint8_t(s);
  p[n - 2] = std::uint8_t(s >> 8);
  return v;
}

// Labels 0..3 from a simple generator, so the run-length code has little to gain.
void fill_noise(volume& v, std::uint32_t seed)
{
  std::uint8_t* p = v.origin_ptr();
  for (std::size_t e = 0; e < v.size(); ++e) {
    seed = seed * 1664525u + 1013904223u;
    p[e] = std::uint8_t(seed >> 30);
  }
}

}  // namespace

class test_overlay_history : public QObject {
  Q_OBJECT

  std::vector<volume> states_;  // states_[s] is state_volume(s)

  // Which state number the snapshot shows (its voxels, not the history's counters); -1 for none.
  int shown(const overlay_history& h) const
  {
    for (std::size_t s = 1; s < states_.size(); ++s)
      if (imaging::equal(h.snapshot(), states_[s])) return int(s);
    return -1;
  }

  void record_range(overlay_history& h, int first, int last) const
  {
    for (int s = first; s <= last; ++s) h.record(states_[std::size_t(s)]);
  }

  static int undo_all(overlay_history& h)
  {
    int steps = 0;
    while (h.can_undo()) {
      h.undo();
      ++steps;
    }
    return steps;
  }

 private slots:
  void initTestCase()
  {
    for (int s = 0; s <= 300; ++s) states_.push_back(state_volume(s));
    for (std::size_t s = 2; s < states_.size(); ++s) QVERIFY(!imaging::equal(states_[s], states_[s - 1]));
  }

  void starts_empty()
  {
    overlay_history h;
    QCOMPARE(h.capacity(), 100);
    QVERIFY(!h.can_undo());
    QVERIFY(!h.can_redo());
    h.undo();
    h.redo();
    QVERIFY(h.snapshot().empty());
    QCOMPARE(h.memory_bytes(), std::size_t(0));
  }

  void first_record_cannot_be_undone()
  {
    overlay_history h;
    h.record(states_[1]);
    QVERIFY(!h.can_undo());
    QVERIFY(!h.can_redo());
    QCOMPARE(shown(h), 1);
    // The snapshot is a copy: later painting into the overlay does not reach it.
    volume overlay;
    overlay.deep_copy(states_[1]);
    h.record(overlay);
    overlay(0, 0, 0) = 77;
    QCOMPARE(shown(h), 1);
  }

  void undo_and_redo_two_states()
  {
    overlay_history h;
    record_range(h, 1, 2);
    QVERIFY(h.can_undo());
    QVERIFY(!h.can_redo());
    h.undo();
    QCOMPARE(shown(h), 1);
    QVERIFY(!h.can_undo());
    QVERIFY(h.can_redo());
    h.undo();  // nothing before state 1
    QCOMPARE(shown(h), 1);
    h.redo();
    QCOMPARE(shown(h), 2);
    QVERIFY(h.can_undo());
    QVERIFY(!h.can_redo());
    h.redo();
    QCOMPARE(shown(h), 2);
  }

  void record_after_undo_drops_redo()
  {
    overlay_history h;
    record_range(h, 1, 3);
    h.undo();
    h.undo();
    QCOMPARE(shown(h), 1);
    h.record(states_[4]);
    QVERIFY(!h.can_redo());
    QCOMPARE(shown(h), 4);
    h.undo();
    QCOMPARE(shown(h), 1);
    QVERIFY(!h.can_undo());
    h.redo();
    QCOMPARE(shown(h), 4);
    QVERIFY(!h.can_redo());
  }

  void unchanged_record_keeps_redo_data()
  {
    QTest::addColumn<int>("records");
    QTest::addColumn<int>("undos");
    QTest::newRow("first state") << 1 << 0;
    QTest::newRow("newest state") << 5 << 0;
    QTest::newRow("after one undo") << 5 << 1;
    QTest::newRow("back at the first state") << 5 << 4;
    QTest::newRow("back at the oldest kept state") << 150 << 99;
  }

  void unchanged_record_keeps_redo()
  {
    QFETCH(int, records);
    QFETCH(int, undos);
    overlay_history h;
    record_range(h, 1, records);
    for (int u = 0; u < undos; ++u) h.undo();
    const int current = records - undos;
    QCOMPARE(shown(h), current);

    volume same;
    same.deep_copy(states_[std::size_t(current)]);
    h.record(same);
    QCOMPARE(shown(h), current);
    QCOMPARE(h.can_redo(), undos > 0);

    int redone = 0;
    while (h.can_redo()) {
      h.redo();
      ++redone;
    }
    QCOMPARE(redone, undos);
    QCOMPARE(shown(h), records);
    // No duplicate was stored: the undo depth is what the records alone give.
    const int lowest = records > 100 ? records - 99 : 1;
    QCOMPARE(undo_all(h), records - lowest);
    QCOMPARE(shown(h), lowest);
  }

  void ring_keeps_last_states()
  {
    overlay_history h;
    record_range(h, 1, 150);
    for (int s = 149; s >= 51; --s) {
      QVERIFY(h.can_undo());
      h.undo();
      QCOMPARE(shown(h), s);
    }
    QVERIFY(!h.can_undo());
    h.undo();
    QCOMPARE(shown(h), 51);
    for (int s = 52; s <= 150; ++s) {
      QVERIFY(h.can_redo());
      h.redo();
      QCOMPARE(shown(h), s);
    }
    QVERIFY(!h.can_redo());
  }

  void undo_never_reaches_overwritten_states()
  {
    overlay_history h;
    record_range(h, 1, 150);
    for (int u = 0; u < 99; ++u) h.undo();
    QCOMPARE(shown(h), 51);

    // A new state after undoing far back: state 51 stays the limit even though the new state's
    // number is small; states 101..150, which took slots 1..50, must not come back.
    h.record(states_[200]);
    QVERIFY(!h.can_redo());
    for (int u = 0; u < 3; ++u) {
      h.undo();
      QCOMPARE(shown(h), 51);
    }
    QVERIFY(!h.can_undo());
    h.redo();
    QCOMPARE(shown(h), 200);

    // More states on top: undo walks back through exactly these, then stops at 51.
    record_range(h, 201, 260);
    std::vector<int> seen;
    while (h.can_undo()) {
      h.undo();
      seen.push_back(shown(h));
    }
    std::vector<int> expected;
    for (int s = 259; s >= 200; --s) expected.push_back(s);
    expected.push_back(51);
    QCOMPARE(seen, expected);

    // Enough new states to wrap the ring again: only the last 100 stay reachable.
    h.redo();
    record_range(h, 1, 120);
    for (int u = 0; u < 99; ++u) h.undo();
    QVERIFY(!h.can_undo());
    QCOMPARE(shown(h), 21);
  }

  void size_change_starts_afresh()
  {
    overlay_history h;
    record_range(h, 1, 3);
    h.undo();
    QVERIFY(h.can_redo());

    // Same number of voxels, other shape.
    volume other(6, 8, 5);
    fill_noise(other, 7);
    h.record(other);
    QVERIFY(!h.can_undo());
    QVERIFY(!h.can_redo());
    h.undo();
    h.redo();
    QVERIFY(imaging::equal(h.snapshot(), other));

    volume edited;
    edited.deep_copy(other);
    edited(5, 7, 4) ^= 1;
    h.record(edited);
    QVERIFY(h.can_undo());
    h.undo();
    QVERIFY(imaging::equal(h.snapshot(), other));
    QVERIFY(!h.can_undo());
    QCOMPARE(h.snapshot().ni(), 6u);
    QCOMPARE(h.snapshot().nj(), 8u);
  }

  void clear_forgets_everything()
  {
    overlay_history h;
    record_range(h, 1, 4);
    h.undo();
    h.clear();
    QVERIFY(!h.can_undo());
    QVERIFY(!h.can_redo());
    QVERIFY(h.snapshot().empty());
    QCOMPARE(h.memory_bytes(), std::size_t(0));
    h.undo();
    h.redo();
    QVERIFY(h.snapshot().empty());

    // The next record is a first record again, even with the contents shown before clearing.
    h.record(states_[3]);
    QVERIFY(!h.can_undo());
    QCOMPARE(shown(h), 3);
    h.record(states_[5]);
    h.undo();
    QCOMPARE(shown(h), 3);
    QVERIFY(!h.can_undo());
  }

  // start() forgets everything and makes its overlay the base: the first state after it can be
  // undone, the base cannot.
  void start_records_a_base_state()
  {
    overlay_history h;
    record_range(h, 1, 3);
    h.undo();
    h.start(states_[10]);
    QVERIFY(!h.can_undo());
    QVERIFY(!h.can_redo());
    QCOMPARE(shown(h), 10);
    h.record(states_[11]);
    QVERIFY(h.can_undo());
    h.undo();
    QCOMPARE(shown(h), 10);
    QVERIFY(!h.can_undo());
    h.redo();
    QCOMPARE(shown(h), 11);
  }

  // start_empty() is start() of zeros, without the copy: small and big (whose pages are made
  // resident in the background while it records) alike, with the same states, undo and redo.
  void start_empty_is_start_of_zeros_data()
  {
    QTest::addColumn<unsigned>("ni");
    QTest::newRow("small") << 8u;
    QTest::newRow("big") << 4096u;
  }
  void start_empty_is_start_of_zeros()
  {
    QFETCH(unsigned, ni);
    auto same = [](const volume& a, const volume& b) {
      return a.size() == b.size() && std::equal(a.origin_ptr(), a.origin_ptr() + a.size(), b.origin_ptr());
    };
    overlay_history whole, empty;
    record_range(empty, 1, 3);
    volume v(ni, 128, 130);
    whole.start(v);
    empty.start_empty(ni, 128, 130);
    QVERIFY(!empty.can_undo() && !empty.can_redo());
    QVERIFY(same(empty.snapshot().bytes(), whole.snapshot().bytes()));
    QCOMPARE(empty.snapshot().ni(), ni);
    for (unsigned k : {0u, 64u, 129u}) {
      for (unsigned i = 0; i < ni; i += 3) v(i, 7, k) = std::uint8_t(1 + k % 3);
      whole.record(v);
      empty.record(v);
    }
    for (overlay_history* h : {&whole, &empty}) {
      h->undo();
      h->undo();
    }
    QVERIFY(same(empty.snapshot().bytes(), whole.snapshot().bytes()));
    QCOMPARE(int(empty.snapshot().bytes()(0, 7, 0)), 1);
    QCOMPARE(int(empty.snapshot().bytes()(0, 7, 64)), 0);
    empty.undo();
    QVERIFY(!empty.can_undo());
    QVERIFY(same(empty.snapshot().bytes(), volume(ni, 128, 130)));
    empty.redo();
    empty.redo();
    empty.redo();
    QCOMPARE(int(empty.snapshot().bytes()(3, 7, 129)), 1 + 129 % 3);
  }

  // A state keeps its id through undo and redo; a state recorded after an undo, though it takes
  // the same number and slot as the dropped one, gets a new id, and so does every state after
  // start() or clear().
  void state_ids_tell_states_apart()
  {
    overlay_history h;
    QCOMPARE(h.state_id(), std::uint64_t(0));
    std::set<std::uint64_t> seen;
    std::vector<std::uint64_t> ids;
    for (int s = 1; s <= 3; ++s) {
      h.record(states_[std::size_t(s)]);
      ids.push_back(h.state_id());
      QVERIFY(seen.insert(h.state_id()).second);
    }
    h.record(states_[3]);  // equal: no new state
    QCOMPARE(h.state_id(), ids[2]);
    h.undo();
    QCOMPARE(h.state_id(), ids[1]);
    h.redo();
    QCOMPARE(h.state_id(), ids[2]);
    h.undo();
    h.record(states_[7]);
    QVERIFY(seen.insert(h.state_id()).second);
    h.undo();
    QCOMPARE(h.state_id(), ids[1]);
    h.start(states_[1]);
    QVERIFY(seen.insert(h.state_id()).second);
    h.clear();
    QCOMPARE(h.state_id(), std::uint64_t(0));
    h.record(states_[1]);
    QVERIFY(seen.insert(h.state_id()).second);

    // Through the ring's wrap, the reachable states keep theirs.
    overlay_history ring(3);
    std::vector<std::uint64_t> r;
    for (int s = 1; s <= 7; ++s) {
      ring.record(states_[std::size_t(s)]);
      r.push_back(ring.state_id());
    }
    ring.undo();
    QCOMPARE(ring.state_id(), r[5]);
    ring.undo();
    QCOMPARE(ring.state_id(), r[4]);
    QVERIFY(!ring.can_undo());
  }

  // A frozen state reads as the state it was frozen at, whatever the history does after: pages
  // read before a change and pages read after it, across records, undo, redo and clear().
  void frozen_state_keeps_its_voxels()
  {
    volume v(64, 48, 40);  // 120 pages
    fill_noise(v, 5);
    volume original;
    original.deep_copy(v);
    overlay_history h;
    h.record(v);
    std::shared_ptr<frozen_state> f = h.freeze();
    QVERIFY(f);
    QCOMPARE(f->id(), h.state_id());
    QCOMPARE(f->size(), v.size());

    std::vector<std::uint8_t> read(v.size());
    const std::size_t half = (v.size() / 2 / frozen_state::page_bytes) * frozen_state::page_bytes;
    f->read(0, read.data(), half);
    // Changes in both halves, then undo and redo, then a change everywhere.
    v(1, 1, 1) ^= 1;
    v(60, 40, 39) ^= 2;
    h.record(v);
    h.undo();
    h.redo();
    fill_noise(v, 6);
    h.record(v);
    f->read(half, read.data() + half, v.size() - half);
    QVERIFY(std::equal(read.begin(), read.end(), original.origin_ptr()));

    // Frozen, then the history starts afresh: the old voxels stay readable.
    std::shared_ptr<frozen_state> g = h.freeze();
    volume kept;
    kept.deep_copy(v);
    h.clear();
    h.record(states_[1]);
    std::vector<std::uint8_t> again(v.size());
    g->read(0, again.data(), again.size());
    QVERIFY(std::equal(again.begin(), again.end(), kept.origin_ptr()));
    QVERIFY(!overlay_history().freeze());
  }

  // A reader on another thread while the history records, undoes and redoes.
  void frozen_state_read_while_the_history_goes_on()
  {
    volume v(128, 96, 64);
    fill_noise(v, 11);
    volume original;
    original.deep_copy(v);
    overlay_history h;
    h.record(v);
    std::shared_ptr<frozen_state> f = h.freeze();
    std::vector<std::uint8_t> read(v.size());
    std::thread reader([&] {
      for (std::size_t at = 0; at < read.size(); at += 3 * frozen_state::page_bytes)
        f->read(at, read.data() + at, std::min(read.size() - at, 3 * frozen_state::page_bytes));
    });
    for (int round = 0; round < 40; ++round) {
      for (unsigned t = 0; t < 50; ++t) v((t * 37 + round) % 128, (t * 11) % 96, (t * 7 + round) % 64) ^= 1;
      h.record(v);
      if (round % 5 == 4) {
        h.undo();
        h.redo();
      }
    }
    reader.join();
    QVERIFY(std::equal(read.begin(), read.end(), original.origin_ptr()));
  }

  void strided_overlay_recorded_by_value()
  {
    volume base(3, 4, 5);
    for (std::size_t e = 0; e < base.size(); ++e) base.origin_ptr()[e] = std::uint8_t(e % 4);
    // The same voxels seen with i and k swapped.
    volume swapped(base.memory(), base.origin_ptr(), 5, 4, 3, 1, base.kstep(), base.jstep(), base.istep(),
                   base.planestep());
    QVERIFY(!swapped.is_contiguous());
    volume before;
    before.deep_copy(swapped);

    overlay_history h;
    h.record(swapped);
    QVERIFY(imaging::equal(h.snapshot(), before));
    swapped(4, 3, 0) = 3;
    swapped(0, 1, 2) = 2;
    volume after;
    after.deep_copy(swapped);
    h.record(swapped);
    h.undo();
    QVERIFY(imaging::equal(h.snapshot(), before));
    h.redo();
    QVERIFY(imaging::equal(h.snapshot(), after));
  }

  void small_edit_stays_small()
  {
    volume v(64, 64, 64);
    for (unsigned k = 0; k < 64; ++k)
      for (unsigned j = 0; j < 64; ++j)
        for (unsigned i = 0; i < 64; ++i) {
          const int di = int(i) - 30, dj = int(j) - 34, dk = int(k) - 32;
          if (di * di + dj * dj + dk * dk < 400) v(i, j, k) = 2;
          else if ((i + j + k) % 11 == 0) v(i, j, k) = 1;
        }
    volume before;
    before.deep_copy(v);
    overlay_history h;
    h.record(v);
    for (unsigned t = 0; t < 10; ++t) v(3 + 6 * t, 5 * t, 60 - 6 * t) = 3;
    volume after;
    after.deep_copy(v);
    h.record(v);

    QVERIFY2(h.memory_bytes() < v.size() / 100, qPrintable(QString::number(h.memory_bytes())));
    h.undo();
    QVERIFY(imaging::equal(h.snapshot(), before));
    h.redo();
    QVERIFY(imaging::equal(h.snapshot(), after));
  }

  void dropped_states_free_their_storage()
  {
    volume v(32, 32, 32);
    overlay_history h;
    h.record(v);
    fill_noise(v, 99);
    volume noisy;
    noisy.deep_copy(v);
    h.record(v);
    QVERIFY(h.memory_bytes() > v.size() / 2);

    h.undo();
    volume small(32, 32, 32);
    small(1, 2, 3) = 1;
    h.record(small);
    QVERIFY(!h.can_redo());
    QVERIFY2(h.memory_bytes() < 100, qPrintable(QString::number(h.memory_bytes())));

    // A large change pushed out of the ring is freed as well.
    overlay_history ring(3);
    volume w(32, 32, 32);
    ring.record(w);
    ring.record(noisy);
    for (unsigned t = 0; t < 3; ++t) {
      w(t, 0, 0) = 1;
      ring.record(w);
    }
    QVERIFY2(ring.memory_bytes() < 100, qPrintable(QString::number(ring.memory_bytes())));
    QCOMPARE(undo_all(ring), 2);
    volume expected(32, 32, 32);
    expected(0, 0, 0) = 1;
    QVERIFY(imaging::equal(ring.snapshot(), expected));
  }

  // Each step's runs carry the snapshot before it into the snapshot after it, with the right
  // values on both sides; the steps that change nothing or start afresh say so. Rings of one and
  // of three states, through records, unchanged records, undo and redo to their limits, a size
  // change and clear().
  // Recording only inside the box of a change stores exactly the states that comparing whole
  // volumes stores: same runs, same bytes, same undo and redo results. Odd sizes, boxes at the
  // edges, boxes reaching past the volume, changes a few voxels apart across rows (which join
  // into one span) and boxes in which nothing changed.
  void recording_in_a_box_stores_the_same_states_data()
  {
    QTest::addColumn<unsigned>("ni");
    QTest::addColumn<unsigned>("nj");
    QTest::addColumn<unsigned>("nk");
    QTest::addColumn<int>("capacity");
    // Two-byte voxels: the labels are multiples of this (to 4 * 16383 = 65532).
    QTest::addColumn<int>("wide_step");
    QTest::newRow("odd 7x5x3") << 7u << 5u << 3u << 100 << 0;
    QTest::newRow("odd 13x11x9") << 13u << 11u << 9u << 100 << 0;
    QTest::newRow("one row 31x1x1") << 31u << 1u << 1u << 100 << 0;
    QTest::newRow("column 1x1x17") << 1u << 1u << 17u << 100 << 0;
    QTest::newRow("rows of 3, ring of 4") << 3u << 9u << 6u << 4 << 0;
    QTest::newRow("ring of 1") << 13u << 11u << 9u << 1 << 0;
    QTest::newRow("two bytes, odd 13x11x9") << 13u << 11u << 9u << 100 << 16383;
    QTest::newRow("two bytes, rows of 3, ring of 4") << 3u << 9u << 6u << 4 << 300;
  }
  void recording_in_a_box_stores_the_same_states()
  {
    QFETCH(unsigned, ni);
    QFETCH(unsigned, nj);
    QFETCH(unsigned, nk);
    QFETCH(int, capacity);
    QFETCH(int, wide_step);
    overlay_history whole(capacity), boxed(capacity);
    volume noise(ni, nj, nk);
    fill_noise(noise, 7);
    imaging::label_volume v = imaging::label_volume(noise).deep_copy();
    if (wide_step) v.widen();
    const unsigned step_value = wide_step ? unsigned(wide_step) : 1u;
    whole.start(v);
    boxed.start(v);
    std::vector<imaging::label_volume> kept{v.deep_copy()};
    std::uint32_t r = ni * 131u + nj * 17u + nk;
    auto next = [&](unsigned n) {
      r = r * 1664525u + 1013904223u;
      return (r >> 8) % n;
    };
    // Runs of the last step as (offset, length, before, after).
    auto runs = [](const overlay_history& h) {
      std::vector<std::array<std::size_t, 4>> out;
      h.for_each_changed_run([&](std::size_t at, std::size_t n, imaging::label_value b, imaging::label_value a) {
        out.push_back({at, n, b, a});
      });
      return out;
    };
    for (int step = 0; step < 40; ++step) {
      overlay_history::box b;
      b.i0 = next(ni);
      b.i1 = b.i0 + next(ni - b.i0 + 2);  // may reach past the last voxel
      b.j0 = next(nj);
      b.j1 = b.j0 + next(nj - b.j0 + 1);
      b.k0 = next(nk);
      b.k1 = b.k0 + next(nk - b.k0 + 1);
      // A few changes in the box (none every fifth step): single voxels, short rows, or a fill.
      if (step % 5 != 4) {
        const unsigned i1 = std::min(b.i1, ni - 1), j1 = std::min(b.j1, nj - 1), k1 = std::min(b.k1, nk - 1);
        const int mode = step % 3;
        for (unsigned k = b.k0; k <= k1; ++k)
          for (unsigned j = b.j0; j <= j1; ++j)
            for (unsigned i = b.i0; i <= i1; ++i)
              if (mode == 0 ? next(7) == 0 : mode == 1 ? (i + j) % 3 == 0 : true)
                v.set(i, j, k, imaging::label_value(next(5) * step_value));
      }
      whole.record(v);
      boxed.record_in(v, b);
      QVERIFY(imaging::equal(boxed.snapshot(), v));
      QCOMPARE(boxed.memory_bytes(), whole.memory_bytes());
      QCOMPARE(boxed.state_id(), whole.state_id());
      QCOMPARE(int(boxed.last_step()), int(whole.last_step()));
      QCOMPARE(runs(boxed), runs(whole));
      if (!imaging::equal(kept.back(), v)) kept.push_back(v.deep_copy());
    }
    // Back through every reachable state and forward again, both histories alike.
    int back = 0;
    while (boxed.can_undo()) {
      QVERIFY(whole.can_undo());
      boxed.undo();
      whole.undo();
      ++back;
      QVERIFY(imaging::equal(boxed.snapshot(), kept[kept.size() - 1 - std::size_t(back)]));
      QVERIFY(imaging::equal(boxed.snapshot(), whole.snapshot()));
      QCOMPARE(runs(boxed), runs(whole));
    }
    QVERIFY(!whole.can_undo());
    QCOMPARE(back, std::min(int(kept.size()) - 1, capacity - 1));
    while (boxed.can_redo()) {
      boxed.redo();
      whole.redo();
      QVERIFY(imaging::equal(boxed.snapshot(), whole.snapshot()));
    }
    QVERIFY(imaging::equal(boxed.snapshot(), v));
  }

  // What a box cannot describe is recorded whole: an overlay of another size starts afresh, and
  // a strided one (reversed rows) is compared by value.
  void recording_in_a_box_falls_back_to_the_whole_volume()
  {
    overlay_history h;
    volume v(6, 4, 3);
    fill_noise(v, 3);
    h.record_in(v, {0, 0, 0, 0, 0, 0});  // the first record is always whole
    QVERIFY(imaging::equal(h.snapshot(), v));
    QCOMPARE(int(h.last_step()), int(overlay_history::step_kind::whole));

    volume flipped_store(6, 4, 3);
    fill_noise(flipped_store, 11);
    const volume flipped(flipped_store.memory(), flipped_store.origin_ptr() + 3 * 6, 6, 4, 3, 1, 1, -6, 24, 72);
    h.record_in(flipped, {0, 0, 0, 0, 0, 0});
    QVERIFY(imaging::equal(h.snapshot(), flipped));
    QVERIFY(h.can_undo());

    volume bigger(7, 4, 3);
    h.record_in(bigger, {0, 0, 0, 0, 0, 0});
    QVERIFY(imaging::equal(h.snapshot(), bigger));
    QVERIFY(!h.can_undo());
  }

  // Values above a byte: an overlay that widened is recorded against the byte snapshot with only
  // what changed, undo past the widening brings back the byte values (in storage that stays
  // wide) and redo the wide ones; the runs carry the values both ways.
  void values_above_a_byte_data()
  {
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("boxed");
    for (int value : {256, 300, 1024, 2035, 65535}) {
      QTest::addRow("%d", value) << value << false;
      QTest::addRow("%d, recorded in a box", value) << value << true;
    }
  }
  void values_above_a_byte()
  {
    QFETCH(int, value);
    QFETCH(bool, boxed);
    volume bytes(64, 64, 64);
    fill_noise(bytes, 3);
    bytes(0, 0, 0) = 255;
    overlay_history h;
    h.start(bytes);
    QVERIFY(!h.snapshot().wide());

    // A stroke of `value` across a row, and a second one of value - 1 on another slice.
    imaging::label_volume first(bytes);
    first = first.deep_copy();
    first.widen();
    for (unsigned i = 10; i < 50; ++i) first.set(i, 20, 30, imaging::label_value(value));
    auto record = [&](const imaging::label_volume& v, unsigned j, unsigned k) {
      if (boxed) h.record_in(v, {0, 63, j, j, k, k});
      else h.record(v);
    };
    record(first, 20, 30);
    QVERIFY(h.snapshot().wide());
    QVERIFY(imaging::equal(h.snapshot(), first));
    QVERIFY2(h.memory_bytes() < 200, qPrintable(QString::number(h.memory_bytes())));
    std::size_t carried = 0;
    h.for_each_changed_run([&](std::size_t, std::size_t n, imaging::label_value, imaging::label_value after) {
      QCOMPARE(int(after), value);
      carried += n;
    });
    QCOMPARE(carried, std::size_t(40));

    imaging::label_volume second = first.deep_copy();
    for (unsigned i = 5; i < 60; ++i) second.set(i, 40, 2, imaging::label_value(value - 1));
    record(second, 40, 2);
    QVERIFY(imaging::equal(h.snapshot(), second));

    h.undo();
    QVERIFY(imaging::equal(h.snapshot(), first));
    h.undo();
    QVERIFY(!h.can_undo());
    QVERIFY(h.snapshot().wide());
    QVERIFY(imaging::equal(h.snapshot(), bytes));
    h.for_each_changed_run([&](std::size_t, std::size_t, imaging::label_value before, imaging::label_value after) {
      QCOMPARE(int(before), value);
      QVERIFY(after <= 3);
    });
    h.redo();
    h.redo();
    QVERIFY(imaging::equal(h.snapshot(), second));
    QCOMPARE(int(h.snapshot().at(59, 40, 2)), value - 1);
  }

  // The snapshot goes back to a byte a voxel at a byte record once no state undo or redo can
  // reach holds a value above 255, and not before: undo still brings back the wide values.
  void snapshot_narrows_when_no_reachable_state_is_wide()
  {
    volume bytes(32, 16, 8);
    fill_noise(bytes, 5);
    overlay_history h(3);
    h.start(bytes);
    imaging::label_volume wide = imaging::label_volume(bytes).deep_copy();
    wide.widen();
    wide.set(1, 2, 3, 2035);
    h.record(wide);
    QVERIFY(h.snapshot().wide());

    // The 2035 painted over with a byte label: the overlay narrows, the history cannot yet.
    volume narrow;
    narrow.deep_copy(bytes);
    narrow(1, 2, 3) = 7;
    h.record(narrow);
    QVERIFY(h.snapshot().wide());
    QVERIFY(imaging::equal(h.snapshot(), narrow));
    h.undo();
    QCOMPARE(int(h.snapshot().at(1, 2, 3)), 2035);
    h.redo();

    // Two more byte states push the wide ones out of a ring of three.
    narrow(4, 4, 4) = 9;
    h.record(narrow);
    QVERIFY(h.snapshot().wide());
    narrow(5, 4, 4) = 9;
    h.record(narrow);
    QVERIFY(!h.snapshot().wide());
    QVERIFY(imaging::equal(h.snapshot(), narrow));
    h.undo();
    h.undo();
    QVERIFY(!h.can_undo());
    QCOMPARE(int(h.snapshot().at(1, 2, 3)), 7);
    QCOMPARE(int(h.snapshot().at(4, 4, 4)), int(bytes(4, 4, 4)));

    // Undone back to byte values and then recorded in bytes: the wide state was only reachable
    // by redo, which the record drops.
    overlay_history g;
    g.start(bytes);
    g.record(wide);
    g.undo();
    QVERIFY(g.snapshot().wide());
    volume other;
    other.deep_copy(bytes);
    other(0, 0, 0) ^= 1;
    g.record(other);
    QVERIFY(!g.snapshot().wide());
    g.undo();
    QVERIFY(imaging::equal(g.snapshot(), bytes));
  }

  // A state frozen before the snapshot widened, and one frozen while it is wide, read as they
  // were, byte for byte of their storage, whatever the history does after.
  void frozen_states_across_widening()
  {
    volume bytes(64, 48, 40);
    fill_noise(bytes, 9);
    overlay_history h;
    h.start(bytes);
    std::shared_ptr<frozen_state> narrow = h.freeze();
    QCOMPARE(narrow->bytes_per_voxel(), 1u);

    imaging::label_volume wide = imaging::label_volume(bytes).deep_copy();
    wide.widen();
    for (unsigned i = 0; i < 64; ++i) wide.set(i, 7, 7, imaging::label_value(300 + i));
    h.record(wide);
    std::shared_ptr<frozen_state> f = h.freeze();
    QCOMPARE(f->bytes_per_voxel(), 2u);
    QCOMPARE(f->size(), wide.size() * 2);
    const imaging::label_volume kept = wide.deep_copy();
    std::vector<std::uint8_t> read(f->size());
    f->read(0, read.data(), read.size() / 2);
    for (unsigned k = 0; k < 40; ++k) wide.set(63, 47, k, 65535);
    wide.set(0, 0, 0, 1024);
    h.record(wide);
    h.undo();
    h.undo();
    f->read(read.size() / 2, read.data() + read.size() / 2, read.size() - read.size() / 2);
    QVERIFY(std::memcmp(read.data(), kept.words().origin_ptr(), read.size()) == 0);

    std::vector<std::uint8_t> old(narrow->size());
    narrow->read(0, old.data(), old.size());
    QVERIFY(std::equal(old.begin(), old.end(), bytes.origin_ptr()));
  }

  void changed_runs_lead_from_one_snapshot_to_the_next_data()
  {
    QTest::addColumn<int>("capacity");
    QTest::newRow("ring of 3") << 3;
    QTest::newRow("ring of 1") << 1;
    QTest::newRow("ring of 100") << 100;
  }
  void changed_runs_lead_from_one_snapshot_to_the_next()
  {
    QFETCH(int, capacity);
    using kind = overlay_history::step_kind;
    overlay_history h(capacity);
    QCOMPARE(h.last_step(), kind::none);
    volume before;
    bool broken = false;
    int runs_seen = 0;
    // Checks the last step against the snapshot before it; returns its kind.
    auto check = [&]() {
      const kind k = h.last_step();
      if (k == kind::runs) {
        volume carried;
        carried.deep_copy(before);
        std::size_t end = 0;
        h.for_each_changed_run([&](std::size_t at, std::size_t n, imaging::label_value b, imaging::label_value a) {
          ++runs_seen;
          if (at < end || at + n > carried.size() || b == a) broken = true;
          for (std::size_t e = at; e < at + n && e < carried.size(); ++e) {
            if (carried.origin_ptr()[e] != b) broken = true;
            carried.origin_ptr()[e] = a;
          }
          end = at + n;
        });
        if (!imaging::equal(carried, h.snapshot())) broken = true;
      } else if (k == kind::none && !before.empty() && !imaging::equal(before, h.snapshot())) {
        broken = true;
      }
      before.deep_copy(h.snapshot().bytes());
      return k;
    };

    h.record(states_[1]);
    QCOMPARE(check(), kind::whole);
    for (int s = 2; s <= 5; ++s) {
      h.record(states_[std::size_t(s)]);
      QCOMPARE(check(), capacity == 1 ? kind::whole : kind::runs);
    }
    h.record(states_[5]);
    QCOMPARE(check(), kind::none);
    for (int t = 0; t < 4; ++t) {
      const bool could = h.can_undo();
      h.undo();
      QCOMPARE(check(), could ? kind::runs : kind::none);
    }
    for (int t = 0; t < 4; ++t) {
      const bool could = h.can_redo();
      h.redo();
      QCOMPARE(check(), could ? kind::runs : kind::none);
    }
    h.undo();
    check();
    h.record(states_[9]);  // drops redo
    QCOMPARE(check(), capacity == 1 ? kind::whole : kind::runs);
    volume wider(9, 6, 5);
    h.record(wider);
    QCOMPARE(check(), kind::whole);
    h.clear();
    QCOMPARE(h.last_step(), kind::none);
    QVERIFY(!broken);
    QVERIFY(capacity == 1 || runs_seen > 10);
  }
};

WELK_TEST_CLASS(test_overlay_history)
#include "test_overlay_history.moc"
