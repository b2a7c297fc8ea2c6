/*
 * Buffers the bytes of v3 streams between stdio and the code that reads or writes single values.
 * The source keeps a window on the file: base_ is the file offset of the window's start, pos_ the
 * next unread byte and len_ the end of the valid ones, with refill() sliding it forward and seek()
 * moving it. The sink gathers bytes and passes them on when its buffer fills or flush() is called,
 * remembering any failure.
 */
#include "volume_io/v3_stream.h"

#include <algorithm>
#include <climits>

namespace imaging::v3 {

std::size_t read_buffer_bytes = std::size_t(1) << 20;

namespace {

constexpr bool host_is_little_endian()
{
  return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;
}
}  // namespace

// The buffer is as large as the file, within 16 bytes and read_buffer_bytes: a 5-byte file gets
// 16. The inner max keeps clamp's bounds in order if read_buffer_bytes is set below 16.
byte_source::byte_source(std::FILE* f, std::uint64_t total)
    : total_(total), file_(f),
      store_(std::size_t(std::clamp<std::uint64_t>(total, 16, std::max<std::size_t>(read_buffer_bytes, 16))))
{
  data_ = store_.data();
}

bool byte_source::refill()
{
  if (!file_) return false;
  // Keep the unread tail so that peek() can see a value that straddles two reads.
  std::size_t keep = len_ - pos_;
  if (keep && pos_) std::memmove(store_.data(), data_ + pos_, keep);
  // With base_ 0, pos_ 1000 and len_ 1004, the 4 unread bytes move to the front and base_ becomes
  // 1000, so base_ + pos_ still names the same file offset.
  base_ += pos_;
  pos_ = 0;
  len_ = keep;
  std::uint64_t in_file = total_ > base_ + len_ ? total_ - base_ - len_ : 0;
  std::size_t want = std::size_t(std::min<std::uint64_t>(store_.size() - len_, in_file));
  if (want == 0) return false;
  std::size_t got = std::fread(store_.data() + len_, 1, want, file_);
  len_ += got;
  if (got < want) total_ = base_ + len_;  // the file is shorter than it said: treat as its end
  return got > 0;
}

void byte_source::read(void* dst, std::uint64_t n, const char* what)
{
  if (n > left()) ends_inside(what);
  auto* out = static_cast<unsigned char*>(dst);
  while (n) {
    // Reached when the file yields fewer bytes than its stated size, which the check above cannot
    // foresee.
    if (pos_ == len_ && !refill()) ends_inside(what);
    std::size_t k = std::size_t(std::min<std::uint64_t>(n, len_ - pos_));
    std::memcpy(out, data_ + pos_, k);
    out += k;
    pos_ += k;
    n -= k;
  }
}

void byte_source::seek(std::uint64_t at)
{
  // The window's end counts as inside: the buffer is then used up, and the next read refills from
  // there.
  if (at >= base_ && at <= base_ + len_) {
    pos_ = std::size_t(at - base_);
    return;
  }
  if (!file_ || at > std::uint64_t(LONG_MAX) || std::fseek(file_, long(at), SEEK_SET) != 0)
    refuse("cannot seek in the file");
  base_ = at;
  pos_ = len_ = 0;
}

double read_double(byte_source& s, const char* what)
{
  double d;
  s.read(&d, sizeof d, what);
  from_little_endian(&d, 1, sizeof d);
  return d;
}

std::string read_string(byte_source& s, const char* what)
{
  std::int16_t n = read_short(s, what);
  // Must precede the conversion to size_t, which would turn -1 into a huge length. What passes is
  // at most 32767 bytes.
  if (n < 0) refuse(std::string("a negative length in ") + what);
  std::string out(std::size_t(n), '\0');
  s.read(out.data(), out.size(), what);
  return out;
}

void from_little_endian(void* values, std::size_t n, std::size_t width)
{
  if constexpr (host_is_little_endian()) {
    (void)values;
    (void)n;
    (void)width;
  } else {
    auto* p = static_cast<unsigned char*>(values);
    for (std::size_t e = 0; e < n; ++e, p += width) std::reverse(p, p + width);
  }
}

void byte_sink::write(const void* data, std::size_t n)
{
  const auto* p = static_cast<const unsigned char*>(data);
  while (n) {
    if (n_ == buf_.size()) flush();
    std::size_t k = std::min(n, buf_.size() - n_);
    std::memcpy(buf_.data() + n_, p, k);
    n_ += k;
    p += k;
    n -= k;
  }
}

bool byte_sink::flush()
{
  // After one failed write ok_ stays false and later bytes are dropped. n_ is reset regardless, or
  // write() would loop forever on a full buffer. write() ignores this result, so a caller learns
  // of a failure from a later flush().
  if (n_ && ok_ && std::fwrite(buf_.data(), 1, n_, file_) != n_) ok_ = false;
  n_ = 0;
  return ok_;
}

void put_double(byte_sink& o, double d)
{
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  // Shifting gives the lowest byte first on any host: 1.0 goes out as six zero bytes, then F0 and
  // 3F.
  for (int b = 0; b < 8; ++b) o.put(static_cast<unsigned char>(bits >> (8 * b)));
}

void put_string(byte_sink& o, const std::string& s)
{
  put_signed(o, std::int64_t(s.size()));
  o.write(s.data(), s.size());
}

}  // namespace imaging::v3
