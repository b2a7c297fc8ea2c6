// Writing label volumes: with ITK's writers or a format of our own, into a scratch folder beside
// the target (atomic_file.h), then checked and only then renamed into place.
//
// The check reads back what was written: the header through the format's own reader (sizes,
// pixel type and geometry), the voxels byte for byte against the labels (decompressed for
// compressed formats), or for formats whose layout we do not know the whole volume through
// load_volume. ITK's writers report few write errors (the NIfTI writer none), so this is what
// tells a full disk from a saved file.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <itkGiplImageIO.h>
#include <itkImageIOFactory.h>

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>

#include "volume_io/atomic_file.h"
#include "volume_io/console.h"
#include "volume_io/files.h"
#include "volume_io/gzip_codec.h"
#include "volume_io/format_registry.h"
#include "volume_io/io_progress.h"
#include "volume_io/itk_io.h"
#include "volume_io/nifti_header.h"
#include "volume_io/volume_io.h"

namespace imaging {

using namespace io_detail;

namespace io_detail {
// Off only in benchmarks, to measure what the read-back costs.
bool verify_saves = true;
void set_save_verification(bool on) { verify_saves = on; }
}  // namespace io_detail

namespace {

// ---- two-file formats -------------------------------------------------------------------------

std::string stem_of(const std::string& name, const std::string& ext) { return name.substr(0, name.size() - ext.size()); }

std::string trim(const std::string& s)
{
  const std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  const std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// The header's lines, from its first 64 KB (headers are a few hundred bytes).
std::vector<std::string> header_lines(const std::string& path)
{
  if (!is_regular_file(path)) return {};
  const std::vector<unsigned char> head = read_head(path, 64 * 1024);
  std::vector<std::string> lines;
  std::string line;
  for (unsigned char c : head) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c == 0) {
      break;  // binary data after an attached header
    } else {
      line += char(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// The value of a "key = value" (MetaImage) or "key: value" (NRRD) line, or empty.
std::string value_of(const std::string& line, const std::string& key, char separator)
{
  if (line.compare(0, key.size(), key) != 0) return {};
  const std::string rest = trim(line.substr(key.size()));
  if (rest.empty() || rest[0] != separator) return {};
  return trim(rest.substr(1));
}

// The one data file a header names, in its folder; empty when it holds its data itself, names a
// list or pattern of files, or is no header of ours to read.
std::string data_file_named(const std::string& header)
{
  const std::string ext = extension_of(header);
  const std::string dir = directory_of(header);
  std::string named;
  if (ext == ".mhd" || ext == ".mha") {
    for (const auto& line : header_lines(header)) {
      std::string v = value_of(line, "ElementDataFile", '=');
      if (!v.empty()) {
        named = v;
        break;
      }
    }
    if (named == "LOCAL" || named.compare(0, 4, "LIST") == 0) return {};
  } else if (ext == ".nhdr" || ext == ".nrrd") {
    for (const auto& line : header_lines(header)) {
      if (line.empty()) break;  // the header ends at its blank line
      std::string v = value_of(line, "data file", ':');
      if (v.empty()) v = value_of(line, "datafile", ':');
      if (!v.empty()) {
        named = v;
        break;
      }
    }
    if (named.compare(0, 4, "LIST") == 0) return {};
  } else if (ext == ".hdr") {
    return dir + "/" + stem_of(file_name_of(header), ext) + ".img";
  } else {
    return {};
  }
  if (named.empty() || named.find('%') != std::string::npos || named.find(' ') != std::string::npos) return {};
  return named[0] == '/' ? named : dir + "/" + named;
}

struct file_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const file_id& o) const { return dev == o.dev && ino == o.ino; }
};

std::optional<file_id> id_of(const std::string& path)
{
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return file_id{st.st_dev, st.st_ino};
}

bool same_file(const std::string& a, const std::string& b)
{
  const auto ia = id_of(a), ib = id_of(b);
  if (ia && ib) return *ia == *ib;
  return resolve_links(a) == resolve_links(b);
}

bool is_protected(const std::string& file, const std::vector<std::string>& protected_files)
{
  for (const auto& p : protected_files)
    if (same_file(file, p)) return true;
  return false;
}

// Another header in the folder (not `except`) whose data is `data`; empty when none.
std::string other_user_of(const std::string& data, const std::string& except)
{
  const std::string dir = directory_of(data);
  std::string found;
  for (const auto& name : names_in_folder(dir)) {
    const std::string ext = extension_of(name);
    if (ext != ".mhd" && ext != ".mha" && ext != ".nhdr" && ext != ".nrrd" && ext != ".hdr") continue;
    const std::string header = dir + "/" + name;
    if (!except.empty() && same_file(header, except)) continue;
    const std::string named = data_file_named(header);
    if (!named.empty() && same_file(named, data)) {
      found = header;
      break;
    }
  }
  return found;
}

// Formats whose data goes to a file of its own, and the extension ITK gives it.
std::string data_extension(const std::string& ext)
{
  if (ext == ".hdr") return ".img";
  if (ext == ".mhd" || ext == ".nhdr") return ".raw";
  return {};
}

// ---- writing ------------------------------------------------------------------------------------

// Writers that store one 2D image only.
bool two_dimensional_only(const itk::ImageIOBase& io)
{
  const std::string cls = io.GetNameOfClass();
  return cls == "PNGImageIO" || cls == "JPEGImageIO" || cls == "BMPImageIO";
}

// Writers whose files hold 16-bit unsigned values (the others hold bytes only).
bool holds_16_bits(const itk::ImageIOBase& io)
{
  const std::string cls = io.GetNameOfClass();
  return cls == "NrrdImageIO" || cls == "MetaImageIO" || cls == "GiplImageIO" || cls == "VTKImageIO" ||
         cls == "NiftiImageIO" || cls == "TIFFImageIO" || cls == "PNGImageIO" || cls == "GDCMImageIO";
}

// The voxels' bytes of contiguous labels, and how many.
const unsigned char* bytes_of(const label_volume& v)
{
  return v.visit([](const auto& w) { return reinterpret_cast<const unsigned char*>(w.origin_ptr()); });
}
std::uint64_t byte_count(const label_volume& v) { return std::uint64_t(v.size()) * v.bytes_per_voxel(); }

// Writes with ITK into file; the failure reason otherwise.
std::optional<std::string> write_with_itk(itk::ImageIOBase& io, const label_volume& data,
                                          const volume_geometry& geometry, const std::string& file)
{
  const bool flat = two_dimensional_only(io);
  if (flat && data.nk() != 1) return std::string("this format stores 2D images only");
  if (std::string(io.GetNameOfClass()) == "GiplImageIO" &&
      (data.ni() > 65535 || data.nj() > 65535 || data.nk() > 65535))
    return std::string("GIPL cannot store sizes above 65535");
  const unsigned nd = flat ? 2 : 3;
  const unsigned n[3] = {data.ni(), data.nj(), data.nk()};
  io.SetNumberOfDimensions(nd);
  itk::ImageIORegion region(nd);
  for (unsigned d = 0; d < nd; ++d) {
    io.SetDimensions(d, n[d]);
    io.SetSpacing(d, geometry.widths[d]);
    // A 2D file lies in no 3D frame: the read-back names what it lost.
    io.SetOrigin(d, flat ? 0.0 : geometry.origin[d]);
    std::vector<double> axis(nd, 0.0);
    for (unsigned r = 0; r < nd; ++r) axis[r] = flat ? double(r == d) : geometry.direction_at(int(r), int(d));
    io.SetDirection(d, axis);
    region.SetIndex(d, 0);
    region.SetSize(d, n[d]);
  }
  io.SetComponentType(data.wide() ? itk::IOComponentEnum::USHORT : itk::IOComponentEnum::UCHAR);
  io.SetPixelType(itk::IOPixelEnum::SCALAR);
  io.SetNumberOfComponents(1);
  io.SetFileName(file);
  io.SetIORegion(region);
  // Labels pack to a few hundredths of their size; files with attached data only, so that no
  // data file changes its name.
  const std::string cls = io.GetNameOfClass();
  const std::string ext = extension_of(file);
  io.SetUseCompression((cls == "NrrdImageIO" && ext == ".nrrd") || (cls == "MetaImageIO" && ext == ".mha"));
  {
    quiet_console quiet;
    io.Write(bytes_of(data));
  }
  return std::nullopt;
}

// Points the header at another data file name: the line ITK wrote names its own.
std::optional<std::string> rename_data_file(atomic_save& save, const std::string& header_name, const std::string& ext,
                                            const std::string& from, const std::string& to)
{
  if (rename(save.scratch_path(from).c_str(), save.scratch_path(to).c_str()) != 0) return std::string(std::strerror(errno));
  const std::string header = save.scratch_path(header_name);
  const auto length = file_length(header);
  if (!length || *length > (1u << 20)) return std::string("the header written cannot be read back");
  const std::vector<unsigned char> bytes = read_head(header, std::size_t(*length));
  std::string text(bytes.begin(), bytes.end());
  const std::string key = ext == ".mhd" ? "ElementDataFile" : "data file";
  std::size_t at = 0;
  bool done = false;
  while (at < text.size() && !done) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    const std::string v = value_of(line, key, ext == ".mhd" ? '=' : ':');
    if (!v.empty() && v == from) {
      const std::string replaced = line.substr(0, line.rfind(from)) + to;
      text.replace(at, end - at, replaced);
      done = true;
    }
    at = end + 1;
  }
  if (!done) return std::string("the header written does not name its data file");
  unlink(header.c_str());
  std::string reason;
  if (!save.write(header_name, text, reason)) return reason;
  return std::nullopt;
}

// NIfTI is written here rather than by ITK, which writes its own placement as both qform and
// sform with code 1: labels over an image placed by its sform would lie elsewhere in tools that
// follow the sform, and an MNI image's labels would lose "template space".
// libdeflate's 7 packs labels a little smaller than zlib's 6 did, in members packed in parallel.
constexpr int nifti_gzip_level = 7;

std::optional<std::string> write_nifti(atomic_save& save, const std::string& name, const std::string& data_name,
                                       const label_volume& data, const nifti_placement& placement, bool gzip)
{
  const bool pair = !data_name.empty();
  const unsigned n[3] = {data.ni(), data.nj(), data.nk()};
  const std::vector<unsigned char> header = nifti_label_header(n, placement, pair, data.wide());
  std::string reason;
  auto fail = [&](const std::string& why) -> std::optional<std::string> { return why.empty() ? reason : why; };
  const unsigned char* voxels = bytes_of(data);
  const std::uint64_t total = byte_count(data);
  progress_meter meter(total);
  if (pair) {
    if (!save.write(name, std::string_view(reinterpret_cast<const char*>(header.data()), header.size()), reason))
      return fail(reason);
  }
  std::unique_ptr<checked_output> out = save.create(pair ? data_name : name, reason);
  if (!out) return fail(reason);
  constexpr std::size_t piece = std::size_t(4) << 20;
  if (!gzip) {
    if (!pair) out->write(header.data(), header.size());
    for (std::uint64_t done = 0; out->ok() && done < total;) {
      if (cancelled()) throw cancelled_error();
      const std::size_t m = std::size_t(std::min<std::uint64_t>(piece, total - done));
      out->write(voxels + done, m);
      done += m;
      meter.set(done);
    }
  } else {
    // Members packed in parallel, written as each batch is done.
    const bool ok = gzip_in_members(
        header.data(), pair ? 0 : header.size(), voxels, std::size_t(total), nullptr, 0, nifti_gzip_level,
        [&](const unsigned char* p, std::size_t m) {
          if (out->ok()) out->write(p, m);
        },
        [&](std::uint64_t done) {
          meter.set(done);
          if (cancelled()) throw cancelled_error();
        });
    if (!ok) return std::string("the compression failed");
  }
  if (!out->finish(reason)) return fail(reason);
  return std::nullopt;
}

// The NIfTI header written, read back as another tool would: sizes, type, both codes and matrices
// as written, and the geometry followed. Returns the parts of the geometry not kept; throws when
// the header is not that of these labels.
std::vector<std::string> read_back_nifti(const std::string& header_file, const label_volume& labels,
                                         const volume_geometry& wanted, const nifti_placement& written,
                                         std::uint64_t& vox_offset)
{
  std::string reason;
  const std::optional<nifti_fields> f = parse_nifti_header(read_nifti_head(header_file), reason);
  const std::int64_t n[3] = {labels.ni(), labels.nj(), labels.nk()};
  bool same = f && f->dim[0] == 3 && f->dim[1] == n[0] && f->dim[2] == n[1] && f->dim[3] == n[2] &&
              f->datatype == (labels.wide() ? 512 : 2) && f->bitpix == (labels.wide() ? 16 : 8);
  if (same) {
    const nifti_placement& p = f->placement;
    // NIfTI-1 keeps single precision.
    auto near = [&](double a, double b) { return f->version == 2 ? a == b : float(a) == float(b); };
    same = p.qform_code == written.qform_code && p.sform_code == written.sform_code &&
           p.xyzt_units == written.xyzt_units && p.qfac == (written.qfac < 0 ? -1.0 : 1.0);
    for (std::size_t e = 0; same && e < 3; ++e)
      same = near(p.quatern[e], written.quatern[e]) && near(p.qoffset[e], written.qoffset[e]) &&
             near(p.pixdim[e], written.pixdim[e]);
    for (std::size_t e = 0; same && e < 12; ++e) same = near(p.srow[e], written.srow[e]);
  }
  if (!same) throw std::runtime_error("the file written does not read back as these labels");
  vox_offset = std::uint64_t(f->vox_offset);
  const std::optional<nifti_reading> reading = read_nifti_placement(*f);
  std::vector<std::string> parts;
  if (!reading) return {"voxel widths", "origin", "direction"};
  const volume_geometry& back = reading->geometry;
  bool widths = false, origin = false;
  for (std::size_t d = 0; d < 3; ++d) {
    widths = widths || !(std::fabs(back.widths[d] - wanted.widths[d]) <= 1e-5 * wanted.widths[d]);
    origin = origin || !(std::fabs(back.origin[d] - wanted.origin[d]) <= std::max(1e-3, 1e-6 * std::fabs(wanted.origin[d])));
  }
  if (widths) parts.push_back("voxel widths");
  if (origin) parts.push_back("origin");
  if (!(direction_difference(back, wanted) <= 1e-4)) parts.push_back("direction");
  return parts;
}

// ---- checking what was written ----------------------------------------------------------------

// The parts of the geometry that a file's header does not give back, within what its numbers'
// precision allows; empty when it keeps all. Throws when the header does not read back as a
// volume of the labels' size and type.
std::vector<std::string> read_back_header(itk::ImageIOBase& writer, const std::string& file,
                                          const label_volume& labels, const volume_geometry& wanted)
{
  itk::LightObject::Pointer another = writer.CreateAnother();
  auto* reader = dynamic_cast<itk::ImageIOBase*>(another.GetPointer());
  if (!reader) throw std::runtime_error("the file written cannot be read back");
  header_info info;
  {
    quiet_console quiet;
    reader->SetFileName(file);
    reader->ReadImageInformation();
    info = info_of(*reader);
  }
  const std::uint64_t n[3] = {labels.ni(), labels.nj(), labels.nk()};
  const pixel_format written = labels.wide() ? pixel_format::uint16 : pixel_format::uint8;
  bool sizes = info.format == int(written) && info.components == 1;
  for (std::size_t d = 0; d < info.dims.size(); ++d) sizes = sizes && info.dims[d] == (d < 3 ? n[d] : 1);
  for (std::size_t d = info.dims.size(); d < 3; ++d) sizes = sizes && n[d] == 1;
  if (!sizes) throw std::runtime_error("the file written does not read back as these labels");
  const volume_geometry back = geometry_of(info);
  bool widths = false, origin = false;
  for (std::size_t d = 0; d < 3; ++d) {
    widths = widths || !(std::fabs(back.widths[d] - wanted.widths[d]) <= 1e-5 * wanted.widths[d]);
    origin = origin || !(std::fabs(back.origin[d] - wanted.origin[d]) <= std::max(1e-3, 1e-6 * std::fabs(wanted.origin[d])));
  }
  const bool direction = !(direction_difference(back, wanted) <= 1e-4);
  std::vector<std::string> parts;
  if (widths) parts.push_back("voxel widths");
  if (origin) parts.push_back("origin");
  if (direction) parts.push_back("direction");
  return parts;
}

const char* const differs = "the file read back differs from the labels (is the disk full?)";

// Where the voxels of a written file lie: the last `voxels` bytes of the file from `offset` on,
// decompressed first when `compressed`.
struct data_region {
  std::string path;
  std::uint64_t offset = 0;
  bool compressed = false;
  // 16-bit values stored most significant byte first (GIPL and VTK always, NRRD and MetaImage
  // when their header says so).
  bool swapped = false;
};

// Whether m bytes of a file, the voxels' bytes from `at` on, hold those of memory; with `swapped`
// the two bytes of each value in the other order.
bool same_bytes(const unsigned char* file, const unsigned char* memory, std::uint64_t at, std::size_t m, bool swapped)
{
  if (!swapped) return std::memcmp(file, memory + at, m) == 0;
  std::size_t e = 0;
  if (at % 2 == 0) {
    for (; e + 1 < m; e += 2)
      if (file[e] != memory[at + e + 1] || file[e + 1] != memory[at + e]) return false;
  }
  for (; e < m; ++e)
    if (file[e] != memory[(at + e) ^ 1]) return false;
  return true;
}

// The end of an attached text header: after its blank line (NRRD) or its ElementDataFile line
// (MetaImage); 0 when not found.
std::uint64_t attached_header_end(const std::string& path, bool nrrd)
{
  const std::vector<unsigned char> head = read_head(path, 64 * 1024);
  const std::string text(head.begin(), head.end());
  if (nrrd) {
    const std::size_t at = text.find("\n\n");
    return at == std::string::npos ? 0 : at + 2;
  }
  const std::size_t key = text.find("ElementDataFile");
  if (key == std::string::npos) return 0;
  const std::size_t end = text.find('\n', key);
  return end == std::string::npos ? 0 : end + 1;
}

// The region of the voxels for the layouts we know; empty for the others, checked whole.
std::optional<data_region> region_of(const std::string& cls, const std::string& ext, const atomic_save& save,
                                     const std::string& data_name, bool wide)
{
  const std::string file = save.scratch_path(save.name());
  if (cls == "NiftiImageIO" && (ext == ".nii" || ext == ".nii.gz"))
    return data_region{file, 0, ext == ".nii.gz"};
  if (cls == "NiftiImageIO" && ext == ".hdr") return data_region{save.scratch_path(data_name), 0, false};
  if (cls == "GiplImageIO") return data_region{file, 0, ends_with(ext, ".gz"), wide};
  if (cls == "VTKImageIO") return data_region{file, 0, false, wide};
  if (cls == "MetaImageIO" || cls == "NrrdImageIO") {
    const bool nrrd = cls == "NrrdImageIO";
    bool compressed = false, big = false;
    for (const auto& line : header_lines(file)) {
      if (nrrd && line.empty()) break;
      if (!nrrd && value_of(line, "CompressedData", '=') == "True") compressed = true;
      if (!nrrd && (value_of(line, "BinaryDataByteOrderMSB", '=') == "True" ||
                    value_of(line, "ElementByteOrderMSB", '=') == "True"))
        big = true;
      if (nrrd && value_of(line, "endian", ':') == "big") big = true;
      const std::string encoding = nrrd ? value_of(line, "encoding", ':') : std::string();
      if (encoding == "gzip" || encoding == "gz") compressed = true;
      else if (!encoding.empty() && encoding != "raw") return std::nullopt;
    }
    if (!data_name.empty()) return data_region{save.scratch_path(data_name), 0, compressed, wide && big};
    const std::uint64_t end = attached_header_end(file, nrrd);
    if (end == 0) return std::nullopt;
    return data_region{file, end, compressed, wide && big};
  }
  return std::nullopt;
}

// Reads n bytes at offset; false on a short read.
bool read_at(int fd, std::uint64_t offset, unsigned char* out, std::size_t n)
{
  while (n > 0) {
    const ssize_t r = pread(fd, out, n, off_t(offset));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    out += r;
    n -= std::size_t(r);
    offset += std::uint64_t(r);
  }
  return true;
}

std::optional<std::string> compare_raw(const data_region& r, const unsigned char* voxels, std::uint64_t n)
{
  const auto length = file_length(r.path);
  if (!length || *length < r.offset + n) return std::string(differs);
  const int fd = open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  std::vector<unsigned char> chunk(std::size_t(4) << 20);
  std::uint64_t at = *length - n;
  bool same = true;
  for (std::uint64_t done = 0; same && done < n;) {
    const std::size_t m = std::size_t(std::min<std::uint64_t>(chunk.size(), n - done));
    same = read_at(fd, at + done, chunk.data(), m) && same_bytes(chunk.data(), voxels, done, m, r.swapped);
    done += m;
  }
  close(fd);
  if (!same) return std::string(differs);
  return std::nullopt;
}

// Headers before the voxels of a compressed stream are small; more than this is not our file.
constexpr std::uint64_t max_header_bytes = 1u << 20;

// Decompresses with zlib in pieces (gzip members one after another, or a zlib stream), giving
// each piece to take; false when the stream is damaged or cut short.
bool inflate_stream(const std::string& path, std::uint64_t offset,
                    const std::function<bool(const unsigned char*, std::size_t)>& take)
{
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  z_stream z{};
  if (inflateInit2(&z, 15 + 32) != Z_OK) {
    close(fd);
    return false;
  }
  std::vector<unsigned char> in(1 << 20), out(std::size_t(4) << 20);
  std::uint64_t at = offset;
  bool ok = true, ended = false;
  for (;;) {
    if (z.avail_in == 0) {
      const ssize_t r = pread(fd, in.data(), in.size(), off_t(at));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        ok = false;
        break;
      }
      if (r == 0) break;
      at += std::uint64_t(r);
      z.next_in = in.data();
      z.avail_in = uInt(r);
    }
    if (ended) {
      // Another gzip member follows.
      inflateReset(&z);
      ended = false;
    }
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      ok = false;
      break;
    }
    const std::size_t got = out.size() - z.avail_out;
    if (got > 0 && !take(out.data(), got)) {
      ok = false;
      break;
    }
    if (rc == Z_STREAM_END) ended = true;
    if (rc == Z_BUF_ERROR && got == 0 && z.avail_in != 0) {
      ok = false;
      break;
    }
  }
  inflateEnd(&z);
  close(fd);
  return ok && ended;
}

std::optional<std::string> compare_compressed_in_pieces(const data_region& r, const unsigned char* voxels,
                                                        std::uint64_t n)
{
  // Once to learn the length, once to compare the last n bytes.
  std::uint64_t total = 0;
  if (!inflate_stream(r.path, r.offset, [&](const unsigned char*, std::size_t m) {
        total += m;
        return total <= n + max_header_bytes;
      }))
    return std::string("the compressed data written is damaged or incomplete (is the disk full?)");
  if (total < n) return std::string(differs);
  const std::uint64_t skip = total - n;
  std::uint64_t at = 0;
  if (!inflate_stream(r.path, r.offset, [&](const unsigned char* p, std::size_t m) {
        std::uint64_t from = 0;
        if (at < skip) from = std::min<std::uint64_t>(m, skip - at);
        const bool same = same_bytes(p + from, voxels, at + from - skip, m - from, r.swapped);
        at += m;
        return same;
      }))
    return std::string(differs);
  return std::nullopt;
}

std::optional<std::string> compare_compressed(const data_region& r, const unsigned char* voxels, std::uint64_t n)
{
  const auto length = file_length(r.path);
  if (!length || *length <= r.offset) return std::string(differs);
  const std::uint64_t packed = *length - r.offset;
  const std::uint64_t room = n + max_header_bytes;
  // Quickest all at once; in pieces when the memory for that cannot be had.
  std::unique_ptr<unsigned char[]> in(new (std::nothrow) unsigned char[std::size_t(packed)]);
  std::unique_ptr<unsigned char[]> out(in ? new (std::nothrow) unsigned char[std::size_t(room)] : nullptr);
  if (!in || !out) return compare_compressed_in_pieces(r, voxels, n);
  const int fd = open(r.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string(std::strerror(errno));
  const bool read = read_at(fd, r.offset, in.get(), std::size_t(packed));
  close(fd);
  if (!read) return std::string(differs);
  const bool gzip = packed >= 2 && in[0] == 0x1f && in[1] == 0x8b;
  std::uint64_t used_in = 0, made = 0;
  bool ok = true;
  if (gzip) {
    // Every member, several at once where they state their lengths.
    std::size_t got = 0;
    ok = gunzip_all(in.get(), std::size_t(packed), out.get(), std::size_t(room), got);
    made = got;
    used_in = packed;
  } else {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    if (!d) return compare_compressed_in_pieces(r, voxels, n);
    std::size_t in_n = 0, out_n = 0;
    ok = libdeflate_zlib_decompress_ex(d, in.get(), std::size_t(packed), out.get(), std::size_t(room), &in_n,
                                       &out_n) == LIBDEFLATE_SUCCESS;
    used_in = in_n;  // one zlib stream; anything after it is not ours
    made = out_n;
    libdeflate_free_decompressor(d);
  }
  if (!ok || used_in != packed)
    return std::string("the compressed data written is damaged or incomplete (is the disk full?)");
  if (made < n || !same_bytes(out.get() + (made - n), voxels, 0, std::size_t(n), r.swapped)) return std::string(differs);
  return std::nullopt;
}

// Whether the volume read back is of pixel type `written`, one plane, and holds the labels'
// values.
bool holds_labels(const view3d_base& back, pixel_format written, const label_volume& labels)
{
  if (back.format() != written || back.nplanes() != 1 || back.ni() != labels.ni() || back.nj() != labels.nj() ||
      back.nk() != labels.nk())
    return false;
  return visit_pixel_type(written, [&](auto tag) {
    using T = decltype(tag);
    const auto& b = static_cast<const view3d<T>&>(back);
    return labels.visit([&](const auto& v) {
      for (unsigned k = 0; k < v.nk(); ++k)
        for (unsigned j = 0; j < v.nj(); ++j)
          for (unsigned i = 0; i < v.ni(); ++i)
            if (b(i, j, k) != T(v(i, j, k))) return false;
      return true;
    });
  });
}

// The whole volume through the program's own reader, for layouts not known here: of the pixel
// type written, the labels' own unless the format has none as wide.
std::optional<std::string> compare_loaded(const std::string& file, const label_volume& data,
                                          std::optional<pixel_format> written = std::nullopt)
{
  std::optional<loaded_volume> back;
  {
    quiet_console quiet;
    back = load_volume(file);
  }
  if (!back || !back->image) return std::string("the file written cannot be read back");
  const pixel_format type = written ? *written : data.wide() ? pixel_format::uint16 : pixel_format::uint8;
  if (!holds_labels(*back->image, type, data)) return std::string(differs);
  return std::nullopt;
}

// "warning: the origin and direction were not kept: .vtk files cannot hold them"
std::string lost_warning(const std::vector<std::string>& parts, const std::string& format)
{
  std::string words;
  for (std::size_t e = 0; e < parts.size(); ++e)
    words += (e == 0 ? "the " : e + 1 == parts.size() ? " and " : ", ") + parts[e];
  const bool plural = parts.size() > 1 || parts.front() == "voxel widths";
  return "warning: " + words + (plural ? " were" : " was") + " not kept: " + format + " files cannot hold " +
         (plural ? "them" : "it");
}

std::optional<std::string> check_geometry(const label_volume& labels, const volume_geometry& geometry)
{
  if (labels.empty()) return std::string("the volume is empty");
  if (labels.base().nplanes() != 1)
    return "a label volume has one plane, this one has " + std::to_string(labels.base().nplanes());
  for (double w : geometry.widths)
    if (!(std::isfinite(w) && w > 0)) return std::string("voxel widths must be positive numbers");
  if (!geometry.is_finite()) return std::string("the origin and direction must be finite numbers");
  if (!geometry.has_orthonormal_direction())
    return std::string("the direction's axes are not unit vectors at right angles");
  return std::nullopt;
}

bool save_any(const label_volume& labels, const volume_geometry& geometry, const std::string& path,
              const save_options& options)
{
  auto refuse = [&](const std::string& why) {
    report(path, "cannot save: " + why);
    return false;
  };
  if (path.empty()) return refuse("no file name given");
  if (auto problem = check_geometry(labels, geometry)) return refuse(*problem);

  const save_plan plan = plan_save(path, options.protected_files);
  if (!plan.refusal.empty()) return refuse(plan.refusal);
  const std::string& target = plan.target;
  const std::string name = file_name_of(target);
  const std::string ext = extension_of(target);

  // Choose the writer before touching the disk.
  const volume_format* own = nullptr;
  std::vector<volume_format> formats = registered_formats();
  for (const auto& f : formats) {
    if (!f.save && !f.save_described) continue;
    for (const auto& e : f.extensions)
      if (!e.empty() && ends_with(lower(name), lower(e))) own = &f;
    if (own) break;
  }
  itk::ImageIOBase::Pointer io;
  std::string as_typed = name.substr(name.size() - ext.size());
  const bool own_nifti = !own && (as_typed == ".nii" || as_typed == ".nii.gz" || as_typed == ".hdr");
  if (!own && !own_nifti) {
    itk_setup();
    const auto mode = itk::ImageIOFactory::IOFileModeEnum::WriteMode;
    if (ext.empty() || ext == ".gpl" || ext == ".gipl") {
      // GIPL files are recognised by their magic number, so any spelling loads again.
      io = itk::GiplImageIO::New().GetPointer();
    } else {
      quiet_console quiet;
      io = itk::ImageIOFactory::CreateImageIO(("x" + ext).c_str(), mode);
    }
    // Several of ITK's readers know their extensions in lower case only; a file they would not
    // read again is not written.
    const bool case_free = ext.empty() || ext == ".gpl" || ext == ".gipl" || ext == ".nrrd" || ext == ".nhdr" ||
                           ext == ".vtk" || ext == ".dcm" || ext == ".tif" || ext == ".tiff";
    if (io && as_typed != ext && !case_free) return refuse("write the extension " + as_typed + " in lower case");
    if (!io) return refuse("no file format has the extension " + as_typed);
  }

  // Bytes whenever every value fits in one, whatever the storage; 16 bits only when one does not.
  const label_value largest = labels.wide() ? labels.max_value() : label_value(0);
  const bool wide = largest > max_byte_label;
  auto too_wide = [&](const std::string& format) {
    return refuse("the labels go up to " + std::to_string(largest) + ", and " + format +
                  " files hold values up to 255 only; choose NIfTI, NRRD or MetaImage");
  };
  if (wide && io && !holds_16_bits(*io)) return too_wide(as_typed);
  // The writers take the voxels in one piece, at the width written.
  label_volume data = labels;
  if (wide) {
    if (!labels.words().is_contiguous()) data = labels.deep_copy();
  } else if (labels.wide()) {
    view3d<std::uint8_t> bytes(labels.ni(), labels.nj(), labels.nk());
    const auto& words = labels.words();
    std::uint8_t* d = bytes.origin_ptr();
    for (unsigned k = 0; k < words.nk(); ++k)
      for (unsigned j = 0; j < words.nj(); ++j)
        for (unsigned i = 0; i < words.ni(); ++i) *d++ = std::uint8_t(words(i, j, k));
    data = label_volume(std::move(bytes));
  } else if (!labels.bytes().is_contiguous()) {
    data = labels.deep_copy();
  }

  if (own && own->refuses)
    if (auto why = own->refuses(data, options)) return refuse(*why);

  std::string reason;
  std::unique_ptr<atomic_save> save = atomic_save::begin(target, reason);
  if (!save) return refuse(reason);
  const std::string scratch = save->scratch_path(name);
  if (!own && ext.empty()) report(path, "no file extension; writing GIPL");

  std::optional<std::string> problem;
  std::vector<std::string> lost;
  std::string data_name;  // the data file of a two-file format, as finally named
  if (own) {
    bool ok = false;
    std::string said;
    try {
      quiet_console quiet;
      ok = own->save_described ? own->save_described(data, geometry, scratch, options)
                               : own->save(data, geometry, scratch);
      said = quiet.captured();
    } catch (const std::exception& e) {
      problem = one_line(e.what());
    }
    // The format names the file it was given: its lines again under the target's name, its
    // last one the reason of a failure.
    std::string last;
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, scratch.size() + 2, scratch + ": ") == 0) line = line.substr(scratch.size() + 2);
      if (line.empty()) continue;
      if (ok) report(path, line);
      last = line;
    }
    if (!ok && !problem) problem = last.empty() ? std::string("the file could not be written") : last;
    if (!problem) run_after_write_hook(save->scratch_directory());
    if (!problem)
      problem = own->verify ? own->verify(scratch, data)
                            : compare_loaded(scratch, data, wide ? own->wide_type : pixel_format::uint8);
  } else if (own_nifti) {
    try {
      const nifti_placement placement = placement_to_write(geometry);
      if (plan.files.size() == 2) data_name = file_name_of(plan.files.front());
      problem = write_nifti(*save, name, data_name, data, placement, ext == ".nii.gz");
      if (!problem) run_after_write_hook(save->scratch_directory());
      std::uint64_t offset = 0;
      if (!problem) lost = read_back_nifti(scratch, data, geometry, placement, offset);
      if (!problem && cancelled()) throw cancelled_error();
      if (!problem && io_detail::verify_saves) {
        // A compressed file is one stream from its first byte; its last bytes unpacked are the voxels.
        const bool packed = ext == ".nii.gz";
        const data_region region{data_name.empty() ? scratch : save->scratch_path(data_name), packed ? 0 : offset,
                                 packed};
        problem = region.compressed ? compare_compressed(region, bytes_of(data), byte_count(data))
                                    : compare_raw(region, bytes_of(data), byte_count(data));
      }
    } catch (const cancelled_error&) {
      throw;
    } catch (const std::bad_alloc&) {
      note_out_of_memory();
      problem = std::string("not enough memory");
    } catch (const std::exception& e) {
      problem = one_line(e.what());
    }
  } else {
    try {
      problem = write_with_itk(*io, data, geometry, scratch);
      // The data file of a two-file format takes the name chosen for it.
      if (!problem && plan.files.size() == 2) {
        data_name = file_name_of(plan.files.front());
        const std::string written = stem_of(name, ext) + data_extension(ext);
        if (written != data_name && ext != ".hdr") problem = rename_data_file(*save, name, ext, written, data_name);
      }
      if (!problem) run_after_write_hook(save->scratch_directory());
      if (!problem) lost = read_back_header(*io, scratch, data, geometry);
      if (!problem && cancelled()) throw cancelled_error();
      if (!problem && io_detail::verify_saves) {
        const std::optional<data_region> region = region_of(io->GetNameOfClass(), ext, *save, data_name, wide);
        if (!region) problem = compare_loaded(scratch, data);
        else if (region->compressed) problem = compare_compressed(*region, bytes_of(data), byte_count(data));
        else problem = compare_raw(*region, bytes_of(data), byte_count(data));
      }
    } catch (const itk::ExceptionObject& e) {
      problem = reason_of(e);
    } catch (const cancelled_error&) {
      throw;
    } catch (const std::bad_alloc&) {
      note_out_of_memory();
      problem = std::string("not enough memory");
    } catch (const std::exception& e) {
      problem = one_line(e.what());
    }
  }
  if (!problem) {
    // Only what the plan named may land beside the target.
    for (const auto& w : save->files())
      if (w != name && w != data_name) problem = "the writer made an unexpected file " + w;
  }
  if (!problem && cancelled()) throw cancelled_error();
  if (!problem && !save->commit(reason)) problem = reason;
  if (problem) {
    // Writers name the file they were given; the user knows only the target.
    for (std::size_t at; (at = problem->find(scratch)) != std::string::npos;) problem->replace(at, scratch.size(), target);
    return refuse(*problem);
  }
  if (!lost.empty()) report(path, lost_warning(lost, ext.empty() ? std::string("GIPL") : as_typed));
  return true;
}

}  // namespace

save_plan plan_save(const std::string& path, const std::vector<std::string>& protected_files)
{
  save_plan plan;
  plan.target = resolve_links(path);
  const std::string dir = directory_of(plan.target);
  const std::string name = file_name_of(plan.target);
  const std::string ext = extension_of(plan.target);
  if (name.empty()) {
    plan.refusal = "no file name given";
    return plan;
  }
  if (is_protected(plan.target, protected_files)) {
    plan.refusal = "it is the open image's file; the labels are not written over it";
    return plan;
  }
  const std::string data_ext = data_extension(ext);
  if (!data_ext.empty()) {
    const std::string stem = stem_of(name, ext);
    const bool header_exists = id_of(plan.target).has_value();
    // May this existing data file be replaced? Only when the header replaced is its one user.
    auto free_to_replace = [&](const std::string& data) {
      if (is_protected(data, protected_files)) return false;
      struct stat st {};
      if (lstat(data.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
      if (!other_user_of(data, plan.target).empty()) return false;
      return header_exists && same_file(data_file_named(plan.target), data);
    };
    std::string data = dir + "/" + stem + data_ext;
    if (ext == ".hdr") {
      // Analyze keeps the data beside the header under the same stem: no other name is possible,
      // and an .img that no other file uses is replaced (the question before the save names it).
      struct stat st {};
      const bool taken = is_protected(data, protected_files) || !other_user_of(data, plan.target).empty() ||
                         (lstat(data.c_str(), &st) == 0 && !S_ISREG(st.st_mode));
      if (taken) {
        const std::string user = other_user_of(data, plan.target);
        plan.refusal = file_name_of(data) + " holds the data of " +
                       (is_protected(data, protected_files) ? std::string("the open image")
                        : user.empty()                       ? std::string("another file")
                                                             : file_name_of(user)) +
                       "; choose another name";
        return plan;
      }
    } else {
      // The data file the old header used, when it may go, else the usual name, else a free one.
      const std::string old = header_exists ? data_file_named(plan.target) : std::string();
      if (!old.empty() && directory_of(old) == dir && extension_of(old) == data_ext && free_to_replace(old)) {
        data = old;
      } else if (id_of(data) && !free_to_replace(data)) {
        for (int n = 1;; ++n) {
          data = dir + "/" + stem + "-" + std::to_string(n) + data_ext;
          struct stat st {};
          if (lstat(data.c_str(), &st) != 0) break;
        }
      }
    }
    plan.files.push_back(data);
  }
  plan.files.push_back(plan.target);
  for (const auto& f : plan.files) {
    struct stat st {};
    if (lstat(f.c_str(), &st) == 0) plan.replaced.push_back(f);
  }
  return plan;
}

std::vector<std::string> files_of_volume(const std::string& path)
{
  std::vector<std::string> files;
  if (path.empty()) return files;
  const std::string file = resolve_links(path);
  struct stat st {};
  if (stat(file.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    for (const auto& name : names_in_folder(file)) files.push_back(file + "/" + name);
    return files;
  }
  files.push_back(file);
  const std::string data = data_file_named(file);
  if (!data.empty() && id_of(data)) files.push_back(resolve_links(data));
  return files;
}

bool save_volume(const label_volume& labels, const volume_geometry& geometry, const std::string& path)
{
  return save_volume(labels, geometry, path, io_progress{});
}

bool save_volume(const label_volume& labels, const volume_geometry& geometry, const std::string& path,
                 const io_progress& progress, const save_options& options)
{
  progress_scope scope(progress);
  try {
    return save_any(labels, geometry, path, options);
  } catch (const cancelled_error&) {
    report(path, "saving cancelled");
  } catch (const itk::ExceptionObject& e) {
    report(path, "cannot save: " + reason_of(e));
  } catch (const std::bad_alloc&) {
    note_out_of_memory();
    report(path, "cannot save: not enough memory");
  } catch (const std::exception& e) {
    report(path, "cannot save: " + one_line(e.what()));
  } catch (...) {
    report(path, "cannot save: unknown error");
  }
  return false;
}

}  // namespace imaging
