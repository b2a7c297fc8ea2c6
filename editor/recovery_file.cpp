/*
 * Turns labels into a run-length coded file tied to one exact image, and back. identify()
 * fingerprints the image; prepare() stores that fingerprint in a header, streams the voxels after
 * it block by block and reads the scratch file back, and commit() moves it into place. read() and
 * check() share one path: open a regular file, parse the header, then run decode_blocks() on the
 * same open QFile, which the parser leaves at the first block. Writer and readers agree only
 * through the layout constants, so a changed field means changing both ends and the magic.
 */
#include "editor/recovery_file.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <functional>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "editor/file_names.h"
#include "editor/frozen_state.h"
#include "editor/regular_file.h"
#include "volume_io/atomic_file.h"

namespace recovery_file {

namespace {

constexpr char magic[8] = {'W', 'E', 'L', 'K', 'R', 'E', 'C', '3'};
// Byte voxels, no width in the header: still read.
constexpr char byte_magic[8] = {'W', 'E', 'L', 'K', 'R', 'E', 'C', '2'};
// Known only so that such a file gets its own reason for refusal; nothing after this magic is
// parsed.
constexpr char old_magic[8] = {'W', 'E', 'L', 'K', 'R', 'E', 'C', '1'};
constexpr int digest_bytes = 32;
constexpr qint64 identity_head_bytes = 1024 * 1024;  // of an image file, hashed
constexpr std::uint32_t block_bytes = 1024 * 1024;  // a multiple of 8 and of the frozen pages
// A file states its own block size and check() allocates a buffer that long, so a damaged header
// must not be able to ask for gigabytes.
constexpr std::uint32_t max_block_bytes = 64u * 1024 * 1024;
// Bounds what the reader allocates for the stored path. prepare() reads its own file back, so a
// longer path makes the save fail there rather than at a later recovery.
constexpr std::uint32_t max_path_bytes = 64 * 1024;
// The fixed part of the header, up to and with the checksum.
constexpr int header_bytes = 8 + 5 * 4 + 8;
// One uint32 less than the current layout: 32 bytes against 36. Both layouts have at least these
// 32, so the reader takes them first and the other four only when the magic calls for them.
constexpr int byte_header_bytes = 8 + 4 * 4 + 8;
// Byte 28, just past the magic and five uint32 fields. prepare() patches the sum in here, so the
// offset must move with any field added before it.
constexpr int checksum_at = 8 + 5 * 4;
// Two-byte voxels are kept as they lie in memory and packed and checked as such.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "recovery files keep two-byte voxels little-endian");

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
  // Goes through uint8_t because char may be signed: a byte of 0x80 would otherwise widen with all
  // its upper bits set and spoil the bytes above it.
  std::uint64_t v = 0;
  for (int b = 0; b < n; ++b) v |= std::uint64_t(std::uint8_t(p[b])) << (8 * b);
  return v;
}

// Reads exactly n bytes; false when the file ends first.
bool read_exactly(QFile& f, char* out, qint64 n) { return n == 0 || f.read(out, n) == n; }

bool fail(std::string* reason, const std::string& why)
{
  // Returns false so that a caller can refuse and leave in one statement; reason may be null when
  // nobody wants the text.
  if (reason) *reason = why;
  return false;
}

std::string dims(unsigned ni, unsigned nj, unsigned nk)
{
  return std::to_string(ni) + "x" + std::to_string(nj) + "x" + std::to_string(nk);
}

// Length of the run of value v starting at p, at most n.
template <class T> std::size_t run_length(const T* p, std::size_t n, T v)
{
  std::uint64_t all = v;
  // Fills 8 bytes with copies of v by doubling: a byte 0x05 becomes 0x0505, then 0x05050505, then
  // the whole word. Two-byte values start one doubling later.
  for (unsigned w = sizeof(T); w < 8; w *= 2) all |= all << (8 * w);
  constexpr std::size_t word = 8 / sizeof(T);
  std::size_t at = 0;
  // The first word that differs may still begin with voxels of the run, so the loop after this one
  // finishes value by value. A run of 19 byte voxels takes two words (16) here and 3 single steps
  // there.
  for (; at + word <= n; at += word) {
    std::uint64_t w;
    std::memcpy(&w, p + at, 8);
    if (w != all) break;
  }
  while (at < n && p[at] == v) ++at;
  return at;
}

// Runs of the n values at p: each value (sizeof(T) bytes, little-endian) and its count.
template <class T> void pack_values(const T* p, std::size_t n, QByteArray& out)
{
  out.clear();
  for (std::size_t at = 0; at < n;) {
    const T v = p[at];
    std::size_t count = run_length(p + at, n - at, v);
    at += count;
    out.append(char(v & 0xff));
    if (sizeof(T) > 1) out.append(char(v >> 8));
    // Seven bits a byte, low ones first, the top bit saying that more follow. 300 voxels of value
    // 5 become 05 AC 02: 300 & 0x7f is 0x2c, with the top bit 0xAC, and 300 >> 7 is 2.
    while (count >= 0x80) {
      out.append(char((count & 0x7f) | 0x80));
      count >>= 7;
    }
    out.append(char(count));
  }
}

// Packs n bytes of voxels of `width` bytes each.
void pack(const std::uint8_t* p, std::size_t n, unsigned width, QByteArray& out)
{
  if (width == 2) {
    // Copied because p is a plain byte buffer, not an array of uint16_t that may be read as one. n
    // must be even; it is, since blocks are multiples of 8 and the total is whole voxels.
    std::vector<std::uint16_t> values(n / 2);
    std::memcpy(values.data(), p, n);
    pack_values(values.data(), values.size(), out);
  } else {
    pack_values(p, n, out);
  }
}

// Unpacks exactly n values into out from the whole of in; false when in is not such a code.
template <class T> bool unpack_values(const QByteArray& in, T* out, std::size_t n)
{
  const auto* p = reinterpret_cast<const std::uint8_t*>(in.constData());
  const std::uint8_t* end = p + in.size();
  std::size_t at = 0;
  while (p < end) {
    // A two-byte value cut in half at the end of the code would otherwise be read past the buffer.
    if (std::size_t(end - p) < sizeof(T)) return false;
    T v = *p++;
    if (sizeof(T) > 1) v = T(v | (*p++ << 8));
    std::uint64_t count = 0;
    for (int shift = 0;; shift += 7) {
      // At most five count bytes (shifts 0 to 28), which gives 35 bits: more than the largest
      // block needs, and few enough that the shift stays inside the 64-bit count.
      if (p == end || shift > 28) return false;
      const std::uint8_t b = *p++;
      count |= std::uint64_t(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    // Tested before the fill, so a corrupt count cannot write past out. at never exceeds n, so n -
    // at does not wrap, whereas at + count is never formed unchecked. The packer emits no empty
    // runs, hence zero is corrupt.
    if (count == 0 || count > n - at) return false;
    std::fill(out + at, out + at + count, v);
    at += std::size_t(count);
  }
  // A code that ends early leaves voxels unwritten and is refused too.
  return at == n;
}

// Unpacks exactly n bytes of voxels of `width` bytes each.
bool unpack(const QByteArray& in, std::uint8_t* out, std::size_t n, unsigned width)
{
  if (width == 2) {
    std::vector<std::uint16_t> values(n / 2);
    if (!unpack_values(in, values.data(), values.size())) return false;
    std::memcpy(out, values.data(), n);
    return true;
  }
  return unpack_values(in, out, n);
}

std::int64_t mtime_ns(const struct stat& st) { return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec; }

// Opens path for reading only when it is a regular file. O_NONBLOCK keeps the open of a FIFO or a
// device from waiting; fstat then refuses it before anything is read.
int open_regular(const QString& path, struct stat& st, std::string* reason)
{
  return open_regular_descriptor(path, &st, reason);
}

bool open_regular(QFile& f, const QString& path, std::string* reason)
{
  f.setFileName(path);
  return open_regular_file(f, reason);
}

// The folder's files as the loader picks them (regular, not starting with a dot), by name.
bool identify_folder(const QByteArray& local, image_identity& id, std::string* reason)
{
  DIR* d = ::opendir(local.constData());
  if (!d) return fail(reason, std::strerror(errno));
  std::vector<std::pair<std::string, struct stat>> files;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    // stat follows symlinks, so a link to a regular file counts as one. A name that cannot be
    // examined is left out without failing the whole folder.
    if (::stat((local.toStdString() + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.emplace_back(name, st);
  }
  ::closedir(d);
  // readdir promises no order; unsorted, the same folder could give another digest the next time
  // and its recovery file would be refused.
  std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // Not the folder's own time: a file the loader passes over changes it too.
  for (const auto& [name, st] : files) {
    QByteArray line(name.data(), qsizetype(name.size()));
    // A file name cannot contain a zero byte, so this marks where the name ends and the 16 bytes
    // of size and time begin; two different lists cannot run together into the same input.
    line.append('\0');
    put_u64(line, std::uint64_t(st.st_size));
    put_u64(line, std::uint64_t(mtime_ns(st)));
    hash.addData(line);
    id.size += std::uint64_t(st.st_size);
    id.mtime_ns = std::max(id.mtime_ns, mtime_ns(st));
  }
  id.digest = hash.result();
  return true;
}

bool identify_file(const QString& path, image_identity& id, std::string* reason)
{
  struct stat st {};
  const int fd = open_regular(path, st, reason);
  if (fd < 0) return false;
  QCryptographicHash hash(QCryptographicHash::Sha256);
  // The head is hashed in pieces of 64 KiB, at most 16 full ones. A file shorter than the limit is
  // hashed whole, and a change beyond the first megabyte shows only through the size or the time.
  std::vector<char> head(std::size_t(64 * 1024));
  qint64 left = identity_head_bytes;
  while (left > 0) {
    const ssize_t n = ::read(fd, head.data(), std::size_t(std::min<qint64>(left, qint64(head.size()))));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Taken before close(), which may set errno itself.
      const std::string why = std::strerror(errno);
      ::close(fd);
      return fail(reason, why);
    }
    if (n == 0) break;
    hash.addData(QByteArrayView(head.data(), qsizetype(n)));
    left -= n;
  }
  ::close(fd);
  id.size = std::uint64_t(st.st_size);
  id.mtime_ns = mtime_ns(st);
  id.digest = hash.result();
  return true;
}

QString key_for(const image_identity& image)
{
  const QByteArray hash = QCryptographicHash::hash(QFile::encodeName(image.path), QCryptographicHash::Sha256);
  // 24 hex digits are 96 bits of the hash. The recovery file and the lock file of a slot both use
  // this key, which is what pairs them by name.
  return QString::fromLatin1(hash.toHex().left(24));
}

}  // namespace

// Pieces must be cut at multiples of 8, except the last, because the tail is mixed byte by byte:
// 12 bytes at once are one word and 4 bytes, but 4 and then 8 would be 4 bytes and one word,
// another sum. Unsigned multiplication wraps, as intended.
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

std::optional<image_identity> identify(const QString& image_path, std::string* reason)
{
  // Resolving symlinks makes an image opened through a link and directly share one identity, and
  // so one set of slots. The result is empty when the path does not exist.
  const QString canonical = QFileInfo(image_path).canonicalFilePath();
  if (canonical.isEmpty()) {
    fail(reason, "no such file");
    return std::nullopt;
  }
  image_identity id;
  id.path = canonical;
  const QByteArray local = QFile::encodeName(canonical);
  struct stat st {};
  if (::stat(local.constData(), &st) != 0) {
    fail(reason, std::strerror(errno));
    return std::nullopt;
  }
  const bool ok = S_ISDIR(st.st_mode) ? identify_folder(local, id, reason) : identify_file(canonical, id, reason);
  if (!ok) return std::nullopt;
  return id;
}

QString name_for(const QString& dir, const image_identity& image, int slot)
{
  return QDir(dir).filePath(key_for(image) + "-" + QString::number(slot) + ".welkrec");
}

QString lock_name_for(const QString& dir, const image_identity& image, int slot)
{
  return QDir(dir).filePath(key_for(image) + "-" + QString::number(slot) + ".lock");
}

QString old_name_for(const QString& dir, const QString& image_path)
{
  // Must keep hashing as the first layout did, the absolute path in UTF-8 with symlinks
  // unresolved, or those files are no longer found. key_for() differs on purpose: canonical path,
  // local encoding.
  const QByteArray key = QFileInfo(image_path).absoluteFilePath().toUtf8();
  const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
  return QDir(dir).filePath(QString::fromLatin1(hash) + ".welkrec");
}

QString default_dir()
{
  return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath("recovery");
}

std::unique_ptr<imaging::atomic_save> prepare(frozen_state& state, const image_identity& image, const QString& path,
                                              std::string* reason)
{
  const QFileInfo info(path);
  if (!QDir().mkpath(info.absolutePath())) {
    fail(reason, "cannot make the folder " + local_path(info.absolutePath()));
    return nullptr;
  }
  std::string why;
  // If begin() gives nothing, f is null as well, so the one test below covers both failures.
  std::unique_ptr<imaging::atomic_save> save = imaging::atomic_save::begin(local_path(path), why);
  std::unique_ptr<imaging::checked_output> f = save ? save->create(save->name(), why) : nullptr;
  if (!f) {
    fail(reason, why);
    return nullptr;
  }

  const QByteArray image_path = image.path.toUtf8();
  QByteArray header(magic, sizeof magic);
  put_u32(header, state.ni());
  put_u32(header, state.nj());
  put_u32(header, state.nk());
  put_u32(header, state.bytes_per_voxel());
  put_u32(header, block_bytes);
  put_u64(header, 0);  // the checksum, once known
  put_u32(header, std::uint32_t(image_path.size()));
  header.append(image_path);
  put_u64(header, image.size);
  put_u64(header, std::uint64_t(image.mtime_ns));
  // Pads or cuts to exactly 32 bytes, since the reader takes a fixed length and the first block
  // must start right after it.
  header.append(image.digest.leftJustified(digest_bytes, '\0', true));
  f->write(header.constData(), std::size_t(header.size()));

  std::vector<std::uint8_t> block(block_bytes);
  QByteArray packed;
  std::uint64_t sum = checksum(nullptr, 0);
  // Write errors are not tested one by one: the loop stops once ok() is false, and finish() below
  // turns the failure into a reason. A state of no voxels writes no blocks and keeps the starting
  // sum.
  for (std::size_t at = 0; f->ok() && at < state.size(); at += block_bytes) {
    const std::size_t n = std::min<std::size_t>(block_bytes, state.size() - at);
    state.read(at, block.data(), n);
    // Summed before packing, so the check on reading covers the run-length code as well as the
    // disk.
    sum = checksum(block.data(), n, sum);
    pack(block.data(), n, state.bytes_per_voxel(), packed);
    QByteArray length;
    put_u32(length, std::uint32_t(packed.size()));
    f->write(length.constData(), 4);
    f->write(packed.constData(), std::size_t(packed.size()));
  }
  QByteArray sum_bytes;
  put_u64(sum_bytes, sum);
  // The sum is known only after the last block, hence the zero written in the header earlier and
  // replaced here.
  f->write_at(checksum_at, sum_bytes.constData(), 8);
  if (!f->finish(why)) {
    fail(reason, why);
    return nullptr;
  }
  // What reached the disk, read back: its header and every block against the checksum.
  const QString written = QString::fromLocal8Bit(save->scratch_path(save->name()).c_str());
  // Must come after finish() and before the caller can commit: a file that fails here never
  // replaces the older good one at path. Returning null drops save, and the scratch file with it.
  if (!check(written, state.ni(), state.nj(), state.nk(), &why)) {
    fail(reason, "the file read back is not what was written (" + why + ")");
    return nullptr;
  }
  return save;
}

bool commit(imaging::atomic_save& prepared, std::string* reason)
{
  std::string why;
  if (prepared.commit(why)) return true;
  return fail(reason, why);
}

bool write(frozen_state& state, const image_identity& image, const QString& path, std::string* reason)
{
  std::unique_ptr<imaging::atomic_save> prepared = prepare(state, image, path, reason);
  // A null from prepare() has already set the reason, so commit() is not reached.
  return prepared && commit(*prepared, reason);
}

namespace {

// Reads the header of the open file f up to the voxels; empty with the reason when it is none.
std::optional<header> read_header(QFile& f, std::uint32_t& block, std::uint64_t& sum, std::string* reason)
{
  auto refuse = [&](const std::string& why) {
    fail(reason, why);
    return std::nullopt;
  };
  char head[header_bytes];
  // Only the shorter header is read before the magic is known; asking for 36 bytes at once would
  // swallow the start of the path length in the byte layout.
  if (!read_exactly(f, head, byte_header_bytes)) return refuse("not a recovery file (too short)");
  if (std::memcmp(head, old_magic, sizeof old_magic) == 0)
    return refuse("written by an earlier version of the program, which did not record which version of the image "
                  "it was kept for");
  const bool bytes_only = std::memcmp(head, byte_magic, sizeof byte_magic) == 0;
  if (!bytes_only && std::memcmp(head, magic, sizeof magic) != 0) return refuse("not a recovery file");
  if (!bytes_only && !read_exactly(f, head + byte_header_bytes, header_bytes - byte_header_bytes))
    return refuse("not a recovery file (too short)");
  header h;
  h.ni = unsigned(get_le(head + 8, 4));
  h.nj = unsigned(get_le(head + 12, 4));
  h.nk = unsigned(get_le(head + 16, 4));
  // From byte 20 on the layouts part: the current one has the voxel width here, the byte layout
  // already the block size. Without the width field, h keeps its default of 1.
  const char* rest = head + 20;
  if (!bytes_only) {
    h.bytes_per_voxel = unsigned(get_le(rest, 4));
    rest += 4;
  }
  block = std::uint32_t(get_le(rest, 4));
  sum = get_le(rest + 4, 8);
  if (h.bytes_per_voxel != 1 && h.bytes_per_voxel != 2) return refuse("corrupt header (voxels of " +
                                                                     std::to_string(h.bytes_per_voxel) + " bytes)");
  // Zero would keep decode_blocks() from ever advancing. A multiple of 8 keeps the chained
  // checksum valid and never splits a two-byte voxel between blocks.
  if (block == 0 || block % 8 != 0 || block > max_block_bytes) return refuse("corrupt header");
  char length[4];
  if (!read_exactly(f, length, 4)) return refuse("cut short");
  const auto path_bytes = std::uint32_t(get_le(length, 4));
  // Compared with what is left in the file before anything is allocated for it.
  if (path_bytes > max_path_bytes || path_bytes > f.bytesAvailable()) return refuse("corrupt header");
  QByteArray stored(qsizetype(path_bytes), '\0');
  if (!read_exactly(f, stored.data(), path_bytes)) return refuse("cut short");
  h.image.path = QString::fromUtf8(stored);
  char identity[16 + digest_bytes];
  if (!read_exactly(f, identity, sizeof identity)) return refuse("cut short");
  h.image.size = get_le(identity, 8);
  h.image.mtime_ns = std::int64_t(get_le(identity + 8, 8));
  h.image.digest = QByteArray(identity + 16, digest_bytes);
  return h;
}

// The voxels' blocks after the header (size bytes in all, of voxels of `width` bytes), each
// unpacked to where(at, n), checked against the sum.
bool decode_blocks(QFile& f, std::uint32_t block, std::uint64_t sum, std::size_t size, unsigned width,
                   const std::function<std::uint8_t*(std::size_t at, std::size_t n)>& where, std::string* reason)
{
  char length[4];
  std::uint64_t found = checksum(nullptr, 0);
  QByteArray packed;
  // Block boundaries are not stored: they follow from size and block, so both must be those the
  // file was written with. With blocks of 1 MiB, 2.5 MiB of voxels are two full blocks and one of
  // half a MiB.
  for (std::size_t at = 0; at < size; at += block) {
    const std::size_t n = std::min<std::size_t>(block, size - at);
    if (!read_exactly(f, length, 4)) return fail(reason, "cut short");
    const auto packed_bytes = std::uint32_t(get_le(length, 4));
    // At worst every voxel is a run of one: its value and a count byte.
    if (packed_bytes > n / width * (width + 1)) return fail(reason, "corrupt data");
    if (packed_bytes > f.bytesAvailable()) return fail(reason, "cut short");
    packed.resize(qsizetype(packed_bytes));
    if (!read_exactly(f, packed.data(), packed_bytes)) return fail(reason, "cut short");
    // The caller chooses the target: read() points into the volume, check() gives the same buffer
    // each time. It must hold n bytes until the checksum below has gone over them.
    std::uint8_t* out = where(at, n);
    if (!unpack(packed, out, n, width)) return fail(reason, "corrupt data");
    found = checksum(out, n, found);
  }
  // Anything after the last block means that the sizes and the data disagree, even if the voxels
  // so far decoded well.
  if (!f.atEnd()) return fail(reason, "corrupt data (more than the voxels)");
  if (found != sum) return fail(reason, "checksum does not match");
  return true;
}

}  // namespace

std::optional<header> read_header(const QString& path, std::string* reason)
{
  QFile f;
  if (!open_regular(f, path, reason)) return std::nullopt;
  std::uint32_t block = 0;
  std::uint64_t sum = 0;
  return read_header(f, block, sum, reason);
}

std::string mismatch(const image_identity& stored, const image_identity& image)
{
  if (stored.path != image.path) return "made for another image, " + local_path(stored.path);
  // Any difference refuses the file, even a new time on equal contents: the digest covers only the
  // head of a file, or no contents at all for a folder. The message names the first difference in
  // the order size, contents, time.
  if (stored != image)
    return "kept for another version of " + local_path(image.path) + " (the file has changed since: " +
           (stored.size != image.size ? "its size" : stored.digest != image.digest ? "its contents" : "its time") + ")";
  return std::string();
}

std::optional<imaging::label_volume> read(const QString& path, const image_identity& image, unsigned ni, unsigned nj,
                                         unsigned nk, std::string* reason)
{
  auto refuse = [&](const std::string& why) {
    fail(reason, why);
    return std::nullopt;
  };
  QFile f;
  if (!open_regular(f, path, reason)) return std::nullopt;
  std::uint32_t block = 0;
  std::uint64_t sum = 0;
  const std::optional<header> h = read_header(f, block, sum, reason);
  if (!h) return std::nullopt;
  // Identity and dimensions are settled before the volume is allocated, so its size comes from the
  // caller's image, not from an unchecked header.
  if (const std::string why = mismatch(h->image, image); !why.empty()) return refuse(why);
  if (h->ni != ni || h->nj != nj || h->nk != nk)
    return refuse("holds " + dims(h->ni, h->nj, h->nk) + " voxels but the image has " + dims(ni, nj, nk));
  // Every voxel is decoded below.
  imaging::label_volume voxels = h->bytes_per_voxel == 2
                                     ? imaging::label_volume(imaging::view3d<std::uint16_t>(ni, nj, nk))
                                     : imaging::label_volume(imaging::view3d<std::uint8_t>(ni, nj, nk));
  // Blocks are unpacked straight into the volume's memory, which relies on its voxels lying
  // without gaps in the order state.read() gave them, and on the little-endian assertion above for
  // two-byte ones.
  auto* out = voxels.visit([](auto& v) { return reinterpret_cast<std::uint8_t*>(v.origin_ptr()); });
  // On failure the volume may be partly filled; it is dropped here, so a caller never sees labels
  // whose checksum did not match.
  if (!decode_blocks(f, block, sum, voxels.size() * h->bytes_per_voxel, h->bytes_per_voxel,
                     [out](std::size_t at, std::size_t) { return out + at; }, reason))
    return std::nullopt;
  return voxels;
}

bool check(const QString& path, unsigned ni, unsigned nj, unsigned nk, std::string* reason)
{
  QFile f;
  if (!open_regular(f, path, reason)) return false;
  std::uint32_t block = 0;
  std::uint64_t sum = 0;
  const std::optional<header> h = read_header(f, block, sum, reason);
  if (!h) return false;
  if (h->ni != ni || h->nj != nj || h->nk != nk) return fail(reason, "holds another size");
  // One block long and overwritten by each block in turn; sized from the file's own block size,
  // which read_header() has bounded.
  std::vector<std::uint8_t> piece(block);
  // Widened before multiplying: 2048 x 2048 x 1024 is 2^32, which would wrap to 0 in 32-bit
  // unsigned arithmetic.
  return decode_blocks(f, block, sum, std::size_t(ni) * nj * nk * h->bytes_per_voxel, h->bytes_per_voxel,
                       [&piece](std::size_t, std::size_t) { return piece.data(); }, reason);
}

}  // namespace recovery_file
