// Header and data-length checks made before a reader touches a file, and the bookkeeping that
// the in-process and the child-process readers share. No ITK here.

#include "volume_io/volume_plan.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <new>

#include "imaging/view3d.h"

namespace imaging::io_detail {

void report(const std::string& path, const std::string& what)
{
  std::cerr << (path.empty() ? std::string("(no file name)") : path) << ": " << what << std::endl;
}

std::string one_line(const std::string& text)
{
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // ITK prefixes its messages with "ITK ERROR: ClassName(0x...): "; that helps nobody.
    for (const char* prefix : {"ITK ERROR: ", "itk::ERROR: "})
      if (line.rfind(prefix, 0) == 0) {
        std::size_t close = line.find("): ");
        line = close == std::string::npos ? line.substr(std::strlen(prefix)) : line.substr(close + 3);
      }
    std::size_t b = line.find_first_not_of(" \t\r");
    std::size_t e = line.find_last_not_of(" \t\r");
    if (b == std::string::npos) continue;
    lines.push_back(line.substr(b, e - b + 1));
  }
  // The NRRD library stacks one line per function; the innermost says what was wrong.
  std::size_t last_nrrd = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].rfind("[nrrd] ", 0) == 0) last_nrrd = i;
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string l = lines[i];
    if (l.rfind("[nrrd] ", 0) == 0) {
      if (i != last_nrrd) continue;
      std::size_t colon = l.find(": ");
      l = colon == std::string::npos ? l.substr(7) : l.substr(colon + 2);
    }
    if (!out.empty()) out += "; ";
    out += l;
  }
  if (out.size() > 300) out = out.substr(0, 300) + "...";
  return out.empty() ? std::string("unknown error") : out;
}

std::uint64_t memory_budget()
{
  long pages = sysconf(_SC_PHYS_PAGES);
  long page_size = sysconf(_SC_PAGE_SIZE);
  std::uint64_t physical = pages > 0 && page_size > 0 ? std::uint64_t(pages) * std::uint64_t(page_size)
                                                      : (std::uint64_t(4) << 30);
  std::uint64_t budget = physical / 2;
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit limit{};
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      budget = std::min<std::uint64_t>(budget, limit.rlim_cur / 2);
  }
  return budget;
}

namespace {

bool multiply(std::uint64_t a, std::uint64_t b, std::uint64_t& out)
{
  return !__builtin_mul_overflow(a, b, &out);
}

std::string megabytes(std::uint64_t bytes)
{
  std::ostringstream s;
  s << (bytes + (1u << 20) - 1) / (1u << 20) << " MB";
  return s.str();
}

}  // namespace

std::optional<volume_plan> plan_volume(const header_info& info, std::string& reason)
{
  if (info.dims.empty()) {
    reason = "the header gives no image size";
    return std::nullopt;
  }
  if (info.format < 0 || info.format > int(pixel_format::float64)) {
    reason = "pixels of type " + (info.component_name.empty() ? std::string("unknown") : info.component_name) +
             " are not supported";
    return std::nullopt;
  }
  if (info.components == 0) {
    reason = "the header gives 0 components per pixel";
    return std::nullopt;
  }
  for (std::uint64_t d : info.dims)
    if (d == 0) {
      reason = "the header gives a size of 0";
      return std::nullopt;
    }
  volume_plan plan;
  plan.format = pixel_format(info.format);
  std::uint64_t n[3] = {1, 1, 1};
  for (std::size_t d = 0; d < 3 && d < info.dims.size(); ++d) n[d] = info.dims[d];
  for (std::uint64_t v : n)
    if (v > std::numeric_limits<unsigned>::max()) {
      reason = "the header gives a size of " + std::to_string(v) + ", too large for a volume";
      return std::nullopt;
    }
  plan.ni = unsigned(n[0]);
  plan.nj = unsigned(n[1]);
  plan.nk = unsigned(n[2]);
  plan.nplanes = info.components;

  const std::uint64_t bpp = bytes_per_pixel(plan.format);
  std::uint64_t elements = 0, all = info.components, volumes = 1;
  bool fits = multiply(n[0], n[1], elements) && multiply(elements, n[2], elements) &&
              multiply(elements, info.components, elements) && multiply(elements, bpp, plan.volume_bytes);
  for (std::size_t d = 0; fits && d < info.dims.size(); ++d) fits = multiply(all, info.dims[d], all);
  for (std::size_t d = 3; fits && d < info.dims.size(); ++d) fits = multiply(volumes, info.dims[d], volumes);
  if (fits) fits = multiply(all, bpp, plan.file_bytes);
  plan.file_values = all;
  // Readers that cannot read one volume of several, and vector pixels, go through a scratch buffer.
  std::uint64_t scratch = 0;
  if (volumes > 1) scratch = plan.file_bytes;
  else if (info.components > 1) scratch = plan.volume_bytes;
  std::uint64_t need = 0;
  if (fits) fits = !__builtin_add_overflow(plan.volume_bytes, scratch, &need);
  if (!fits) {
    reason = "the header's image sizes are impossibly large (their product overflows)";
    return std::nullopt;
  }
  const std::uint64_t budget = memory_budget();
  if (need > budget) {
    std::ostringstream s;
    s << "the header asks for " << n[0] << " x " << n[1] << " x " << n[2];
    if (volumes > 1) s << " x " << volumes;
    s << " pixels of " << info.components << " " << name(plan.format) << " (" << megabytes(need)
      << "), more than the " << megabytes(budget) << " a volume may use";
    reason = s.str();
    return std::nullopt;
  }

  bool bad_width = false;
  for (std::size_t d = 0; d < 3; ++d) {
    double w = d < info.spacing.size() && d < info.dims.size() ? info.spacing[d] : 1.0;
    if (std::isfinite(w) && w > 0) {
      plan.widths_mm[d] = w;
    } else {
      plan.widths_mm[d] = 1.0;
      bad_width = true;
    }
  }
  if (bad_width) {
    std::ostringstream s;
    s << "voxel widths (";
    for (std::size_t d = 0; d < 3; ++d) {
      if (d) s << ", ";
      s << (d < info.spacing.size() && d < info.dims.size() ? info.spacing[d] : 1.0);
    }
    s << ") are not all positive numbers; using 1 mm for the bad ones";
    plan.warnings.push_back(s.str());
  }
  if (volumes > 1)
    plan.warnings.push_back(std::to_string(info.dims.size()) + "D image of " + std::to_string(volumes) +
                            " volumes; loading the first");
  return plan;
}

namespace {

template <class T> new_volume make_typed(const volume_plan& p)
{
  std::shared_ptr<void> memory = detail::allocate_zeroed(std::size_t(p.volume_bytes));
  void* raw = memory.get();
  const std::ptrdiff_t jstep = p.ni, kstep = std::ptrdiff_t(p.ni) * p.nj, planestep = kstep * p.nk;
  auto view = std::make_shared<view3d<T>>(memory, static_cast<T*>(raw), p.ni, p.nj, p.nk, p.nplanes, 1, jstep,
                                          kstep, planestep);
  return {view, raw};
}

}  // namespace

new_volume make_volume(const volume_plan& plan)
{
  return visit_pixel_type(plan.format, [&](auto tag) { return make_typed<decltype(tag)>(plan); });
}

namespace {

template <std::size_t B> void deinterleave_n(const unsigned char* src, unsigned char* dst, std::size_t n, unsigned c)
{
  for (unsigned p = 0; p < c; ++p) {
    unsigned char* out = dst + std::size_t(p) * n * B;
    const unsigned char* in = src + std::size_t(p) * B;
    for (std::size_t e = 0; e < n; ++e) std::memcpy(out + e * B, in + e * c * B, B);
  }
}

}  // namespace

void deinterleave(const void* src, void* dst, std::size_t n, unsigned components, unsigned bytes)
{
  auto s = static_cast<const unsigned char*>(src);
  auto d = static_cast<unsigned char*>(dst);
  switch (bytes) {
    case 1: deinterleave_n<1>(s, d, n, components); break;
    case 2: deinterleave_n<2>(s, d, n, components); break;
    case 4: deinterleave_n<4>(s, d, n, components); break;
    case 8: deinterleave_n<8>(s, d, n, components); break;
    default: break;
  }
}

bool natural_less(const std::string& a, const std::string& b)
{
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::size_t is = i, js = j;  // skip leading zeros
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      if (ie - is != je - js) return ie - is < je - js;
      int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
      ++i;
      ++j;
    }
  }
  if ((i < a.size()) != (j < b.size())) return j < b.size();
  return a < b;
}

std::optional<std::uint64_t> file_length(const std::string& path)
{
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::uint64_t(st.st_size);
}

std::vector<unsigned char> read_head(const std::string& path, std::size_t n)
{
  std::vector<unsigned char> head(n);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = read(fd, head.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += std::size_t(r);
  }
  int saved = errno;
  close(fd);
  errno = saved;
  head.resize(got);
  return head;
}

std::string lower(std::string s)
{
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string directory_of(const std::string& path)
{
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name_of(const std::string& path)
{
  std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extension_of(const std::string& path)
{
  std::string name = lower(file_name_of(path));
  auto simple = [](const std::string& n) -> std::string {
    std::size_t dot = n.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    return n.substr(dot);
  };
  if (ends_with(name, ".gz") && name.size() > 3) {
    std::string inner = simple(name.substr(0, name.size() - 3));
    return inner + ".gz";
  }
  return simple(name);
}

bool ends_with(const std::string& s, const std::string& tail)
{
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

namespace {

std::uint32_t be32(const unsigned char* p)
{
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t le32(const unsigned char* p)
{
  return std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

}  // namespace

bool has_gipl_magic(const std::vector<unsigned char>& head)
{
  if (head.size() < 256) return false;
  std::uint32_t m = be32(head.data() + 252);
  return m == 0xefffe9b0u || m == 0x2ae389b8u;
}

bool has_gzip_magic(const std::vector<unsigned char>& head)
{
  return head.size() >= 2 && head[0] == 0x1f && head[1] == 0x8b;
}

bool has_nifti_magic(const std::vector<unsigned char>& head)
{
  if (head.size() >= 348 && (le32(head.data()) == 348 || be32(head.data()) == 348) &&
      std::memcmp(head.data() + 344, "n+1", 4) == 0)
    return true;
  return head.size() >= 540 && (le32(head.data()) == 540 || be32(head.data()) == 540) &&
         std::memcmp(head.data() + 4, "n+2", 4) == 0;
}

bool has_dicom_magic(const std::vector<unsigned char>& head)
{
  return head.size() >= 132 && std::memcmp(head.data() + 128, "DICM", 4) == 0;
}

namespace {

// Deflate cannot expand by more than about 1032:1.
constexpr std::uint64_t max_deflate_ratio = 1032;

std::string shorter_than_promised(std::uint64_t present, std::uint64_t promised)
{
  return "the file is shorter than its header says (" + std::to_string(present) + " bytes of image data, " +
         std::to_string(promised) + " expected)";
}

// Whether a gzip file unpacks to at least `expected` bytes. The stream's last four bytes hold its
// length modulo 2^32, which settles a whole file cheaply; anything else is counted in full.
std::optional<std::string> check_gzip(const std::string& path, std::uint64_t expected)
{
  auto length = file_length(path);
  if (!length) return std::string("cannot read the file's length");
  if (expected > *length * max_deflate_ratio + 4096)
    return "the compressed data is far too short for the " + std::to_string(expected) +
           " bytes its header promises";
  if (*length >= 18) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      unsigned char tail[4];
      bool got = pread(fd, tail, 4, off_t(*length - 4)) == 4;
      close(fd);
      if (got && le32(tail) == std::uint32_t(expected & 0xffffffffu)) return std::nullopt;
    }
  }
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return std::string("cannot open the compressed data");
  std::vector<char> scratch(1 << 20);
  std::uint64_t total = 0;
  int n = 0;
  while ((n = gzread(gz, scratch.data(), unsigned(scratch.size()))) > 0) total += std::uint64_t(n);
  int err = Z_OK;
  gzerror(gz, &err);
  gzclose(gz);
  if (total < expected) {
    if (n < 0 || (err != Z_OK && err != Z_STREAM_END)) return std::string("the compressed data is cut short or damaged");
    return shorter_than_promised(total, expected);
  }
  return std::nullopt;
}

// Reads up to n bytes, unpacking gzip when the file is compressed (zlib reads plain files as they are).
std::vector<unsigned char> read_unpacked_head(const std::string& path, std::size_t n)
{
  std::vector<unsigned char> head(n);
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return {};
  int got = gzread(gz, head.data(), unsigned(n));
  gzclose(gz);
  head.resize(got > 0 ? std::size_t(got) : 0);
  return head;
}

bool exists(const std::string& path)
{
  return file_length(path).has_value();
}

std::optional<std::string> check_raw_or_gzip(const std::string& data_file, std::uint64_t offset, std::uint64_t bytes)
{
  std::uint64_t expected = 0;
  if (__builtin_add_overflow(offset, bytes, &expected)) return std::string("the header's data offset is impossible");
  if (has_gzip_magic(read_head(data_file, 2))) return check_gzip(data_file, expected);
  auto length = file_length(data_file);
  if (!length) return "cannot read the data file " + data_file;
  if (*length < expected) return shorter_than_promised(*length > offset ? *length - offset : 0, bytes);
  return std::nullopt;
}

std::optional<std::string> check_gipl(const std::string& path, const volume_plan& plan)
{
  // The reader swaps bytes with a 32-bit count.
  if (plan.file_values > 0xffffffffu) return std::string("the GIPL reader cannot read more than 2^32 values");
  return check_raw_or_gzip(path, 256, plan.file_bytes);
}

std::optional<std::string> check_nifti(const std::string& path)
{
  const std::string ext = extension_of(path);
  const std::string stem = path.substr(0, path.size() - ext.size());
  std::string header = path, data = path;
  auto first_existing = [](std::initializer_list<std::string> names) -> std::string {
    for (const auto& n : names)
      if (exists(n)) return n;
    return {};
  };
  if (ext == ".hdr" || ext == ".hdr.gz") {
    data = first_existing({stem + ".img", stem + ".img.gz"});
    if (data.empty()) return "the data file " + file_name_of(stem) + ".img is missing";
  } else if (ext == ".img" || ext == ".img.gz") {
    header = first_existing({stem + ".hdr", stem + ".hdr.gz"});
    if (header.empty()) return "the header file " + file_name_of(stem) + ".hdr is missing";
  } else if (ext != ".nii" && ext != ".nii.gz" && !has_nifti_magic(read_unpacked_head(path, 540))) {
    // The NIfTI library would go looking for other files named like this one.
    return std::string("not a NIfTI or Analyze file name");
  }

  std::vector<unsigned char> h = read_unpacked_head(header, 540);
  if (h.size() < 348) return std::string("the header is cut short");
  const bool le = le32(h.data()) == 348 || le32(h.data()) == 540;
  const bool nifti2 = (le ? le32(h.data()) : be32(h.data())) == 540;
  if (nifti2 && h.size() < 540) return std::string("the header is cut short");
  auto u16 = [&](std::size_t at) { return le ? std::uint16_t(h[at] | h[at + 1] << 8) : std::uint16_t(h[at] << 8 | h[at + 1]); };
  auto u64 = [&](std::size_t at) {
    std::uint64_t v = 0;
    for (int b = 0; b < 8; ++b) v |= std::uint64_t(h[at + (le ? b : 7 - b)]) << (8 * b);
    return v;
  };
  std::uint64_t values = 1;
  double offset = 0;
  unsigned bitpix = 0;
  if (!nifti2) {
    unsigned rank = u16(40);
    if (rank < 1 || rank > 7) return std::string("the header gives an invalid number of dimensions");
    for (unsigned d = 1; d <= rank; ++d) {
      std::int16_t v = std::int16_t(u16(40 + 2 * d));
      if (v > 1 && !multiply(values, std::uint64_t(v), values)) return std::string("the header's sizes overflow");
    }
    bitpix = u16(72);
    std::uint32_t bits = le ? le32(h.data() + 108) : be32(h.data() + 108);
    float f = 0;
    std::memcpy(&f, &bits, 4);
    offset = f;
  } else {
    std::int64_t rank = std::int64_t(u64(16));
    if (rank < 1 || rank > 7) return std::string("the header gives an invalid number of dimensions");
    for (int d = 1; d <= rank; ++d) {
      std::int64_t v = std::int64_t(u64(16 + 8 * std::size_t(d)));
      if (v > 1 && !multiply(values, std::uint64_t(v), values)) return std::string("the header's sizes overflow");
    }
    bitpix = u16(14);
    offset = double(std::int64_t(u64(168)));
  }
  if (!(offset >= 0) || offset > 1e18) return std::string("the header gives an invalid data offset");
  std::uint64_t bits = 0;
  if (!multiply(values, bitpix, bits)) return std::string("the header's sizes overflow");
  return check_raw_or_gzip(data, std::uint64_t(offset), (bits + 7) / 8);
}

// "Key = Value" lines of a MetaImage header, up to ElementDataFile, which ends it.
std::optional<std::string> check_meta(const std::string& path, const volume_plan& plan)
{
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  std::map<std::string, std::string> keys;
  std::size_t at = 0, data_start = 0;
  bool ended = false;
  while (at < head.size() && !ended) {
    std::size_t end = at;
    while (end < head.size() && head[end] != '\n') ++end;
    std::string line(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end));
    at = end + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      std::size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    std::string key = lower(trim(line.substr(0, eq)));
    keys[key] = trim(line.substr(eq + 1));
    if (key == "elementdatafile") {
      ended = true;
      data_start = std::min(at, head.size());
    }
  }
  if (!ended) return std::string("the header names no ElementDataFile");
  const std::string file = keys["elementdatafile"];
  const std::string lfile = lower(file);
  if (lfile.rfind("list", 0) == 0 || file.find('%') != std::string::npos) return std::nullopt;  // several files

  std::string data_file = path;
  std::uint64_t offset = data_start;
  if (lfile != "local") {
    data_file = file.size() && file[0] == '/' ? file : directory_of(path) + "/" + file;
    offset = 0;
  }
  auto length = file_length(data_file);
  if (!length) return "the data file " + file + " is missing";
  long long header_size = 0;
  if (keys.count("headersize")) header_size = std::atoll(keys["headersize"].c_str());
  if (lfile != "local" && header_size > 0) offset = std::uint64_t(header_size);
  std::uint64_t present = *length > offset ? *length - offset : 0;

  const bool compressed = lower(keys["compresseddata"]) == "true";
  if (compressed) {
    if (keys.count("compresseddatasize")) {
      long long size = std::atoll(keys["compresseddatasize"].c_str());
      if (size < 0 || std::uint64_t(size) > present)
        return "the compressed data is shorter than its header says (" + std::to_string(present) + " bytes, " +
               keys["compresseddatasize"] + " expected)";
      present = std::uint64_t(size);
    }
    if (plan.file_bytes > present * max_deflate_ratio + 4096)
      return "the compressed data is far too short for the " + std::to_string(plan.file_bytes) +
             " bytes its header promises";
    return std::nullopt;
  }
  const bool ascii = keys.count("binarydata") && lower(keys["binarydata"]) == "false";
  std::uint64_t needed = ascii ? plan.file_values : plan.file_bytes;
  if (present < needed) return shorter_than_promised(present, needed);
  return std::nullopt;
}

// NRRD: "field: value" lines up to an empty line; then the data, unless a data file is named.
std::optional<std::string> check_nrrd(const std::string& path, const volume_plan& plan)
{
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  std::map<std::string, std::string> fields;
  std::size_t at = 0, data_start = head.size();
  bool first = true;
  while (at < head.size()) {
    std::size_t end = at;
    while (end < head.size() && head[end] != '\n') ++end;
    std::string line(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end));
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (first) {
      first = false;
      continue;  // the magic
    }
    if (line.empty()) {
      data_start = std::min(at, head.size());
      break;
    }
    if (line[0] == '#' || line.find(":=") != std::string::npos) continue;
    std::size_t colon = line.find(": ");
    if (colon == std::string::npos) continue;
    fields[lower(line.substr(0, colon))] = line.substr(colon + 2);
    // A detached header's data file line ends the header when it says LIST.
    if (lower(line.substr(0, colon)) == "data file" && lower(line.substr(colon + 2)).rfind("list", 0) == 0) break;
  }
  std::string data_file = path;
  std::uint64_t offset = data_start;
  std::string named = fields.count("data file") ? fields["data file"] : fields["datafile"];
  if (!named.empty()) {
    // Several files (a list or a pattern) are left to the reader.
    if (lower(named).rfind("list", 0) == 0 || named.find(' ') != std::string::npos ||
        named.find('%') != std::string::npos)
      return std::nullopt;
    data_file = named[0] == '/' ? named : directory_of(path) + "/" + named;
    offset = 0;
  }
  auto length = file_length(data_file);
  if (!length) return "the data file " + named + " is missing";
  long long skip = fields.count("byte skip") ? std::atoll(fields["byte skip"].c_str()) : 0;
  if (skip > 0) offset += std::uint64_t(skip);
  std::uint64_t present = *length > offset ? *length - offset : 0;
  if (skip == -1) present = *length;  // the data are the file's last bytes
  if (fields.count("line skip")) return std::nullopt;  // lines of unknown length come first

  const std::string encoding = lower(fields["encoding"]);
  std::uint64_t needed = 0;
  if (encoding == "raw") needed = plan.file_bytes;
  else if (encoding == "ascii" || encoding == "text" || encoding == "txt") needed = plan.file_values;
  else if (encoding == "hex") needed = plan.file_bytes * 2;
  else if (encoding == "gzip" || encoding == "gz") {
    if (plan.file_bytes > present * max_deflate_ratio + 4096)
      return "the compressed data is far too short for the " + std::to_string(plan.file_bytes) +
             " bytes its header promises";
    return std::nullopt;
  }
  if (present < needed) return shorter_than_promised(present, needed);
  return std::nullopt;
}

// Legacy VTK: the data follow the line that introduces them.
std::optional<std::string> check_vtk(const std::string& path, const volume_plan& plan)
{
  std::vector<unsigned char> head = read_head(path, 1 << 16);
  auto length = file_length(path);
  if (!length) return std::string("cannot read the file's length");
  std::size_t at = 0, line_no = 0, data_start = 0;
  bool ascii = false;
  while (at < head.size()) {
    std::size_t end = at;
    while (end < head.size() && head[end] != '\n') ++end;
    std::string line = lower(std::string(head.begin() + std::ptrdiff_t(at), head.begin() + std::ptrdiff_t(end)));
    at = end + 1;
    std::size_t b = line.find_first_not_of(" \t\r");
    line = b == std::string::npos ? std::string() : line.substr(b);
    if (line_no++ == 2) ascii = line.rfind("ascii", 0) == 0;
    for (const char* intro : {"lookup_table", "color_scalars", "vectors", "normals", "tensors"})
      if (line.rfind(intro, 0) == 0) data_start = std::min(at, head.size());
    if (data_start) break;
  }
  std::uint64_t present = *length > data_start ? *length - data_start : 0;
  std::uint64_t needed = ascii ? plan.file_values : plan.file_bytes;
  if (present < needed) return shorter_than_promised(present, needed);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_data(checked_format f, const std::string& path, const volume_plan& plan)
{
  switch (f) {
    case checked_format::gipl: return check_gipl(path, plan);
    case checked_format::nifti: return check_nifti(path);
    case checked_format::meta: return check_meta(path, plan);
    case checked_format::nrrd: return check_nrrd(path, plan);
    case checked_format::vtk: return check_vtk(path, plan);
  }
  return std::nullopt;
}

quiet_console::quiet_console()
{
  saved_cerr_ = std::cerr.rdbuf(buffer_.rdbuf());
  saved_clog_ = std::clog.rdbuf(buffer_.rdbuf());
  std::fflush(stderr);
  saved_fd_ = dup(2);
  int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (saved_fd_ >= 0 && null_fd >= 0) dup2(null_fd, 2);
  if (null_fd >= 0) close(null_fd);
}

quiet_console::~quiet_console()
{
  std::fflush(stderr);
  if (saved_fd_ >= 0) {
    dup2(saved_fd_, 2);
    close(saved_fd_);
  }
  std::clog.rdbuf(saved_clog_);
  std::cerr.rdbuf(saved_cerr_);
}

}  // namespace imaging::io_detail
