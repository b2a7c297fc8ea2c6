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

#include "overlay/label_table_formats.h"
#include "volume_io/v3_formats.h"
#include "volume_io/volume_io.h"
#include "volume_io/write_image.h"

using namespace imaging;

namespace {

// State shared by the whole run. main sets both folders before the first helper uses them. ok
// starts true and is only ever cleared, so one failed step anywhere makes the exit code 1, even
// when later steps succeed.
std::string root, scratch;
bool ok = true;

// A file that is missing or cannot be opened gives an empty string and leaves ok alone; the save
// before it is what reports the failure.
std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Can be called many times for one family: mkdir then fails because the folder exists, and that
// result is ignored. A folder that really could not be made shows up as a stream that did not
// open, which clears ok.
void seed(const std::string& family, const std::string& name, const std::string& bytes)
{
  mkdir((root + "/" + family).c_str(), 0755);
  std::ofstream out(root + "/" + family + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  ok = ok && bool(out);
}

// Repeatable values from -5 to 17 in a scattered order: -5, 9, 0, ... Since 37 and 23 share no
// factor, 23 neighbors in a row all differ. In unsigned types the negative ones wrap, so the first
// std::uint8_t is 251.
template <class T> std::vector<T> ramp(std::size_t n)
{
  std::vector<T> v(n);
  for (std::size_t e = 0; e < n; ++e) v[e] = T(int(e * 37 % 23) - 5);
  return v;
}

// The values' bytes in this machine's own order, with no conversion; a header put in front of them
// has to state that order.
template <class T> std::string raw(const std::vector<T>& v)
{
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

// Labels 0 to 3 that change along each axis by a different step, so swapped axes give another
// picture: voxel (1,0,0) is 1, (0,1,0) is 2, (0,0,1) is 3, and (1,1,1) wraps to 2.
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
  // The && skips the writer once something has failed, here and in as_is; what is read back is
  // then whatever the scratch folder holds under that name, possibly nothing.
  ok = ok && save_volume(labels(ni, nj, nk), {0.5, 1.0, 2.5}, path);
  return read_bytes(path);
}

// Writes a ramp in the given pixel format through the writer that takes raw values. T has to be
// the type that f names, because the format is passed separately from the pointer. The count
// covers all dimensions and components: {2, 2, 1} with 3 components makes 12 values. Every axis
// gets a spacing of 1.5.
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

// One zlib stream, without a gzip header. n goes in as the room available and comes back as the
// length used, so the string is cut to it; bytes left over would end up in the seed as trailing
// zeros.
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
  // Adding 16 to the 15 window bits asks for a gzip wrapper instead of a zlib one, which is what
  // separates this from the helper above.
  z_stream z{};
  deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(&out[0]);
  z.avail_out = uInt(out.size());
  // The output has room for the worst case, so a single call with Z_FINISH must reach the end of
  // the stream; any other result clears ok.
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) ok = false;
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A GIPL file of 32-bit integers, in either byte order.
std::string gipl32(bool big_endian, std::uint16_t type)
{
  std::string h(256, '\0');
  // Stores the low bytes of v at an offset in the chosen order. The value 3 in two bytes becomes
  // 00 03 big-endian (shifts 8, 0) and 03 00 little-endian (shifts 0, 8).
  auto put = [&](std::size_t at, std::uint32_t v, int bytes) {
    for (int b = 0; b < bytes; ++b) h[at + std::size_t(b)] = char(v >> (8 * (big_endian ? bytes - 1 - b : b)));
  };
  // Sizes 3, 2, 2 and 1 as 16-bit fields; their product has to match the 12 values written after
  // the header.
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
    // Each value has four different bytes, except for zero, so a reader using the wrong order gets
    // other numbers: element 1 is 01 02 03 04 big-endian and 04 03 02 01 little-endian.
    const std::uint32_t x = e * 0x01020304u;
    for (int b = 0; b < 4; ++b) v[std::size_t(b)] = char(x >> (8 * (big_endian ? 3 - b : b)));
    data += v;
  }
  return h + data;
}

}  // namespace

// An MGH file by hand: big-endian header of 284 bytes, values 0, 1, 2, ... of the type.
std::string mgh(int type, std::uint32_t ni, std::uint32_t nj, std::uint32_t nk, std::uint32_t frames, bool good)
{
  // The four bytes are built by shifting, so the result is big-endian whatever this machine's
  // order is; bef sends a float's bit pattern through the same path.
  auto be = [](std::uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
  auto bef = [&](float f) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    return be(u);
  };
  std::string h = be(1) + be(ni) + be(nj) + be(nk) + be(frames) + be(std::uint32_t(type)) + be(0);
  // The 16-bit flag that says whether the geometry after it counts. The floats are written either
  // way, so a file with good false still carries a geometry that its header disclaims.
  h += std::string{'\0', char(good ? 1 : 0)};
  // In order: three voxel spacings, the three direction vectors of the axes, and the center. With
  // the 30 bytes before them these fill 90 bytes; the resize pads the header with zeros to 284,
  // where the values start.
  for (float v : {1.0f, 1.5f, 2.0f, -1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 4.0f, -5.0f, 6.0f})
    h += bef(v);
  h.resize(284, '\0');
  // Bytes per value: type 0 takes one, types 4 and 10 take two, and the other types used here, 1
  // and 3, take four.
  const unsigned bytes = type == 0 ? 1 : type == 4 || type == 10 ? 2 : 4;
  // Integers keep only the low end of their four big-endian bytes: 5 as a 16-bit value is
  // substr(2), or 00 05. Type 3 needs the float's bit pattern instead.
  for (std::uint32_t e = 0; e < ni * nj * nk * frames; ++e)
    h += type == 3 ? bef(float(e)) : be(e).substr(4 - bytes);
  return h;
}

int main(int argc, char** argv)
{
  if (argc != 2) {
    std::cerr << "usage: fuzz_seeds <folder>" << std::endl;
    return 2;
  }
  // Comes before any save_volume call, as the fuzz target also registers the formats before it
  // loads.
  register_volume_formats();
  root = argv[1];
  mkdir(root.c_str(), 0755);
  // The writers need real paths, so files are first saved here and then read back into the family
  // folders. Names repeat between the two rounds of the NIfTI loop, and the second round
  // overwrites the first.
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
    // Byte 424 starts the fourth double of the sform's first row. Byte 6 of a little-endian -1.0
    // is f0, and flipping bit 3 makes it f8, which reads as -1.5. The qform is untouched, so the
    // two now disagree. The size check keeps the index inside the string.
    if (n2.size() > 431) n2[424 + 6] ^= 0x08;  // the sform's x offset, -1 to -1.5
    seed(family, "nifti2-sform-off.nii", n2);
  }
  // Analyze: the header's 348 bytes, then the data file.
  saved("f.hdr", 4, 3, 2);
  // The fuzz target cuts its input at byte 348 and writes the two parts as x.hdr and x.img, so
  // joining the pair here gives it back the same two files.
  seed("analyze", "byte.hdr", read_bytes(scratch + "/f.hdr") + read_bytes(scratch + "/f.img"));
  as_is<std::int16_t>("g.hdr", pixel_format::int16, 1, {3, 3, 2});
  seed("analyze", "int16.hdr", read_bytes(scratch + "/g.hdr") + read_bytes(scratch + "/g.img"));

  seed("mha", "byte.mha", saved("h.mha", 6, 5, 4));
  seed("mha", "int16.mha", as_is<std::int16_t>("i.mha", pixel_format::int16, 1, {3, 2, 2}));
  seed("mha", "rgb.mha", as_is<std::uint8_t>("j.mha", pixel_format::uint8, 3, {2, 2, 2}));
  // 24 bytes, just enough for the 4 x 3 x 2 images below; smaller images take a prefix, such as 8
  // bytes for 2 x 2 x 1 x 2.
  const std::string voxels = raw(ramp<std::uint8_t>(24));
  // The data is compressed twice, once for its length and once for its bytes. Equal input and
  // settings give an equal stream, so the stated size fits.
  seed("mha", "compressed.mha",
       "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\nCompressedData = True\n"
       "CompressedDataSize = " + std::to_string(zlib(voxels).size()) + "\nElementDataFile = LOCAL\n" + zlib(voxels));
  seed("mha", "ascii.mha",
       "ObjectType = Image\nNDims = 2\nDimSize = 3 2\nElementType = MET_SHORT\nBinaryData = False\n"
       "ElementDataFile = LOCAL\n1 2 3 -4 5 600\n");
  seed("mha", "4d.mha", "ObjectType = Image\nNDims = 4\nDimSize = 2 2 1 2\nElementSpacing = 1 1 2 1\n"
                        "ElementType = MET_UCHAR\nElementDataFile = LOCAL\n" + voxels.substr(0, 8));

  saved("k.mhd", 4, 3, 2);
  // The target splits this after the ElementDataFile line and stores the rest under the name found
  // there, so the header must come first and that line must be its last.
  seed("mhd", "byte.mhd", read_bytes(scratch + "/k.mhd") + read_bytes(scratch + "/k.raw"));
  seed("mhd", "compressed.mhd",
       "ObjectType = Image\nNDims = 3\nDimSize = 4 3 2\nElementType = MET_UCHAR\nCompressedData = True\n"
       "ElementDataFile = x.zraw\n" + zlib(voxels));

  seed("nrrd", "byte.nrrd", saved("l.nrrd", 6, 5, 4));
  seed("nrrd", "float.nrrd", as_is<float>("m.nrrd", pixel_format::float32, 1, {3, 2, 2}));
  seed("nrrd", "rgb.nrrd", as_is<std::uint8_t>("n.nrrd", pixel_format::uint8, 3, {2, 2, 2}));
  // Everything but the encoding, which each seed adds with the blank line that ends an NRRD
  // header. Each body then has to supply 3 x 2 x 2 = 12 shorts.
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
  // Four points of three color components each take 12 bytes, since binary color scalars are one
  // unsigned byte per component.
  seed("vtk", "color.vtk", "# vtk DataFile Version 3.0\nseed\nBINARY\nDATASET STRUCTURED_POINTS\nDIMENSIONS 2 2 1\n"
                           "POINT_DATA 4\nCOLOR_SCALARS c 3\n" + voxels.substr(0, 12));

  seed("dicom", "byte-frames.dcm", saved("v.dcm", 6, 5, 4));
  seed("dicom", "int16.dcm", as_is<std::int16_t>("w.dcm", pixel_format::int16, 1, {4, 3, 1}));
  seed("dicom", "uint16-frames.dcm", as_is<std::uint16_t>("x.dcm", pixel_format::uint16, 1, {3, 2, 3}));

  // MGH as the mgz target takes it: unpacked (the target packs it) and packed.
  seed("mgz", "byte.mgh", saved("y.mgh", 6, 5, 4));
  // Starts with the gzip signature, so the target writes it unchanged instead of packing it a
  // second time.
  seed("mgz", "byte.mgz", saved("z.mgz", 4, 3, 2));
  seed("mgz", "int16.mgh", mgh(4, 3, 2, 2, 1, true));
  seed("mgz", "int32.mgh", mgh(1, 2, 2, 2, 1, true));
  seed("mgz", "float-2-frames.mgh", mgh(3, 2, 3, 1, 2, true));
  seed("mgz", "uint16-no-geometry.mgh", mgh(10, 3, 1, 2, 1, false));
  // Slicer segmentations: one layer, and two layers of interleaved values.
  const std::string seg_head = "NRRD0004\ntype: unsigned char\nspace: left-posterior-superior\n";
  // The key lines of both seeds, with the word LAYER standing for the second segment's layer
  // number. They end in a blank line, so voxel bytes can follow directly.
  const std::string seg_keys = "Segment0_Color:=0.5 0.2 1\nSegment0_ID:=a\nSegment0_LabelValue:=1\nSegment0_Layer:=0\n"
                               "Segment0_Name:=one\nSegment1_Color:=1 1 0\nSegment1_ID:=b\nSegment1_LabelValue:=2\n"
                               "Segment1_Layer:=LAYER\nSegment1_Name:=two\n"
                               "Segmentation_MasterRepresentation:=Binary labelmap\n\n";
  auto with_layer = [&](const char* layer) {
    std::string k = seg_keys;
    k.replace(k.find("LAYER"), 5, layer);
    return k;
  };
  // The length 8 is needed because the voxel bytes contain zeros; built from the literal alone,
  // the string would stop at the first one.
  seed("nrrd", "one-layer.seg.nrrd",
       seg_head + "dimension: 3\nsizes: 2 2 2\nspace directions: (1,0,0) (0,1,0) (0,0,1)\nkinds: domain domain domain\n"
                  "encoding: raw\nspace origin: (0,0,0)\n" + with_layer("0") + std::string("\1\0\2\0\1\1\2\0", 8));
  // The list axis comes first, so the bytes are pairs, one value per layer for each of the four
  // voxels: (1,0), (0,2), (0,0), (1,0). Value 2 appears only in second place, matching segment 1's
  // layer.
  seed("nrrd", "two-layers.seg.nrrd",
       seg_head + "dimension: 4\nsizes: 2 2 2 1\nspace directions: none (1,0,0) (0,1,0) (0,0,1)\n"
                  "kinds: list domain domain domain\nencoding: raw\nspace origin: (0,0,0)\n" + with_layer("1") +
           std::string("\1\0\0\2\0\0\1\0", 8));

  // DICOM SEG over a DICOM image: frames of 30 pixels (not a multiple of 8), two segments.
  {
    // Packed at one bit per pixel, a 30-pixel frame ends inside its fourth byte, so the next frame
    // starts at bit 6 of that byte rather than on a boundary.
    view3d<std::uint8_t> seg_labels(6, 5, 3);
    seg_labels(1, 2, 0) = 1;
    seg_labels(5, 4, 2) = 2;
    seg_labels(0, 0, 1) = 2;
    volume_geometry sg;
    sg.widths = {0.75, 0.5, 2.5};
    sg.origin = {-20, 30, 12.5};
    const std::string image = scratch + "/seg-image.dcm", labels_file = scratch + "/labels.seg.dcm";
    save_options o;
    o.dicom_source = image;
    // Only label 1 is described; label 2 occurs in the voxels without an entry here.
    o.labels = {{1, "liver", {200, 40, 40}, true}};
    // The image is saved first because the segmentation names it as its source, and both use the
    // same geometry. If the image fails, the second save is not tried.
    ok = ok && save_volume(view3d<std::uint8_t>(6, 5, 3), sg, image) &&
         save_volume(seg_labels, sg, labels_file, io_progress{}, o);
    seed("dicomseg", "binary.seg.dcm", read_bytes(labels_file));
    std::remove(image.c_str());
    std::remove(labels_file.c_str());
  }

  const volume_geometry w{{0.5, 1, 2.5}};
  ok = ok && write_v3i(labels(2, 3, 4), w, scratch + "/a.v3i") && write_v3m(labels(4, 3, 2), w, scratch + "/b.v3m");
  // These spread the two formats over more element types, some with a fourth size given to view3d.
  ok = ok && write_v3i(view3d<std::int16_t>(3, 2, 2), w, scratch + "/c.v3i") &&
       write_v3i(view3d<double>(1, 1, 2, 2), w, scratch + "/d.v3i") &&
       write_v3m(view3d<float>(2, 2, 2), w, scratch + "/e.v3m") &&
       write_v3m(view3d<std::int32_t>(2, 1, 1, 3), w, scratch + "/f.v3m");
  // y.mgh and z.mgz are left from the mgz seeds above, so the scratch files must stay in place
  // until this loop has run.
  for (const char* name : {"a.v3i", "b.v3m", "c.v3i", "d.v3i", "e.v3m", "f.v3m", "y.mgh", "z.mgz"})
    seed("v3", name, read_bytes(scratch + "/" + name));

  // Label tables: the first byte picks the name fuzz_tables gives the file (its list), then the file.
  label_table t;
  // The label numbers have gaps, one color has 128 as its fourth value and one name is empty, so
  // each writer below has to express all of these.
  t.set_background({{1, 2, 3, 0}, false, "Clear Label", false});
  t.set_entry(1, {{0, 255, 0, 255}, true, "Left hippocampus", true});
  t.set_entry(57, {{12, 34, 56, 128}, false, "Postcentral_L", false});
  t.set_entry(200, {{9, 9, 9, 255}, true, "", true});
  // The count-and-character constructor is used because a literal holding only a zero byte would
  // give an empty string, and the selecting byte would be lost.
  seed("tables", "itksnap.txt", std::string(1, '\0') + label_table_text(t));
  seed("tables", "slicer.ctbl", std::string(1, '\2') + label_table_file_text(t, label_table_format::slicer, {}, "a.ctbl"));
  seed("tables", "slicer.csv", std::string(1, '\3') + label_table_file_text(t, label_table_format::slicer_csv));
  seed("tables", "fsl.lut", std::string(1, '\4') + label_table_file_text(t, label_table_format::fsl));
  // The line added by hand has a number above the table's highest, 200, and columns padded with
  // runs of spaces.
  seed("tables", "FreeSurferColorLUT.txt",
       std::string(1, '\7') + label_table_file_text(t, label_table_format::freesurfer) +
           "1000    ctx-lh-unknown                      25  5   25  0\n");
  // Mixes CRLF with LF line ends and spaces with a tab, and puts label 0 last.
  seed("tables", "aal.nii.txt", std::string(1, '\5') + "1 Precentral_L 2001\r\n2 Precentral_R 2002\r\n0\tUnclassified\n");
  // Shares its first byte with fsl.lut: the same file name with a different text layout inside.
  seed("tables", "palette.lut", std::string(1, '\4') + "* s=byte\tindex\tred\tgreen\tblue\r\nS\t0\t0\t0\t0\r\nS\t1\t250\t0\t255\r\n");
  std::string palette(mricron_palette_bytes, '\0');
  // 7 and 256 share no factor, so any 256 bytes in a row are all different; entry 37 is 259 % 256
  // = 3.
  for (std::size_t v = 0; v < palette.size(); ++v) palette[v] = char(v * 7 % 256);
  seed("tables", "aal.nii.lut", std::string(1, '\6') + palette);

  for (const char* f : {"a.nii", "b.nii", "c.nii", "d.nii", "e.nii", "f.hdr", "f.img", "g.hdr", "g.img", "h.mha",
                        "i.mha", "j.mha", "k.mhd", "k.raw", "l.nrrd", "m.nrrd", "n.nrrd", "o.gipl", "p.gipl", "q.gipl",
                        "r.gipl", "s.vtk", "t.vtk", "u.vtk", "v.dcm", "w.dcm", "x.dcm", "a.v3i", "b.v3m", "c.v3i",
                        "d.v3i", "e.v3m", "f.v3m", "y.mgh", "z.mgz"})
    std::remove((scratch + "/" + f).c_str());
  rmdir(scratch.c_str());
  if (!ok) std::cerr << "fuzz_seeds: some seeds could not be written" << std::endl;
  return ok ? 0 : 1;
}
