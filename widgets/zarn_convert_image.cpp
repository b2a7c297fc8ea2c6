#include "widgets/zarn_convert_image.h"

#include <QList>
#include <cstddef>
#include <cstring>
#include <iostream>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace {

using byte = std::uint8_t;
using imaging::view2d;

const QList<QRgb>& grey_table()
{
  static const QList<QRgb> table = [] {
    QList<QRgb> t(256);
    for (unsigned v = 0; v < 256; ++v) t[v] = 0xFF000000u | (v * 0x010101u);
    return t;
  }();
  return table;
}

// Separate functions with restrict pointers so that the compiler vectorises the inner loops.
// Indices are std::size_t / std::ptrdiff_t: with unsigned ones the compiler must allow for
// wrap-around of 3 * i and gives up vectorising.
void copy_row_strided(byte* __restrict out, const byte* __restrict in, std::size_t n, std::ptrdiff_t step)
{
  for (std::size_t i = 0; i < n; ++i) out[i] = in[std::ptrdiff_t(i) * step];
}

// A row stored right to left (step -1): in points at its first pixel, the last in memory.
void copy_row_reversed_plain(byte* __restrict out, const byte* __restrict in, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i) out[i] = *(in - std::ptrdiff_t(i));
}

void rgb_row_planar_plain(QRgb* __restrict out, const byte* __restrict r, const byte* __restrict g,
                          const byte* __restrict b, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i) out[i] = 0xFF000000u | (QRgb(r[i]) << 16) | (QRgb(g[i]) << 8) | QRgb(b[i]);
}

void rgb_row_interleaved_plain(QRgb* __restrict out, const byte* __restrict in, std::size_t n)
{
  for (std::size_t i = 0; i < n; ++i)
    out[i] = 0xFF000000u | (QRgb(in[3 * i]) << 16) | (QRgb(in[3 * i + 1]) << 8) | QRgb(in[3 * i + 2]);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// The colour rows are the hot loops of every projection redraw. What the compiler makes of the
// plain loops spends most of its time widening bytes step by step; these widen in one step
// (planar) or place the bytes of four pixels with one shuffle (interleaved). Chosen at run time,
// so the program still runs on processors without AVX2 or SSSE3.
#define ZARN_X86_ROWS 1

__attribute__((target("avx2"))) void rgb_row_planar_avx2(QRgb* __restrict out, const byte* __restrict r,
                                                        const byte* __restrict g, const byte* __restrict b,
                                                        std::size_t n)
{
  const __m256i alpha = _mm256_set1_epi32(int(0xFF000000u));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i rv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(r + i)));
    const __m256i gv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(g + i)));
    const __m256i bv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i)));
    const __m256i px = _mm256_or_si256(_mm256_or_si256(alpha, _mm256_slli_epi32(rv, 16)),
                                       _mm256_or_si256(_mm256_slli_epi32(gv, 8), bv));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), px);
  }
  rgb_row_planar_plain(out + i, r + i, g + i, b + i, n - i);
}

__attribute__((target("ssse3"))) void rgb_row_interleaved_ssse3(QRgb* __restrict out, const byte* __restrict in,
                                                               std::size_t n)
{
  // r g b of four pixels to the bytes of four QRgb words in memory order: b g r alpha.
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i alpha = _mm_set1_epi32(int(0xFF000000u));
  std::size_t i = 0;
  // Each load reads 16 bytes for the 12 it uses; stop while they still lie inside the row.
  for (; 3 * i + 16 <= 3 * n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_or_si128(_mm_shuffle_epi8(v, order), alpha));
  }
  rgb_row_interleaved_plain(out + i, in + 3 * i, n - i);
}

// Sixteen pixels at a time, turned round by one shuffle: as fast as the plain copy, so that a view
// shown right to left costs no more than one shown left to right.
__attribute__((target("ssse3"))) void copy_row_reversed_ssse3(byte* __restrict out, const byte* __restrict in,
                                                             std::size_t n)
{
  const __m128i turn = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  std::size_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in - std::ptrdiff_t(i) - 15));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_shuffle_epi8(v, turn));
  }
  copy_row_reversed_plain(out + i, in - std::ptrdiff_t(i), n - i);
}

// The same, thirty-two pixels at a time: each half turned by the shuffle, then the halves swapped.
__attribute__((target("avx2"))) void copy_row_reversed_avx2(byte* __restrict out, const byte* __restrict in,
                                                           std::size_t n)
{
  const __m256i turn = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10,
                                        9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in - std::ptrdiff_t(i) - 31));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, turn), 0x4E));
  }
  copy_row_reversed_ssse3(out + i, in - std::ptrdiff_t(i), n - i);
}

#endif

void copy_row_reversed(byte* out, const byte* in, std::size_t n)
{
#ifdef ZARN_X86_ROWS
  static const int level = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? 2 : __builtin_cpu_supports("ssse3") ? 1 : 0;
  }();
  if (level == 2) return copy_row_reversed_avx2(out, in, n);
  if (level == 1) return copy_row_reversed_ssse3(out, in, n);
#endif
  copy_row_reversed_plain(out, in, n);
}

void rgb_row_planar(QRgb* out, const byte* r, const byte* g, const byte* b, std::size_t n)
{
#ifdef ZARN_X86_ROWS
  static const bool avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  if (avx2) return rgb_row_planar_avx2(out, r, g, b, n);
#endif
  rgb_row_planar_plain(out, r, g, b, n);
}

void rgb_row_interleaved(QRgb* out, const byte* in, std::size_t n)
{
#ifdef ZARN_X86_ROWS
  static const bool ssse3 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  if (ssse3) return rgb_row_interleaved_ssse3(out, in, n);
#endif
  rgb_row_interleaved_plain(out, in, n);
}

void rgb_row_strided(QRgb* __restrict out, const byte* __restrict in, std::size_t n, std::ptrdiff_t step,
                     std::ptrdiff_t pstep)
{
  for (std::size_t i = 0; i < n; ++i) {
    const byte* p = in + std::ptrdiff_t(i) * step;
    out[i] = 0xFF000000u | (QRgb(p[0]) << 16) | (QRgb(p[pstep]) << 8) | QRgb(p[2 * pstep]);
  }
}

// Plane 0 of src into the bytes of an Indexed8 image of the same size.
void copy_plane0(const view2d<byte>& src, QImage& dest)
{
  const unsigned ni = src.ni(), nj = src.nj();
  const std::ptrdiff_t is = src.istep(), js = src.jstep();
  const byte* top = src.top_left_ptr();
  uchar* bits = dest.bits();
  const qsizetype bpl = dest.bytesPerLine();
  if (is == 1 && js == std::ptrdiff_t(ni) && bpl == qsizetype(ni)) {
    std::memcpy(bits, top, std::size_t(ni) * nj);
    return;
  }
  for (unsigned j = 0; j < nj; ++j) {
    const byte* row = top + std::ptrdiff_t(j) * js;
    uchar* out = bits + qsizetype(j) * bpl;
    if (is == 1)
      std::memcpy(out, row, ni);
    else if (is == -1)
      copy_row_reversed(out, row, ni);
    else
      copy_row_strided(out, row, ni, is);
  }
}

// True when src has pixels to copy; otherwise dest becomes a null image.
bool start_image(const view2d<byte>& src, QImage::Format format, QImage& dest)
{
  constexpr unsigned max_side = 0x7FFFFFFFu;  // QImage sides are ints
  if (src.ni() == 0 || src.nj() == 0 || src.nplanes() == 0 || !src.top_left_ptr() || src.ni() > max_side ||
      src.nj() > max_side) {
    dest = QImage();
    return false;
  }
  dest = QImage(int(src.ni()), int(src.nj()), format);
  // A size Qt cannot allocate also gives a null image.
  return !dest.isNull();
}

void to_grey(const view2d<byte>& src, QImage& dest)
{
  if (!start_image(src, QImage::Format_Indexed8, dest)) return;
  dest.setColorTable(grey_table());
  copy_plane0(src, dest);
}

void to_rgb(const view2d<byte>& src, QImage& dest)
{
  if (!start_image(src, QImage::Format_RGB32, dest)) return;
  const unsigned ni = src.ni(), nj = src.nj();
  const std::ptrdiff_t is = src.istep(), js = src.jstep(), ps = src.planestep();
  const byte* top = src.top_left_ptr();
  uchar* bits = dest.bits();
  const qsizetype bpl = dest.bytesPerLine();
  for (unsigned j = 0; j < nj; ++j) {
    const byte* row = top + std::ptrdiff_t(j) * js;
    QRgb* out = reinterpret_cast<QRgb*>(bits + qsizetype(j) * bpl);
    if (is == 1)
      rgb_row_planar(out, row, row + ps, row + 2 * ps, ni);
    else if (is == 3 && ps == 1)
      rgb_row_interleaved(out, row, ni);
    else
      rgb_row_strided(out, row, ni, is, ps);
  }
}

}  // namespace

void zarn_convert_image(const imaging::view2d<std::uint8_t>& src_im, QImage& dest)
{
  // A default-constructed view reports no planes; it is simply empty, not an error.
  if (src_im.nplanes() == 0) {
    dest = QImage();
    return;
  }
  switch (src_im.nplanes()) {
    case 1: to_grey(src_im, dest); return;
    case 3: to_rgb(src_im, dest); return;
    default:
      std::cerr << "ERROR zarn_convert_image()" << std::endl;
      std::cerr << "number of planes src_im.nplanes()= " << src_im.nplanes() << " not recognised" << std::endl;
      // The caller then shows nothing rather than a stale picture.
      dest = QImage();
      return;
  }
}

void zarn_convert_image(const imaging::view2d<std::uint8_t>& src_im, const std::vector<QRgb>& colour_table,
                        QImage& dest)
{
  if (!start_image(src_im, QImage::Format_Indexed8, dest)) return;
  dest.setColorTable(QList<QRgb>(colour_table.begin(), colour_table.end()));
  copy_plane0(src_im, dest);
}
