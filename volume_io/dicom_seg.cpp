/*
 * Recognises DICOM segmentation files and merges their frames into one byte volume of segment
 * numbers, with a grid header and a label list. read_dicom_seg works in passes: it describes the
 * segments, places the frames along the plane's normal, derives the slice grid from those places,
 * then copies the pixels slice by slice. Later passes index arrays with numbers that earlier ones
 * have checked, so the order matters. Failures leave through refuse as exceptions.
 */
#include "volume_io/dicom_seg.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmfg/fginterface.h>
#include <dcmtk/dcmfg/fgpixmsr.h>
#include <dcmtk/dcmfg/fgplanor.h>
#include <dcmtk/dcmfg/fgplanpo.h>
#include <dcmtk/dcmfg/fgseg.h>
#include <dcmtk/dcmiod/cielabutil.h>
#include <dcmtk/dcmseg/segdoc.h>
#include <dcmtk/dcmseg/segment.h>
#include <dcmtk/dcmseg/segutils.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/memory_budget.h"

namespace imaging::io_detail {

namespace {

void quiet_dcmtk()
{
  // A function-local static is initialised once even when several threads arrive together, so the
  // log is configured a single time.
  static const bool once = [] {
    OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
    return true;
  }();
  (void)once;
}

// Being noreturn, it lets the code after a failed check rely on that check, for example when it
// uses a pointer just tested for null.
[[noreturn]] void refuse(const std::string& why) { throw std::runtime_error(why); }

// Falls back to a numbered name when the segment is null or its label is missing or empty: segment
// 3 becomes "Segment 3".
std::string segment_name(DcmSegment* s, std::size_t number)
{
  OFString label;
  if (s && s->getSegmentLabel(label).good() && !label.empty()) return label.c_str();
  return "Segment " + std::to_string(number);
}

}  // namespace

bool is_dicom_seg(const std::string& path)
{
  // A DICOM file starts with a 128-byte preamble and a 4-byte magic, so 132 bytes turn other
  // formats away before DCMTK is called.
  if (!has_dicom_magic(read_head(path, 132))) return false;
  quiet_dcmtk();
  DcmFileFormat ff;
  // ERM_metaOnly stops after the file's meta header, which already names the SOP class; a large
  // SEG is not loaded just to be recognised.
  if (ff.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength, ERM_metaOnly).bad()) return false;
  OFString sop;
  if (ff.getMetaInfo()->findAndGetOFString(DCM_MediaStorageSOPClassUID, sop).bad()) return false;
  return sop == UID_SegmentationStorage;
}

dicom_seg_read read_dicom_seg(const std::string& path)
{
  quiet_dcmtk();
  // ff owns the dataset, and for binary files the pixel pointer used further down points into it,
  // so it has to live until the frames are copied.
  DcmFileFormat ff;
  OFCondition c = ff.loadFile(path.c_str());
  if (c.bad()) refuse(std::string("cannot read the DICOM SEG: ") + c.text());
  DcmDataset& ds = *ff.getDataset();
  Uint16 rows = 0, columns = 0;
  ds.findAndGetUint16(DCM_Rows, rows);
  ds.findAndGetUint16(DCM_Columns, columns);
  if (!rows || !columns) refuse("the DICOM SEG gives no frame size");
  DcmSegmentation* loaded = nullptr;
  c = DcmSegmentation::loadDataset(ds, loaded);
  // Takes ownership before the result is tested, so an object handed back along with an error is
  // freed too.
  std::unique_ptr<DcmSegmentation> seg(loaded);
  if (c.bad() || !seg) refuse(std::string("cannot read the DICOM SEG: ") + c.text());
  const auto type = seg->getSegmentationType();
  if (type != DcmSegTypes::ST_BINARY && type != DcmSegTypes::ST_FRACTIONAL)
    refuse("the DICOM SEG is neither binary nor fractional");
  // The value that stands for a full fraction; a file that gives none, or zero, is read with 255.
  Uint16 most = 255;
  if (type == DcmSegTypes::ST_FRACTIONAL) {
    ds.findAndGetUint16(DCM_MaximumFractionalValue, most);
    if (!most) most = 255;
  }

  dicom_seg_read out;
  const std::size_t segments = seg->getNumberOfSegments();
  if (segments == 0) refuse("the DICOM SEG holds no segments");
  // A voxel is one byte and 0 means no segment, which leaves the numbers 1 to 255.
  if (segments > 255) refuse("the DICOM SEG holds " + std::to_string(segments) + " segments; at most 255 fit in one label volume");
  // Segment numbers start at 1, so the description of segment n ends up in labels[n - 1]; the
  // overlap message relies on this.
  for (std::size_t n = 1; n <= segments; ++n) {
    DcmSegment* s = seg->getSegment(n);
    label_description d;
    d.value = std::uint32_t(n);
    d.name = segment_name(s, n);
    Uint16 L = 0, a = 0, b = 0;
    if (s && s->getRecommendedDisplayCIELabValue(L, a, b).good()) {
      double R = 0, G = 0, B = 0;
      IODCIELabUtil::dicomLab2RGB(R, G, B, L, a, b);
      const double rgb[3] = {R, G, B};
      // The conversion can give components outside 0 to 1; these are clamped, and non-finite ones
      // become 0, before scaling to a byte. 0.5 gives 127.5, rounded to 128.
      for (int e = 0; e < 3; ++e)
        d.rgb[std::size_t(e)] = std::uint8_t(std::lround(std::clamp(std::isfinite(rgb[e]) ? rgb[e] : 0.0, 0.0, 1.0) * 255));
      d.has_colour = true;
    }
    out.labels.push_back(d);
  }

  // Takes the first referenced series only. If there is none the UID stays empty, which ends in a
  // warning and not a refusal.
  DcmItem* series = nullptr;
  OFString uid;
  if (ds.findAndGetSequenceItem(DCM_ReferencedSeriesSequence, series, 0).good() && series &&
      series->findAndGetOFString(DCM_SeriesInstanceUID, uid).good())
    out.referenced_series_uid = uid.c_str();

  // The frames' plane: one orientation, positions along its normal.
  const std::size_t frames = seg->getNumberOfFrames();
  if (frames == 0) refuse("the DICOM SEG holds no frames");
  FGInterface& fg = seg->getFunctionalGroups();
  // A missing group gives a null pointer here, which the next check refuses together with
  // unreadable values.
  auto* orientation = dynamic_cast<FGPlaneOrientationPatient*>(fg.get(0, DcmFGTypes::EFG_PLANEORIENTPATIENT));
  Float64 o[6] = {1, 0, 0, 0, 1, 0};
  if (!orientation || orientation->getImageOrientationPatient(o[0], o[1], o[2], o[3], o[4], o[5]).bad())
    refuse("the DICOM SEG gives no plane orientation");
  // Cross product of the row and column directions. For (1,0,0) and (0,1,0) it is (0,0,1), so a
  // frame's place along it is then simply its z.
  const double normal[3] = {o[1] * o[5] - o[2] * o[4], o[2] * o[3] - o[0] * o[5], o[0] * o[4] - o[1] * o[3]};
  struct frame_place {
    double along = 0;
    double position[3] = {0, 0, 0};
    Uint16 segment = 0;
  };
  std::vector<frame_place> place(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    auto* pos = dynamic_cast<FGPlanePosPatient*>(fg.get(Uint32(f), DcmFGTypes::EFG_PLANEPOSPATIENT));
    Float64 x = 0, y = 0, z = 0;
    if (!pos || pos->getImagePositionPatient(x, y, z).bad())
      refuse("frame " + std::to_string(f + 1) + " of the DICOM SEG gives no position");
    place[f].position[0] = x;
    place[f].position[1] = y;
    place[f].position[2] = z;
    place[f].along = x * normal[0] + y * normal[1] + z * normal[2];
    auto* which = dynamic_cast<FGSegmentation*>(fg.get(Uint32(f), DcmFGTypes::EFG_SEGMENTATION));
    // The number is later written as a voxel value and used to index labels, so it must lie
    // between 1 and the segment count.
    if (!which || which->getReferencedSegmentNumber(place[f].segment).bad() || place[f].segment == 0 ||
        place[f].segment > segments)
      refuse("frame " + std::to_string(f + 1) + " of the DICOM SEG names no segment it holds");
  }
  for (const double v : {o[0], o[1], o[2], o[3], o[4], o[5]})
    if (!std::isfinite(v)) refuse("the DICOM SEG's plane orientation is not finite");
  // Must come before the sort below: a NaN would break the ordering that std::sort depends on.
  for (const auto& p : place)
    if (!std::isfinite(p.along)) refuse("the DICOM SEG's frame positions are not finite");

  Float64 spacing[2] = {1, 1}, between = 0;
  auto* measures = dynamic_cast<FGPixelMeasures*>(fg.get(0, DcmFGTypes::EFG_PIXELMEASURES));
  if (measures) {
    measures->getPixelSpacing(spacing[0], 0);
    measures->getPixelSpacing(spacing[1], 1);
    // The slice thickness stands in when no positive spacing between slices is stated. Either one
    // matters only if all frames share a single position.
    if (measures->getSpacingBetweenSlices(between).bad() || !(between > 0))
      if (measures->getSliceThickness(between).bad()) between = 0;
  }
  // Frames of several segments share slices; empty slices may be left out, so the step is the
  // smallest gap between distinct positions (or the one the file states).
  std::vector<double> along;
  for (const auto& p : place) along.push_back(p.along);
  std::sort(along.begin(), along.end());
  const double first = along.front();
  double step = 0;
  for (std::size_t e = 1; e < along.size(); ++e) {
    // Gaps up to 0.001 count as the same slice. Places 0, 0, 2.5 and 7.5 have gaps 0, 2.5 and 5,
    // so the step is 2.5.
    const double gap = along[e] - along[e - 1];
    if (gap > 1e-3 && (step == 0 || gap < step)) step = gap;
  }
  if (step == 0) step = between > 0 && std::isfinite(between) ? between : 1.0;
  std::uint64_t nk = 1;
  std::vector<std::uint64_t> slice_of(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const double k = (place[f].along - first) / step;
    const double r = std::round(k);
    // Tolerates 5% of a step. The negated comparison also refuses a NaN, and the upper bound keeps
    // the grid to 65536 slices. With places 0, 2.5 and 7.5 the slices are 0, 1 and 3, so nk is 4
    // and slice 2 stays zero.
    if (!(std::fabs(k - r) <= 0.05) || r > 65535) refuse("the DICOM SEG's frames do not lie on a regular grid of slices");
    slice_of[f] = std::uint64_t(r);
    nk = std::max<std::uint64_t>(nk, slice_of[f] + 1);
  }
  // The grid's corner: the first slice's position.
  const frame_place* corner = &place[0];
  for (const auto& p : place)
    if (p.along < corner->along) corner = &p;

  header_info& info = out.info;
  info.dims = {columns, rows, nk};
  // DICOM gives the distance between rows first, which is the step along j, so the two values swap
  // places here.
  info.spacing = {spacing[1], spacing[0], step};
  info.origin = {corner->position[0], corner->position[1], corner->position[2]};
  info.direction = {o[0], o[1], o[2], o[3], o[4], o[5], normal[0], normal[1], normal[2]};
  info.format = int(pixel_format::uint8);
  info.component_name = "DICOM SEG";
  const std::uint64_t plane = std::uint64_t(rows) * columns, voxels = plane * nk;
  memory_shortfall short_of;
  // Asked before the allocation, since a few frames set far apart can span a very large grid.
  if (!read_fits(voxels, voxels, &short_of)) refuse("the label volume needs " + megabytes(voxels) + ", " + short_of.more_than());
  out.voxels.assign(voxels, 0);

  // Binary frames are read from the pixel data here: they follow each other bit by bit, and a
  // frame whose pixels are not a multiple of 8 starts inside a byte, which this DCMTK splits wrongly.
  const Uint8* bits = nullptr;
  unsigned long bit_bytes = 0;
  if (type == DcmSegTypes::ST_BINARY) {
    if (ds.findAndGetUint8Array(DCM_PixelData, bits, &bit_bytes).bad() || !bits)
      refuse("the DICOM SEG's pixel data cannot be read (compressed binary segmentations are not supported)");
    // Compared in bits because frames are not padded: 3 frames of 100 pixels need 300 bits, so 38
    // bytes pass and 37 do not.
    if (std::uint64_t(bit_bytes) * 8 < std::uint64_t(frames) * plane)
      refuse("the DICOM SEG's pixel data holds " + std::to_string(bit_bytes) + " bytes, fewer than its " +
             std::to_string(frames) + " frames need");
  }
  std::set<std::pair<unsigned, unsigned>> overlaps;
  for (std::size_t f = 0; f < frames; ++f) {
    const Uint8* pixels = nullptr;
    if (type != DcmSegTypes::ST_BINARY) {
      const DcmIODTypes::Frame* frame = seg->getFrame(f);
      if (!frame || !frame->pixData || frame->length < plane)
        refuse("frame " + std::to_string(f + 1) + " of the DICOM SEG is short");
      pixels = frame->pixData;
    }
    const unsigned s = place[f].segment;
    // The target slice comes from the frame's position, so the order of frames in the file does
    // not matter.
    std::uint8_t* out_plane = out.voxels.data() + slice_of[f] * plane;
    const std::uint64_t first_bit = std::uint64_t(f) * plane;
    for (std::uint64_t e = 0; e < plane; ++e) {
      const std::uint64_t bit = first_bit + e;
      // Fractional pixels count from half the maximum: with 255, 128 is in (256 >= 255) and 127 is
      // out. Binary pixels are taken lowest bit first: with 100 pixels a frame, the second frame
      // starts at bit 100, which is bit 4 of byte 12.
      const bool in = pixels ? 2u * pixels[e] >= most && pixels[e] != 0 : (bits[bit >> 3] >> (bit & 7)) & 1;
      if (!in) continue;
      // The first segment keeps a contested voxel while the pair is noted, smaller number first so
      // that it is listed once. Going on to the end lets the refusal name all the clashing
      // segments' pairs, up to the limit below.
      if (out_plane[e] && out_plane[e] != s) overlaps.insert({std::min<unsigned>(out_plane[e], s), std::max<unsigned>(out_plane[e], s)});
      else out_plane[e] = std::uint8_t(s);
    }
  }
  if (!overlaps.empty()) {
    std::string which;
    std::size_t n = 0;
    for (const auto& [a, b] : overlaps) {
      // Names five pairs at most: seven overlaps give five names and "and 2 more pairs".
      if (n == 5) {
        which += " and " + std::to_string(overlaps.size() - 5) + " more pairs";
        break;
      }
      which += (n ? ", \"" : "\"") + out.labels[a - 1].name + "\" with \"" + out.labels[b - 1].name + "\"";
      ++n;
    }
    refuse("segments overlap (" + which + "); one label volume cannot hold them");
  }
  if (out.referenced_series_uid.empty())
    out.warnings.push_back("the DICOM SEG names no referenced series; it is not checked against the image");
  return out;
}

}  // namespace imaging::io_detail
