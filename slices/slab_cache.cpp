#include "slices/slab_cache.h"

#include <chrono>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace slices {

namespace {

constexpr std::size_t max_slabs = 3;

// Plain copies of E bytes, whatever the pixel type.
template <std::size_t E> struct bits_of;
template <> struct bits_of<1> { using type = std::uint8_t; };
template <> struct bits_of<2> { using type = std::uint16_t; };
template <> struct bits_of<4> { using type = std::uint32_t; };
template <> struct bits_of<8> { using type = std::uint64_t; };

// Pixels [c0, c1) of one row, element by element.
template <std::size_t E>
void scatter(const unsigned char* row, std::ptrdiff_t column_step, std::size_t c0, std::size_t c1, unsigned count,
             unsigned char* out, std::size_t pitch)
{
  using word = typename bits_of<E>::type;
  for (std::size_t c = c0; c < c1; ++c) {
    const unsigned char* v = row + std::ptrdiff_t(c) * column_step;
    unsigned char* at = out + c * E;
    for (unsigned t = 0; t < count; ++t) {
      word w;
      std::memcpy(&w, v + t * E, E);
      std::memcpy(at + t * pitch, &w, E);
    }
  }
}

#if defined(__SSE2__)
template <std::size_t E> __m128i unpack_lo(__m128i a, __m128i b)
{
  if constexpr (E == 1) return _mm_unpacklo_epi8(a, b);
  else if constexpr (E == 2) return _mm_unpacklo_epi16(a, b);
  else if constexpr (E == 4) return _mm_unpacklo_epi32(a, b);
  else return _mm_unpacklo_epi64(a, b);
}
template <std::size_t E> __m128i unpack_hi(__m128i a, __m128i b)
{
  if constexpr (E == 1) return _mm_unpackhi_epi8(a, b);
  else if constexpr (E == 2) return _mm_unpackhi_epi16(a, b);
  else if constexpr (E == 4) return _mm_unpackhi_epi32(a, b);
  else return _mm_unpackhi_epi64(a, b);
}

// L = 16 / E pixels' 16 bytes (pixel b at src + b * src_step) turned into 16 bytes of each of L
// pictures (picture t at dst + t * dst_step). Interleaving the first half of the lines with the
// second, log2(L) times, is a transpose.
template <std::size_t E>
inline void transpose_block(const unsigned char* src, std::ptrdiff_t src_step, unsigned char* dst, std::size_t dst_step)
{
  constexpr unsigned L = 16 / E;
  __m128i a[L], b[L];
  for (unsigned x = 0; x < L; ++x) a[x] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + std::ptrdiff_t(x) * src_step));
  for (unsigned stage = 1; stage < L; stage *= 2) {
    for (unsigned x = 0; x < L / 2; ++x) {
      b[2 * x] = unpack_lo<E>(a[x], a[x + L / 2]);
      b[2 * x + 1] = unpack_hi<E>(a[x], a[x + L / 2]);
    }
    for (unsigned x = 0; x < L; ++x) a[x] = b[x];
  }
  for (unsigned t = 0; t < L; ++t) _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + t * dst_step), a[t]);
}
#endif

template <std::size_t E>
bool fill_rows(const unsigned char* top, std::ptrdiff_t column_step, std::ptrdiff_t row_step, std::size_t columns,
               unsigned count, unsigned char* out, std::size_t pitch, std::size_t r0, std::size_t r1,
               const std::atomic<bool>* stop)
{
  for (std::size_t r = r0; r < r1; ++r) {
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    const unsigned char* row = top + std::ptrdiff_t(r) * row_step;
    unsigned char* at = out + r * columns * E;
    std::size_t c = 0;
#if defined(__SSE2__)
    // A whole 64-byte line per pixel: four blocks of L pixels by L slices each.
    constexpr std::size_t L = 16 / E;
    if (count * E == 64)
      for (; c + L <= columns; c += L)
        for (std::size_t t0 = 0; t0 < 64 / E; t0 += L)
          transpose_block<E>(row + std::ptrdiff_t(c) * column_step + std::ptrdiff_t(t0 * E), column_step,
                             at + c * E + t0 * pitch, pitch);
#endif
    scatter<E>(row, column_step, c, columns, count, at, pitch);
  }
  return true;
}

}  // namespace

namespace detail {

bool fill_slab_rows(const unsigned char* top, std::ptrdiff_t column_step, std::ptrdiff_t row_step,
                    std::size_t columns, std::size_t element, unsigned count, unsigned char* out, std::size_t pitch,
                    std::size_t r0, std::size_t r1, const std::atomic<bool>* stop)
{
  switch (element) {
    case 1: return fill_rows<1>(top, column_step, row_step, columns, count, out, pitch, r0, r1, stop);
    case 2: return fill_rows<2>(top, column_step, row_step, columns, count, out, pitch, r0, r1, stop);
    case 4: return fill_rows<4>(top, column_step, row_step, columns, count, out, pitch, r0, r1, stop);
    case 8: return fill_rows<8>(top, column_step, row_step, columns, count, out, pitch, r0, r1, stop);
    default: return false;
  }
}

}  // namespace detail

namespace {

// Threads one fill is shared among: a slab is bound by memory latency more than by bandwidth,
// so a few threads fill it several times as fast as one.
unsigned fill_parts(std::size_t rows)
{
  const unsigned cores = std::thread::hardware_concurrency();
  const unsigned parts = std::clamp(cores / 3, 1u, 4u);
  return unsigned(std::min<std::size_t>(parts, std::max<std::size_t>(1, rows / 16)));
}

}  // namespace

bool slab_cache::fill_state::take_rows()
{
  // Rows a few at a time, so that a thread joining late still finds some.
  constexpr std::size_t rows_taken = 4;
  for (;;) {
    if (stop.load(std::memory_order_relaxed)) return false;
    const std::size_t r0 = next_row.fetch_add(rows_taken);
    if (r0 >= rows) return true;
    if (!detail::fill_slab_rows(top, column_step, row_step, columns, element, count, out, pitch, r0,
                                std::min(rows, r0 + rows_taken), &stop))
      return false;
  }
}

bool slab_cache::source::same_as(const source& o) const
{
  return memory == o.memory && origin == o.origin && format == o.format && element == o.element && ni == o.ni &&
         nj == o.nj && nk == o.nk && jstep == o.jstep && kstep == o.kstep;
}

slab_cache::~slab_cache() { clear(); }

void slab_cache::clear()
{
  for (slab& s : slabs_) stop_and_wait(s);
  slabs_.clear();
  source_ = source();
  last_index_.reset();
  last_direction_ = 0;
}

void slab_cache::wait_for_fills()
{
  for (slab& s : slabs_)
    if (s.filling.valid()) s.filling.wait();
}

void slab_cache::stop_and_wait(slab& s)
{
  if (!s.filling.valid()) return;
  s.fill->stop.store(true);
  s.filling.wait();
  s.filling = std::future<bool>();
  s.ready = false;
}

bool slab_cache::poll(slab& s)
{
  if (s.ready) return true;
  if (!s.filling.valid() || s.filling.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  try {
    s.ready = s.filling.get();
  } catch (...) {  // the fill could not run: it is started again when asked for
    s.ready = false;
  }
  return s.ready;
}

bool slab_cache::finish(slab& s)
{
  if (s.ready) return true;
  if (!s.filling.valid()) return false;
  s.fill->take_rows();
  s.filling.wait();
  return poll(s);
}

slab_cache::slab* slab_cache::find(unsigned first)
{
  for (slab& s : slabs_)
    if (s.first == first) return &s;
  return nullptr;
}

std::size_t slab_cache::pitch() const
{
  // Each picture starts a cache line after a multiple of the lines before it, so that the
  // pictures' rows, written side by side, do not fall into the same cache sets.
  const std::size_t line = width();
  const std::size_t area = source_.columns * source_.rows;
  return ((area + line - 1) / line * line + line) * source_.element;
}

bool slab_cache::start_fill(const std::shared_ptr<void>& memory, unsigned first, unsigned keep, bool waited_for)
{
  slab* target = find(first);
  // A stopped fill's buffer has pages the kernel has already handed out.
  for (slab& s : slabs_)
    if (!target && !s.ready && !s.filling.valid()) target = &s;
  // Fresh pages cost the kernel about as much again as the fill (more while it has to make huge
  // pages): a slab the caller waits for takes the buffer of the slab farthest away, and fresh
  // memory is taken by reads ahead, in the background.
  auto distance = [keep](const slab& s) { return s.first > keep ? s.first - keep : keep - s.first; };
  if (!target && (waited_for || slabs_.size() == max_slabs)) {
    for (slab& s : slabs_)
      if (s.first != keep && (!target || distance(s) > distance(*target))) target = &s;
  }
  if (!target && slabs_.size() < max_slabs) target = &slabs_.emplace_back();
  if (!target) return false;
  stop_and_wait(*target);
  target->ready = false;
  target->first = first;
  auto drop = [this, target] { slabs_.erase(slabs_.begin() + (target - slabs_.data())); };

  const std::size_t step = pitch();
  const unsigned count = std::min(width(), source_.ni - first);
  // A buffer still viewed by a caller is left to it.
  if (!target->buffer || target->buffer.use_count() > 1 || target->capacity < step * count) {
    target->buffer.reset();
    target->data = nullptr;
    target->capacity = 0;
    try {
      target->buffer = imaging::detail::allocate_zeroed(step * width());
    } catch (const std::bad_alloc&) {
      drop();
      return false;
    }
    target->data = static_cast<unsigned char*>(target->buffer.get());
    target->capacity = step * width();
  }
  std::shared_ptr<fill_state> fill;
  try {
    fill = std::make_shared<fill_state>();
  } catch (const std::bad_alloc&) {
    drop();
    return false;
  }
  fill->memory = memory;
  fill->top = source_.top + std::size_t(first) * source_.element;
  fill->column_step = source_.column_step;
  fill->row_step = source_.row_step;
  fill->columns = source_.columns;
  fill->rows = source_.rows;
  fill->element = source_.element;
  fill->pitch = step;
  fill->count = count;
  fill->out = target->data;
  target->fill = fill;
  try {
    target->filling = std::async(std::launch::async, [state = fill] {
      const unsigned parts = fill_parts(state->rows);
      std::vector<std::future<bool>> others;
      for (unsigned p = 1; p < parts; ++p) {
        try {
          others.push_back(std::async(std::launch::async, [state] { return state->take_rows(); }));
        } catch (...) {  // no thread or no memory for one: fewer take part
          break;
        }
      }
      bool ok = state->take_rows();
      for (std::future<bool>& o : others) ok = o.get() && ok;
      state->memory.reset();
      return ok;
    });
  } catch (const std::system_error&) {
    drop();
    return false;
  } catch (const std::bad_alloc&) {
    drop();
    return false;
  }
  return true;
}

const unsigned char* slab_cache::find_picture(const source& from, const std::shared_ptr<void>& memory, unsigned index,
                                              std::shared_ptr<void>& buffer)
{
  if (!source_.same_as(from)) {
    clear();
    source_ = from;
  }
  const unsigned w = width();
  const unsigned first = index / w * w;
  slab* s = find(first);
  if (!s || !s->ready) {
    // Fills of other slabs, guesses that missed, would only slow this one down.
    for (slab& other : slabs_)
      if (&other != s && !poll(other)) stop_and_wait(other);
  }
  // Nothing of this slab read yet (a jump, or a fill that was stopped): it is read now.
  if (!s || (!s->ready && !s->filling.valid())) {
    start_fill(memory, first, first, true);
    s = find(first);
  }
  // The caller takes rows of the fill with the workers: shared, the whole slab takes about as
  // long as cutting the one slice alone, and the slices after it are in.
  const unsigned char* picture = nullptr;
  if (s && finish(*s)) {
    buffer = s->buffer;
    picture = s->data + std::size_t(index - first) * pitch();
  }

  // Two steps the same way read the next slab in that direction ahead; going back and forth
  // (a cross-hair held near a slice) or jumping reads nothing more.
  int direction = 0;
  if (last_index_ && *last_index_ != index) {
    const unsigned last = *last_index_;
    const bool forwards = index > last;
    if ((forwards ? index - last : last - index) <= w) direction = forwards ? 1 : -1;
  }
  if (direction != 0 && direction == last_direction_) {
    const std::optional<unsigned> ahead = direction > 0 ? (first + w < source_.ni ? std::optional<unsigned>(first + w) : std::nullopt)
                                                        : (first >= w ? std::optional<unsigned>(first - w) : std::nullopt);
    if (ahead) {
      const slab* a = find(*ahead);
      if (!a || (!a->ready && !a->filling.valid())) start_fill(memory, *ahead, first, false);
    }
  }
  if (!last_index_ || *last_index_ != index) last_direction_ = direction;
  last_index_ = index;
  return picture;
}

}  // namespace slices
