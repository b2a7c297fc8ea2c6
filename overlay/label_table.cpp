/*
 * Keeps a colour, visibility, mesh flag and name for each label value, and converts them from and
 * to text rows in ITK-SNAP's layout. Values up to 255 sit in arrays that start with the built-in
 * colours; a higher value gets an entry in high_ only once something is set, and until then
 * lookups fall back to what is built in. Reading runs from parse_label_table, which cuts the text
 * into lines, through parse_row to set_entry or set_background. Writing starts from
 * described_values, which also supplies the names that label_for_text searches. The background of
 * the text rows is kept apart from entry 0, which the setters leave alone.
 */
#include "overlay/label_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

// The built-in colours of labels 4 to 255, as 0xRRGGBB. Picked one after another from a grid of
// 16 steps per channel, kept to colours bright and strong enough to show over a grey scan (CIE
// L* at least 45, chroma at least 35): each the one farthest in CIELAB from all labels before it
// (green, red and blue included) among those at least 80 from the label just before and 50 from
// the one before that. So near values differ strongly, and among 1 to 116 any two differ by at
// least 14. Written out rather than computed, so that no platform's rounding can change them.
constexpr std::array<std::uint32_t, 252> more_colours = {
    0x00ccff, 0xff66cc, 0x777711, 0x1177ff, 0x44ffbb, 0xffff00, 0xff9988, 0xee00ff, 0xff9900, 0x009900, 0xddbbff, 0xffffaa,
    0xff2266, 0x228866, 0x8855aa, 0xaaff66, 0xbb4411, 0x2277bb, 0xccbb22, 0x8844ee, 0x00ffff, 0xbb6688, 0x88bb66, 0xbb22bb,
    0x00ff77, 0xcc9955, 0xdd88ff, 0xbbffcc, 0xcc2277, 0x88bb00, 0xff6600, 0x8899ff, 0xaa5544, 0x11bb66, 0x88bbff, 0xbbff00,
    0x33ccaa, 0xffaacc, 0xeeff66, 0xff4444, 0x22cc00, 0xaa6600, 0xff00cc, 0xbbff99, 0xdd5566, 0x22aaaa, 0xffcc66, 0xaa00ff,
    0x558800, 0xff77aa, 0xffcc00, 0xff66ff, 0x447733, 0xff7755, 0x9977ff, 0xbbbb77, 0xff0099, 0x55ddee, 0xaa8800, 0xdd88cc,
    0x77cc55, 0x0077dd, 0x886622, 0xbb4499, 0x008833, 0xff9955, 0x9988cc, 0xbbcc55, 0xcc0099, 0x1199cc, 0x88ff33, 0xcc55ff,
    0x77dd99, 0x996699, 0xffee77, 0xdd3300, 0x66ee88, 0xaa55cc, 0xdd9933, 0x77ffdd, 0x6666cc, 0xbbdd00, 0xcc7777, 0x4455ff,
    0xdd7711, 0x00cc55, 0x00aaff, 0xcc8866, 0x66ee55, 0xff4488, 0xffdd99, 0xbb00dd, 0xff8899, 0x889900, 0xaa77dd, 0xffbb88,
    0x88dd22, 0xcc3333, 0x66aa77, 0xcc99ee, 0xbb6633, 0x00aa77, 0xeedd00, 0xbb4477, 0xbbdd99, 0xff22ee, 0xddaa11, 0x6666aa,
    0x55bb11, 0xcc2255, 0xbbaa44, 0xbb66bb, 0x00ff99, 0xff6666, 0x779955, 0xffaaff, 0xff6633, 0xaadd55, 0xee44cc, 0x88ffff,
    0x00ff55, 0x888844, 0xff88ee, 0xccff55, 0xcc5544, 0x6655dd, 0xddff88, 0xff55aa, 0x66ddcc, 0xffee55, 0xdd66dd, 0x44aa44,
    0xbb5566, 0x2266ff, 0xaabb00, 0xdd66aa, 0x449955, 0xee0044, 0x8833ff, 0x66aa22, 0xee0022, 0x6699ee, 0x99aa44, 0xff5577,
    0x66bbee, 0xddff00, 0xbb33aa, 0x99ffaa, 0xdd8855, 0x00aacc, 0xaa66ff, 0xaa7744, 0x44ee22, 0xaaaaee, 0xddffaa, 0xdd11cc,
    0x228811, 0xee88aa, 0x00ffdd, 0xaa8833, 0x5588ff, 0x99ff88, 0xdd6688, 0x557711, 0x0099ff, 0x00ddaa, 0xffbbee, 0xdddd77,
    0xff33bb, 0xcc6622, 0x99dd88, 0xdd4477, 0xffbb44, 0x00dd88, 0xdd7766, 0xeeff44, 0x00cccc, 0xdd5500, 0x00bb22, 0xaa44dd,
    0xddbb66, 0xdd0066, 0x009988, 0xff4400, 0xdddd99, 0x9988ff, 0xaaff44, 0xdd3399, 0x88cc99, 0x5577cc, 0xddbb44, 0xff88cc,
    0x55bb77, 0xbb33ff, 0xdddd55, 0x00bbff, 0xee44ff, 0xbbdd77, 0x8877cc, 0xee5544, 0x558855, 0xcc66ee, 0x55cc44, 0x4499dd,
    0xcc33dd, 0x99bb33, 0x0077aa, 0xff9933, 0x66bb99, 0x995599, 0x66dd00, 0x33bbcc, 0x8855cc, 0x00dd44, 0xdd3322, 0x8866aa,
    0xcccc00, 0x33bbaa, 0x4466dd, 0xaadd33, 0xff0077, 0x22cc88, 0xdd99cc, 0xdd8800, 0x55cc66, 0xcc77aa, 0x66ff00, 0x008855,
    0xaa5588, 0xffbb11, 0x88eebb, 0xaa99ee, 0x667733, 0xee2288, 0x33ee77, 0xaa6644, 0x33eedd, 0xbb88cc, 0x448833, 0xee4455,
    0x6688cc, 0xbbcc77, 0xcc55bb, 0x66ddff, 0xbb7733, 0xcc77dd, 0xaaeeaa, 0x0088dd, 0xaa9900, 0x7766ff, 0xffaa88, 0x88ee66,
};

// The line break is absent because parse_label_table has already cut the text at '\n'. '\r' counts
// as blank, so trimming removes what CR LF line ends leave behind.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's characters, so it is valid only as long as they are. A
// string of blanks gives an empty view.
std::string_view trimmed(std::string_view s)
{
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::vector<std::string_view> words(std::string_view s)
{
  std::vector<std::string_view> out;
  std::size_t n = 0;
  while (n < s.size()) {
    while (n < s.size() && is_blank(s[n])) ++n;
    const std::size_t start = n;
    while (n < s.size() && !is_blank(s[n])) ++n;
    // Blanks at the end of s leave start at s.size(), and this test keeps them from adding an
    // empty word.
    if (n > start) out.push_back(s.substr(start, n - start));
  }
  return out;
}

// A whole number from 0 to max written with digits only.
std::optional<unsigned> whole(std::string_view w, unsigned max)
{
  // At most six digits means at most 999999, which fits a 32-bit unsigned, so the result of
  // from_chars below needs no overflow check. The limit counts leading zeros too: "000012" is 12,
  // but "0000012" is refused.
  if (w.empty() || w.size() > 6 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned v = 0;
  std::from_chars(w.data(), w.data() + w.size(), v);
  if (v > max) return std::nullopt;
  return v;
}

// A number from 0 to 1 (locale-independent).
std::optional<double> fraction(std::string_view w)
{
  double v = 0;
  const std::from_chars_result r = std::from_chars(w.data(), w.data() + w.size(), v);
  // The whole word must be used up, so "0.5x" fails, and an empty word fails with an error code.
  // The range test is written as a negation so that "nan", which from_chars accepts, is refused as
  // well.
  if (r.ec != std::errc() || r.ptr != w.data() + w.size() || !(v >= 0 && v <= 1)) return std::nullopt;
  return v;
}

std::string number_text(std::string_view w) { return "\"" + std::string(w) + "\""; }

// Value 0 stands for the background; parse_label_table decides from it where the entry is stored.
struct row {
  unsigned value = 0;
  label_entry entry;
};

// One row, or the reason it is not one.
std::optional<row> parse_row(std::string_view line, std::string& why)
{
  // The name is split off first because it may contain blanks, which would upset the count of the
  // words before it. It ends at the next double quote, so a name cannot hold one. The reason in
  // why is set only on failure.
  const std::size_t quote = line.find('"');
  if (quote == std::string_view::npos) {
    why = "expected: IDX R G B A VIS MSH \"LABEL\" (no name in double quotes)";
    return std::nullopt;
  }
  const std::size_t close = line.find('"', quote + 1);
  if (close == std::string_view::npos) {
    why = "the name has no closing double quote";
    return std::nullopt;
  }
  if (!trimmed(line.substr(close + 1)).empty()) {
    why = "text after the name's closing double quote";
    return std::nullopt;
  }
  const std::vector<std::string_view> w = words(line.substr(0, quote));
  // Six words are a row without the MSH column; the mesh flag is then taken as 1 below.
  if (w.size() != 6 && w.size() != 7) {
    why = "expected: IDX R G B A VIS MSH \"LABEL\" (" + std::to_string(w.size()) + " numbers before the name, not 7)";
    return std::nullopt;
  }
  row r;
  const std::optional<unsigned> value = whole(w[0], max_label_file_value);
  if (!value) {
    why = "the value " + number_text(w[0]) + " is no label value (a whole number from 0 to " +
          std::to_string(max_label_file_value) + ")";
    return std::nullopt;
  }
  r.value = *value;
  unsigned rgb[3];
  for (int c = 0; c < 3; ++c) {
    const std::optional<unsigned> v = whole(w[std::size_t(1 + c)], 255);
    if (!v) {
      // "RGB"[c] picks the letter of the channel for the message, for example G when c is 1.
      why = std::string(1, "RGB"[c]) + " " + number_text(w[std::size_t(1 + c)]) +
            " is not a whole number from 0 to 255";
      return std::nullopt;
    }
    rgb[c] = *v;
  }
  const std::optional<double> a = fraction(w[4]);
  if (!a) {
    why = "A " + number_text(w[4]) + " is not a number from 0 to 1";
    return std::nullopt;
  }
  const std::optional<unsigned> visible = whole(w[5], 1);
  if (!visible) {
    why = "visible " + number_text(w[5]) + " is not 0 or 1";
    return std::nullopt;
  }
  const std::optional<unsigned> mesh = w.size() == 7 ? whole(w[6], 1) : std::optional<unsigned>(1);
  if (!mesh) {
    why = "MSH (the flag before the name), " + number_text(w[6]) + ", is not 0 or 1";
    return std::nullopt;
  }
  const std::string_view name = line.substr(quote + 1, close - quote - 1);
  // A name that is too long or holds control characters makes the row an error here, whereas
  // set_entry shortens or replaces such names silently.
  if (name.size() > max_label_name_bytes) {
    why = "the name is longer than " + std::to_string(max_label_name_bytes) + " bytes";
    return std::nullopt;
  }
  if (std::any_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; })) {
    why = "the name holds control characters";
    return std::nullopt;
  }
  // The casts lose nothing, as whole has limited each channel to 255. The opacity is rounded
  // rather than cut off: 0.502 * 255 = 128.01 gives 128, and 0.999 * 255 = 254.7 gives 255.
  r.entry.colour = {std::uint8_t(rgb[0]), std::uint8_t(rgb[1]), std::uint8_t(rgb[2]),
                    std::uint8_t(std::lround(*a * 255))};
  r.entry.visible = *visible == 1;
  r.entry.mesh = *mesh == 1;
  r.entry.name = std::string(name);
  return r;
}

// The opacity 0 to 1 with up to three decimals, enough to give the same byte back.
std::string opacity_text(std::uint8_t a)
{
  char buffer[32];
  // Three decimals are off by at most 0.0005, which is about 0.13 of a byte step, so rounding in
  // parse_row finds the same byte. For example 128 / 255 = 0.50196 is written as 0.502 and read as
  // 128 again.
  const std::to_chars_result r =
      std::to_chars(buffer, buffer + sizeof buffer, double(a) / 255.0, std::chars_format::fixed, 3);
  std::string s(buffer, r.ptr);
  while (s.back() == '0') s.pop_back();
  // For 0 and 255 the loop above has removed every decimal, leaving "0." and "1."; the point goes
  // too. The loop stops at the point, so the 0 before it stays.
  if (s.back() == '.') s.pop_back();
  return s;
}

// Only the ASCII letters are folded, independent of the locale. Bytes of other characters must
// match exactly, so a name with an accented capital is not found by its small letter.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_text(std::string_view a, std::string_view b)
{
  // The sizes must be compared first: std::equal reads as many characters from b as a has and
  // would run past the end of a shorter b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// Position of the first match, ignoring ASCII case, or npos. label_for_text relies on 0 meaning
// that the name starts with the text.
std::size_t find_text(std::string_view in, std::string_view what)
{
  const auto at = std::search(in.begin(), in.end(), what.begin(), what.end(),
                              [](char x, char y) { return lower(x) == lower(y); });
  return at == in.end() ? std::string_view::npos : std::size_t(at - in.begin());
}

}  // namespace

// The colour depends on the value alone, so tables need not store it for high values and
// is_builtin can compare against it.
label_rgba builtin_label_colour(label_value value)
{
  switch (value) {
    case 0: return {0, 0, 0, 0};
    case 1: return {0, 255, 0, 255};
    case 2: return {255, 0, 0, 255};
    case 3: return {0, 0, 255, 255};
    default: break;
  }
  if (value <= 255) {
    // Values 0 to 3 have returned above, so the index runs from 0 for value 4 to 251 for value
    // 255, exactly the length of the array.
    const std::uint32_t c = more_colours[std::size_t(value - 4)];
    return {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), 255};
  }
  // Hues a golden angle apart, so that neighbouring values never look alike; saturation and
  // brightness step through three levels each to tell apart values whose hues come close.
  const double hue = std::fmod(double(value) * 137.50776405, 360.0) / 60.0;
  // Saturation takes 0.95, 0.75 or 0.55 and brightness 1, 0.85 or 0.7. Dividing by 3 first makes
  // the brightness change only every third value, so nine values in a row have nine different
  // pairs.
  const double s = 0.95 - 0.2 * double(value % 3);
  const double v = 1.0 - 0.15 * double((value / 3) % 3);
  // From here on this is the usual conversion from HSV to RGB, with the hue in sixths of a circle.
  // Value 256 has hue 281.99 degrees, so 4.70: sector 4 and f = 0.70. With s = 0.75 and v = 0.85
  // this gives p = 0.2125 and t = 0.659, and the colour (168, 54, 217).
  const int sector = int(hue) % 6;
  const double f = hue - std::floor(hue);
  const double p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
  double r = v, g = t, b = p;
  switch (sector) {
    case 0: r = v; g = t; b = p; break;
    case 1: r = q; g = v; b = p; break;
    case 2: r = p; g = v; b = t; break;
    case 3: r = p; g = q; b = v; break;
    case 4: r = t; g = p; b = v; break;
    default: r = v; g = p; b = q; break;
  }
  auto byte = [](double x) { return std::uint8_t(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return {byte(r), byte(g), byte(b), 255};
}

// Only the colours are filled in; the other fields keep the defaults of label_entry, and no value
// counts as listed through this.
label_table::label_table()
{
  for (unsigned v = 0; v < 256; ++v) entries_[v].colour = builtin_label_colour(label_value(v));
}

// Returns a copy, since a high value that was never set has no stored entry to refer to; one is
// made up with the built-in colour. For 0 this gives entry 0, not the background of the text rows.
label_entry label_table::entry(label_value value) const
{
  if (value <= 255) return entries_[value];
  const auto at = high_.find(value);
  if (at != high_.end()) return at->second.entry;
  label_entry e;
  e.colour = builtin_label_colour(value);
  return e;
}

label_rgba label_table::colour(label_value value) const
{
  if (value <= 255) return entries_[value].colour;
  const auto at = high_.find(value);
  return at != high_.end() ? at->second.entry.colour : builtin_label_colour(value);
}

bool label_table::visible(label_value value) const
{
  if (value <= 255) return entries_[value].visible;
  const auto at = high_.find(value);
  // A high value without an entry is visible, which lets set_visible skip storing anything when
  // such a value is shown.
  return at == high_.end() || at->second.entry.visible;
}

const std::string& label_table::name(label_value value) const
{
  // Something that outlives the call must be returned by reference when the value has no entry;
  // all such values share this empty string.
  static const std::string none;
  if (value <= 255) return entries_[value].name;
  const auto at = high_.find(value);
  return at != high_.end() ? at->second.entry.name : none;
}

bool label_table::listed(label_value value) const
{
  if (value <= 255) return listed_[value];
  const auto at = high_.find(value);
  return at != high_.end() && at->second.listed;
}

bool label_table::operator==(const label_table& o) const
{
  // The listed flags are not compared, so two equal tables can still differ in which rows
  // label_table_text writes.
  if (entries_ != o.entries_ || !(background_ == o.background_)) return false;
  // Values set to what is built in equal values never set.
  for (const auto& [v, h] : high_)
    if (h.entry != o.entry(v)) return false;
  for (const auto& [v, h] : o.high_)
    if (h.entry != entry(v)) return false;
  return true;
}

namespace {

// A name every writer can write: no double quotes (ITK-SNAP's rows end the name at one), no
// control characters (a line break would end the row), no more than max_label_name_bytes.
void fit_name(std::string& name)
{
  // Both replacements are one byte for one byte, so the length stays as it was and bytes of UTF-8
  // characters are untouched.
  for (char& c : name) {
    if (c == '"') c = '\'';
    else if ((unsigned char)c < 0x20 || c == 0x7f) c = ' ';
  }
  // Past this line the name is longer than the limit, so name[end] exists. Bytes of the form
  // 10xxxxxx continue a UTF-8 character; stepping back over them drops a character that straddles
  // the limit as a whole.
  if (name.size() <= max_label_name_bytes) return;
  // Not inside a character: back to the start of the one that would be split.
  std::size_t end = max_label_name_bytes;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  name.resize(end);
}

}  // namespace

void label_table::set_entry(label_value value, const label_entry& entry)
{
  // Value 0 is no label, and its description goes through set_background instead.
  if (value == 0) return;
  if (value > 255) {
    high_entry& h = high_[value];
    h.entry = entry;
    // Marks the value as described even if the entry equals the built-in one, so described_values
    // reports it and its row is written again.
    h.listed = true;
    fit_name(h.entry.name);
    return;
  }
  entries_[value] = entry;
  listed_[value] = true;
  fit_name(entries_[value].name);
}

// Transparent with both flags off; as a text row it is seven zeros followed by "Clear Label".
label_entry label_table::default_background()
{
  label_entry e;
  e.colour = {0, 0, 0, 0};
  e.visible = false;
  e.mesh = false;
  e.name = "Clear Label";
  return e;
}

void label_table::set_background(const label_entry& entry)
{
  // No listed flag is needed, as label_table_text writes the background row in any case.
  background_ = entry;
  fit_name(background_.name);
}

void label_table::set_visible(label_value value, bool visible)
{
  if (value == 0) return;
  if (value > 255) {
    auto at = high_.find(value);
    if (at == high_.end()) {
      if (visible) return;
      // The new entry starts as a copy of the built-in look and is not listed. While hidden, the
      // value still counts as described because it differs from the built-in entry; once shown
      // again it no longer does, although its entry stays in high_.
      at = high_.emplace(value, high_entry{entry(value), false}).first;
    }
    at->second.entry.visible = visible;
    return;
  }
  entries_[value].visible = visible;
}

bool label_table::is_builtin(label_value value) const
{
  const label_entry e = entry(value);
  return e.colour == builtin_label_colour(value) && e.visible && e.mesh && e.name.empty();
}

// A value belongs here if it was set by set_entry or differs from what is built in, for instance
// by being hidden. 0 is left out, so callers that need the background add it themselves.
std::vector<label_value> label_table::described_values() const
{
  std::vector<label_value> out;
  for (unsigned v = 1; v < 256; ++v)
    if (listed_[v] || !is_builtin(label_value(v))) out.push_back(label_value(v));
  for (const auto& [v, h] : high_)
    if (h.listed || !is_builtin(v)) out.push_back(v);
  return out;
}

label_table_read parse_label_table(std::string_view text, const label_table& start)
{
  label_table_read out;
  // Rows are applied on top of start, so labels the text does not mention keep their entries from
  // there.
  out.table = start;
  // A byte order mark is no part of the first row.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::map<unsigned, std::size_t> given_on;  // the line of each value's row
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Counted before blank lines and '#' lines are skipped, so the numbers in the errors match
    // those of a text editor.
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // The last line may lack a line break; then everything that is left is removed, which ends the
    // loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == '#') continue;
    std::string why;
    const std::optional<row> r = parse_row(line, why);
    // A bad row costs only itself: its reason is recorded and reading goes on. Its value is not
    // noted in given_on, so a later correct row for the same label is still accepted.
    if (!r) {
      out.errors.push_back({line_number, why});
      continue;
    }
    if (r->value > max_label_file_value) {
      ++out.beyond;
      continue;
    }
    // The first valid row of a value wins; later ones become errors that name its line. This
    // concerns rows of this text only, so a row may replace an entry that came from start.
    if (given_on.count(r->value)) {
      out.errors.push_back({line_number, "label " + std::to_string(r->value) + " is described already on line " +
                                             std::to_string(given_on[r->value])});
      continue;
    }
    given_on[r->value] = line_number;
    if (r->value == 0) out.table.set_background(r->entry);
    else out.table.set_entry(label_value(r->value), r->entry);
    ++out.rows;
    // The background counts as a row but not as a described label.
    if (r->value != 0) ++out.described;
  }
  return out;
}

// also_write adds values that need a row even though nothing was set for them; they are written
// with the built-in colour and an empty name.
std::string label_table_text(const label_table& table, const std::vector<label_value>& also_write)
{
  std::vector<label_value> write = table.described_values();
  write.insert(write.end(), also_write.begin(), also_write.end());
  // The background row is always written. Sorting puts it first, and it must come before
  // std::unique, which removes only neighbouring duplicates, such as a value both described and in
  // also_write.
  write.push_back(0);
  std::sort(write.begin(), write.end());
  write.erase(std::unique(write.begin(), write.end()), write.end());
  std::string out(label_table_header);
  char buffer[96];
  for (const label_value v : write) {
    const label_entry e = v == 0 ? table.background() : table.entry(v);
    // ITK-SNAP's column widths.
    std::snprintf(buffer, sizeof buffer, "%5u %5u %4u %4u %8s %2d %2d    ", unsigned(v), unsigned(e.colour.r),
                  unsigned(e.colour.g), unsigned(e.colour.b), opacity_text(e.colour.a).c_str(), e.visible ? 1 : 0,
                  e.mesh ? 1 : 0);
    // The fields take 40 characters at their widths, and no value exceeds its own, so the buffer
    // suffices. The name is appended separately because its length is not bounded by the buffer.
    out += buffer;
    out += '"';
    // Written without escaping: fit_name has already taken double quotes and line breaks out of
    // names stored by the setters, so the row can be read back.
    out += e.name;
    out += "\"\n";
  }
  return out;
}

std::optional<label_value> label_for_text(const label_table& table, std::string_view text)
{
  text = trimmed(text);
  if (text.empty()) return std::nullopt;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Digits count as a value only when they end the text or a blank follows: "12" and "12 Liver"
  // both give 12, while "3rd ventricle" is searched as a name.
  if (digits > 0 && (digits == text.size() || is_blank(text[digits]))) {
    const std::optional<unsigned> v = whole(text.substr(0, digits), imaging::max_label);
    // A number that is 0 or out of range ends the search here; it is not tried as part of a name.
    if (!v || *v == 0) return std::nullopt;
    return label_value(*v);
  }
  // Whole names first, then starts, then anywhere; only named values can match.
  const std::vector<label_value> named = table.described_values();
  // Each pass goes through all the values before the next, weaker kind of match is tried. With 1
  // named "Left lung" and 2 named "Lung", the text "lung" gives 2, though 1 contains it too.
  // Within a pass the first value in the list wins.
  for (int pass = 0; pass < 3; ++pass)
    for (const label_value v : named) {
      const std::string& name = table.name(v);
      // Values without a name never match, because text is not empty here.
      const bool match = pass == 0   ? same_text(name, text)
                         : pass == 1 ? find_text(name, text) == 0
                                     : find_text(name, text) != std::string_view::npos;
      if (match) return v;
    }
  return std::nullopt;
}
