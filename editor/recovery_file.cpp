#include "editor/recovery_file.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "editor/file_names.h"
#include "editor/frozen_state.h"
#include "editor/regular_file.h"

namespace recovery_file {

namespace {

constexpr char magic[8] = {'W', 'E', 'L', 'K', 'R', 'E', 'C', '1'};
constexpr std::uint32_t block_bytes = 1024 * 1024;  // a multiple of 8 and of the frozen pages
constexpr std::uint32_t max_block_bytes = 64u * 1024 * 1024;
constexpr std::uint32_t max_path_bytes = 64 * 1024;
constexpr int header_bytes = 8 + 4 * 4 + 8;

void put_u32(QByteArray& out, std::uint32_t v)
{
  for (int b = 0; b < 4; ++b) out.append(char((v >> (8 * b)) & 0xff));
}

void put_u64(QByteArray& out, std::uint64_t v)
{
  for (int b = 0; b < 8; ++b) out.append(char((v >> (8 * b)) & 0xff));
}

std::uint64_t get_le(const char* p, int n)
{
  std::uint64_t v = 0;
  for (int b = 0; b < n; ++b) v |= std::uint64_t(std::uint8_t(p[b])) << (8 * b);
  return v;
}

// Reads exactly n bytes; false when the file ends first.
bool read_exactly(QFile& f, char* out, qint64 n) { return n == 0 || f.read(out, n) == n; }

bool fail(std::string* reason, const std::string& why)
{
  if (reason) *reason = why;
  return false;
}

std::string dims(unsigned ni, unsigned nj, unsigned nk)
{
  return std::to_string(ni) + "x" + std::to_string(nj) + "x" + std::to_string(nk);
}

// Length of the run of value v starting at p, at most n.
std::size_t run_length(const std::uint8_t* p, std::size_t n, std::uint8_t v)
{
  const std::uint64_t all = 0x0101010101010101ull * v;
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    if (w != all) break;
  }
  while (at < n && p[at] == v) ++at;
  return at;
}

void pack(const std::uint8_t* p, std::size_t n, QByteArray& out)
{
  out.clear();
  for (std::size_t at = 0; at < n;) {
    const std::uint8_t v = p[at];
    std::size_t count = run_length(p + at, n - at, v);
    at += count;
    out.append(char(v));
    while (count >= 0x80) {
      out.append(char((count & 0x7f) | 0x80));
      count >>= 7;
    }
    out.append(char(count));
  }
}

// Unpacks exactly n bytes from the whole of in; false when in is not such a code.
bool unpack(const QByteArray& in, std::uint8_t* out, std::size_t n)
{
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.constData());
  const std::uint8_t* end = p + in.size();
  std::size_t at = 0;
  while (p < end) {
    const std::uint8_t v = *p++;
    std::uint64_t count = 0;
    for (int shift = 0;; shift += 7) {
      if (p == end || shift > 28) return false;
      const std::uint8_t b = *p++;
      count |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    if (count == 0 || count > n - at) return false;
    std::memset(out + at, v, std::size_t(count));
    at += std::size_t(count);
  }
  return at == n;
}

}  // namespace

std::uint64_t checksum(const std::uint8_t* data, std::size_t n, std::uint64_t h)
{
  // FNV-1a over 8-byte words: quick, and enough to tell a damaged file.
  constexpr std::uint64_t prime = 0x100000001b3ull;
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8) {
    std::uint64_t w;
    std::memcpy(&w, data + at, 8);
    h = (h ^ w) * prime;
  }
  for (; at < n; ++at) h = (h ^ data[at]) * prime;
  return h;
}

QString name_for(const QString& dir, const QString& image_path)
{
  const QByteArray key = QFileInfo(image_path).absoluteFilePath().toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
  return QDir(dir).filePath(QString::fromLatin1(hash) + ".welkrec");
}

QString default_dir()
{
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("recovery");
}

QString temp_name_for(const QString& path)
{
  return path + "." + QString::number(QCoreApplication::applicationPid()) + ".part";
}

bool write_temp(frozen_state& state, const QString& image_path, const QString& temp_path, std::string* reason)
{
  const QFileInfo info(temp_path);
  if (!QDir().mkpath(info.absolutePath())) return fail(reason, "cannot make the folder " + local_path(info.absolutePath()));
  QFile f(temp_path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(reason, local_path(f.errorString()));

  const QByteArray path = image_path.toUtf8();
  QByteArray header(magic, sizeof magic);
  put_u32(header, state.ni());
  put_u32(header, state.nj());
  put_u32(header, state.nk());
  put_u32(header, block_bytes);
  put_u64(header, 0);  // the checksum, once known
  put_u32(header, std::uint32_t(path.size()));
  header.append(path);
  bool ok = f.write(header) == header.size();

  std::vector<std::uint8_t> block(block_bytes);
  QByteArray packed;
  std::uint64_t sum = checksum(nullptr, 0);
  for (std::size_t at = 0; ok && at < state.size(); at += block_bytes) {
    const std::size_t n = std::min<std::size_t>(block_bytes, state.size() - at);
    state.read(at, block.data(), n);
    sum = checksum(block.data(), n, sum);
    pack(block.data(), n, packed);
    QByteArray length;
    put_u32(length, std::uint32_t(packed.size()));
    ok = f.write(length) == 4 && f.write(packed) == packed.size();
  }
  if (ok) {
    QByteArray sum_bytes;
    put_u64(sum_bytes, sum);
    ok = f.seek(8 + 4 * 4) && f.write(sum_bytes) == 8 && f.flush() && ::fsync(f.handle()) == 0;
  }
  if (!ok) {
    const std::string why = local_path(f.errorString());
    f.close();
    f.remove();
    return fail(reason, why.empty() ? "write failed" : why);
  }
  f.close();
  return true;
}

bool commit(const QString& temp_path, const QString& path, std::string* reason)
{
  // rename() replaces path in one step; QFile::rename would not replace an existing file.
  if (std::rename(QFile::encodeName(temp_path).constData(), QFile::encodeName(path).constData()) == 0) return true;
  const std::string why = std::strerror(errno);
  QFile::remove(temp_path);
  return fail(reason, why);
}

bool write(frozen_state& state, const QString& image_path, const QString& path, std::string* reason)
{
  const QString temp = temp_name_for(path);
  return write_temp(state, image_path, temp, reason) && commit(temp, path, reason);
}

std::optional<imaging::view3d<std::uint8_t>> read(const QString& path, const QString& image_path, unsigned ni,
                                                  unsigned nj, unsigned nk, std::string* reason)
{
  auto refuse = [&](const std::string& why) {
    fail(reason, why);
    return std::nullopt;
  };
  QFile f(path);
  std::string why;
  if (!open_regular_file(f, &why)) return refuse(why);
  char header[header_bytes];
  if (!read_exactly(f, header, header_bytes)) return refuse("not a recovery file (too short)");
  if (std::memcmp(header, magic, sizeof magic) != 0) return refuse("not a recovery file");
  const auto fi = unsigned(get_le(header + 8, 4)), fj = unsigned(get_le(header + 12, 4)),
             fk = unsigned(get_le(header + 16, 4));
  const auto block = std::uint32_t(get_le(header + 20, 4));
  const std::uint64_t sum = get_le(header + 24, 8);
  if (fi != ni || fj != nj || fk != nk)
    return refuse("holds " + dims(fi, fj, fk) + " voxels but the image has " + dims(ni, nj, nk));
  if (block == 0 || block % 8 != 0 || block > max_block_bytes) return refuse("corrupt header");
  char length[4];
  if (!read_exactly(f, length, 4)) return refuse("cut short");
  const auto path_bytes = std::uint32_t(get_le(length, 4));
  if (path_bytes > max_path_bytes || path_bytes > f.bytesAvailable()) return refuse("corrupt header");
  QByteArray stored(qsizetype(path_bytes), '\0');
  if (!read_exactly(f, stored.data(), path_bytes)) return refuse("cut short");
  const QString stored_path = QString::fromUtf8(stored);
  if (stored_path != image_path) return refuse("made for another image, " + local_path(stored_path));

  imaging::view3d<std::uint8_t> voxels(ni, nj, nk);
  const std::size_t size = voxels.size();
  std::uint8_t* out = voxels.origin_ptr();
  std::uint64_t found = checksum(nullptr, 0);
  for (std::size_t at = 0; at < size; at += block) {
    const std::size_t n = std::min<std::size_t>(block, size - at);
    if (!read_exactly(f, length, 4)) return refuse("cut short");
    const auto packed_bytes = std::uint32_t(get_le(length, 4));
    // At worst every voxel is a run of one, two bytes.
    if (packed_bytes > 2 * n) return refuse("corrupt data");
    if (packed_bytes > f.bytesAvailable()) return refuse("cut short");
    QByteArray packed(qsizetype(packed_bytes), '\0');
    if (!read_exactly(f, packed.data(), packed_bytes)) return refuse("cut short");
    if (!unpack(packed, out + at, n)) return refuse("corrupt data");
    found = checksum(out + at, n, found);
  }
  if (!f.atEnd()) return refuse("corrupt data (more than the voxels)");
  if (found != sum) return refuse("checksum does not match");
  return voxels;
}

}  // namespace recovery_file
