/*
 * Reads and writes segmentations kept as NRRD files with "Segment<N>_" header keys. On reading,
 * apply_slicer_segments parses the header again from the path, maps each (layer, value) pair to a
 * segment, and merges the layers of an already loaded volume into one label volume, giving up with
 * a reason when that would lose something. On writing, one scan finds the extent of each label
 * value, the header is built from those extents and the names, and the voxels follow as a gzip
 * stream. The reader and seg_nrrd_refuses both count on the header staying within 64 KB.
 */
#include "volume_io/seg_nrrd.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "volume_io/console.h"
#include "volume_io/files.h"
#include "volume_io/io_progress.h"
#include "volume_io/memory_budget.h"

namespace imaging {

using namespace io_detail;

namespace {

std::string trimmed(const std::string& s)
{
  // A carriage return is cut at the end only. For a lone "\r", b is 0 and e is npos, so e - b + 1
  // wraps to 0 and the result is empty.
  const std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Accepts a string that is one decimal integer from end to end, blanks around it aside: "-3"
// passes, while "-", "+5" and "3.0" give nothing. The limit of 18 characters keeps std::stoll
// within long long, so it cannot throw here.
std::optional<long long> whole(const std::string& s)
{
  const std::string t = trimmed(s);
  if (t.empty() || t.size() > 18) return std::nullopt;
  std::size_t at = t[0] == '-' ? 1 : 0;
  if (at == t.size()) return std::nullopt;
  for (std::size_t e = at; e < t.size(); ++e)
    if (t[e] < '0' || t[e] > '9') return std::nullopt;
  return std::stoll(t);
}

// A header value as written ("\n" stands for a line break); control characters become blanks.
std::string plain_text(const std::string& s)
{
  std::string out;
  for (std::size_t e = 0; e < s.size(); ++e) {
    // Two characters of input become one blank, so e moves on once more. A backslash before
    // another character, or at the very end, is copied as it is.
    if (s[e] == '\\' && e + 1 < s.size() && s[e + 1] == 'n') {
      out += ' ';
      ++e;
    } else {
      out += (static_cast<unsigned char>(s[e]) < 0x20 || s[e] == 0x7f) ? ' ' : s[e];
    }
  }
  return out;
}

// Gives the lines before the first empty one, which ends a NRRD header, whether lines end in "\n"
// or "\r\n". Without an empty line in the first 64 KB, everything read comes back, so the caller
// may then see a cut last line or voxel bytes.
std::string header_of(const std::string& path)
{
  const std::vector<unsigned char> head = read_head(path, 1 << 16);
  std::string text(head.begin(), head.end());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return text.substr(0, at);
    at = end + 1;
  }
  return text;
}

// Pairs a segment's name and colour with the value it has in the merged volume, which may differ
// from s.value. A colour of 0.5 becomes lround(127.5) = 128; values outside 0 to 1 are clamped
// first.
label_description described(const slicer_segment& s, std::uint32_t value)
{
  label_description d;
  d.value = value;
  d.name = s.name.empty() ? s.id : s.name;
  if (s.has_colour) {
    for (int c = 0; c < 3; ++c)
      d.rgb[std::size_t(c)] = std::uint8_t(std::lround(std::clamp(s.colour[std::size_t(c)], 0.0, 1.0) * 255.0));
    d.has_colour = true;
  }
  return d;
}

std::string quoted(const slicer_segment& s) { return "\"" + (s.name.empty() ? s.id : s.name) + "\""; }

// Brings a voxel to the type the segment lookup uses. Fractions, infinities and NaN become -1,
// which no segment can own since apply_slicer_segments enters positive values alone, so such
// voxels are reported as stray instead of being rounded into a neighbouring label.
template <class T> long long value_at(const view3d<T>& v, unsigned i, unsigned j, unsigned k, unsigned p)
{
  const T x = v(i, j, k, p);
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(x) && x == std::floor(x) ? (long long)x : -1;
  else return (long long)x;
}

}  // namespace

// Collects keys by segment number, so the keys of one segment may lie apart and in any order. The
// result follows ascending segment number, not the order of lines.
std::vector<slicer_segment> slicer_segments(const std::string& header_text)
{
  std::map<long long, slicer_segment> found;
  std::set<long long> with_value;
  std::istringstream lines(header_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 7, "Segment") != 0) continue;
    const std::size_t kv = line.find(":=");
    const std::size_t bar = line.find('_');
    // The first underscore must come before ":=", as it separates number and key: in
    // "Segment0_Name:=a_b" it is the one after 0. "Segmentation_..." lines get past this test but
    // fail the next, since "ation" is no number.
    if (kv == std::string::npos || bar == std::string::npos || bar > kv) continue;
    const auto index = whole(line.substr(7, bar - 7));
    if (!index || *index < 0) continue;
    const std::string key = line.substr(bar + 1, kv - bar - 1), value = line.substr(kv + 2);
    // Creates the segment at its first key, even one not read below, such as Extent; the struct's
    // defaults stand for keys that are absent.
    slicer_segment& s = found[*index];
    if (key == "ID") s.id = plain_text(trimmed(value));
    else if (key == "Name") s.name = plain_text(trimmed(value));
    else if (key == "LabelValue") {
      if (auto v = whole(value)) {
        s.value = *v;
        with_value.insert(*index);
      }
    } else if (key == "Layer") {
      if (auto v = whole(value)) s.layer = *v;
    } else if (key == "Color") {
      std::istringstream in(value);
      double r, g, b;
      // All three numbers must parse and be finite, or the segment keeps has_colour false and the
      // viewer's choice stays open.
      if (in >> r >> g >> b && std::isfinite(r) && std::isfinite(g) && std::isfinite(b)) {
        s.colour = {r, g, b};
        s.has_colour = true;
      }
    }
  }
  std::vector<slicer_segment> out;
  // Counts the segments without a readable LabelValue, not their numbers: if segment 1 alone has
  // one, say 7, segments 0, 1 and 2 get 1, 7 and 2.
  long long n = 0;
  for (auto& [index, s] : found) {
    // Files from before label values were written hold one segment per layer, value 1... in order.
    if (!with_value.count(index)) s.value = ++n;
    if (s.id.empty()) s.id = "Segment_" + std::to_string(index);
    out.push_back(s);
  }
  return out;
}

// An empty result means success, also for a plain file. The volume is changed after the last check
// has passed, so a returned reason or a cancellation leaves it as it was loaded.
std::optional<std::string> apply_slicer_segments(const std::string& path, loaded_volume& volume)
{
  const std::vector<slicer_segment> segments = slicer_segments(header_of(path));
  if (segments.empty() || !volume.image) return std::nullopt;
  const view3d_base& image = *volume.image;
  const unsigned layers = image.nplanes();
  // Renumbering gives segment s the value s + 1, so this bound keeps the largest new value within
  // max_label.
  if (segments.size() > max_label)
    return "the file holds " + std::to_string(segments.size()) + " segments; at most 65535 fit in one label volume";
  std::map<std::pair<long long, long long>, std::size_t> by_place;  // (layer, value) -> segment
  bool keep_values = true;
  std::set<long long> values;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const slicer_segment& seg = segments[s];
    if (seg.layer < 0 || seg.layer >= layers)
      return "segment " + quoted(seg) + " is in layer " + std::to_string(seg.layer) + ", but the file holds " +
             std::to_string(layers) + (layers == 1 ? " layer" : " layers");
    // It claims no place and gets no label at the end, yet it still counts in the renumbering,
    // which goes by position.
    if (seg.value <= 0) continue;  // an empty segment
    // emplace leaves the earlier entry alone when the place is taken, so by_place still leads to
    // the first of the two segments for the message.
    if (!by_place.emplace(std::make_pair(seg.layer, seg.value), s).second)
      return "segments " + quoted(segments[by_place[{seg.layer, seg.value}]]) + " and " + quoted(seg) +
             " have the same value in the same layer";
    // Value 1 in layer 0 and value 1 in layer 1 are different segments, but they would become one
    // label if kept; the second insert fails and both are renumbered.
    if (seg.value > (long long)max_label || !values.insert(seg.value).second) keep_values = false;
  }
  std::vector<label_value> new_value(segments.size(), 0);
  label_value largest = 0;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    new_value[s] = label_value(keep_values ? segments[s].value : (long long)(s + 1));
    largest = std::max(largest, new_value[s]);
  }

  const unsigned ni = image.ni(), nj = image.nj(), nk = image.nk();
  // The first factor is widened before multiplying, as a product of three unsigned values could
  // wrap at 32 bits.
  const std::uint64_t voxels = std::uint64_t(ni) * nj * nk;
  // Bytes while every value fits in one.
  const bool wide = largest > max_byte_label;
  const std::uint64_t bytes = voxels * (wide ? 2 : 1);
  memory_shortfall short_of;
  if (!read_fits(bytes, voxels, &short_of))
    return "the label volume needs " + megabytes(bytes) + ", " + short_of.more_than();
  std::shared_ptr<view3d<std::uint8_t>> merged_bytes;
  std::shared_ptr<view3d<std::uint16_t>> merged_words;
  if (wide) merged_words = std::make_shared<view3d<std::uint16_t>>(ni, nj, nk, 1);
  else merged_bytes = std::make_shared<view3d<std::uint8_t>>(ni, nj, nk, 1);
  auto put = [&](unsigned i, unsigned j, unsigned k, label_value value) {
    if (wide) (*merged_words)(i, j, k) = value;
    else (*merged_bytes)(i, j, k) = std::uint8_t(value);
  };
  // The index of the segment that claimed each voxel, SIZE_MAX for none. Segment indices rather
  // than label values let an overlap be reported by name.
  std::vector<std::size_t> owner(voxels, SIZE_MAX);
  std::set<std::pair<std::size_t, std::size_t>> overlaps;
  std::optional<std::string> stray;
  visit_pixel_type(image.format(), [&](auto tag) {
    using T = decltype(tag);
    const auto& v = dynamic_cast<const view3d<T>&>(image);
    std::size_t at = 0;
    for (unsigned k = 0; k < nk; ++k) {
      // Asked once a slice, which is often enough to react and costs little.
      if (cancelled()) throw cancelled_error();
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i, ++at)
          for (unsigned p = 0; p < layers; ++p) {
            const long long x = value_at(v, i, j, k, p);
            // Zero is background in each layer, so it neither claims a voxel nor hides a claim
            // from another layer.
            if (x == 0) continue;
            auto s = by_place.find({(long long)p, x});
            if (s == by_place.end()) {
              // The first stray value is kept for the message and the scan goes on, because an
              // overlap found later is reported in its place.
              if (!stray)
                stray = "layer " + std::to_string(p) + " holds the value " + std::to_string(x) +
                        ", which no segment names";
              continue;
            }
            // A layer has one value per voxel, so a clash comes from two layers. Ordering the pair
            // by index makes 2 with 5 and 5 with 2 one entry of the set; the first layer keeps the
            // voxel.
            if (owner[at] != SIZE_MAX && owner[at] != s->second)
              overlaps.insert({std::min(owner[at], s->second), std::max(owner[at], s->second)});
            else {
              owner[at] = s->second;
              put(i, j, k, new_value[s->second]);
            }
          }
    }
  });
  if (!overlaps.empty()) {
    std::string which;
    std::size_t n = 0;
    for (const auto& [a, b] : overlaps) {
      // At most five pairs are named: seven overlaps give five names and "and 2 more pairs".
      if (n == 5) {
        which += " and " + std::to_string(overlaps.size() - 5) + " more pairs";
        break;
      }
      which += (n ? ", " : "") + quoted(segments[a]) + " with " + quoted(segments[b]);
      ++n;
    }
    return "segments overlap (" + which + "); one label volume cannot hold them";
  }
  if (stray) return *stray;
  if (wide) volume.image = merged_words;
  else volume.image = merged_bytes;
  volume.labels.clear();
  for (std::size_t s = 0; s < segments.size(); ++s)
    if (segments[s].value > 0) volume.labels.push_back(described(segments[s], new_value[s]));
  // A notice, not a failure: it is given when layers were merged or values changed, so that
  // differences from the file do not come as a surprise.
  if (layers > 1 || !keep_values)
    report(path, std::to_string(segments.size()) + " segments in " + std::to_string(layers) +
                     (layers == 1 ? " layer" : " layers") + " read as one label volume" +
                     (keep_values ? "" : ", renumbered 1 to " + std::to_string(segments.size())));
  return std::nullopt;
}

namespace {

// Each value's extent, for Slicer's Extent keys.
struct value_box {
  // lo starts at the largest unsigned and hi at 0, so the first voxel sets both through min and
  // max. Until then the numbers mean nothing and any stays false.
  unsigned lo[3] = {~0u, ~0u, ~0u}, hi[3] = {0, 0, 0};
  bool any = false;
};

// Indexed by label value, with 256 entries for byte labels and 65536 for wide ones, so no voxel
// can index past the end. Entry 0 stays empty, being background.
std::vector<value_box> boxes_of(const label_volume& labels)
{
  std::vector<value_box> boxes(std::size_t(labels.wide() ? max_label : max_byte_label) + 1);
  labels.visit([&](const auto& v) {
    for (unsigned k = 0; k < v.nk(); ++k)
      for (unsigned j = 0; j < v.nj(); ++j)
        for (unsigned i = 0; i < v.ni(); ++i) {
          const unsigned x = v(i, j, k);
          if (!x) continue;
          value_box& b = boxes[x];
          const unsigned at[3] = {i, j, k};
          for (int d = 0; d < 3; ++d) {
            b.lo[d] = std::min(b.lo[d], at[d]);
            b.hi[d] = std::max(b.hi[d], at[d]);
          }
          b.any = true;
        }
  });
  return boxes;
}

std::string seg_nrrd_header(const label_volume& labels, const volume_geometry& g,
                            const std::vector<label_description>& names, const std::vector<value_box>& boxes)
{
  const unsigned n[3] = {labels.ni(), labels.nj(), labels.nk()};
  // Looks descriptions up by value. Values outside the volume's range are dropped, such as 300 for
  // byte labels, and the last of several descriptions for one value wins.
  std::vector<const label_description*> named(boxes.size(), nullptr);
  for (const auto& d : names)
    if (d.value > 0 && d.value < boxes.size()) named[d.value] = &d;

  std::ostringstream h;
  // 17 significant digits are enough for a double to read back exactly.
  h.precision(17);
  h << "NRRD0004\n# Segmentation written by welk_overlay_editor\ntype: "
    << (labels.wide() ? "unsigned short\nendian: little" : "unsigned char") << "\ndimension: 3\n"
    << "space: left-posterior-superior\nsizes: " << n[0] << " " << n[1] << " " << n[2] << "\nspace directions:";
  for (int a = 0; a < 3; ++a) {
    h << " (";
    // Writes one vector per axis: column a of the direction, scaled by that axis's width. Adding
    // 0.0 turns a negative zero into a plain one.
    for (int r = 0; r < 3; ++r) h << (r ? "," : "") << g.direction_at(r, a) * g.widths[std::size_t(a)] + 0.0;
    h << ")";
  }
  h << "\nkinds: domain domain domain\nencoding: gzip\nspace origin: (" << g.origin[0] + 0.0 << "," << g.origin[1] + 0.0
    << "," << g.origin[2] + 0.0 << ")\n";
  // Numbers the written segments without gaps, apart from their values: labels 3 and 7 become
  // Segment0_ and Segment1_, with the IDs Segment_3 and Segment_7.
  int s = 0;
  for (unsigned v = 1; v < boxes.size(); ++v) {
    const label_description* d = named[v];
    const bool has_name = d && !d->name.empty();
    if (!boxes[v].any && !has_name) continue;
    const std::string key = "Segment" + std::to_string(s++) + "_";
    std::array<std::uint8_t, 3> rgb = d && d->has_colour ? d->rgb : std::array<std::uint8_t, 3>{128, 128, 128};
    char colour[64];
    // Six digits are enough for described to recover the byte: 128 is written as 0.501961, and
    // 0.501961 * 255 rounds to 128.
    std::snprintf(colour, sizeof colour, "%.6g %.6g %.6g", rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
    h << key << "Color:=" << colour << "\n" << key << "ColorAutoGenerated:=0\n" << key << "Extent:=";
    const value_box& b = boxes[v];
    if (b.any) h << b.lo[0] << " " << b.hi[0] << " " << b.lo[1] << " " << b.hi[1] << " " << b.lo[2] << " " << b.hi[2];
    else h << "0 -1 0 -1 0 -1";
    h << "\n" << key << "ID:=Segment_" << v << "\n" << key << "LabelValue:=" << v << "\n" << key << "Layer:=0\n"
      << key << "Name:=" << (has_name ? plain_text(d->name) : "Label " + std::to_string(v)) << "\n"
      << key << "NameAutoGenerated:=" << (has_name ? 0 : 1) << "\n";
  }
  // The last line is followed by an empty one, which ends the header; the gzip stream must start
  // right after it.
  h << "Segmentation_ContainedRepresentationNames:=Binary labelmap|\n"
    << "Segmentation_MasterRepresentation:=Binary labelmap\n"
    << "Segmentation_SourceRepresentation:=Binary labelmap\n"
    << "Segmentation_ReferenceImageExtentOffset:=0 0 0\n\n";
  return h.str();
}

// NRRD headers are read from a file's first 64 KB.
constexpr std::size_t max_header = std::size_t(1) << 16;

}  // namespace

std::optional<std::string> seg_nrrd_refuses(const label_volume& labels, const std::vector<label_description>& names)
{
  // The header's length hardly depends on the geometry: a generous one stands in for it.
  volume_geometry g;
  g.widths = {1e-300, 1e-300, 1e-300};
  g.origin = {-1e300, -1e300, -1e300};
  // The margin of 256 bytes makes this estimate stricter than the test in write_seg_nrrd, which
  // measures the header with the real geometry.
  const std::size_t length = seg_nrrd_header(labels, g, names, boxes_of(labels)).size() + 256;
  if (length <= max_header) return std::nullopt;
  return "its segments' names and colours take " + std::to_string((length + 1023) / 1024) +
         " KB of header, more than the 64 KB a NRRD header may take here; save as .nrrd or NIfTI";
}

bool write_seg_nrrd(const label_volume& labels, const volume_geometry& g, const std::string& path,
                    const std::vector<label_description>& names)
{
  auto fail = [&](const std::string& why) {
    // save_volume gives the line its "cannot save: ".
    report(path, why);
    return false;
  };
  const unsigned n[3] = {labels.ni(), labels.nj(), labels.nk()};
  const std::string header = seg_nrrd_header(labels, g, names, boxes_of(labels));
  if (header.size() > max_header) return fail("the segments' names and colours take more than 64 KB of header");

  // Cleared so that an old error is not reported as this one's; a failure that sets no errno is
  // shown as EIO.
  errno = 0;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return fail(std::strerror(errno ? errno : EIO));
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  // Zeroed, so zlib uses its own allocators, and deflateEnd merely returns an error when
  // deflateInit2 was skipped.
  z_stream z{};
  // Adding 16 to the window size of 15 makes zlib write a gzip wrapper, as the header's encoding
  // says.
  ok = ok && deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  const unsigned value_bytes = labels.bytes_per_voxel();
  std::vector<unsigned char> row(std::size_t(n[0]) * value_bytes), packed(std::size_t(1) << 18);
  progress_meter meter(std::uint64_t(n[1]) * n[2]);
  // Runs one pass past the last slice to finish the stream: 3 slices of 4 rows give 12 rows of
  // input, then k = 3 makes a single call without input.
  for (unsigned k = 0; ok && k <= n[2]; ++k) {
    if (cancelled()) {
      deflateEnd(&z);
      std::fclose(out);
      throw cancelled_error();
    }
    for (unsigned j = 0; ok && j < (k < n[2] ? n[1] : 1u); ++j) {
      const bool last = k == n[2];
      if (!last)
        labels.visit([&](const auto& v) {
          for (unsigned i = 0; i < n[0]; ++i) {
            const unsigned x = v(i, j, k);
            // Little-endian, as the header says.
            row[std::size_t(i) * value_bytes] = static_cast<unsigned char>(x & 0xff);
            if (value_bytes == 2) row[std::size_t(i) * 2 + 1] = static_cast<unsigned char>(x >> 8);
          }
        });
      z.next_in = row.data();
      z.avail_in = last ? 0 : uInt(row.size());
      int r;
      // A full output buffer may mean more is waiting, so deflate is called again until it leaves
      // room, or on the last pass until it reports the stream's end.
      do {
        z.next_out = packed.data();
        z.avail_out = uInt(packed.size());
        r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        const std::size_t made = packed.size() - z.avail_out;
        // Z_BUF_ERROR is let through: it says that a call had nothing to do, as when the previous
        // one filled the buffer exactly.
        if (r == Z_STREAM_ERROR || std::fwrite(packed.data(), 1, made, out) != made) ok = false;
      } while (ok && (last ? r != Z_STREAM_END : z.avail_out == 0));
    }
    if (k < n[2]) meter.set(std::uint64_t(k + 1) * n[1]);
  }
  deflateEnd(&z);
  // Taken before fclose, which may change errno. fclose writes out what stdio still buffers, so
  // its failure counts as well.
  const std::string why = std::strerror(errno ? errno : EIO);
  if (std::fclose(out) != 0) ok = false;
  if (!ok) return fail(why);
  return true;
}

}  // namespace imaging
