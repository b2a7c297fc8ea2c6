#pragma once
// The binary stream primitives that v3i and v3m files are made of: a bounds-checked reader over
// a file or a memory block, and a buffered writer. Private to the v3 formats.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace imaging::v3 {

__extension__ typedef __int128 int128;
__extension__ typedef unsigned __int128 uint128;

// Why a file is refused; turned into one line on standard error by the caller.
struct refusal {
  std::string reason;
};
[[noreturn]] inline void refuse(std::string reason) { throw refusal{std::move(reason)}; }

// Bytes a file is read in at a time (at most; small files take a buffer of their own size).
// Only tests and the fuzzer change it, to make values straddle refills.
extern std::size_t read_buffer_bytes;

class byte_source {
 public:
  byte_source(const unsigned char* data, std::size_t n) : data_(data), len_(n), total_(n) {}
  // Reads f, whose length is total bytes, through a buffer.
  byte_source(std::FILE* f, std::uint64_t total);

  std::uint64_t position() const { return base_ + pos_; }
  std::uint64_t left() const { return total_ > position() ? total_ - position() : 0; }

  unsigned char byte(const char* what)
  {
    if (pos_ == len_ && !refill()) ends_inside(what);
    return data_[pos_++];
  }

  // At least n unread bytes in a row, or null when fewer than n are left.
  const unsigned char* peek(std::size_t n)
  {
    if (len_ - pos_ >= n) return data_ + pos_;
    refill();
    return len_ - pos_ >= n ? data_ + pos_ : nullptr;
  }
  void skip_peeked(std::size_t n) { pos_ += n; }
  // The unread bytes already in the buffer (possibly none).
  const unsigned char* window(std::size_t& available) const
  {
    available = len_ - pos_;
    return data_ + pos_;
  }

  void read(void* dst, std::uint64_t n, const char* what);
  void seek(std::uint64_t at);

  [[noreturn]] static void ends_inside(const char* what)
  {
    refuse(std::string("the file ends inside ") + what);
  }

 private:
  bool refill();

  const unsigned char* data_ = nullptr;
  std::size_t pos_ = 0, len_ = 0;  // within data_
  std::uint64_t base_ = 0;         // file position of data_[0]
  std::uint64_t total_ = 0;
  std::FILE* file_ = nullptr;
  std::vector<unsigned char> store_;
};

// Variable-length integers: 7 bits a byte, least significant first, top bit set on the last
// byte; sign in bit 6 of the last byte for signed types. Longer encodings than T allows, and
// values outside T, are refused.
template <class T> constexpr std::size_t max_varint_bytes() { return (sizeof(T) * 8 + 6) / 7; }

namespace detail {
template <class T, class Next> T finish_varint(Next&& next, const char* what)
{
  constexpr int max_bytes = int(max_varint_bytes<T>());
  using acc_t = std::conditional_t<(max_bytes * 7 < 64), std::uint64_t, uint128>;
  using sacc_t = std::conditional_t<(max_bytes * 7 < 64), std::int64_t, int128>;
  acc_t acc = 0;
  int n = 0;
  for (;;) {
    unsigned b = next();
    acc |= acc_t(b & 127u) << (7 * n);
    ++n;
    if (b & 128u) break;
    if (n == max_bytes) refuse(std::string("an integer encoding too long for its type in ") + what);
  }
  const int bits = 7 * n;
  if constexpr (std::is_signed_v<T>) {
    if ((acc >> (bits - 1)) & 1u) acc |= ~acc_t(0) << bits;
    sacc_t v = sacc_t(acc);
    if (v < sacc_t(std::numeric_limits<T>::min()) || v > sacc_t(std::numeric_limits<T>::max()))
      refuse(std::string("a value out of range in ") + what);
    return T(v);
  } else {
    if (acc > acc_t(std::numeric_limits<T>::max())) refuse(std::string("a value out of range in ") + what);
    return T(acc);
  }
}
}  // namespace detail

// Decodes one value at p, which must have max_varint_bytes<T>() bytes readable; returns the
// byte after it. One and two bytes (7 and 14 bits) fit every target type and are the common case.
template <class T> inline const unsigned char* decode_varint(const unsigned char* p, T& out, const char* what)
{
  static_assert(std::is_integral_v<T> && sizeof(T) >= 2, "varint target");
  unsigned b0 = p[0];
  if (b0 & 128u) {
    unsigned v = b0 & 127u;
    if constexpr (std::is_signed_v<T>) out = T(int(v) - int((v & 64u) << 1));
    else out = T(v);
    return p + 1;
  }
  unsigned b1 = p[1];
  if (b1 & 128u) {
    unsigned v = b0 | ((b1 & 127u) << 7);
    if constexpr (std::is_signed_v<T>) out = T(int(v) - int((v & 0x2000u) << 1));
    else out = T(v);
    return p + 2;
  }
  const unsigned char* q = p;
  out = detail::finish_varint<T>([&] { return unsigned(*q++); }, what);
  return q;
}

template <class T> T read_int(byte_source& s, const char* what)
{
  T v;
  if (const unsigned char* p = s.peek(max_varint_bytes<T>())) {
    s.skip_peeked(std::size_t(decode_varint(p, v, what) - p));
    return v;
  }
  return detail::finish_varint<T>([&] { return unsigned(s.byte(what)); }, what);
}

inline std::int16_t read_short(byte_source& s, const char* what) { return read_int<std::int16_t>(s, what); }
inline std::int32_t read_int32(byte_source& s, const char* what) { return read_int<std::int32_t>(s, what); }
inline std::uint32_t read_unsigned(byte_source& s, const char* what) { return read_int<std::uint32_t>(s, what); }
inline std::uint64_t read_size(byte_source& s, const char* what) { return read_int<std::uint64_t>(s, what); }
inline std::int64_t read_ptrdiff(byte_source& s, const char* what) { return read_int<std::int64_t>(s, what); }
inline bool read_bool(byte_source& s, const char* what) { return s.byte(what) != 0; }
double read_double(byte_source& s, const char* what);
std::string read_string(byte_source& s, const char* what);

// Converts n raw little-endian values in place to the host's order.
void from_little_endian(void* values, std::size_t n, std::size_t width);

// Buffered writer; remembers the first failure.
class byte_sink {
 public:
  explicit byte_sink(std::FILE* f) : file_(f), buf_(std::size_t(1) << 16) {}
  void put(unsigned char b)
  {
    if (n_ == buf_.size()) flush();
    buf_[n_++] = b;
  }
  void write(const void* data, std::size_t n);
  bool flush();
  bool ok() const { return ok_; }

 private:
  std::FILE* file_;
  std::vector<unsigned char> buf_;
  std::size_t n_ = 0;
  bool ok_ = true;
};

inline void put_unsigned(byte_sink& o, std::uint64_t v)
{
  while (v > 127) {
    o.put(static_cast<unsigned char>(v & 127));
    v >>= 7;
  }
  o.put(static_cast<unsigned char>(v | 128));
}

inline void put_signed(byte_sink& o, std::int64_t v)
{
  while (v > 63 || v < -64) {
    o.put(static_cast<unsigned char>(v & 127));
    v >>= 7;
  }
  o.put(static_cast<unsigned char>((v & 127) | 128));
}

// Bytes put_unsigned / put_signed would write.
inline std::size_t signed_length(std::int64_t v)
{
  std::size_t n = 1;
  while (v > 63 || v < -64) {
    v >>= 7;
    ++n;
  }
  return n;
}

inline void put_bool(byte_sink& o, bool b) { o.put(b ? 0xFF : 0x00); }
void put_double(byte_sink& o, double d);
void put_string(byte_sink& o, const std::string& s);

}  // namespace imaging::v3
