#include "editor/overlay_history.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <thread>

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

// Run-length codes a byte sequence handed over piece by piece: value, then varint count.
class rle_writer {
 public:
  explicit rle_writer(std::vector<byte>& out) : out_(out) {}
  void add(const byte* p, std::size_t n)
  {
    const byte* end = p + n;
    while (p < end) {
      if (count_ == 0 || *p != value_) {
        flush();
        value_ = *p;
      }
      const byte* q = p;
      while (q < end && *q == value_) ++q;
      count_ += std::uint64_t(q - p);
      p = q;
    }
  }
  void finish() { flush(); }

 private:
  void flush()
  {
    if (!count_) return;
    out_.push_back(value_);
    put_varint(out_, count_);
    count_ = 0;
  }
  std::vector<byte>& out_;
  byte value_ = 0;
  std::uint64_t count_ = 0;
};

class rle_reader {
 public:
  explicit rle_reader(const std::vector<byte>& in) : p_(in.data()) {}
  void copy_to(byte* dst, std::size_t n)
  {
    while (n) {
      if (!left_) {
        value_ = *p_++;
        left_ = get_varint(p_);
      }
      std::size_t m = std::size_t(std::min<std::uint64_t>(n, left_));
      std::memset(dst, value_, m);
      dst += m;
      n -= m;
      left_ -= m;
    }
  }
  // Gives back the last n values taken by next().
  void put_back(std::size_t n) { left_ += n; }
  // The value of the next stretch of at most n values, and its length (n > 0).
  std::size_t next(std::size_t n, byte& value)
  {
    if (!left_) {
      value_ = *p_++;
      left_ = get_varint(p_);
    }
    const std::size_t m = std::size_t(std::min<std::uint64_t>(n, left_));
    value = value_;
    left_ -= m;
    return m;
  }

 private:
  const byte* p_;
  byte value_ = 0;
  std::uint64_t left_ = 0;
};

// Finds the stretches in which a and b differ, fed piece by piece in increasing order of offset,
// and calls span(start, length) for each, in order. Stretches separated by only a few equal
// bytes are joined: a span costs more than a few values. The spans depend only on where the
// differences lie, so feeding only the parts that may differ gives the spans of the whole.
template <class F> class difference_finder {
 public:
  difference_finder(const byte* a, const byte* b, F span) : a_(a), b_(b), span_(span) {}
  void feed(std::size_t from, std::size_t n)
  {
    constexpr std::size_t block = 4096;
    const std::size_t to = from + n;
    for (std::size_t o = from; o < to; o += block) {
      const std::size_t stop = std::min(to, o + block);
      if (std::memcmp(a_ + o, b_ + o, stop - o) == 0) continue;
      std::size_t e = o;
      while (e < stop) {
        // Skip equal words; most of a changed block is still unchanged.
        while (e + 8 <= stop) {
          std::uint64_t wa, wb;
          std::memcpy(&wa, a_ + e, 8);
          std::memcpy(&wb, b_ + e, 8);
          if (wa != wb) break;
          e += 8;
        }
        if (e >= stop) break;
        if (a_[e] != b_[e]) add(e);
        ++e;
      }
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
  const byte* a_;
  const byte* b_;
  F span_;
  bool open_ = false;
  std::size_t start_ = 0, end_ = 0;
};

// Makes the pages of a buffer resident and writable without touching its bytes, on a thread of
// its own; the handle keeps the buffer alive until it is done. Where the system cannot, the pages
// come in as they are first written.
void make_resident_in_background(const std::shared_ptr<void>& memory, const void* first, std::size_t bytes)
{
#ifdef MADV_POPULATE_WRITE
  if (!memory || bytes < (std::size_t(64) << 20)) return;
  // Pages the system cannot spare would be found by swapping, or by ending a process.
  if (imaging::memory_room_left().physical < bytes) return;
  const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
  const std::uintptr_t start = std::uintptr_t(first) / page * page;
  const std::size_t length = std::uintptr_t(first) + bytes - start;
  try {
    std::thread([memory, start, length] { madvise(reinterpret_cast<void*>(start), length, MADV_POPULATE_WRITE); })
        .detach();
  } catch (const std::exception&) {
    // No thread (or no memory for one): the pages come in as they are written.
  }
#else
  (void)memory;
  (void)first;
  (void)bytes;
#endif
}

bool same_size(const imaging::view3d<byte>& a, const imaging::view3d<byte>& b)
{
  return a.ni() == b.ni() && a.nj() == b.nj() && a.nk() == b.nk() && a.nplanes() == b.nplanes();
}

void shrink(std::vector<byte>& v)
{
  std::vector<byte>(v.begin(), v.end()).swap(v);
}

}  // namespace

overlay_history::overlay_history(int capacity)
    : capacity_(std::max(1, capacity)), ring_(std::size_t(capacity_)), ids_(std::size_t(capacity_), 0)
{
}

void overlay_history::start(const imaging::view3d<std::uint8_t>& overlay)
{
  restart(overlay);
}

void overlay_history::start_empty(unsigned ni, unsigned nj, unsigned nk)
{
  // Allocated before the old states go, so that a failure leaves them as they were.
  imaging::view3d<byte> zeros(ni, nj, nk, 1);
  clear();
  snapshot_ = std::move(zeros);
  make_resident_in_background(snapshot_.memory(), snapshot_.origin_ptr(), snapshot_.size());
  index_ = newest_ = 1;
  last_kind_ = step_kind::whole;
  set_id(index_);
}

bool overlay_history::can_undo() const { return index_ > oldest_ && index_ > 1; }

bool overlay_history::can_redo() const { return index_ < newest_; }

void overlay_history::record(const imaging::view3d<std::uint8_t>& overlay)
{
  if (index_ == 0 || !same_size(overlay, snapshot_)) {
    restart(overlay);
    return;
  }
  imaging::view3d<byte> flat = overlay;
  if (!overlay.empty() && !overlay.is_contiguous()) flat.deep_copy(overlay);
  record_rows(flat, nullptr);
}

void overlay_history::record_in(const imaging::view3d<std::uint8_t>& overlay, const box& changed)
{
  // Anything the box cannot describe goes the whole way.
  if (index_ == 0 || !same_size(overlay, snapshot_) || !overlay.is_contiguous() || overlay.nplanes() != 1) {
    record(overlay);
    return;
  }
  record_rows(overlay, &changed);
}

void overlay_history::restart(const imaging::view3d<std::uint8_t>& overlay)
{
  // A full copy, every page of it written now: left to be faulted in by the first records, the
  // pages of a big snapshot cost each record after a stroke on new slices several milliseconds.
  // Made before the old states go, so that a failure leaves them as they were.
  imaging::view3d<byte> copy;
  copy.deep_copy(overlay);
  clear();
  snapshot_ = std::move(copy);
  index_ = newest_ = 1;
  last_kind_ = step_kind::whole;
  set_id(index_);
}

void overlay_history::record_rows(const imaging::view3d<std::uint8_t>& flat, const box* within)
{
  // Everything that allocates comes before the first change of the history, so that a failed
  // allocation leaves it as it was.
  // "Equal to the current state" means: no change found. Checked against the current state
  // whatever index is, so an unchanged record at the oldest reachable state keeps redo too.
  change c;
  const byte* old_voxels = snapshot_.origin_ptr();
  const byte* new_voxels = flat.origin_ptr();
  {
    rle_writer old_values(c.old_values), new_values(c.new_values);
    std::size_t previous_end = 0;
    auto span = [&](std::size_t start, std::size_t length) {
      put_varint(c.spans, start - previous_end);
      put_varint(c.spans, length);
      old_values.add(old_voxels + start, length);
      new_values.add(new_voxels + start, length);
      previous_end = start + length;
    };
    difference_finder<decltype(span)> differences(old_voxels, new_voxels, span);
    if (!within) {
      differences.feed(0, snapshot_.size());
    } else {
      const std::size_t ni = flat.ni(), nj = flat.nj();
      const unsigned i1 = std::min(within->i1, flat.ni() - 1), j1 = std::min(within->j1, flat.nj() - 1),
                     k1 = std::min(within->k1, flat.nk() - 1);
      if (within->i0 <= i1 && within->j0 <= j1 && within->k0 <= k1) {
        const std::size_t length = i1 - within->i0 + 1;
        for (std::size_t k = within->k0; k <= k1; ++k)
          for (std::size_t j = within->j0; j <= j1; ++j) differences.feed((k * nj + j) * ni + within->i0, length);
      }
    }
    differences.finish();
    old_values.finish();
    new_values.finish();
  }
  if (c.spans.empty()) {
    last_kind_ = step_kind::none;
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
  snapshot_ = imaging::view3d<byte>();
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
  rle_reader before(last_forward_ ? c.old_values : c.new_values);
  rle_reader after(last_forward_ ? c.new_values : c.old_values);
  const byte* p = c.spans.data();
  const byte* end = p + c.spans.size();
  std::size_t at = 0;
  while (p < end) {
    at += std::size_t(get_varint(p));
    std::size_t length = std::size_t(get_varint(p));
    // Pieces in which both codings hold one value each; spans may join a few unchanged voxels.
    while (length) {
      byte b = 0, a = 0;
      std::size_t n = before.next(length, b);
      std::size_t m = after.next(n, a);
      if (m < n) before.put_back(n - m);
      if (a != b) visit(at, m, b, a);
      at += m;
      length -= m;
    }
  }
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
  const byte* p = c.spans.data();
  const byte* end = p + c.spans.size();
  std::size_t at = 0;
  while (p < end) {
    at += std::size_t(get_varint(p));
    const std::size_t length = std::size_t(get_varint(p));
    for (const auto& f : readers) f->before_change(at, at + length);
    at += length;
  }
}

void overlay_history::write(const change& c, bool forward)
{
  byte* voxels = snapshot_.origin_ptr();
  const byte* p = c.spans.data();
  const byte* end = p + c.spans.size();
  rle_reader values(forward ? c.new_values : c.old_values);
  std::size_t at = 0;
  while (p < end) {
    at += std::size_t(get_varint(p));
    const std::size_t length = std::size_t(get_varint(p));
    values.copy_to(voxels + at, length);
    at += length;
  }
}
