/*
 * Maps rows of voxel values to display bytes through a linear window and finds a row's lowest and
 * highest value, with the vector instructions the processor and a settable limit allow. fold_range
 * and map_row choose a form per call; a vector form does whole blocks and leaves the rest of the
 * row to the plain loop, so the two must agree bit for bit. For 8 and 16 bit integers
 * map_row_float does the same window in single precision, and may replace map_row only after
 * float_window_exact has returned true for that range and window. nearest_index and
 * histogram_level stand apart from the row code.
 */
#include "slices/slice_mapping.h"

#include <cmath>
#include <limits>
#include <vector>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace slices {

// Rounds coordinate / width and clamps it to what unsigned can hold, as converting a double
// outside that range is undefined. With width 2, coordinate 5 gives 2.5 and index 2, while 7 gives
// 3.5 and index 4. The result is not checked against any image size.
unsigned nearest_index(double coordinate, double width)
{
  // nearbyint under the default rounding mode rounds halves to even.
  const double r = std::nearbyint(coordinate / width);
  // Written as a negated test because r <= 0.0 is false for NaN, which would then reach the cast;
  // 0 / 0 gives such a NaN.
  if (!(r > 0.0)) return 0;  // negative, zero or NaN
  // Also takes infinity, as from a positive coordinate and a width of zero.
  if (r >= double(std::numeric_limits<unsigned>::max())) return std::numeric_limits<unsigned>::max();
  return static_cast<unsigned>(r);
}

namespace detail {

// Adds up the bins' shares of the total from the lowest bin on and returns the centre of the bin
// where the sum first exceeds fraction, taking the bins as equal parts of min to max. Counts 1, 1,
// 6, 2 over 0 to 100 with fraction 0.15 give sums 0.1 and 0.2, so bin 1 and the level 100 * 1.5 /
// 4 = 37.5.
double histogram_level(const imaging::histogram& h, double min, double max, double fraction)
{
  const auto& counts = h.counts();
  const double total = h.total();
  // With nothing counted the shares below would be 0 / 0.
  if (!(total > 0)) return min;
  double sum = 0.0;
  for (std::size_t j = 0; j < counts.size(); ++j) {
    sum += counts[j] / total;
    // The strict comparison makes fraction 0 skip empty bins at the start: their sum is still 0,
    // so the first bin with a count is chosen.
    if (sum > fraction) return min + (max - min) * (double(j) + 0.5) / double(counts.size());
  }
  return min;
}

namespace {
// Widest vectors the row functions may use, in bits: has_avx2 wants at least 256 here, has_avx512
// at least 512. It is an ordinary variable, so it must not be changed while another thread is
// mapping or folding rows.
unsigned vector_bits_limit = 512;
}  // namespace

// Returns the previous limit so that the caller can put it back. A limit of 256 turns the AVX-512
// forms off and 0 leaves the plain loops; a high limit does not turn on what the processor lacks.
// It applies from the next row call on.
unsigned limit_vector_bits(unsigned bits)
{
  const unsigned before = vector_bits_limit;
  vector_bits_limit = bits;
  return before;
}

namespace {

// min/max written as selects so that the compiler vectorises them; a NaN never wins a comparison.
template <class T>
inline __attribute__((always_inline)) void fold_body(const T* __restrict s, std::size_t n, T& lo, T& hi)
{
  // lo and hi carry a result in and out, so one pair can be folded over many rows; the caller has
  // to give them starting values, and an empty row leaves them as they were. The loop works on
  // local copies so that it need not write through the references at every element.
  T l = lo, h = hi;
  for (std::size_t i = 0; i < n; ++i) {
    const T x = s[i];
    l = x < l ? x : l;
    h = x > h ? x : h;
  }
  lo = l;
  hi = h;
}

// The reference form, and the tail of map_avx2 and map_avx512. Source and destination must not
// overlap, as __restrict promises the compiler.
template <class T>
void map_plain(const T* __restrict s, std::size_t n, double window_lo, double scale, std::uint8_t* __restrict d)
{
  for (std::size_t i = 0; i < n; ++i) d[i] = window_byte((double(s[i]) - window_lo) * scale);
}

// The window in single precision: (v - window_lo) * scale clamped to [0, 255], + 0.5, truncated.
// Only used where float_window_exact has shown it equals the double form.
inline std::uint8_t float_byte(float v, float window_lo, float scale)
{
  // Both clamps come before the cast, which is undefined for values a byte cannot hold. With
  // window_lo 100 and scale 0.5, 103 gives 1.5 and byte 2, and 700 gives 300, clamped to 255. NaN
  // fails the first comparison and becomes 0.
  float t = (v - window_lo) * scale;
  t = t > 0.0f ? t : 0.0f;
  t = t < 255.0f ? t : 255.0f;
  return static_cast<std::uint8_t>(t + 0.5f);
}

// Float holds integers up to 2^24 exactly, so converting 8 and 16 bit elements loses nothing;
// differences from the double form come from the window and the arithmetic.
template <class T>
void map_float_plain(const T* __restrict s, std::size_t n, float window_lo, float scale, std::uint8_t* __restrict d)
{
  for (std::size_t i = 0; i < n; ++i) d[i] = float_byte(float(s[i]), window_lo, scale);
}

#if defined(__GNUC__) && defined(__x86_64__)
// Tells the entry macros further down that vector forms exist. These carry target attributes, so
// the rest of the file is built for the base processor and they may be called only after has_avx2
// or has_avx512 has said yes.
#define WELK_X86_ROWS 1

// The vector row loops below start on a cache line (aligned(64)): placed by chance, a loop
// split across two lines ran a quarter slower, whenever code before it changed size.

bool has_avx2()
{
  // The processor is asked once, at the first call, while the limit is read at every call, so that
  // limit_vector_bits still takes effect later.
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return avx2 && vector_bits_limit >= 256;
}

bool has_avx512()
{
  // Asks for the foundation set alone, so the AVX-512 code below has to keep to it; 512-bit byte
  // and word instructions from other subsets would need a test of their own.
  static const bool avx512 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") != 0;
  }();
  return avx512 && vector_bits_limit >= 512;
}

// The same loop as the plain form: being inlined into a function with the avx2 target lets the
// compiler vectorise it with AVX2. Float and double have specialisations below.
template <class T> __attribute__((target("avx2"), aligned(64))) void fold_avx2(const T* s, std::size_t n, T& lo, T& hi)
{
  fold_body(s, n, lo, hi);
}

// The compiler keeps floating minima in one scalar chain, since it may not reorder them; the
// vector forms may, as the minimum of a set is the same in any order. min(x, m) gives m when x
// is NaN, as the select of fold_body does.
struct ps8 {
  using vec = __m256;
  static constexpr std::size_t width = 8;
  __attribute__((target("avx2"))) static vec set1(float x) { return _mm256_set1_ps(x); }
  __attribute__((target("avx2"))) static vec load(const float* s) { return _mm256_loadu_ps(s); }
  __attribute__((target("avx2"))) static vec min(vec x, vec m) { return _mm256_min_ps(x, m); }
  __attribute__((target("avx2"))) static vec max(vec x, vec m) { return _mm256_max_ps(x, m); }
  __attribute__((target("avx2"))) static void store(float* d, vec v) { _mm256_storeu_ps(d, v); }
};
// Has the same member names as ps8, so that fold_floating_avx2 is written once for both element
// types.
struct pd4 {
  using vec = __m256d;
  static constexpr std::size_t width = 4;
  __attribute__((target("avx2"))) static vec set1(double x) { return _mm256_set1_pd(x); }
  __attribute__((target("avx2"))) static vec load(const double* s) { return _mm256_loadu_pd(s); }
  __attribute__((target("avx2"))) static vec min(vec x, vec m) { return _mm256_min_pd(x, m); }
  __attribute__((target("avx2"))) static vec max(vec x, vec m) { return _mm256_max_pd(x, m); }
  __attribute__((target("avx2"))) static void store(double* d, vec v) { _mm256_storeu_pd(d, v); }
};

template <class V, class T>
__attribute__((target("avx2"), aligned(64))) void fold_floating_avx2(const T* s, std::size_t n, T& lo, T& hi)
{
  // Four chains each, so that the latency of one min does not hold up the next.
  typename V::vec l[4], h[4];
  // Every lane of every chain starts from the incoming lo and hi, so the result is right even when
  // the row is too short for one full block.
  for (int c = 0; c < 4; ++c) {
    l[c] = V::set1(lo);
    h[c] = V::set1(hi);
  }
  std::size_t i = 0;
  // A block is 32 floats or 16 doubles. A row of 70 floats takes two blocks and leaves 6 elements
  // for fold_body.
  for (; i + 4 * V::width <= n; i += 4 * V::width)
    for (int c = 0; c < 4; ++c) {
      const typename V::vec x = V::load(s + i + c * V::width);
      // The operand order matters: with x second, a NaN in the row would replace the minimum
      // gathered so far.
      l[c] = V::min(x, l[c]);
      h[c] = V::max(x, h[c]);
    }
  // The lanes are stored and folded one by one, 32 for float and 16 for double, into the single lo
  // and hi.
  T lows[4 * V::width], highs[4 * V::width];
  for (int c = 0; c < 4; ++c) {
    V::store(lows + c * V::width, l[c]);
    V::store(highs + c * V::width, h[c]);
  }
  for (std::size_t k = 0; k < 4 * V::width; ++k) {
    lo = lows[k] < lo ? lows[k] : lo;
    hi = highs[k] > hi ? highs[k] : hi;
  }
  fold_body(s + i, n - i, lo, hi);
}
// These specialisations have to stand before the entry macro is expanded, since that is where
// fold_avx2 is first used for float and double.
template <> void fold_avx2<float>(const float* s, std::size_t n, float& lo, float& hi)
{
  fold_floating_avx2<ps8>(s, n, lo, hi);
}
template <> void fold_avx2<double>(const double* s, std::size_t n, double& lo, double& hi)
{
  fold_floating_avx2<pd4>(s, n, lo, hi);
}

// Eight values of a row as two vectors of four doubles.
__attribute__((target("avx2"))) inline void load8(const std::uint8_t* s, __m256d& a, __m256d& b)
{
  // Loads just the 8 bytes needed, as a full 16-byte load could read past the end of the row. In
  // all the load8 overloads a gets elements 0 to 3 and b gets 4 to 7, the order map_avx2 packs
  // them in.
  const __m256i v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
  a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
  b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) inline void load8(const std::int16_t* s, __m256d& a, __m256d& b)
{
  const __m256i v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
  b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) inline void load8(const std::int8_t* s, __m256d& a, __m256d& b)
{
  const __m256i v = _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s)));
  a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
  b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) inline void load8(const std::uint16_t* s, __m256d& a, __m256d& b)
{
  const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
  b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}
// AVX2 converts only signed integers: flip the sign bit, convert, and add 2^31 back (all exact).
__attribute__((target("avx2"))) inline void load8(const std::uint32_t* s, __m256d& a, __m256d& b)
{
  // Example: 5 becomes 0x80000005, read as -2147483643, and adding 2147483648 gives 5 again.
  const __m256i v = _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                                     _mm256_set1_epi32(int(0x80000000u)));
  const __m256d bias = _mm256_set1_pd(2147483648.0);
  a = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(v)), bias);
  b = _mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1)), bias);
}
__attribute__((target("avx2"))) inline void load8(const double* s, __m256d& a, __m256d& b)
{
  a = _mm256_loadu_pd(s);
  b = _mm256_loadu_pd(s + 4);
}
__attribute__((target("avx2"))) inline void load8(const std::int32_t* s, __m256d& a, __m256d& b)
{
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
  a = _mm256_cvtepi32_pd(_mm256_castsi256_si128(v));
  b = _mm256_cvtepi32_pd(_mm256_extracti128_si256(v, 1));
}
__attribute__((target("avx2"))) inline void load8(const float* s, __m256d& a, __m256d& b)
{
  const __m256 v = _mm256_loadu_ps(s);
  a = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
  b = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
}

// window_byte of four values: max(t, 0) returns its second operand for NaN, so NaN gives 0;
// then min(t, 255), + 0.5 and truncation, all in the same double arithmetic as the scalar form.
__attribute__((target("avx2"))) inline __m128i window4(__m256d x, __m256d lo, __m256d scale)
{
  __m256d t = _mm256_mul_pd(_mm256_sub_pd(x, lo), scale);
  t = _mm256_max_pd(t, _mm256_setzero_pd());
  // The upper clamp also keeps the conversion in range: cvttpd gives the most negative int for
  // values an int32 cannot hold, which would pack to byte 0 instead of 255.
  t = _mm256_min_pd(t, _mm256_set1_pd(255.0));
  return _mm256_cvttpd_epi32(_mm256_add_pd(t, _mm256_set1_pd(0.5)));
}

// Sixteen elements make one 16-byte store, and they need four vectors of doubles. Loads and stores
// are unaligned, so rows may start anywhere.
template <class T>
__attribute__((target("avx2"), aligned(64))) void map_avx2(const T* s, std::size_t n, double window_lo, double scale, std::uint8_t* d)
{
  const __m256d lo = _mm256_set1_pd(window_lo), sc = _mm256_set1_pd(scale);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256d a, b, c, e;
    load8(s + i, a, b);
    load8(s + i + 8, c, e);
    // The values are already 0 to 255, so the saturating packs change none of them. On 128-bit
    // vectors they also keep the order, with no permutation needed afterwards.
    const __m128i first = _mm_packs_epi32(window4(a, lo, sc), window4(b, lo, sc));
    const __m128i second = _mm_packs_epi32(window4(c, lo, sc), window4(e, lo, sc));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm_packus_epi16(first, second));
  }
  map_plain(s + i, n - i, window_lo, scale, d + i);
}

// Sixteen values of a row as two vectors of eight doubles.
__attribute__((target("avx512f"))) inline void load16(const std::uint8_t* s, __m512d& a, __m512d& b)
{
  const __m512i v = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  a = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
  b = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
}
__attribute__((target("avx512f"))) inline void load16(const std::int16_t* s, __m512d& a, __m512d& b)
{
  const __m512i v = _mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
  a = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
  b = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
}
__attribute__((target("avx512f"))) inline void load16(const std::int8_t* s, __m512d& a, __m512d& b)
{
  const __m512i v = _mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
  a = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
  b = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
}
__attribute__((target("avx512f"))) inline void load16(const std::uint16_t* s, __m512d& a, __m512d& b)
{
  const __m512i v = _mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
  a = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
  b = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
}
// AVX-512 converts unsigned integers directly, so the sign flip of the AVX2 form is not needed.
__attribute__((target("avx512f"))) inline void load16(const std::uint32_t* s, __m512d& a, __m512d& b)
{
  a = _mm512_cvtepu32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)));
  b = _mm512_cvtepu32_pd(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 8)));
}
__attribute__((target("avx512f"))) inline void load16(const double* s, __m512d& a, __m512d& b)
{
  a = _mm512_loadu_pd(s);
  b = _mm512_loadu_pd(s + 8);
}
__attribute__((target("avx512f"))) inline void load16(const std::int32_t* s, __m512d& a, __m512d& b)
{
  const __m512i v = _mm512_loadu_si512(s);
  a = _mm512_cvtepi32_pd(_mm512_castsi512_si256(v));
  b = _mm512_cvtepi32_pd(_mm512_extracti64x4_epi64(v, 1));
}
__attribute__((target("avx512f"))) inline void load16(const float* s, __m512d& a, __m512d& b)
{
  a = _mm512_cvtps_pd(_mm256_loadu_ps(s));
  b = _mm512_cvtps_pd(_mm256_loadu_ps(s + 8));
}

// As window4, eight at a time.
__attribute__((target("avx512f"))) inline __m256i window8(__m512d x, __m512d lo, __m512d scale)
{
  __m512d t = _mm512_mul_pd(_mm512_sub_pd(x, lo), scale);
  t = _mm512_max_pd(t, _mm512_setzero_pd());
  t = _mm512_min_pd(t, _mm512_set1_pd(255.0));
  return _mm512_cvttpd_epi32(_mm512_add_pd(t, _mm512_set1_pd(0.5)));
}

template <class T>
__attribute__((target("avx512f"), aligned(64))) void map_avx512(const T* s, std::size_t n, double window_lo, double scale,
                                                   std::uint8_t* d)
{
  const __m512d lo = _mm512_set1_pd(window_lo), sc = _mm512_set1_pd(scale);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512d a, b;
    load16(s + i, a, b);
    // The cast leaves the upper half undefined until the insert fills it with elements 8 to 15.
    // The narrowing store then keeps the low byte of each int, which is the whole value here.
    const __m512i both = _mm512_inserti64x4(_mm512_castsi256_si512(window8(a, lo, sc)), window8(b, lo, sc), 1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm512_cvtepi32_epi8(both));
  }
  map_plain(s + i, n - i, window_lo, scale, d + i);
}

// The single-precision window, sixteen or eight values at a time; the same operations, in the
// same order, as float_byte below.
__attribute__((target("avx512f"))) inline __m512 load16f(const std::uint8_t* s)
{
  // There are load16f and load8f overloads for 8 and 16 bit integers alone, so using the
  // single-precision loops with a wider type does not compile.
  return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}
__attribute__((target("avx512f"))) inline __m512 load16f(const std::int16_t* s)
{
  return _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s))));
}
__attribute__((target("avx512f"))) inline __m512 load16f(const std::int8_t* s)
{
  return _mm512_cvtepi32_ps(_mm512_cvtepi8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}
__attribute__((target("avx512f"))) inline __m512 load16f(const std::uint16_t* s)
{
  return _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s))));
}

// Sixteen values fit one vector of floats where map_avx512 needs two of doubles; that is the gain
// over the double form.
template <class T>
__attribute__((target("avx512f"), aligned(64))) void map_float_avx512(const T* s, std::size_t n, float window_lo, float scale,
                                                         std::uint8_t* d)
{
  const __m512 lo = _mm512_set1_ps(window_lo), sc = _mm512_set1_ps(scale);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m512 t = _mm512_mul_ps(_mm512_sub_ps(load16f(s + i), lo), sc);
    t = _mm512_max_ps(t, _mm512_setzero_ps());
    t = _mm512_min_ps(t, _mm512_set1_ps(255.0f));
    const __m512i b = _mm512_cvttps_epi32(_mm512_add_ps(t, _mm512_set1_ps(0.5f)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm512_cvtepi32_epi8(b));
  }
  map_float_plain(s + i, n - i, window_lo, scale, d + i);
}

__attribute__((target("avx2"))) inline __m256 load8f(const std::uint8_t* s)
{
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
__attribute__((target("avx2"))) inline __m256 load8f(const std::int16_t* s)
{
  return _mm256_cvtepi32_ps(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}
__attribute__((target("avx2"))) inline __m256 load8f(const std::int8_t* s)
{
  return _mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s))));
}
__attribute__((target("avx2"))) inline __m256 load8f(const std::uint16_t* s)
{
  return _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))));
}

template <class T>
__attribute__((target("avx2"), aligned(64))) void map_float_avx2(const T* s, std::size_t n, float window_lo, float scale,
                                                     std::uint8_t* d)
{
  const __m256 lo = _mm256_set1_ps(window_lo), sc = _mm256_set1_ps(scale);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    __m256i halves[2];
    for (int h = 0; h < 2; ++h) {
      __m256 t = _mm256_mul_ps(_mm256_sub_ps(load8f(s + i + 8 * h), lo), sc);
      t = _mm256_max_ps(t, _mm256_setzero_ps());
      t = _mm256_min_ps(t, _mm256_set1_ps(255.0f));
      halves[h] = _mm256_cvttps_epi32(_mm256_add_ps(t, _mm256_set1_ps(0.5f)));
    }
    // 16 int32 in 0..255 to bytes; packs work within 128-bit lanes, so fix the order after.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packs_epi32(halves[0], halves[1]), 0xD8);
    // The pack leaves elements 0-3, 8-11, 4-7, 12-15; 0xD8 takes the quarters in the order 0, 2,
    // 1, 3, which makes it 0 to 15. Packing the low half with the high half then gives bytes in
    // row order.
    const __m128i bytes = _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), bytes);
  }
  map_float_plain(s + i, n - i, window_lo, scale, d + i);
}
#endif

}  // namespace

#if defined(WELK_X86_ROWS)
// Defines ordinary overloads for type T that choose the form once per row, not per element.
// Folding has no AVX-512 form and uses AVX2 on such processors too.
#define WELK_ROW_ENTRY(T)                                                                                     \
  void fold_range(const T* s, std::size_t n, T& lo, T& hi)                                                  \
  {                                                                                                         \
    if (has_avx2())                                                                                         \
      fold_avx2(s, n, lo, hi);                                                                              \
    else                                                                                                    \
      fold_body(s, n, lo, hi);                                                                              \
  }                                                                                                         \
  void map_row(const T* s, std::size_t n, double window_lo, double scale, std::uint8_t* d)                  \
  {                                                                                                         \
    if (has_avx512())                                                                                       \
      map_avx512(s, n, window_lo, scale, d);                                                                \
    else if (has_avx2())                                                                                    \
      map_avx2(s, n, window_lo, scale, d);                                                                  \
    else                                                                                                    \
      map_plain(s, n, window_lo, scale, d);                                                                 \
  }
#else
// Without the vector forms the same two functions exist with the same results, so callers need no
// condition of their own.
#define WELK_ROW_ENTRY(T)                                                                                     \
  void fold_range(const T* s, std::size_t n, T& lo, T& hi) { fold_body(s, n, lo, hi); }                      \
  void map_row(const T* s, std::size_t n, double window_lo, double scale, std::uint8_t* d)                  \
  {                                                                                                         \
    map_plain(s, n, window_lo, scale, d);                                                                   \
  }
#endif

// On x86 builds a type added to this list also needs a load8 and a load16 overload, or its map_row
// does not compile.
WELK_DISPLAYABLE_TYPES(WELK_ROW_ENTRY)

namespace {

// Used by map_row_float and by the exactness check alike, so the check exercises the code that
// will do the mapping.
template <class T> void map_row_float_any(const T* s, std::size_t n, float window_lo, float scale, std::uint8_t* d)
{
#if defined(WELK_X86_ROWS)
  if (has_avx512()) return map_float_avx512(s, n, window_lo, scale, d);
  if (has_avx2()) return map_float_avx2(s, n, window_lo, scale, d);
#endif
  map_float_plain(s, n, window_lo, scale, d);
}

// Both forms are monotonic in v (every step is), and the double form changes only where
// (v - window_lo) * scale crosses k - 0.5 for k = 1 .. 255. So if the two agree at the ends of the
// range and on both sides of every such crossing, they agree on every integer in between.
template <class T> bool float_window_exact_any(T min, T max, double window_lo, double scale)
{
  const float lo_f = float(window_lo), scale_f = float(scale);
  // Besides infinities and NaN this refuses a scale such as 1e-50, which is not zero as a double
  // but is as a float. A zero scale would also divide by zero in the crossing formula below.
  if (!std::isfinite(window_lo) || !std::isfinite(scale) || scale == 0.0 || !std::isfinite(lo_f) ||
      !std::isfinite(scale_f) || scale_f == 0.0f)
    return false;
  std::vector<T> probes;
  // The two ends plus at most four integers for each of the 255 crossings, 1022 in all.
  probes.reserve(2 + 255 * 4);
  probes.push_back(min);
  probes.push_back(max);
  for (int k = 1; k <= 255; ++k) {
    // The value at which the byte steps from k - 1 to k. With window_lo 10 and scale 0.5, k = 3
    // gives 10 + 2.5 / 0.5 = 15: there the window gives 2.5 and byte 3, while 14 gives 2 and byte
    // 2.
    const double v = window_lo + (k - 0.5) / scale;
    // A crossing this far outside the range adds no new probe. Skipping it also keeps huge v out
    // of the loop below, where adding 1.0 would no longer change c and the loop would not end.
    if (!(v > double(min) - 2.0 && v < double(max) + 2.0)) continue;
    const double f = std::floor(v);
    // Probes f - 1 to f + 2, not just the neighbours f and f + 1, so that a rounding error in v
    // that moves it across an integer still leaves both sides covered. For v = 15 these are 14,
    // 15, 16 and 17.
    for (double c = f - 1.0; c <= f + 2.0; c += 1.0)
      if (c >= double(min) && c <= double(max)) probes.push_back(T(c));
  }
  // All probes are mapped as one row, so the vector form in use is compared with window_byte,
  // along with the plain tail.
  std::vector<std::uint8_t> fast(probes.size());
  map_row_float_any(probes.data(), probes.size(), lo_f, scale_f, fast.data());
  for (std::size_t i = 0; i < probes.size(); ++i)
    if (fast[i] != window_byte((double(probes[i]) - window_lo) * scale)) return false;
  // True holds for integers from min to max with this window; values outside were not compared,
  // and another window needs another check.
  return true;
}

}  // namespace

// The check narrows window_lo and scale with a plain cast to float, so map_row_float has to be
// given the same two casts for the answer to apply.
#define WELK_SINGLE_ENTRY(T)                                                                                  \
  bool float_window_exact(T min, T max, double window_lo, double scale)                                     \
  {                                                                                                         \
    return float_window_exact_any(min, max, window_lo, scale);                                              \
  }                                                                                                         \
  void map_row_float(const T* s, std::size_t n, float window_lo, float scale, std::uint8_t* d)              \
  {                                                                                                         \
    map_row_float_any(s, n, window_lo, scale, d);                                                           \
  }
// The check probes integers next to the crossings, which says nothing about fractional values, and
// 32 bit integers may not fit a float exactly. That is why the single-precision entries stop at 16
// bit integers.
WELK_SINGLE_ENTRY(std::uint8_t)
WELK_SINGLE_ENTRY(std::int8_t)
WELK_SINGLE_ENTRY(std::uint16_t)
WELK_SINGLE_ENTRY(std::int16_t)
#undef WELK_SINGLE_ENTRY

}  // namespace detail
}  // namespace slices
