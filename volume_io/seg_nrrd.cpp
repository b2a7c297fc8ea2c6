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
  const std::size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t\r");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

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
    if (s[e] == '\\' && e + 1 < s.size() && s[e + 1] == 'n') {
      out += ' ';
      ++e;
    } else {
      out += (static_cast<unsigned char>(s[e]) < 0x20 || s[e] == 0x7f) ? ' ' : s[e];
    }
  }
  return out;
}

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

template <class T> long long value_at(const view3d<T>& v, unsigned i, unsigned j, unsigned k, unsigned p)
{
  const T x = v(i, j, k, p);
  if constexpr (std::is_floating_point_v<T>) return std::isfinite(x) && x == std::floor(x) ? (long long)x : -1;
  else return (long long)x;
}

}  // namespace

std::vector<slicer_segment> slicer_segments(const std::string& header_text)
{
  std::map<long long, slicer_segment> found;
  std::set<long long> with_value;
  std::istringstream lines(header_text);
  for (std::string line; std::getline(lines, line);) {
    if (line.compare(0, 7, "Segment") != 0) continue;
    const std::size_t kv = line.find(":=");
    const std::size_t bar = line.find('_');
    if (kv == std::string::npos || bar == std::string::npos || bar > kv) continue;
    const auto index = whole(line.substr(7, bar - 7));
    if (!index || *index < 0) continue;
    const std::string key = line.substr(bar + 1, kv - bar - 1), value = line.substr(kv + 2);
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
      if (in >> r >> g >> b && std::isfinite(r) && std::isfinite(g) && std::isfinite(b)) {
        s.colour = {r, g, b};
        s.has_colour = true;
      }
    }
  }
  std::vector<slicer_segment> out;
  long long n = 0;
  for (auto& [index, s] : found) {
    // Files from before label values were written hold one segment per layer, value 1... in order.
    if (!with_value.count(index)) s.value = ++n;
    if (s.id.empty()) s.id = "Segment_" + std::to_string(index);
    out.push_back(s);
  }
  return out;
}

std::optional<std::string> apply_slicer_segments(const std::string& path, loaded_volume& volume)
{
  const std::vector<slicer_segment> segments = slicer_segments(header_of(path));
  if (segments.empty() || !volume.image) return std::nullopt;
  const view3d_base& image = *volume.image;
  const unsigned layers = image.nplanes();
  if (segments.size() > 255)
    return "the file holds " + std::to_string(segments.size()) + " segments; at most 255 fit in one label volume";
  std::map<std::pair<long long, long long>, std::size_t> by_place;  // (layer, value) -> segment
  bool keep_values = true;
  std::set<long long> values;
  for (std::size_t s = 0; s < segments.size(); ++s) {
    const slicer_segment& seg = segments[s];
    if (seg.layer < 0 || seg.layer >= layers)
      return "segment " + quoted(seg) + " is in layer " + std::to_string(seg.layer) + ", but the file holds " +
             std::to_string(layers) + (layers == 1 ? " layer" : " layers");
    if (seg.value <= 0) continue;  // an empty segment
    if (!by_place.emplace(std::make_pair(seg.layer, seg.value), s).second)
      return "segments " + quoted(segments[by_place[{seg.layer, seg.value}]]) + " and " + quoted(seg) +
             " have the same value in the same layer";
    if (seg.value > 255 || !values.insert(seg.value).second) keep_values = false;
  }
  std::vector<std::uint8_t> new_value(segments.size(), 0);
  for (std::size_t s = 0; s < segments.size(); ++s)
    new_value[s] = std::uint8_t(keep_values ? segments[s].value : (long long)(s + 1));

  const unsigned ni = image.ni(), nj = image.nj(), nk = image.nk();
  const std::uint64_t voxels = std::uint64_t(ni) * nj * nk;
  memory_shortfall short_of;
  if (!read_fits(voxels, voxels, &short_of))
    return "the label volume needs " + megabytes(voxels) + ", " + short_of.more_than();
  auto merged = std::make_shared<view3d<std::uint8_t>>(ni, nj, nk, 1);
  std::vector<std::size_t> owner(voxels, SIZE_MAX);
  std::set<std::pair<std::size_t, std::size_t>> overlaps;
  std::optional<std::string> stray;
  visit_pixel_type(image.format(), [&](auto tag) {
    using T = decltype(tag);
    const auto& v = dynamic_cast<const view3d<T>&>(image);
    std::size_t at = 0;
    for (unsigned k = 0; k < nk; ++k) {
      if (cancelled()) throw cancelled_error();
      for (unsigned j = 0; j < nj; ++j)
        for (unsigned i = 0; i < ni; ++i, ++at)
          for (unsigned p = 0; p < layers; ++p) {
            const long long x = value_at(v, i, j, k, p);
            if (x == 0) continue;
            auto s = by_place.find({(long long)p, x});
            if (s == by_place.end()) {
              if (!stray)
                stray = "layer " + std::to_string(p) + " holds the value " + std::to_string(x) +
                        ", which no segment names";
              continue;
            }
            if (owner[at] != SIZE_MAX && owner[at] != s->second)
              overlaps.insert({std::min(owner[at], s->second), std::max(owner[at], s->second)});
            else {
              owner[at] = s->second;
              (*merged)(i, j, k) = new_value[s->second];
            }
          }
    }
  });
  if (!overlaps.empty()) {
    std::string which;
    std::size_t n = 0;
    for (const auto& [a, b] : overlaps) {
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
  volume.image = merged;
  volume.labels.clear();
  for (std::size_t s = 0; s < segments.size(); ++s)
    if (segments[s].value > 0) volume.labels.push_back(described(segments[s], new_value[s]));
  if (layers > 1 || !keep_values)
    report(path, std::to_string(segments.size()) + " segments in " + std::to_string(layers) +
                     (layers == 1 ? " layer" : " layers") + " read as one label volume" +
                     (keep_values ? "" : ", renumbered 1 to " + std::to_string(segments.size())));
  return std::nullopt;
}

bool write_seg_nrrd(const view3d<std::uint8_t>& labels, const volume_geometry& g, const std::string& path,
                    const std::vector<label_description>& names)
{
  auto fail = [&](const std::string& why) {
    // save_volume gives the line its "cannot save: ".
    report(path, why);
    return false;
  };
  const unsigned n[3] = {labels.ni(), labels.nj(), labels.nk()};
  // Each value's extent, for Slicer's Extent keys.
  struct box {
    unsigned lo[3] = {~0u, ~0u, ~0u}, hi[3] = {0, 0, 0};
    bool any = false;
  };
  std::array<box, 256> boxes;
  for (unsigned k = 0; k < n[2]; ++k)
    for (unsigned j = 0; j < n[1]; ++j)
      for (unsigned i = 0; i < n[0]; ++i) {
        const std::uint8_t v = labels(i, j, k);
        if (!v) continue;
        box& b = boxes[v];
        const unsigned at[3] = {i, j, k};
        for (int d = 0; d < 3; ++d) {
          b.lo[d] = std::min(b.lo[d], at[d]);
          b.hi[d] = std::max(b.hi[d], at[d]);
        }
        b.any = true;
      }
  std::array<const label_description*, 256> named{};
  for (const auto& d : names)
    if (d.value > 0 && d.value < 256) named[d.value] = &d;

  std::ostringstream h;
  h.precision(17);
  h << "NRRD0004\n# Segmentation written by welk_overlay_editor\ntype: unsigned char\ndimension: 3\n"
    << "space: left-posterior-superior\nsizes: " << n[0] << " " << n[1] << " " << n[2] << "\nspace directions:";
  for (int a = 0; a < 3; ++a) {
    h << " (";
    for (int r = 0; r < 3; ++r) h << (r ? "," : "") << g.direction_at(r, a) * g.widths[std::size_t(a)] + 0.0;
    h << ")";
  }
  h << "\nkinds: domain domain domain\nencoding: gzip\nspace origin: (" << g.origin[0] + 0.0 << "," << g.origin[1] + 0.0
    << "," << g.origin[2] + 0.0 << ")\n";
  int s = 0;
  for (unsigned v = 1; v < 256; ++v) {
    const label_description* d = named[v];
    const bool has_name = d && !d->name.empty();
    if (!boxes[v].any && !has_name) continue;
    const std::string key = "Segment" + std::to_string(s++) + "_";
    std::array<std::uint8_t, 3> rgb = d && d->has_colour ? d->rgb : std::array<std::uint8_t, 3>{128, 128, 128};
    char colour[64];
    std::snprintf(colour, sizeof colour, "%.6g %.6g %.6g", rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
    h << key << "Color:=" << colour << "\n" << key << "ColorAutoGenerated:=0\n" << key << "Extent:=";
    const box& b = boxes[v];
    if (b.any) h << b.lo[0] << " " << b.hi[0] << " " << b.lo[1] << " " << b.hi[1] << " " << b.lo[2] << " " << b.hi[2];
    else h << "0 -1 0 -1 0 -1";
    h << "\n" << key << "ID:=Segment_" << v << "\n" << key << "LabelValue:=" << v << "\n" << key << "Layer:=0\n"
      << key << "Name:=" << (has_name ? plain_text(d->name) : "Label " + std::to_string(v)) << "\n"
      << key << "NameAutoGenerated:=" << (has_name ? 0 : 1) << "\n";
  }
  h << "Segmentation_ContainedRepresentationNames:=Binary labelmap|\n"
    << "Segmentation_MasterRepresentation:=Binary labelmap\n"
    << "Segmentation_SourceRepresentation:=Binary labelmap\n"
    << "Segmentation_ReferenceImageExtentOffset:=0 0 0\n\n";
  const std::string header = h.str();

  errno = 0;
  FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return fail(std::strerror(errno ? errno : EIO));
  bool ok = std::fwrite(header.data(), 1, header.size(), out) == header.size();
  z_stream z{};
  ok = ok && deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  std::vector<unsigned char> row(n[0]), packed(std::size_t(1) << 18);
  progress_meter meter(std::uint64_t(n[1]) * n[2]);
  for (unsigned k = 0; ok && k <= n[2]; ++k) {
    if (cancelled()) {
      deflateEnd(&z);
      std::fclose(out);
      throw cancelled_error();
    }
    for (unsigned j = 0; ok && j < (k < n[2] ? n[1] : 1u); ++j) {
      const bool last = k == n[2];
      if (!last)
        for (unsigned i = 0; i < n[0]; ++i) row[i] = labels(i, j, k);
      z.next_in = row.data();
      z.avail_in = last ? 0 : uInt(row.size());
      int r;
      do {
        z.next_out = packed.data();
        z.avail_out = uInt(packed.size());
        r = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        const std::size_t made = packed.size() - z.avail_out;
        if (r == Z_STREAM_ERROR || std::fwrite(packed.data(), 1, made, out) != made) ok = false;
      } while (ok && (last ? r != Z_STREAM_END : z.avail_out == 0));
    }
    if (k < n[2]) meter.set(std::uint64_t(k + 1) * n[1]);
  }
  deflateEnd(&z);
  const std::string why = std::strerror(errno ? errno : EIO);
  if (std::fclose(out) != 0) ok = false;
  if (!ok) return fail(why);
  return true;
}

}  // namespace imaging
