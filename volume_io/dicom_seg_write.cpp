/*
 * Writes a label volume as a binary DICOM segmentation that refers to the image series it was
 * painted on, and checks the result by loading it again. write_dicom_seg collects the source
 * instances, turns the label values present into segments 1 to n in ascending order, and adds a
 * frame for each segment and slice. Its own packed bits then replace the pixel data before the
 * file is saved. dicom_seg_refuses tests the count and size limits without writing anything.
 * verify_dicom_seg accepts renumbered labels and a reversed slice order, because the format keeps
 * neither the original values nor the direction of the k axis.
 */
#include "volume_io/dicom_seg_write.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmfg/fgfracon.h>
#include <dcmtk/dcmfg/fgderimg.h>
#include <dcmtk/dcmfg/fgpixmsr.h>
#include <dcmtk/dcmfg/fgplanor.h>
#include <dcmtk/dcmfg/fgplanpo.h>
#include <dcmtk/dcmiod/cielabutil.h>
#include <dcmtk/dcmiod/iodreferences.h>
#include <dcmtk/dcmseg/segdoc.h>
#include <dcmtk/dcmseg/segment.h>
#include <dcmtk/oflog/oflog.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "volume_io/console.h"
#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/io_progress.h"

namespace imaging {

using namespace io_detail;

namespace {

// What one DICOM file contributes to the references. The position means something only while
// has_position is true. instance_of fills the first members by their order, so that order must be
// kept.
struct source_instance {
  std::string file, sop_class, sop_instance, series;
  double position[3] = {0, 0, 0};
  bool has_position = false;
};

// Ten significant digits keep to the limit even with sign and exponent: -1.234567891e-05 is
// exactly 16 characters. Adding 0.0 turns a negative zero into a plain one, so "-0" is not
// written.
std::string number(double v)
{
  char text[32];
  // Decimal strings hold 16 characters.
  std::snprintf(text, sizeof text, "%.10g", v + 0.0);
  return text;
}

// Gives nothing for a file that is not DICOM or lacks one of the three UIDs, so stray files in the
// folder are passed over. A missing position does not rule a file out.
std::optional<source_instance> instance_of(const std::string& file)
{
  if (!has_dicom_magic(read_head(file, 132))) return std::nullopt;
  DcmFileFormat ff;
  // Loading stops at the pixel data: only header values are needed, and a series can have many
  // large files.
  if (ff.loadFileUntilTag(file.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_autoDetect, DCM_PixelData)
          .bad())
    return std::nullopt;
  DcmDataset& ds = *ff.getDataset();
  OFString cls, inst, series;
  if (ds.findAndGetOFString(DCM_SOPClassUID, cls).bad() || ds.findAndGetOFString(DCM_SOPInstanceUID, inst).bad() ||
      ds.findAndGetOFString(DCM_SeriesInstanceUID, series).bad())
    return std::nullopt;
  source_instance s{file, cls.c_str(), inst.c_str(), series.c_str()};
  Float64 p[3];
  // Starts true and is cleared by any of the three components that cannot be read.
  s.has_position = true;
  for (unsigned long e = 0; e < 3; ++e) {
    if (ds.findAndGetFloat64(DCM_ImagePositionPatient, p[e], e).bad()) s.has_position = false;
    s.position[e] = p[e];
  }
  return s;
}

// The source series' instances: the series with the most files.
std::vector<source_instance> source_series(const std::string& source)
{
  struct stat st {};
  std::vector<std::string> files;
  // A folder offers its names except those starting with a dot; any other path is taken as a
  // single file.
  if (stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    for (const auto& n : names_in_folder(source))
      if (!n.empty() && n[0] != '.') files.push_back(source + "/" + n);
  } else {
    files.push_back(source);
  }
  std::map<std::string, std::vector<source_instance>> by_series;
  for (const auto& f : files)
    if (auto s = instance_of(f)) by_series[s->series].push_back(*s);
  std::vector<source_instance> best;
  // The map runs in order of UID and the comparison is strict, so between series of equal size the
  // one whose UID sorts first wins. With no readable instance the result is empty, which
  // write_dicom_seg refuses.
  for (auto& [uid, list] : by_series)
    if (list.size() > best.size()) best = list;
  return best;
}

void quiet_dcmtk() { OFLog::configure(OFLogger::FATAL_LOG_LEVEL); }

// The values present, 1 and up, in order.
std::vector<unsigned> values_present(const label_volume& labels)
{
  // One flag for each possible label value, 0 included, so that a voxel can index it directly.
  std::vector<bool> present(std::size_t(max_label) + 1, false);
  labels.visit([&](const auto& v) {
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) present[v(i, j, k)] = true;
  });
  std::vector<unsigned> values;
  // Starts at 1 to leave out the background. The ascending order is what later fixes the segment
  // numbers.
  for (unsigned v = 1; v < present.size(); ++v)
    if (present[v]) values.push_back(v);
  return values;
}

// A segment's frames hold a bit a pixel, one frame for each slice; the pixel data's length is
// a 32-bit number.
constexpr std::uint64_t max_pixel_data = 0xfffffffeu;

std::uint64_t pixel_data_bytes(std::uint64_t segments, const label_volume& labels)
{
  // Rounds up to whole bytes: one segment of 3 slices with 100 pixels each has 300 bits and takes
  // 38 bytes. The 64-bit segment count comes first, so the whole product is computed in 64 bits.
  return (segments * labels.nk() * labels.ni() * labels.nj() + 7) / 8;
}

}  // namespace

std::optional<std::string> dicom_seg_refuses(const label_volume& labels)
{
  // A volume without labels passes these checks; write_dicom_seg turns it down itself.
  const std::vector<unsigned> values = values_present(labels);
  if (values.size() > max_dicom_segments)
    return "the labels hold " + std::to_string(values.size()) +
           " values, and a DICOM SEG read here holds at most 255 segments; choose NIfTI, NRRD or MetaImage";
  if (pixel_data_bytes(values.size(), labels) > max_pixel_data)
    return "the labels' " + std::to_string(values.size()) + " segments need more than the 4 GB of pixel data a DICOM SEG holds";
  return std::nullopt;
}

// Returns false after reporting one line, and throws cancelled_error on cancel. The path is first
// touched at the very end, so neither a cancel nor a refusal on the way leaves a partial file.
bool write_dicom_seg(const label_volume& labels, const volume_geometry& g, const std::string& path,
                     const std::vector<label_description>& names, const std::string& source)
{
  auto fail = [&](const std::string& why) {
    // save_volume gives the line its "cannot save: ".
    report(path, why);
    return false;
  };
  if (source.empty()) return fail("a DICOM SEG is written only over an image read from a DICOM series");
  const unsigned ni = labels.ni(), nj = labels.nj(), nk = labels.nk();
  // Rows and columns are 16-bit numbers in DICOM; the casts to Uint16 below depend on this check.
  if (ni > 65535 || nj > 65535) return fail("DICOM frames hold at most 65535 rows and columns");
  quiet_dcmtk();
  const std::vector<source_instance> series = source_series(source);
  if (series.empty()) return fail("the image's DICOM files cannot be read again to refer to them");

  const std::vector<unsigned> values = values_present(labels);
  if (values.empty()) return fail("there are no labels: a DICOM SEG holds at least one segment");
  if (values.size() > max_dicom_segments) return fail("a DICOM SEG read here holds at most 255 segments");
  // The number of frames is a DICOM Integer String, whose largest value is 2147483647.
  if (std::uint64_t(values.size()) * nk > 0x7fffffffu) return fail("too many frames for one DICOM SEG");
  if (pixel_data_bytes(values.size(), labels) > max_pixel_data)
    return fail("the segments need more than the 4 GB of pixel data a DICOM SEG holds");

  // Looks descriptions up by label value. The entries point into names, a later duplicate replaces
  // an earlier one, and values outside 1 to max_label are ignored.
  std::vector<const label_description*> named(std::size_t(max_label) + 1, nullptr);
  for (const auto& d : names)
    if (d.value > 0 && d.value <= max_label) named[d.value] = &d;

  // The enhanced equipment module of a SEG needs every one of these.
  IODGeneralEquipmentModule::EquipmentInfo equipment("welk_overlay_editor", "welk_overlay_editor", "1", "1");
  ContentIdentificationMacro content("1", "LABELS", "Labels painted in welk_overlay_editor", "");
  DcmSegmentation* made = nullptr;
  // Rows come before columns, hence nj before ni.
  OFCondition c = DcmSegmentation::createBinarySegmentation(made, Uint16(nj), Uint16(ni), equipment, content);
  std::unique_ptr<DcmSegmentation> seg(made);
  if (c.bad() || !seg) return fail(std::string("DCMTK cannot make the segmentation: ") + c.text());
  c = seg->importFromSourceImage(series.front().file.c_str(), OFTrue);
  if (c.bad()) return fail(std::string("cannot take the patient and study from the image: ") + c.text());
  seg->getSegmentationSeriesModule().setSeriesNumber("999");
  OFString frame_of_reference;
  seg->getFrameOfReference().getFrameOfReferenceUID(frame_of_reference);
  // Has to follow the import, which may bring the image's own frame of reference. A new UID is
  // made only when the image gave none.
  if (frame_of_reference.empty()) {
    char uid[100];
    seg->getFrameOfReference().setFrameOfReferenceUID(dcmGenerateUniqueIdentifier(uid, SITE_INSTANCE_UID_ROOT));
  }

  for (std::size_t s = 0; s < values.size(); ++s) {
    // Label values[s] becomes segment s + 1: labels 2, 5 and 9 become segments 1, 2 and 3.
    const unsigned v = values[s];
    const label_description* d = named[v];
    const std::string name = d && !d->name.empty() ? d->name : "Label " + std::to_string(v);
    DcmSegment* segment = nullptr;
    // A segment label is a DICOM Long String of at most 64 characters; the name is cut by bytes.
    c = DcmSegment::create(segment, OFString(name.substr(0, 64).c_str()),
                           CodeSequenceMacro("91723000", "SCT", "Anatomical Structure"),
                           CodeSequenceMacro("85756007", "SCT", "Tissue"), DcmSegTypes::SAT_MANUAL, "");
    if (c.bad() || !segment) return fail(std::string("DCMTK cannot make a segment: ") + c.text());
    if (d && d->has_colour) {
      double L, a, b;
      IODCIELabUtil::rgb2DicomLab(L, a, b, d->rgb[0] / 255.0, d->rgb[1] / 255.0, d->rgb[2] / 255.0);
      segment->setRecommendedDisplayCIELabValue(Uint16(std::lround(L)), Uint16(std::lround(a)), Uint16(std::lround(b)));
    }
    Uint16 number_given = 0;
    c = seg->addSegment(segment, number_given);
    if (c.bad()) {
      // The segmentation owns a segment only once it has been added, so a rejected one is deleted
      // here.
      delete segment;
      return fail(std::string("DCMTK cannot add a segment: ") + c.text());
    }
  }
  // The values are distinct, ascending and start at 1 or above, so the last equals the count only
  // when they are exactly 1 to n. For 2, 5 and 9 it is 9 against 3, and the warning is given.
  if (values.back() != values.size())
    report(path, "warning: the label values are segments 1 to " + std::to_string(values.size()) +
                     " in the DICOM SEG, in the order of their values (names and colours kept)");

  FGPixelMeasures measures;
  // The distance between rows goes first, then the one between columns, split by a backslash:
  // widths of 0.5 along i and 0.7 along j give 0.7 before 0.5.
  measures.setPixelSpacing((number(g.widths[1]) + "\\" + number(g.widths[0])).c_str());
  measures.setSliceThickness(number(g.widths[2]).c_str());
  measures.setSpacingBetweenSlices(number(g.widths[2]).c_str());
  // Passes the direction matrix's first column (the i axis), then its second (the j axis). The k
  // axis has no place here; a reader rebuilds it as the normal of these two, possibly with the
  // opposite sign.
  std::unique_ptr<FGPlaneOrientationPatient> orientation(FGPlaneOrientationPatient::createMinimal(
      number(g.direction_at(0, 0)).c_str(), number(g.direction_at(1, 0)).c_str(), number(g.direction_at(2, 0)).c_str(),
      number(g.direction_at(0, 1)).c_str(), number(g.direction_at(1, 1)).c_str(), number(g.direction_at(2, 1)).c_str()));
  if (!orientation || seg->addForAllFrames(measures).bad() || seg->addForAllFrames(*orientation).bad())
    return fail("DCMTK cannot set the frames' plane");
  char dimensions[100];
  dcmGenerateUniqueIdentifier(dimensions, SITE_INSTANCE_UID_ROOT);
  // Both indexes share one organisation UID. Their order, segment and then position, is the one
  // the frames' index values must follow below.
  seg->getDimensions().addDimensionIndex(DCM_ReferencedSegmentNumber, dimensions, DCM_SegmentIdentificationSequence,
                                         "ReferencedSegmentNumber");
  seg->getDimensions().addDimensionIndex(DCM_ImagePositionPatient, dimensions, DCM_PlanePositionSequence,
                                         "ImagePositionPatient");

  // Each slice derives from the source instance nearest to it, when the series has one per slice.
  std::vector<const source_instance*> slice_source(nk, nullptr);
  // Unless there is exactly one positioned file for each slice, the entries stay null and the
  // frames carry no derivation.
  if (series.size() == nk && std::all_of(series.begin(), series.end(), [](auto& s) { return s.has_position; }))
    for (unsigned k = 0; k < nk; ++k) {
      const point3d p = g.world_of(0, 0, k);
      double best = 1e300;
      for (const auto& s : series) {
        // Measured from the slice's first voxel, so the order of the files in the folder plays no
        // part.
        const double d = std::hypot(s.position[0] - p.x, s.position[1] - p.y, s.position[2] - p.z);
        if (d < best) best = d, slice_source[k] = &s;
      }
    }

  // Holds 0 or 1 in a byte for each pixel, the form addFrame is given; it is refilled for each
  // frame.
  std::vector<Uint8> frame(std::size_t(ni) * nj);
  // The frames' bits one after the other, first pixel in the lowest bit, as the standard packs
  // them; this DCMTK pads or shifts frames whose pixels are not a multiple of 8, so the pixel
  // data it writes is replaced with these.
  const std::uint64_t plane = std::uint64_t(ni) * nj;
  // DICOM values have an even length: 290 bits make 37 bytes, raised to 38, while 300 bits make 38
  // and stay so. The size limit checked above is itself even, so this rounding cannot pass it.
  std::vector<Uint8> packed(((std::uint64_t(values.size()) * nk * plane + 7) / 8 + 1) & ~std::uint64_t(1), 0);
  progress_meter meter(std::uint64_t(values.size()) * nk);
  // Slices where a segment is absent get a frame too, so the file read back spans the full nk
  // slices.
  for (std::size_t s = 0; s < values.size(); ++s)
    for (unsigned k = 0; k < nk; ++k) {
      if (cancelled()) throw cancelled_error();
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i) {
          const bool in = labels.at(i, j, k) == values[s];
          frame[std::size_t(j) * ni + i] = in;
          // The frame number counts segments outside and slices inside, the same order as the
          // addFrame calls. With 10 by 10 pixels and 3 slices, s = 1, k = 2 and i = 4 in the first
          // row give bit 5 * 100 + 4 = 504, bit 0 of byte 63.
          const std::uint64_t bit = (std::uint64_t(s) * nk + k) * plane + std::uint64_t(j) * ni + i;
          if (in) packed[bit >> 3] = Uint8(packed[bit >> 3] | (1u << (bit & 7)));
        }
      const point3d p = g.world_of(0, 0, k);
      std::unique_ptr<FGPlanePosPatient> position(
          FGPlanePosPatient::createMinimal(number(p.x).c_str(), number(p.y).c_str(), number(p.z).c_str()));
      FGFrameContent frame_content;
      // Index values count from 1; the last argument selects the dimension, 0 for the segment and
      // 1 for the position.
      frame_content.setDimensionIndexValues(Uint32(s + 1), 0);
      frame_content.setDimensionIndexValues(k + 1, 1);
      std::unique_ptr<FGDerivationImage> derived;
      if (slice_source[k]) {
        ImageSOPInstanceReferenceMacro* ref = nullptr;
        if (ImageSOPInstanceReferenceMacro::create(slice_source[k]->sop_class.c_str(),
                                                   slice_source[k]->sop_instance.c_str(), ref)
                .good() &&
            ref) {
          OFVector<ImageSOPInstanceReferenceMacro> refs;
          refs.push_back(*ref);
          // The vector holds its own copy, so the created reference can go.
          delete ref;
          derived.reset(DcmSegmentation::createDerivationImageFG(refs, "Labels painted over the image"));
        }
      }
      // Holds bare pointers only: the groups still belong to this iteration, which keeps them
      // alive across addFrame.
      OFVector<FGBase*> per_frame;
      per_frame.push_back(position.get());
      per_frame.push_back(&frame_content);
      if (derived) per_frame.push_back(derived.get());
      c = seg->addFrame(frame.data(), Uint16(s + 1), per_frame);
      if (c.bad()) return fail(std::string("DCMTK cannot add a frame: ") + c.text());
      meter.set(std::uint64_t(s) * nk + k + 1);
    }

  OFVector<OFString> list;
  for (const auto& s : series) list.push_back(s.file.c_str());
  IODReferences references;
  // Lists the whole source series, not just the instances matched to slices. read_dicom_seg finds
  // the referenced series' UID through this.
  references.addFromFiles(list, IODReference::LEVEL_STUDY);
  OFString study;
  // Available only since the import from the source image; it tells DCMTK which references belong
  // to the segmentation's own study.
  seg->getStudy().getStudyInstanceUID(study);
  seg->getCommonInstanceReference().addReferences(references, study);
  DcmFileFormat file;
  c = seg->writeDataset(*file.getDataset());
  // Must stand between writeDataset, which puts in DCMTK's own pixel data, and saveFile, so that
  // the packed bits are what reaches the disk.
  if (c.good()) c = file.getDataset()->putAndInsertUint8Array(DCM_PixelData, packed.data(), (unsigned long)packed.size());
  // An uncompressed syntax, which read_dicom_seg needs to take binary pixels straight from the
  // dataset.
  if (c.good()) c = file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
  if (c.bad()) {
    // A failed save can leave part of a file behind.
    std::remove(path.c_str());
    return fail(std::string("cannot write the DICOM SEG: ") + c.text());
  }
  return true;
}

// Returns nothing when the file matches, otherwise the reason. Labels match when one consistent
// pairing of label values and segment numbers explains all voxels.
std::optional<std::string> verify_dicom_seg(const std::string& path, const label_volume& labels)
{
  std::optional<loaded_volume> back;
  {
    // The scope ends right after the load, so the console is quiet for that step alone.
    quiet_console quiet;
    back = load_volume(path);
  }
  if (!back || !back->image) return std::string("the file written cannot be read back");
  // Segments come back as bytes; a volume of another type is treated as a difference, as is one of
  // another size.
  const auto* b = dynamic_cast<const view3d<std::uint8_t>*>(back->image.get());
  if (!b || b->ni() != labels.ni() || b->nj() != labels.nj() || b->nk() != labels.nk())
    return std::string("the file read back differs from the labels (is the disk full?)");
  // Frames come back along the rows' and columns' normal, which may run against the k axis.
  const unsigned nk = labels.nk();
  // Pairings in both directions, -1 while unseen. With only the first, labels 2 and 5 both read
  // back as 1 would go unnoticed.
  std::vector<int> to(std::size_t(max_label) + 1), from(256);
  // The first pass compares slices in the same order, the second in reverse: of 4 slices, k = 0 is
  // then held against slice 3. The pairings start afresh for each pass.
  for (int pass = 0; pass < 2; ++pass) {
    bool same = true;
    std::fill(to.begin(), to.end(), -1);
    std::fill(from.begin(), from.end(), -1);
    for (unsigned k = 0; k < nk && same; ++k)
      for (unsigned j = 0; j < labels.nj() && same; ++j)
        for (unsigned i = 0; i < labels.ni() && same; ++i) {
          const label_value v = labels.at(i, j, k);
          const std::uint8_t w = (*b)(i, j, pass ? nk - 1 - k : k);
          // Background must meet background, and a value seen before must meet the partner it had
          // then.
          if ((v == 0) != (w == 0) || (to[v] >= 0 && to[v] != w) || (from[w] >= 0 && from[w] != v)) same = false;
          to[v] = w;
          from[w] = v;
        }
    if (same) return std::nullopt;
  }
  return std::string("the file read back differs from the labels (is the disk full?)");
}

}  // namespace imaging
