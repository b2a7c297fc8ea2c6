// Kept apart from the formats' files so that they can be built without the ITK-backed registry.
#include "volume_io/dicom_seg_write.h"
#include "volume_io/mgh_format.h"
#include "volume_io/seg_nrrd.h"
#include "volume_io/v3_formats.h"
#include "volume_io/volume_io.h"

namespace imaging {

// Each block fills one volume_format and moves it into the registry through add_volume_format, so
// the local is spent afterwards and the next format starts from a fresh one. The v3 and MGH
// entries set recognises, load and save. The two segmentation entries set save_described instead,
// because their writers need more than the labels and geometry, and refuses, which runs a check on
// the labels apart from the writing.
void register_volume_formats()
{
  volume_format v3i;
  v3i.name = "v3i";
  v3i.extensions = {".v3i"};
  v3i.recognises = is_v3i_header;
  // The lambda settles which read_v3_volume overload is meant. Both v3 entries share this reader,
  // which goes by the magic number, so a v3m stream in a file named .v3i still loads.
  v3i.load = [](const std::string& path) { return read_v3_volume(path); };
  v3i.save = [](const label_volume& labels, const volume_geometry& geometry, const std::string& path) {
    return write_v3i(labels.base(), geometry, path);
  };
  add_volume_format(std::move(v3i));

  volume_format v3m;
  v3m.name = "v3m";
  v3m.extensions = {".v3m"};
  v3m.recognises = is_v3m_header;
  v3m.load = [](const std::string& path) { return read_v3_volume(path); };
  v3m.save = [](const label_volume& labels, const volume_geometry& geometry, const std::string& path) {
    return write_v3m(labels, geometry, path);
  };
  // v3m has no 16-bit unsigned type, so labels beyond a byte are written as 32-bit signed values.
  // v3i takes every pixel type and leaves this field alone.
  v3m.wide_type = pixel_format::int32;
  add_volume_format(std::move(v3m));

  // The first pass registers mgh, the second mgz; only the name, the extension and the packed flag
  // differ.
  for (const bool packed : {false, true}) {
    volume_format mgh;
    mgh.name = packed ? "mgz" : "mgh";
    mgh.extensions = {packed ? ".mgz" : ".mgh"};
    mgh.recognises = is_mgh_header;
    mgh.load = [](const std::string& path) { return read_mgh(path); };
    // packed is captured by value because the callback outlives this pass of the loop.
    mgh.save = [packed](const label_volume& labels, const volume_geometry& geometry, const std::string& path) {
      return write_mgh(labels, geometry, path, packed);
    };
    mgh.wide_type = pixel_format::int32;
    add_volume_format(std::move(mgh));
  }

  // Read as NRRD (the segments are read there); written here, with the segments' names and colours.
  volume_format seg;
  seg.name = "seg.nrrd";
  seg.extensions = {".seg.nrrd"};
  seg.save_described = [](const label_volume& labels, const volume_geometry& geometry, const std::string& path,
                          const save_options& options) {
    return write_seg_nrrd(labels, geometry, path, options.labels);
  };
  seg.refuses = [](const label_volume& labels, const save_options& options) {
    return seg_nrrd_refuses(labels, options.labels);
  };
  add_volume_format(std::move(seg));

  // Read in the reader program, as all DICOM; written here, over the open DICOM image.
  volume_format dicom_seg;
  dicom_seg.name = "DICOM SEG";
  dicom_seg.extensions = {".seg.dcm"};
  dicom_seg.save_described = [](const label_volume& labels, const volume_geometry& geometry,
                                const std::string& path, const save_options& options) {
    return write_dicom_seg(labels, geometry, path, options.labels, options.dicom_source);
  };
  // The options go unused: this refusal depends on the labels alone.
  dicom_seg.refuses = [](const label_volume& labels, const save_options&) { return dicom_seg_refuses(labels); };
  dicom_seg.verify = verify_dicom_seg;
  add_volume_format(std::move(dicom_seg));
}

}  // namespace imaging
