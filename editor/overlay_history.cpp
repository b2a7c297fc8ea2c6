#include "editor/overlay_history.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <exception>
#include <type_traits>

#include "volume_io/memory_budget.h"

namespace {

using byte = std::uint8_t;

void put_varint(std::vector<byte>& out, std::uint64_t v)
{
  while (v >= 0x80) {
    out.push_back(byte(v | 0x80));
    v >>= 7;
  }
  out.push_back(byte(v));
}

std::uint64_t get_varint(const byte*& p)
{
  std::uint64_t v = 0;
  int shift = 0;
  while (*p & 0x80) {
    v |= std::uint64_t(*p++ & 0x7f) << shift;
    shift += 7;
  }
  return v | (std::uint64_t(*p++) << shift);
}

// A value of a change's code, width sizeof(C) bytes, little-endian.
template <class C> void put_value(std::vector<byte>& out, C v)
{
  out.push_back(byte(v));
  if (sizeof(C) > 1) out.push_back(byte(v >> 8));
}

template <class C> C get_value(const byte*& p)
{
  if (sizeof(C) == 1) return C(*p++);
  const C v = C(p[0] | (p[1] << 8));
  p += 2;
  return v;
}

// Run-length codes a sequence of values handed over piece by piece: the value as a C, then a
// varint count. Notes the largest value it was given.
template <class C> class rle_writer {
 public:
  explicit rle_writer(std::vector<byte>& out) : out_(out) {}
  template <class T> void add(const T* p, std::size_t n)
  {
    const T* end = p + n;
    while (p < end) {
      if (count_ == 0 || C(*p) != value_) {
        flush();
        value_ = C(*p);
        largest_ = std::max(largest_, value_);
      }
      const T* q = p;
      while (q < end && C(*q) == value_) ++q;
      count_ += std::uint64_t(q - p);
      p = q;
    }
  }
  void finish() { flush(); }
  C largest() const { return largest_; }

 private:
  void flush()
  {
    if (!count_) return;
    put_value<C>(out_, value_);
    put_varint(out_, count_);
    count_ = 0;
  }
  std::vector<byte>& out_;
  C value_ = 0;
  C largest_ = 0;
  std::uint64_t count_ = 0;
};

template <class C> class rle_reader {
 public:
  explicit rle_reader(const std::vector<byte>& in) : p_(in.data()) {}
  template <class T> void copy_to(T* dst, std::size_t n)
  {
    while (n) {
      if (!left_) take();
      std::size_t m = std::size_t(std::min<std::uint64_t>(n, left_));
      if (sizeof(T) == 1) std::memset(dst, int(value_), m);
      else std::fill(dst, dst + m, T(value_));
      dst += m;
      n -= m;
      left_ -= m;
    }
  }
  // Gives back the last n values taken by next().
  void put_back(std::size_t n) { left_ += n; }
  // The value of the next stretch of at most n values, and its length (n > 0).
  std::size_t next(std::size_t n, imaging::label_value& value)
  {
    if (!left_) take();
    const std::size_t m = std::size_t(std::min<std::uint64_t>(n, left_));
    value = value_;
    left_ -= m;
    return m;
  }

 private:
  void take()
  {
    value_ = get_value<C>(p_);
    left_ = get_varint(p_);
  }
  const byte* p_;
  C value_ = 0;
  std::uint64_t left_ = 0;
};

// Finds the stretches in which a and b differ, fed piece by piece in increasing order of offset
// (counted in voxels), and calls span(start, length) for each, in order. Stretches separated by
// only a few equal voxels are joined: a span costs more than a few values. The spans depend only
// on where the differences lie, so feeding only the parts that may differ gives the spans of the
// whole.
template <class A, class B, class F> class difference_finder {
 public:
  difference_finder(const A* a, const B* b, F span) : a_(a), b_(b), span_(span) {}
  void feed(std::size_t from, std::size_t n)
  {
    if (n < 8) {
      // A row's few voxels of a box across rows (a JK or IK slice): no call for them.
      for (std::size_t e = from; e < from + n; ++e)
        if (a_[e] != b_[e]) add(e);
      return;
    }
    if constexpr (std::is_same_v<A, B>) {
      // Memory compared a block at a time, then a word at a time; most of a changed block is
      // still unchanged.
      constexpr std::size_t block = 4096 / sizeof(A), word = 8 / sizeof(A);
      const std::size_t to = from + n;
      for (std::size_t o = from; o < to; o += block) {
        const std::size_t stop = std::min(to, o + block);
        if (std::memcmp(a_ + o, b_ + o, (stop - o) * sizeof(A)) == 0) continue;
        std::size_t e = o;
        while (e < stop) {
          while (e + word <= stop) {
            std::uint64_t wa, wb;
            std::memcpy(&wa, a_ + e, 8);
            std::memcpy(&wb, b_ + e, 8);
            if (wa != wb) break;
            e += word;
          }
          if (e >= stop) break;
          if (a_[e] != b_[e]) add(e);
          ++e;
        }
      }
    } else {
      for (std::size_t e = from; e < from + n; ++e)
        if (a_[e] != b_[e]) add(e);
    }
  }
  void finish()
  {
    if (open_) span_(start_, end_ - start_);
    open_ = false;
  }

 private:
  void add(std::size_t e)
  {
    constexpr std::size_t join_gap = 8;
    if (open_ && e - end_ <= join_gap) {
      end_ = e + 1;
      return;
    }
    if (open_) span_(start_, end_ - start_);
    open_ = true;
    start_ = e;
    end_ = e + 1;
  }
  const A* a_;
  const B* b_;
  F span_;
  bool open_ = false;
  std::size_t start_ = 0, end_ = 0;
};

// Makes the pages of a buffer resident and writable without touching its bytes, on the thread
// of w; the handle keeps the buffer alive until it is done. Where the system cannot (or w is still
// busy with an earlier buffer), the pages come in as they are first written.
void make_resident_in_background(imaging::worker& w, const std::shared_ptr<void>& memory, const void* first,
                                 std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
  if (!memory || bytes < (std::size_t(64) << 20)) return;
  // Pages the system cannot spare would be found by swapping, or by ending a process.
  if (imaging::memory_room_left().physical < bytes) return;
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = std::uintptr_t(first) / page * page;
  const std::size_t length = std::uintptr_t(first) + bytes - start;
  try {
    if (w.busy()) {
      if (!w.done()) return;
      w.wait();
    }
    w.start([memory, start, length] { madvise(reinterpret_cast<void*>(start), length, MADV_POPULATE_WRITE); });
  } catch (const std::exception&) {
    // No thread (or no memory for one): the pages come in as they are written.
  }
#else
  (void)w;
  (void)memory;
  (void)first;
  (void)bytes;
#endif
}

bool same_size(const imaging::label_volume& a, const imaging::label_volume& b)
{
  return a.ni() == b.ni() && a.nj() == b.nj() && a.nk() == b.nk() && a.base().nplanes() == b.base().nplanes();
}

bool contiguous(const imaging::label_volume& v)
{
  return v.visit([](const auto& w) { return w.is_contiguous(); });
}

void shrink(std::vector<byte>& v)
{
  std::vector<byte>(v.begin(), v.end()).swap(v);
}

// How new_voxels differs from old_voxels (both contiguous, of one size), coded at the width of
// C, comparing only inside `within` (of an ni x nj x nk volume) when given.
template <class C, class A, class B>
void find_change(const A* old_voxels, const B* new_voxels, std::size_t size, unsigned ni, unsigned nj, unsigned nk,
                 const imaging::box* within, std::vector<byte>& spans, std::vector<byte>& old_code,
                 std::vector<byte>& new_code, imaging::label_value& largest)
{
  rle_writer<C> old_values(old_code), new_values(new_code);
  std::size_t previous_end = 0;
  auto span = [&](std::size_t start, std::size_t length) {
    put_varint(spans, start - previous_end);
    put_varint(spans, length);
    old_values.add(old_voxels + start, length);
    new_values.add(new_voxels + start, length);
    previous_end = start + length;
  };
  difference_finder<A, B, decltype(span)> differences(old_voxels, new_voxels, span);
  if (!within) {
    differences.feed(0, size);
  } else {
    const unsigned i1 = std::min(within->i1, ni - 1), j1 = std::min(within->j1, nj - 1),
                   k1 = std::min(within->k1, nk - 1);
    if (within->i0 <= i1 && within->j0 <= j1 && within->k0 <= k1) {
      const std::size_t length = i1 - within->i0 + 1;
      for (std::size_t k = within->k0; k <= k1; ++k)
        for (std::size_t j = within->j0; j <= j1; ++j)
          differences.feed((k * nj + j) * ni + within->i0, length);
    }
  }
  differences.finish();
  old_values.finish();
  new_values.finish();
  largest = std::max(old_values.largest(), new_values.largest());
}

// The values of a change's code (of width sizeof(C)) into voxels along its spans.
template <class C, class T> void write_code(const std::vector<byte>& spans, const std::vector<byte>& code, T* voxels)
{
  const byte* p = spans.data();
  const byte* end = p + spans.size();
  rle_reader<C> values(code);
  std::size_t at = 0;
  while (p < end) {
    at += std::size_t(get_varint(p));
    const std::size_t length = std::size_t(get_varint(p));
    values.copy_to(voxels + at, length);
    at += length;
  }
}

template <class C>
void visit_runs(const std::vector<byte>& spans, const std::vector<byte>& before_code,
                const std::vector<byte>& after_code, const overlay_history::run_visitor& visit)
{
  rle_reader<C> before(before_code), after(after_code);
  const byte* p = spans.data();
  const byte* end = p + spans.size();
  std::size_t at = 0;
  while (p < end) {
    at += std::size_t(get_varint(p));
    std::size_t length = std::size_t(get_varint(p));
    // Pieces in which both codings hold one value each; spans may join a few unchanged voxels.
    while (length) {
      imaging::label_value b = 0, a = 0;
      std::size_t n = before.next(length, b);
      std::size_t m = after.next(n, a);
      if (m < n) before.put_back(n - m);
      if (a != b) visit(at, m, b, a);
      at += m;
      length -= m;
    }
  }
}

}  // namespace

overlay_history::overlay_history(int capacity)
    : capacity_(std::max(1, capacity)), ring_(std::size_t(capacity_)), ids_(std::size_t(capacity_), 0)
{
}

void overlay_history::start(const imaging::label_volume& overlay)
{
  restart(overlay);
}

void overlay_history::start_empty(unsigned ni, unsigned nj, unsigned nk)
{
  // Allocated before the old states go, so that a failure leaves them as they were.
  imaging::view3d<byte> zeros(ni, nj, nk, 1);
  clear();
  snapshot_ = imaging::label_volume(std::move(zeros));
  make_resident_in_background(populate_, snapshot_.bytes().memory(), snapshot_.bytes().origin_ptr(), snapshot_.size());
  index_ = newest_ = 1;
  last_kind_ = step_kind::whole;
  set_id(index_);
}

bool overlay_history::can_undo() const { return index_ > oldest_ && index_ > 1; }

bool overlay_history::can_redo() const { return index_ < newest_; }

imaging::label_value overlay_history::largest_in_step(bool forward) const
{
  if (!(forward ? can_redo() : can_undo())) return 0;
  return ring_[std::size_t((forward ? index_ + 1 : index_) % capacity_)].largest;
}

void overlay_history::record(const imaging::label_volume& overlay)
{
  if (index_ == 0 || !same_size(overlay, snapshot_)) {
    restart(overlay);
    return;
  }
  if (!overlay.empty() && !contiguous(overlay)) record_values(overlay.deep_copy(), nullptr);
  else record_values(overlay, nullptr);
}

void overlay_history::record_in(const imaging::label_volume& overlay, const box& changed)
{
  // Anything the box cannot describe goes the whole way.
  if (index_ == 0 || !same_size(overlay, snapshot_) || !contiguous(overlay) || overlay.base().nplanes() != 1) {
    record(overlay);
    return;
  }
  record_values(overlay, &changed);
}

void overlay_history::restart(const imaging::label_volume& overlay)
{
  // A full copy, every page of it written now: left to be faulted in by the first records, the
  // pages of a big snapshot cost each record after a stroke on new slices several milliseconds.
  // Made before the old states go, so that a failure leaves them as they were.
  imaging::label_volume copy = overlay.deep_copy();
  clear();
  snapshot_ = std::move(copy);
  index_ = newest_ = 1;
  last_kind_ = step_kind::whole;
  set_id(index_);
}

void overlay_history::record_values(const imaging::label_volume& flat, const box* within)
{
  // Everything that allocates comes before the first change of the history, so that a failed
  // allocation leaves it as it was.
  // Two-byte voxels into a byte snapshot: it widens first (into a buffer of its own, put in
  // place below), so that the change holds only the voxels that changed.
  imaging::label_volume wider;
  if (flat.wide() && !snapshot_.wide()) {
    wider = snapshot_;
    wider.widen();
  }
  const imaging::label_volume& old = wider.empty() ? snapshot_ : wider;
  // "Equal to the current state" means: no change found. Checked against the current state
  // whatever index is, so an unchanged record at the oldest reachable state keeps redo too.
  change c;
  const std::size_t size = old.size();
  const unsigned ni = flat.ni(), nj = flat.nj(), nk = flat.nk();
  if (!old.wide()) {
    find_change<std::uint8_t>(old.bytes().origin_ptr(), flat.bytes().origin_ptr(), size, ni, nj, nk, within, c.spans,
                              c.old_values, c.new_values, c.largest);
  } else if (flat.wide()) {
    c.width = 2;
    find_change<std::uint16_t>(old.words().origin_ptr(), flat.words().origin_ptr(), size, ni, nj, nk, within, c.spans,
                               c.old_values, c.new_values, c.largest);
  } else {
    c.width = 2;
    find_change<std::uint16_t>(old.words().origin_ptr(), flat.bytes().origin_ptr(), size, ni, nj, nk, within, c.spans,
                               c.old_values, c.new_values, c.largest);
  }
  if (!wider.empty()) {
    // Readers of frozen states keep the byte buffer, which nothing writes any more.
    snapshot_ = std::move(wider);
    frozen_.clear();
  }
  if (c.spans.empty()) {
    last_kind_ = step_kind::none;
    if (!flat.wide()) narrow_when_all_fit();
    return;
  }
  shrink(c.spans);
  shrink(c.old_values);
  shrink(c.new_values);
  keep_frozen_pages(c);

  for (int s = index_ + 1; s <= newest_; ++s) release(s);
  ++index_;
  slot(index_) = std::move(c);
  set_id(index_);
  write(slot(index_), true);
  last_kind_ = step_kind::runs;
  last_state_ = index_;
  last_forward_ = true;
  newest_ = index_;
  // Never lowered: after undoing far back, the slots below the old limit already hold newer
  // states, and undoing into them would restore an unrelated overlay.
  oldest_ = std::max(oldest_, index_ - capacity_ + 1);
  // Undo never leaves the oldest state, so what it changed is not needed.
  if (oldest_ >= 1) release(oldest_);
  if (!flat.wide()) narrow_when_all_fit();
}

void overlay_history::narrow_when_all_fit()
{
  if (!snapshot_.wide()) return;
  // The snapshot equals the byte overlay just recorded; the states undo and redo reach differ
  // from it only by their changes' values.
  for (int s = std::max(oldest_ + 1, 2); s <= newest_; ++s)
    if (slot(s).largest > imaging::max_byte_label) return;
  try {
    imaging::label_volume narrower = snapshot_;
    if (!narrower.narrow_if_fits()) return;
    snapshot_ = std::move(narrower);
    frozen_.clear();
  } catch (const std::bad_alloc&) {
    // Wide storage holds the same values; it narrows at a later record.
  }
}

void overlay_history::undo()
{
  if (!can_undo()) {
    last_kind_ = step_kind::none;
    return;
  }
  keep_frozen_pages(slot(index_));
  write(slot(index_), false);
  last_kind_ = step_kind::runs;
  last_state_ = index_;
  last_forward_ = false;
  --index_;
}

void overlay_history::redo()
{
  if (!can_redo()) {
    last_kind_ = step_kind::none;
    return;
  }
  keep_frozen_pages(slot(index_ + 1));
  ++index_;
  write(slot(index_), true);
  last_kind_ = step_kind::runs;
  last_state_ = index_;
  last_forward_ = true;
}

void overlay_history::clear()
{
  for (change& c : ring_) c = change();
  // Frozen readers keep the old voxels; the new snapshot is another buffer that they never see.
  snapshot_ = imaging::label_volume();
  frozen_.clear();
  std::fill(ids_.begin(), ids_.end(), 0);
  index_ = oldest_ = newest_ = 0;
  last_kind_ = step_kind::none;
}

overlay_history::step_kind overlay_history::last_step() const
{
  // A recorded change always has spans; none left means the ring let go of it (a capacity of
  // one releases the newest state's change at once).
  if (last_kind_ == step_kind::runs && ring_[std::size_t(last_state_ % capacity_)].spans.empty())
    return step_kind::whole;
  return last_kind_;
}

void overlay_history::for_each_changed_run(const run_visitor& visit) const
{
  if (last_step() != step_kind::runs) return;
  const change& c = ring_[std::size_t(last_state_ % capacity_)];
  const std::vector<byte>& before = last_forward_ ? c.old_values : c.new_values;
  const std::vector<byte>& after = last_forward_ ? c.new_values : c.old_values;
  if (c.width == 2) visit_runs<std::uint16_t>(c.spans, before, after, visit);
  else visit_runs<std::uint8_t>(c.spans, before, after, visit);
}

std::shared_ptr<frozen_state> overlay_history::freeze()
{
  if (index_ == 0) return nullptr;
  frozen_.erase(std::remove_if(frozen_.begin(), frozen_.end(), [](const auto& f) { return f.expired(); }),
                frozen_.end());
  auto f = std::make_shared<frozen_state>(snapshot_, state_id());
  frozen_.push_back(f);
  return f;
}

std::size_t overlay_history::memory_bytes() const
{
  std::size_t bytes = 0;
  for (const change& c : ring_) bytes += c.spans.capacity() + c.old_values.capacity() + c.new_values.capacity();
  return bytes;
}

void overlay_history::release(int state) { slot(state) = change(); }

void overlay_history::keep_frozen_pages(const change& c)
{
  std::vector<std::shared_ptr<frozen_state>> readers;
  for (const auto& weak : frozen_)
    if (auto f = weak.lock()) readers.push_back(std::move(f));
  if (readers.empty()) return;
  // The frozen readers count the snapshot's bytes.
  const std::size_t width = snapshot_.bytes_per_voxel();
  const byte* p = c.spans.data();
  const byte* end = p + c.spans.size();
  std::size_t at = 0;
  while (p < end) {
    at += std::size_t(get_varint(p));
    const std::size_t length = std::size_t(get_varint(p));
    for (const auto& f : readers) f->before_change(at * width, (at + length) * width);
    at += length;
  }
}

void overlay_history::write(const change& c, bool forward)
{
  const std::vector<byte>& code = forward ? c.new_values : c.old_values;
  // A byte snapshot is written only with values that fit (see narrow_when_all_fit).
  assert(snapshot_.wide() || c.largest <= imaging::max_byte_label);
  if (snapshot_.wide()) {
    if (c.width == 2) write_code<std::uint16_t>(c.spans, code, snapshot_.words().origin_ptr());
    else write_code<std::uint8_t>(c.spans, code, snapshot_.words().origin_ptr());
  } else {
    if (c.width == 2) write_code<std::uint16_t>(c.spans, code, snapshot_.bytes().origin_ptr());
    else write_code<std::uint8_t>(c.spans, code, snapshot_.bytes().origin_ptr());
  }
}
