#pragma once
// Undo and redo of overlay states.
//
// States are numbered 1, 2, 3, ... in the order they are recorded; the last `capacity` of them
// stay reachable (state s lives in ring slot s mod capacity). Only the current state is held as
// a full volume (the snapshot). Every other state is stored as the runs of voxels in which it
// differs from the state before it, with the old and the new values run-length coded, so the
// chain can be walked both ways and memory grows with what was edited, not with the volume.
//
// The first state is the base: undo goes back to it and never further. Whoever owns the overlay
// calls start() with it whenever editing starts afresh (a new image, a loaded overlay), so that the
// first edit after it can be undone.
//
// A failed allocation (std::bad_alloc) in any call leaves the history as it was.
//
// Size changes: all stored states share one size. Recording an overlay of another size, or
// clear(), forgets the earlier states, because an overlay restored across a size change would
// no longer fit the image.
//
// Width: the snapshot is stored a byte a voxel until an overlay of two bytes a voxel is recorded;
// from then on it stays two bytes a voxel, through undo and redo alike (an undo back to labels
// that fit in a byte brings back their values, not the narrow storage), so that undo and redo
// never allocate a volume. It goes back to a byte a voxel when a byte overlay is recorded and no
// state undo or redo can reach holds a value above 255. Each state's values are coded at the
// width the snapshot had when it was recorded.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "editor/frozen_state.h"
#include "imaging/box.h"
#include "imaging/label_volume.h"
#include "imaging/worker.h"

class overlay_history {
 public:
  explicit overlay_history(int capacity = 100);

  // Forgets every state and records the overlay as the base state.
  void start(const imaging::label_volume& overlay);
  // The same for an overlay of ni x nj x nk zeros (a new image's), without copying it: the base
  // state is a fresh zeroed buffer whose pages a worker thread makes resident, so that
  // neither this call nor the first records pay for faulting in a big snapshot.
  void start_empty(unsigned ni, unsigned nj, unsigned nk);

  // Records the overlay as a new state unless it equals the current one; the first record is
  // always stored. A new state drops every state redo could have reached.
  void record(const imaging::label_volume& overlay);

  // Voxels i0..i1, j0..j1, k0..k1, both ends included; lo > hi along an axis holds none.
  using box = imaging::box;
  // As record(), for an overlay that differs from the current state only inside `changed`: only
  // the box is compared, and the state stored is the one record() would store. Overlays that a
  // box cannot describe (another size, strided, several planes, no state yet) are recorded whole.
  void record_in(const imaging::label_volume& overlay, const box& changed);

  // Move one state back or forward into snapshot(), when can_undo() / can_redo() allow it.
  void undo();
  void redo();
  bool can_undo() const;
  bool can_redo() const;
  // The largest value undo() (forward: redo()) would write, or more; 0 when it can do nothing.
  // An overlay takes it before following the step, so that storage widens before it can fail.
  imaging::label_value largest_in_step(bool forward) const;

  // The overlay as last recorded or restored. It belongs to the history: deep-copy it into the
  // overlay rather than sharing its voxels.
  const imaging::label_volume& snapshot() const { return snapshot_; }

  // Forgets every state and the snapshot; can_undo() and can_redo() are false afterwards.
  void clear();

  // A number for the current state that no other state of this history has had, so that "the
  // state last saved" can be told apart from an equal-numbered state recorded after an undo;
  // 0 before the first record.
  std::uint64_t state_id() const { return index_ ? ids_[std::size_t(index_ % capacity_)] : 0; }

  // The current state, held still for reading on another thread while the history goes on (see
  // frozen_state); null before the first record.
  std::shared_ptr<frozen_state> freeze();

  // Approximate heap bytes held by the stored states, the snapshot not included.
  std::size_t memory_bytes() const;

  int capacity() const { return capacity_; }

  // What the last record(), undo() or redo() did to snapshot(), for figures kept in step with it
  // without looking at the whole volume.
  enum class step_kind {
    none,   // nothing changed (also after clear())
    whole,  // the snapshot is to be taken as a whole: the history started (again)
    runs,   // the voxels for_each_changed_run() reports changed
  };
  step_kind last_step() const;
  // Calls visit(offset, length, before, after) for each run of voxels the last step changed,
  // in order of offset (counted over the snapshot's voxels in memory order), each run holding
  // `before` before the step and `after` after it. Nothing unless last_step() is runs.
  using run_visitor =
      std::function<void(std::size_t offset, std::size_t length, imaging::label_value before, imaging::label_value after)>;
  void for_each_changed_run(const run_visitor& visit) const;

 private:
  // How one state differs from the state before it. spans: varint pairs (gap since the end of
  // the previous span, length) over the contiguous voxels; old_values / new_values: the voxels
  // of all spans in order, run-length coded at `width` bytes a value; largest: the largest value
  // of either. The first state after a clear has no spans.
  struct change {
    std::vector<std::uint8_t> spans, old_values, new_values;
    std::uint8_t width = 1;
    imaging::label_value largest = 0;
  };

  change& slot(int state) { return ring_[std::size_t(state % capacity_)]; }
  void release(int state);
  // Forgets every state and takes a copy of overlay as the base.
  void restart(const imaging::label_volume& overlay);
  // Records flat (contiguous, of the snapshot's size) as a new state when it differs from the
  // snapshot, comparing only inside `within` when given.
  void record_values(const imaging::label_volume& flat, const box* within);
  // After a record of byte voxels: back to a byte a voxel when every reachable state fits.
  void narrow_when_all_fit();
  // Before c is written to the snapshot: the readers of frozen states keep the pages it
  // changes. It allocates, so it comes before anything changes.
  void keep_frozen_pages(const change& c);
  // c's new values (forward) or old values into the snapshot; allocates nothing.
  void write(const change& c, bool forward);
  void set_id(int state) { ids_[std::size_t(state % capacity_)] = ++last_id_; }

  int capacity_;
  std::vector<change> ring_;
  imaging::label_volume snapshot_;
  int index_ = 0;   // current state; 0 before the first record
  int oldest_ = 0;  // undo stops here; never decreases until clear()
  int newest_ = 0;  // redo stops here

  // The last step: its kind, and for runs the state whose change it applied and which way.
  step_kind last_kind_ = step_kind::none;
  int last_state_ = 0;
  bool last_forward_ = true;
  std::vector<std::uint64_t> ids_;  // state_id() of each state in the ring
  std::uint64_t last_id_ = 0;       // never reset, so that ids stay unique across clear()
  std::vector<std::weak_ptr<frozen_state>> frozen_;  // readers of the snapshot's old voxels
  imaging::worker populate_;  // makes a fresh base's pages resident (start_empty)
};
