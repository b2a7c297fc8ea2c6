/*
 * Reads GIPL images for ITK through zlib, which handles packed and plain files alike. CanReadFile
 * looks for the magic number; ReadImageInformation decodes the header into the ImageIOBase fields
 * and records the byte order; Read then relies on those fields and on big_endian_, so it must come
 * after. Failures are thrown as ITK exceptions by fail.
 */
#include "volume_io/gipl_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace imaging::io_detail {

namespace {

// The magic number fills the last four of these bytes, from offset 252.
constexpr std::size_t header_bytes = 256;
constexpr std::uint32_t magic = 0xefffe9b0u, magic2 = 0x2ae389b8u;

// The first bytes of a file, unpacked when it is gzip (zlib reads plain files as they are).
std::vector<unsigned char> head_of(const std::string& path)
{
  std::vector<unsigned char> head(header_bytes);
  gzFile gz = gzopen(path.c_str(), "rb");
  if (!gz) return {};
  // gzread gives -1 on an error; that, like an empty file, leaves an empty head, which
  // byte_order_of turns down.
  const int got = gzread(gz, head.data(), unsigned(head.size()));
  gzclose(gz);
  head.resize(got > 0 ? std::size_t(got) : 0);
  return head;
}

// Assembles the value from its least significant byte up, independent of the host's order: the
// bytes 01 02 give 258 as big-endian and 513 as little-endian.
std::uint64_t read_number(const unsigned char* p, unsigned bytes, bool big_endian)
{
  std::uint64_t v = 0;
  for (unsigned b = 0; b < bytes; ++b) v |= std::uint64_t(p[big_endian ? bytes - 1 - b : b]) << (8 * b);
  return v;
}

// The byte order told by the magic number; false when there is none.
bool byte_order_of(const std::vector<unsigned char>& head, bool& big_endian)
{
  if (head.size() < header_bytes) return false;
  for (bool be : {true, false}) {
    const auto m = std::uint32_t(read_number(head.data() + 252, 4, be));
    if (m == magic || m == magic2) {
      big_endian = be;
      return true;
    }
  }
  return false;
}

// ITK's exception macro puts the class and its address into the message; a user needs the reason.
[[noreturn]] void fail(const char* what)
{
  throw itk::ExceptionObject(__FILE__, __LINE__, what);
}

// Looks at which byte of a 16-bit 1 lies first in memory: 0 means the high byte does.
bool host_is_big_endian()
{
  const std::uint16_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 0;
}

}  // namespace

bool gipl_reader::CanReadFile(const char* path)
{
  bool be = true;
  return byte_order_of(head_of(path), be);
}

void gipl_reader::ReadImageInformation()
{
  const std::vector<unsigned char> head = head_of(m_FileName);
  if (!byte_order_of(head, big_endian_)) fail("not a GIPL file");
  const unsigned char* h = head.data();
  auto number = [&](std::size_t at, unsigned bytes) { return read_number(h + at, bytes, big_endian_); };
  // The bits are put in order as an integer first and then copied into the float; memcpy avoids an
  // aliasing cast.
  auto real32 = [&](std::size_t at) {
    const auto bits = std::uint32_t(number(at, 4));
    float f = 0;
    std::memcpy(&f, &bits, 4);
    return double(f);
  };
  auto real64 = [&](std::size_t at) {
    const std::uint64_t bits = number(at, 8);
    double d = 0;
    std::memcpy(&d, &bits, 8);
    return d;
  };

  // Four sizes; a fourth of 0 or 1 means a single volume.
  const unsigned n[4] = {unsigned(number(0, 2)), unsigned(number(2, 2)), unsigned(number(4, 2)), unsigned(number(6, 2))};
  // Sizes 256, 256, 100, 1 give three dimensions; a last size of 20 gives four, and the fourth
  // spacing and origin are then read too.
  const unsigned dims = n[3] > 1 ? 4 : 3;
  SetNumberOfDimensions(dims);
  for (unsigned d = 0; d < dims; ++d) {
    m_Dimensions[d] = n[d];
    m_Spacing[d] = real32(10 + 4 * d);
    m_Origin[d] = real64(204 + 8 * d);
  }

  using C = itk::IOComponentEnum;
  // The component type set here determines GetComponentSize, and with it how many bytes Read takes
  // and swaps.
  const unsigned type = unsigned(number(8, 2));
  switch (type) {
    case 1:  // binary, one byte a voxel
    case 8: m_ComponentType = C::UCHAR; break;
    case 7: m_ComponentType = C::CHAR; break;
    case 15: m_ComponentType = C::SHORT; break;
    case 16: m_ComponentType = C::USHORT; break;
    case 31: m_ComponentType = C::UINT; break;
    case 32: m_ComponentType = C::INT; break;
    case 64: m_ComponentType = C::FLOAT; break;
    case 65: m_ComponentType = C::DOUBLE; break;
    default: fail(("pixels of GIPL type " + std::to_string(type) + " are not supported").c_str());
  }
  m_PixelType = itk::IOPixelEnum::SCALAR;
  SetNumberOfComponents(1);
  SetByteOrder(big_endian_ ? itk::IOByteOrderEnum::BigEndian : itk::IOByteOrderEnum::LittleEndian);
}

void gipl_reader::Read(void* buffer)
{
  const std::size_t size = GetComponentSize();
  // Widened to 64 bits before multiplying, as a volume may exceed 4 GiB.
  std::uint64_t bytes = std::uint64_t(m_IORegion.GetNumberOfPixels()) * GetNumberOfComponents() * size;
  gzFile gz = gzopen(m_FileName.c_str(), "rb");
  if (!gz) fail("cannot open the file");
  // zlib accepts a new buffer size only before the first read.
  gzbuffer(gz, 1 << 17);
  // The offset counts unpacked bytes, so the same seek skips the header of a packed file.
  bool ok = gzseek(gz, z_off_t(header_bytes), SEEK_SET) == z_off_t(header_bytes);
  auto out = static_cast<unsigned char*>(buffer);
  while (ok && bytes > 0) {
    // gzread returns its count as an int, so a request must stay below 2^31; parts of 1 GiB do.
    const unsigned part = unsigned(std::min<std::uint64_t>(bytes, 1u << 30));
    const int got = gzread(gz, out, part);
    // Fewer bytes than asked for, or -1, ends the loop and is reported once the file is closed.
    ok = got == int(part);
    out += part;
    bytes -= part;
  }
  gzclose(gz);
  if (!ok) fail("the image data are cut short or damaged");

  // The caller gets values in the host's order. Single bytes have no order; for the others the
  // bytes of each value are reversed in place.
  if (size > 1 && big_endian_ != host_is_big_endian()) {
    auto p = static_cast<unsigned char*>(buffer);
    const std::uint64_t values = std::uint64_t(m_IORegion.GetNumberOfPixels()) * GetNumberOfComponents();
    for (std::uint64_t v = 0; v < values; ++v, p += size) std::reverse(p, p + size);
  }
}

void gipl_reader::WriteImageInformation()
{
  fail("this reader does not write");
}

void gipl_reader::Write(const void*)
{
  fail("this reader does not write");
}

}  // namespace imaging::io_detail
