/*
 * Keeps a table of voxel counts indexed by label and turns it into volume rows and CSV text. A
 * full count or a uniform fill replaces the table; after that, change() moves voxels between two
 * entries, so the table matches the volume only while every edit is reported to it. label_rows()
 * reads the counts and scales them by the voxel size, and label_csv() formats those rows with
 * names looked up by label.
 */
#include "overlay/label_statistics.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

// Fixed notation with the given decimals, independent of the C locale.
std::string fixed(double v, int decimals)
{
  char buffer[64];
  // to_chars reports an error when the text does not fit the 64 characters, and the result is then
  // "nan".
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("nan");
}

// A CSV field: quoted when it holds a comma, a quote or blanks at its ends.
std::string csv_field(const std::string& s)
{
  // A plain field goes out unchanged; otherwise a"b becomes "a""b", each inner quote doubled.
  const bool plain = s.find_first_of(",\"") == std::string::npos && (s.empty() || (s.front() != ' ' && s.back() != ' '));
  if (plain) return s;
  std::string out = "\"";
  for (const char c : s) {
    out += c;
    if (c == '"') out += c;
  }
  return out + "\"";
}

}  // namespace

void label_counts::count(const imaging::view3d<std::uint8_t>& labels)
{
  counts_.assign(256, 0);
  if (labels.empty() || labels.nplanes() == 0) return;
  if (labels.is_contiguous() && labels.nplanes() == 1) {
    // Mostly 0 in practice: whole words of 0 at once; the rest into four tables in turn, so
    // that a run of one label does not wait on its own count.
    const std::uint8_t* p = labels.origin_ptr();
    const std::size_t n = labels.size();
    std::array<std::array<std::uint64_t, 256>, 4> part{};
    std::uint64_t zeros = 0;
    std::size_t e = 0;
    // With 20 voxels this takes two words and leaves four voxels to the loop after it. memcpy
    // reads the word without needing p + e to be aligned.
    for (; e + 8 <= n; e += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + e, 8);
      if (word == 0) {
        zeros += 8;
        continue;
      }
      // Each table receives two of the word's eight voxels, bytes b and b + 4. Zeros in a mixed
      // word are counted here too, so label 0 is the sum of the tables plus zeros.
      for (std::size_t b = 0; b < 8; b += 4) {
        ++part[0][p[e + b]];
        ++part[1][p[e + b + 1]];
        ++part[2][p[e + b + 2]];
        ++part[3][p[e + b + 3]];
      }
    }
    for (; e < n; ++e) ++part[0][p[e]];
    for (unsigned v = 0; v < 256; ++v) counts_[v] = part[0][v] + part[1][v] + part[2][v] + part[3][v];
    counts_[0] += zeros;
    return;
  }
  for (unsigned k = 0; k < labels.nk(); ++k)
    for (unsigned j = 0; j < labels.nj(); ++j)
      for (unsigned i = 0; i < labels.ni(); ++i) ++counts_[labels(i, j, k)];
}

void label_counts::count(const imaging::view3d<std::uint16_t>& labels)
{
  // Full length first, so that the loops can index by label without growing the table.
  counts_.assign(std::size_t(imaging::max_label) + 1, 0);
  if (!labels.empty() && labels.nplanes() > 0) {
    if (labels.is_contiguous() && labels.nplanes() == 1) {
      // Four voxels a word: whole words of 0 at once.
      const std::uint16_t* p = labels.origin_ptr();
      const std::size_t n = labels.size();
      std::uint64_t zeros = 0;
      std::size_t e = 0;
      for (; e + 4 <= n; e += 4) {
        std::uint64_t word;
        std::memcpy(&word, p + e, 8);
        if (word == 0) {
          zeros += 4;
          continue;
        }
        for (std::size_t b = 0; b < 4; ++b) ++counts_[p[e + b]];
      }
      for (; e < n; ++e) ++counts_[p[e]];
      counts_[0] += zeros;
    } else {
      for (unsigned k = 0; k < labels.nk(); ++k)
        for (unsigned j = 0; j < labels.nj(); ++j)
          for (unsigned i = 0; i < labels.ni(); ++i) ++counts_[labels(i, j, k)];
    }
  }
  // The table only as long as the largest label present needs.
  std::size_t used = counts_.size();
  while (used > 256 && counts_[used - 1] == 0) --used;
  // If 300 is the largest label present, 301 entries remain; the table stays at 256 when none
  // exceeds 255.
  counts_.resize(used);
  counts_.shrink_to_fit();
}

void label_counts::count(const imaging::label_volume& labels)
{
  labels.visit([this](const auto& v) { count(v); });
}

void label_counts::set_uniform(std::uint64_t n, imaging::label_value label)
{
  counts_.assign(std::max<std::size_t>(256, std::size_t(label) + 1), 0);
  counts_[label] = n;
}

void label_counts::change(imaging::label_value before, imaging::label_value after, std::uint64_t n)
{
  if (before == after) return;
  if (after >= counts_.size()) counts_.resize(std::size_t(after) + 1, 0);
  // A label beyond the table reads as 0 here, so taken is 0 and counts_[before] is not touched out
  // of range.
  const std::uint64_t taken = std::min(n, (*this)[before]);
  if (taken) counts_[before] -= taken;
  counts_[after] += n;
}

std::uint64_t label_counts::total() const
{
  std::uint64_t sum = 0;
  for (std::uint64_t c : counts_) sum += c;
  return sum;
}

bool label_counts::operator==(const label_counts& other) const
{
  // Tables may differ in length after equal edits, since change() grows one but never shrinks it;
  // operator[] gives 0 past the end.
  const std::size_t n = std::max(counts_.size(), other.counts_.size());
  for (std::size_t v = 0; v < n; ++v)
    if ((*this)[imaging::label_value(v)] != other[imaging::label_value(v)]) return false;
  return true;
}

std::vector<label_row> label_rows(const label_counts& counts, const std::array<double, 3>& widths_mm)
{
  const double voxel_mm3 = widths_mm[0] * widths_mm[1] * widths_mm[2];
  std::vector<label_row> rows;
  for (unsigned v = 1; v < counts.span(); ++v) {
    const std::uint64_t n = counts[imaging::label_value(v)];
    if (n == 0) continue;
    // Widths of 0.5, 0.5 and 2 mm make 0.5 mm3 a voxel, so 3000 voxels give 1500 mm3, or 1.5 ml.
    const double mm3 = double(n) * voxel_mm3;
    rows.push_back({imaging::label_value(v), n, mm3, mm3 / 1000.0});
  }
  return rows;
}

std::string label_csv(const std::vector<label_row>& rows, const label_table& names)
{
  std::string out = "label,voxels,mm3,ml,name\n";
  for (const label_row& r : rows)
    out += std::to_string(unsigned(r.label)) + "," + std::to_string(r.voxels) + "," + fixed(r.mm3, 3) + "," +
           fixed(r.ml, 6) + "," + csv_field(names.name(r.label)) + "\n";
  return out;
}
