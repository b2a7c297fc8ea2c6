// Writes the fuzz targets' starting corpora: small valid files of every family, written by the
// program's own writers (and, for what they do not write, by hand), one folder per family.
//   fuzz_seeds <folder>     gives <folder>/nifti, <folder>/gipl, ...

#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "volume_io/v3_formats.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace imaging;

namespace {

std::string root, scratch;
bool ok = true;

std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void seed(const std::string& family, const std::string& name, const std::string& bytes)
{
  mkdir((root + "/" + family).c_str(), 0755);
  std::ofstream out(root + "/" + family + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  ok = ok && bool(out);
}

template <class T> std::vector<T> ramp(std::size_t n)
{
  std::vector<T> v(n);
  for (std::size_t e = 0; e < n; ++e) v[e] = T(int(e * 37 % 23) - 5);
  return v;
}

template <class T> std::string raw(const std::vector<T>& v)
{
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

view3d<std::uint8_t> labels(unsigned ni, unsigned nj, unsigned nk)
{
  view3d<std::uint8_t> v(ni, nj, nk);
  for (unsigned k = 0; k < nk; ++k)
    for (unsigned j = 0; j < nj; ++j)
      for (unsigned i = 0; i < ni; ++i) v(i, j, k) = std::uint8_t((i + 2 * j + 3 * k) % 4);
  return v;
}

// Saves with the program's own writer; the files it wrote, by extension.
std::string saved(const std::string& name, unsigned ni, unsigned nj, unsigned nk)
{
  const std::string path = scratch + "/" + name;
  ok = ok && save_volume(labels(ni, nj, nk), {0.5, 1.0, 2.5}, path);
  return read_bytes(path);
}

template <class T>
std::string as_is(const std::string& name, pixel_format f, unsigned components, std::vector<unsigned> dims)
{
  std::size_t n = components;
  for (unsigned d : dims) n *= d;
  const auto values = ramp<T>(n);
  const std::string path = scratch + "/" + name;
  ok = ok && io_detail::write_image_as_is(path, f, components, dims, std::vector<double>(dims.size(), 1.5), {},
                                          values.data());
  return read_bytes(path);
}

std::string zlib(const std::string& data)
{
  uLongf n = compressBound(uLong(data.size()));
  std::string out(n, '\0');
  if (compress(reinterpret_cast<Bytef*>(&out[0]), &n, reinterpret_cast<const Bytef*>(data.data()), uLong(data.size())) !=
      Z_OK)
    ok = false;
  out.resize(n);
  return out;
}

std::string gzip(const std::string& data)
{
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) ok = false;
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A GIPL file of 32-bit integers, in either byte order.
std::string gipl32(bool big_endian, std::uint16_t type)
{
  std::string h(256, '\0');
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) h[at + std::size_t(b)] = char(v >> (8 * (big_endian ? bytes - 1 - b : b)));
  };
  put(0, 3, 2);
  put(2, 2, 2);
  put(4, 2, 2);
  put(6, 1, 2);
  put(8, type, 2);
  for (int d = 0; d < 4; ++d) put(10 + 4 * std::size_t(d), 0x3f800000u, 4);  // 1.0f
  put(252, 0xefffe9b0u, 4);
  std::string data;
  for (std::uint32_t e = 0; e < 12; ++e) {
    std::string v(4, '\0');
    const std::uint32_t x = e * 0x01020304u;
    for (int b = 0; b < 4; ++b) v[std::size_t(b)] = char(x >> (8 * (big_endian ? 3 - b : b)));
    data += v;
  }
  return h + data;
}

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <folder>" << std::endl;
    return 2;
  }
  root = argv[1];
  mkdir(root.c_str(), 0755);
  scratch = root + "/.scratch";
  mkdir(scratch.c_str(), 0755);

  // NIfTI: the gzip family is given the same files; its target packs them.
  for (const char* family : {"nifti", "nifti_gz"}) {
    seed(family, "byte.nii", saved("a.nii", 6, 5, 4));
    seed(family, "int16.nii", as_is<std::int16_t>("b.nii", pixel_format::int16, 1, {3, 2, 2}));
    seed(family, "float-2d.nii", as_is<float>("c.nii", pixel_format::float32, 1, {4, 3}));
    seed(family, "4d.nii", as_is<std::uint8_t>("d.nii", pixel_format::uint8, 1, {2, 2, 2, 3}));
    seed(family, "rgb.nii", as_is<std::uint8_t>("e.nii", pixel_format::uint8, 3, {2, 2, 1}));
    // NIfTI-2, which the program reads itself: labels over an image of that version keep it,
    // with a qform and an sform that disagree.
    volume_geometry two{{0.5, 1.0, 2.5}, {1, 2, 3}};
    two.nifti = nifti_placement{};
    two.nifti->version = 2;
    const std::string path = scratch + "/n2.nii";
    ok = ok && save_volume(labels(6, 5, 4), two, path);
    std::string n2 = read_bytes(path);
    seed(family, "nifti2-byte.nii", n2);
    if (n2.size() > 431) n2[424 + 6] ^= 0x08;  // the sform's x offset, -1 to -1.5
    seed(family, "nifti2-sform-off.nii", n2);
  }
  // Analyze: the header's 348 bytes, then the data file.
  saved("f.hdr", 4, 3, 2);
  seed("analyze", "byte.hdr", read_bytes(scratch + "/f.hdr") + read_bytes(scratch + "/f.img"));
  as_is<std::int16_t>("g.hdr", pixel_format::int16, 1, {3, 3, 2});
  seed("analyze", "int16.hdr", read_bytes(scratch + "/g.hdr") + read_bytes(scratch + "/g.img"));

  seed("mha", "byte.mha", saved("h.mha", 6, 5, 4));
  seed("mha", "int16.mha", as_is<std::int16_t>("i.mha", pixel_format::int16, 1, {3, 2, 2}));
  seed("mha", "rgb.mha", as_is<std::uint8_t>("j.mha", pixel_format::uint8, 3, {2, 2, 2}));
  const std::string voxels = raw(ramp<std::uint8_t>(24));
  seed("mha", "compressed.mha",
       "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\nCompressedData = True\n"
       "CompressedDataSize = " + std::to_string(zlib(voxels).size()) + "\nElementDataFile = LOCAL\n" + zlib(voxels));
  seed("mha", "ascii.mha",
       "ObjectType = Image\nNDims = 2\nDimSize = 3 2\nElementType = MET_SHORT\nBinaryData = False\n"
       "ElementDataFile = LOCAL\n1 2 3 -4 5 600\n");
  seed("mha", "4d.mha", "ObjectType = Image\nNDims = 4\nDimSize = 2 2 1 2\nElementSpacing = 1 1 2 1\n"
                        "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + voxels.substr(0, 8));

  saved("k.mhd", 4, 3, 2);
  seed("mhd", "byte.mhd", read_bytes(scratch + "/k.mhd") + read_bytes(scratch + "/k.raw"));
  seed("mhd", "compressed.mhd",
       "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\nCompressedData = True\n"
       "ElementDataFile = x.zraw\n" + zlib(voxels));

  seed("nrrd", "byte.nrrd", saved("l.nrrd", 6, 5, 4));
  seed("nrrd", "float.nrrd", as_is<float>("m.nrrd", pixel_format::float32, 1, {3, 2, 2}));
  seed("nrrd", "rgb.nrrd", as_is<std::uint8_t>("n.nrrd", pixel_format::uint8, 3, {2, 2, 2}));
  const std::string nrrd_head = "NRRD0004\ntype: short\ndimension: 3\nsizes: 3 2 2\nspacings: 1 1 2\nendian: little\n";
  seed("nrrd", "gzip.nrrd", nrrd_head + "encoding: gzip\n\n" + gzip(raw(ramp<std::int16_t>(12))));
  seed("nrrd", "ascii.nrrd", nrrd_head + "encoding: ascii\n\n1 2 3 4 5 6 7 8 9 10 11 -12\n");
  seed("nrrd", "hex.nrrd", "NRRD0004\ntype: uchar\ndimension: 2\nsizes: 2 2\nencoding: hex\n\n0a0b0c0d\n");

  seed("gipl", "byte.gipl", saved("o.gipl", 6, 5, 4));
  seed("gipl", "int16.gipl", as_is<std::int16_t>("p.gipl", pixel_format::int16, 1, {3, 2, 2}));
  seed("gipl", "double.gipl", as_is<double>("q.gipl", pixel_format::float64, 1, {2, 2, 2}));
  seed("gipl", "4d.gipl", as_is<std::uint8_t>("r.gipl", pixel_format::uint8, 1, {2, 2, 2, 3}));
  seed("gipl", "int32-big-endian.gipl", gipl32(true, 32));
  seed("gipl", "uint32-little-endian.gipl", gipl32(false, 31));

  seed("vtk", "byte.vtk", saved("s.vtk", 6, 5, 4));
  seed("vtk", "int32.vtk", as_is<std::int32_t>("t.vtk", pixel_format::int32, 1, {3, 2, 2}));
  seed("vtk", "vectors.vtk", as_is<float>("u.vtk", pixel_format::float32, 3, {2, 2, 1}));
  seed("vtk", "ascii.vtk", "# vtk DataFile Version 3.0\nseed\nASCII\nDATASET STRUCTURED_POINTS\nDIMENSIONS 3 2 2\n"
                           "SPACING 1 1 2\nORIGIN 0 0 0\nPOINT_DATA 12\nSCALARS s short 1\nLOOKUP_TABLE default\n"
                           "1 2 3 4 5 6 7 8 9 10 11 12\n");
  seed("vtk", "color.vtk", "# vtk DataFile Version 3.0\nseed\nBINARY\nDATASET STRUCTURED_POINTS\nDIMENSIONS 2 2 1\n"
                           "POINT_DATA 4\nCOLOR_SCALARS c 3\n" + voxels.substr(0, 12));

  seed("dicom", "byte-frames.dcm", saved("v.dcm", 6, 5, 4));
  seed("dicom", "int16.dcm", as_is<std::int16_t>("w.dcm", pixel_format::int16, 1, {4, 3, 1}));
  seed("dicom", "uint16-frames.dcm", as_is<std::uint16_t>("x.dcm", pixel_format::uint16, 1, {3, 2, 3}));

  const volume_geometry w{{0.5, 1, 2.5}};
  ok = ok && write_v3i(labels(2, 3, 4), w, scratch + "/a.v3i") && write_v3m(labels(4, 3, 2), w, scratch + "/b.v3m");
  ok = ok && write_v3i(view3d<std::int16_t>(3, 2, 2), w, scratch + "/c.v3i") &&
       write_v3i(view3d<double>(1, 1, 2, 2), w, scratch + "/d.v3i") &&
       write_v3m(view3d<float>(2, 2, 2), w, scratch + "/e.v3m") &&
       write_v3m(view3d<std::int32_t>(2, 1, 1, 3), w, scratch + "/f.v3m");
  for (const char* name : {"a.v3i", "b.v3m", "c.v3i", "d.v3i", "e.v3m", "f.v3m"})
    seed("v3", name, read_bytes(scratch + "/" + name));

  for (const char* f : {"a.nii", "b.nii", "c.nii", "d.nii", "e.nii", "f.hdr", "f.img", "g.hdr", "g.img", "h.mha",
                        "i.mha", "j.mha", "k.mhd", "k.raw", "l.nrrd", "m.nrrd", "n.nrrd", "o.gipl", "p.gipl", "q.gipl",
                        "r.gipl", "s.vtk", "t.vtk", "u.vtk", "v.dcm", "w.dcm", "x.dcm", "a.v3i", "b.v3m", "c.v3i",
                        "d.v3i", "e.v3m", "f.v3m"})
    std::remove((scratch + "/" + f).c_str());
  rmdir(scratch.c_str());
  if (!ok) std::cerr << "fuzz_seeds: some seeds could not be written" << std::endl;
  return ok ? 0 : 1;
}
