// NIfTI-1, NIfTI-2 and Analyze: one .nii file, or a .hdr header beside its .img data.

#include "volume_io/checked_formats.h"

#include <itkNiftiImageIO.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/length_checks.h"

namespace imaging::io_detail {

namespace {

struct nifti_files {
  std::string header, data;
};

// The header and data files of a NIfTI or Analyze image; the reason when one is missing.
std::optional<std::string> find_nifti_files(const std::string& path, nifti_files& files)
{
  const std::string ext = extension_of(path);
  const std::string stem = path.substr(0, path.size() - ext.size());
  files = {path, path};
  auto first_existing = [](std::initializer_list<std::string> names) -> std::string {
    for (const auto& n : names)
      if (exists(n)) return n;
    return {};
  };
  if (ext == ".hdr" || ext == ".hdr.gz") {
    files.data = first_existing({stem + ".img", stem + ".img.gz"});
    if (files.data.empty()) return "the data file " + file_name_of(stem) + ".img is missing";
  } else if (ext == ".img" || ext == ".img.gz") {
    files.header = first_existing({stem + ".hdr", stem + ".hdr.gz"});
    if (files.header.empty()) return "the header file " + file_name_of(stem) + ".hdr is missing";
  } else if (ext != ".nii" && ext != ".nii.gz" && !has_nifti_magic(read_unpacked_head(path, 540))) {
    // The NIfTI library would go looking for other files named like this one.
    return std::string("not a NIfTI or Analyze file name");
  }
  return std::nullopt;
}

// What a NIfTI-1, NIfTI-2 or Analyze header says about the data.
struct nifti_header {
  std::vector<std::uint64_t> dims;  // dim[1] ... dim[dim[0]]
  unsigned bitpix = 0;
  unsigned datatype = 0;
  double offset = 0;
  double slope = 0, intercept = 0;  // scl_slope, scl_inter
  bool sform_usable = true;         // the sform's matrix, where sform_code says it is used
};

// The reader decomposes the sform in single precision: a value that is not a number aborts the
// program, one near the float range's end overflows on the way and never converges. A million
// kilometres is far beyond any scan, and far below that range.
bool usable_sform_value(double v)
{
  return std::isfinite(v) && std::abs(v) <= 1e12;
}

std::optional<std::string> read_nifti_header(const std::string& header_file, nifti_header& out)
{
  std::vector<unsigned char> h = read_unpacked_head(header_file, 540);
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
  // Every axis up to dim[0] needs a positive size: the library reads 0 or less as 1.
  auto axis = [&](std::int64_t d, std::int64_t v) -> std::optional<std::string> {
    if (v <= 0) return "the header gives a size of " + std::to_string(v) + " along axis " + std::to_string(d);
    out.dims.push_back(std::uint64_t(v));
    return std::nullopt;
  };
  out.dims.clear();
  if (!nifti2) {
    const unsigned rank = u16(40);
    if (rank < 1 || rank > 7) return std::string("the header gives an invalid number of dimensions");
    for (unsigned d = 1; d <= rank; ++d)
      if (auto problem = axis(d, std::int16_t(u16(40 + 2 * d)))) return problem;
    out.bitpix = u16(72);
    out.datatype = u16(70);
    auto real32 = [&](std::size_t at) {
      std::uint32_t bits = le ? le32(h.data() + at) : be32(h.data() + at);
      float f = 0;
      std::memcpy(&f, &bits, 4);
      return double(f);
    };
    out.offset = real32(108);
    out.slope = real32(112);
    out.intercept = real32(116);
    if (std::int16_t(u16(254)) > 0)
      for (std::size_t e = 0; e < 12; ++e) out.sform_usable = out.sform_usable && usable_sform_value(real32(280 + 4 * e));
  } else {
    const std::int64_t rank = std::int64_t(u64(16));
    if (rank < 1 || rank > 7) return std::string("the header gives an invalid number of dimensions");
    for (std::int64_t d = 1; d <= rank; ++d)
      if (auto problem = axis(d, std::int64_t(u64(16 + 8 * std::size_t(d))))) return problem;
    out.bitpix = u16(14);
    out.datatype = u16(12);
    out.offset = double(std::int64_t(u64(168)));
    auto real64 = [&](std::size_t at) {
      const std::uint64_t bits = u64(at);
      double d = 0;
      std::memcpy(&d, &bits, 8);
      return d;
    };
    out.slope = real64(176);
    out.intercept = real64(184);
    const std::uint32_t sform_code = le ? le32(h.data() + 348) : be32(h.data() + 348);
    if (std::int32_t(sform_code) > 0)
      for (std::size_t e = 0; e < 12; ++e) out.sform_usable = out.sform_usable && usable_sform_value(real64(400 + 8 * e));
  }
  return std::nullopt;
}

std::optional<std::string> check_nifti_header(const std::string& path, stated_header& stated)
{
  nifti_files files;
  if (auto problem = find_nifti_files(path, files)) return problem;
  nifti_header h;
  if (auto problem = read_nifti_header(files.header, h)) return problem;
  // The reader's matrix library aborts the program on a matrix that is not all numbers.
  if (!h.sform_usable)
    return std::string("the header's orientation (sform) holds values that are not numbers or far too large");
  stated.dims = h.dims;
  // As the reader decides it: a slope other than 0 and 1, or an intercept.
  const double tiny = std::numeric_limits<double>::epsilon();
  stated.scaled = std::abs(h.slope) > tiny && (std::abs(h.slope - 1) > tiny || std::abs(h.intercept) > tiny);
  return std::nullopt;
}

// Bits a voxel of a NIfTI data type takes, as the reader sizes it (it goes by the type, not by
// bitpix); 0 for a type it does not know, which it refuses itself.
unsigned nifti_type_bits(unsigned datatype)
{
  switch (datatype) {
    case 2: case 256: return 8;                 // unsigned, signed char
    case 4: case 512: return 16;                // signed, unsigned short
    case 8: case 16: case 768: case 2304: return 32;  // int, float, unsigned int, RGBA
    case 128: return 24;                        // RGB
    case 32: case 64: case 1024: case 1280: return 64;  // complex, double, 64-bit integers
    case 1536: case 1792: return 128;           // long double, double complex
    case 2048: return 256;                      // long double complex
    default: return 0;
  }
}

std::optional<std::string> check_nifti(const std::string& path)
{
  nifti_files files;
  if (auto problem = find_nifti_files(path, files)) return problem;
  nifti_header h;
  if (auto problem = read_nifti_header(files.header, h)) return problem;
  std::uint64_t values = 1;
  for (std::uint64_t v : h.dims)
    if (!multiply(values, v, values)) return std::string("the header's sizes overflow");
  if (!(h.offset >= 0) || h.offset > 1e18) return std::string("the header gives an invalid data offset");
  // A bitpix that disagrees with the type (0, say) must not make the data look long enough.
  const unsigned voxel_bits = nifti_type_bits(h.datatype) ? nifti_type_bits(h.datatype) : h.bitpix;
  std::uint64_t bits = 0;
  if (!multiply(values, voxel_bits, bits)) return std::string("the header's sizes overflow");
  return check_raw_or_gzip(files.data, std::uint64_t(h.offset), (bits + 7) / 8);
}

}  // namespace

const format_checks& nifti_format()
{
  static const format_checks format{
      checked_format::nifti,
      [] { return itk::ImageIOBase::Pointer(itk::NiftiImageIO::New().GetPointer()); },
      check_nifti_header,
      [](const std::string& path, const volume_plan&) { return check_nifti(path); }};
  return format;
}

}  // namespace imaging::io_detail
