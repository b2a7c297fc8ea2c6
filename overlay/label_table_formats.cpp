/*
 * Reads label tables in several programs' layouts into a label_table and writes a table back as
 * text. read_label_table_file first settles whether the bytes are a raw palette or text; for text,
 * the first row that fits a layout picks the reader, which then starts again from the top. The
 * readers here turn a line into a file_row and hand it to a row_sink, which fills the shared
 * result, counts good rows and notes bad ones; ITK-SNAP text goes to parse_label_table instead. A
 * bad row costs only itself, while a file that is no table sets refusal. Writing gathers the
 * values first, then prints one row for each.
 */
#include "overlay/label_table_formats.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

namespace {

// '\n' is left out because lines are split on it before this is asked; '\r' is in, so that trimmed
// drops it from files with CRLF line ends.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view s)
{
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The words of a line with where each starts, so that a name can run to the line's end.
struct word {
  // A view into the line, good only as long as the text it was cut from.
  std::string_view text;
  std::size_t at = 0;
};

// "7  V1" gives "7" at 0 and "V1" at 3. Blanks at the end of a line add no empty word.
std::vector<word> words(std::string_view s)
{
  std::vector<word> out;
  std::size_t n = 0;
  while (n < s.size()) {
    while (n < s.size() && is_blank(s[n])) ++n;
    const std::size_t start = n;
    while (n < s.size() && !is_blank(s[n])) ++n;
    if (n > start) out.push_back({s.substr(start, n - start), start});
  }
  return out;
}

// ASCII letters only: UTF-8 bytes pass unchanged and lengths stay the same, so offsets into
// lowered text also fit the text it came from.
char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s)
{
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Only s is lowered, so end must be given in lower case.
bool ends_with(std::string_view s, std::string_view end)
{
  return s.size() >= end.size() && lowered(s.substr(s.size() - end.size())) == end;
}

// Digits alone, so a sign or a decimal point is refused. With at most six of them the value stays
// within 999999 and cannot overflow, which is why the result of from_chars needs no check.
// "000255" reads as 255, "0000255" is refused.
std::optional<unsigned> whole(std::string_view w, unsigned max)
{
  if (w.empty() || w.size() > 6 || !std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned v = 0;
  std::from_chars(w.data(), w.data() + w.size(), v);
  if (v > max) return std::nullopt;
  return v;
}

// The number must use up the whole word: "0.5x" is none, nor are "inf" and "nan", which from_chars
// would accept.
std::optional<double> number(std::string_view w)
{
  double v = 0;
  const std::from_chars_result r = std::from_chars(w.data(), w.data() + w.size(), v);
  if (r.ec != std::errc() || r.ptr != w.data() + w.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

bool is_number(std::string_view w) { return number(w).has_value(); }

std::string quoted(std::string_view w) { return "\"" + std::string(w) + "\""; }

// What a row of any layout gives; what it leaves out stays as start has it.
struct file_row {
  unsigned value = 0;
  // Left empty when the layout has no such column, which is different from a column holding 0 or
  // an empty name.
  std::optional<label_rgba> colour;
  std::optional<bool> visible, mesh;
  std::optional<std::string> name;
};

// The name as written, or why it cannot be one. "(none)" is an unnamed label (Slicer's word).
std::optional<std::string> name_of(std::string_view text, std::string& why)
{
  if (text.size() > max_label_name_bytes) {
    why = "the name is longer than " + std::to_string(max_label_name_bytes) + " bytes";
    return std::nullopt;
  }
  // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative there and
  // count as control characters.
  if (std::any_of(text.begin(), text.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; })) {
    why = "the name holds control characters";
    return std::nullopt;
  }
  if (text == "(none)") return std::string();
  return std::string(text);
}

// Fills why only when it returns none, and lets 0 through: what a row for 0 means is for the
// reader and row_sink to settle.
std::optional<unsigned> value_of(std::string_view w, std::string& why)
{
  const std::optional<unsigned> v = whole(w, max_label_file_value);
  if (!v)
    why = "the value " + quoted(w) + " is no label value (a whole number from 0 to " +
          std::to_string(max_label_file_value) + ")";
  return v;
}

// R, G and B, whole numbers from 0 to 255.
std::optional<label_rgba> colour_of(const std::string_view (&w)[3], std::string& why)
{
  std::uint8_t c[3];
  for (int n = 0; n < 3; ++n) {
    const std::optional<unsigned> v = whole(w[n], 255);
    if (!v) {
      why = std::string(1, "RGB"[n]) + " " + quoted(w[n]) + " is not a whole number from 0 to 255";
      return std::nullopt;
    }
    c[n] = std::uint8_t(*v);
  }
  // Opaque until a reader whose layout has an opacity column puts its own value in.
  return label_rgba{c[0], c[1], c[2], 255};
}

// Puts the good rows in place, counting them as parse_label_table does.
class row_sink {
 public:
  // Keeps a reference, so out must outlive the sink. Use one sink for a whole file, as it
  // remembers which values were given.
  explicit row_sink(label_table_file_read& out) : out_(out) {}

  void error(std::size_t line, std::string why) { out_.errors.push_back({line, std::move(why)}); }

  // The row is laid over the entry the table has already, so a layout with names only keeps the
  // colours of start, and a palette keeps its names.
  void add(std::size_t line, const file_row& r)
  {
    if (r.value > max_label_file_value) {
      ++out_.beyond;
      return;
    }
    // The first good row for a value wins; a later one is noted with the line of the first and not
    // counted. A malformed row never gets here, so it does not block a good one further down.
    if (given_on_.count(r.value)) {
      error(line, "label " + std::to_string(r.value) + " is described already on line " +
                      std::to_string(given_on_[r.value]));
      return;
    }
    given_on_[r.value] = line;
    label_entry e = r.value == 0 ? out_.table.background() : out_.table.entry(label_value(r.value));
    if (r.colour) e.colour = *r.colour;
    if (r.visible) e.visible = *r.visible;
    if (r.mesh) e.mesh = *r.mesh;
    if (r.name) e.name = *r.name;
    // 0 needs its own setter, since set_entry keeps 0 transparent and unnamed whatever it is
    // given.
    if (r.value == 0) out_.table.set_background(e);
    else out_.table.set_entry(label_value(r.value), e);
    ++out_.rows;
    if (r.value != 0) ++out_.described;
  }

 private:
  label_table_file_read& out_;
  // The line of the first good row for each value, for spotting and reporting repeats.
  std::map<unsigned, std::size_t> given_on_;
};

// Each line with its number, past comments and blank lines; also past lines starting with any
// of the other comment characters given.
template <class F>
void for_each_row(std::string_view text, std::string_view comments, F&& f)
{
  std::size_t line_number = 0;
  while (!text.empty()) {
    // Counted before comments and blank lines are skipped, so that the numbers in error messages
    // are those an editor shows.
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    // The last line may have no '\n'. Without the test, npos + 1 would wrap to 0, nothing would be
    // removed and the loop would not end.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || comments.find(line.front()) != std::string_view::npos) continue;
    f(line_number, line);
  }
}

// value name R G B A, for Slicer's and FreeSurfer's tables; A as written.
struct named_colour_row {
  std::size_t line = 0;
  file_row row;
  // Kept apart from row.colour because, while rows are being parsed, it is not yet known whether
  // this is opacity or transparency.
  unsigned a = 255;
};

std::optional<named_colour_row> parse_named_colour_row(std::string_view line, std::string& why)
{
  const std::vector<word> w = words(line);
  // Exactly six words, so a name with a blank in it makes the row malformed instead of shifting
  // the colour columns.
  if (w.size() != 6) {
    why = "expected: value name R G B A (" + std::to_string(w.size()) + " words, not 6; blanks in names are '_')";
    return std::nullopt;
  }
  named_colour_row out;
  const std::optional<unsigned> value = value_of(w[0].text, why);
  if (!value) return std::nullopt;
  out.row.value = *value;
  const std::optional<std::string> name = name_of(w[1].text, why);
  if (!name) return std::nullopt;
  out.row.name = *name;
  const std::string_view rgb[3] = {w[2].text, w[3].text, w[4].text};
  out.row.colour = colour_of(rgb, why);
  if (!out.row.colour) return std::nullopt;
  const std::optional<unsigned> a = whole(w[5].text, 255);
  if (!a) {
    why = "A " + quoted(w[5].text) + " is not a whole number from 0 to 255";
    return std::nullopt;
  }
  out.a = *a;
  return out;
}

// Works in two passes: all rows are parsed and held first, because the meaning of A may depend on
// every one of them, and only then are they given to the sink.
void read_named_colours(std::string_view text, std::string_view file_name, label_table_file_read& out)
{
  // Both write value name R G B A; Slicer's A is the opacity, FreeSurfer's the transparency.
  // Slicer's files start with "# Color table file" and are often .ctbl; FreeSurfer's say so in
  // their name or comments. A file that says neither is FreeSurfer's unless every label in it is
  // opaque as Slicer's A would have it.
  const std::string all = lowered(text.substr(0, std::min<std::size_t>(text.size(), 4096)));
  const std::string name = lowered(file_name);
  // Comment lines only: a row's name may hold anything.
  auto comment_says = [&](std::string_view what) {
    // Each hit is traced back to the start of its line and counts only if that line's first
    // non-blank character is a '#' at or before the hit. "# from FreeSurfer" counts, "7 freesurfer
    // 1 2 3 0" does not.
    for (std::size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) {
      const std::size_t line = all.rfind('\n', at);
      const std::size_t start = line == std::string::npos ? 0 : line + 1;
      const std::size_t hash = all.find('#', start);
      if (hash <= at && trimmed(std::string_view(all).substr(start, hash - start)).empty()) return true;
    }
    return false;
  };
  // The .ctbl ending or Slicer's own comment settles it, even if the name or a comment also speaks
  // of FreeSurfer.
  bool slicer = ends_with(file_name, ".ctbl") || comment_says("# color table file");
  bool freesurfer = !slicer && (name.find("freesurfer") != std::string::npos || name.find("lut") != std::string::npos ||
                                comment_says("freesurfer") || comment_says("#no. label name"));
  std::vector<named_colour_row> rows;
  row_sink sink(out);
  std::vector<label_table_error> errors;
  for_each_row(text, "#", [&](std::size_t line, std::string_view l) {
    std::string why;
    std::optional<named_colour_row> r = parse_named_colour_row(l, why);
    if (!r) {
      errors.push_back({line, why});
      return;
    }
    r->line = line;
    rows.push_back(std::move(*r));
  });
  // With no hint, "1 V1 0 255 0 255" alone makes the file Slicer's, since as transparency its 255
  // would hide the label. One label with another A, such as 0, makes it FreeSurfer's. The row for
  // 0 has no say, and no good rows at all count as FreeSurfer's.
  if (!slicer && !freesurfer)
    slicer = !rows.empty() && std::all_of(rows.begin(), rows.end(), [](const named_colour_row& r) {
      return r.row.value == 0 || r.a == 255;
    });
  freesurfer = !slicer;
  out.format = freesurfer ? label_table_format::freesurfer : label_table_format::slicer;
  // In line order, errors among the rows.
  std::size_t next_error = 0;
  // Both lists are in line order already, so this is a merge. Errors from earlier lines must go in
  // before add, because add may append an error of its own for a repeated value.
  for (named_colour_row& r : rows) {
    while (next_error < errors.size() && errors[next_error].line < r.line) {
      sink.error(errors[next_error].line, errors[next_error].message);
      ++next_error;
    }
    // FreeSurfer's 0 becomes opacity 255; Slicer's A is taken as it is.
    r.row.colour->a = std::uint8_t(freesurfer ? 255 - r.a : r.a);
    // The background is kept as hidden; these layouts have no columns for the two flags.
    if (r.row.value == 0) {
      r.row.visible = false;
      r.row.mesh = false;
    }
    sink.add(r.line, r.row);
  }
  // The bad rows after the last good one.
  for (; next_error < errors.size(); ++next_error) sink.error(errors[next_error].line, errors[next_error].message);
}

// FSLeyes: value R G B name, R G B from 0 to 1, the name everything after them.
void read_fsl(std::string_view text, label_table_file_read& out)
{
  row_sink sink(out);
  for_each_row(text, "#", [&](std::size_t line, std::string_view l) {
    const std::vector<word> w = words(l);
    std::string why;
    // Five words at least, so that w[4], where the name starts, exists.
    if (w.size() < 5) {
      sink.error(line, "expected: value R G B name (R, G, B from 0 to 1)");
      return;
    }
    file_row r;
    const std::optional<unsigned> value = value_of(w[0].text, why);
    // Returning leaves the lambda for this line only; for_each_row goes on with the next.
    if (!value) return sink.error(line, why);
    r.value = *value;
    std::uint8_t c[3];
    for (int n = 0; n < 3; ++n) {
      const std::optional<double> v = number(w[std::size_t(1 + n)].text);
      if (!v || !(*v >= 0 && *v <= 1))
        return sink.error(line, std::string(1, "RGB"[n]) + " " + quoted(w[std::size_t(1 + n)].text) +
                                    " is not a number from 0 to 1");
      // Rounded to the nearest step: 0.5 is 127.5 and becomes 128.
      c[n] = std::uint8_t(std::lround(*v * 255));
    }
    r.colour = label_rgba{c[0], c[1], c[2], 255};
    // Cut from the line and not from the words, so blanks inside the name survive: in "7 0 0.5 1
    // Left V1" the fifth word starts at 10 and the name is "Left V1".
    const std::optional<std::string> name = name_of(trimmed(l.substr(w[4].at)), why);
    if (!name) return sink.error(line, why);
    r.name = *name;
    sink.add(line, r);
  });
}

// MRIcron's names beside an atlas: value name, and anything after (AAL's own codes).
void read_mricron_names(std::string_view text, label_table_file_read& out)
{
  row_sink sink(out);
  for_each_row(text, "#", [&](std::size_t line, std::string_view l) {
    const std::vector<word> w = words(l);
    std::string why;
    if (w.size() < 2) return sink.error(line, "expected: value name");
    file_row r;
    const std::optional<unsigned> value = value_of(w[0].text, why);
    if (!value) return sink.error(line, why);
    r.value = *value;
    // Only the second word is the name: "12 Angular_L 6221" names 12 Angular_L. No colour is set,
    // so the one in start stays.
    const std::optional<std::string> name = name_of(w[1].text, why);
    if (!name) return sink.error(line, why);
    r.name = *name;
    sink.add(line, r);
  });
}

// MRIcron's text palettes: "S value R G B" rows after a "*" header, or plain "value R G B".
void read_palette_text(std::string_view text, label_table_file_read& out)
{
  row_sink sink(out);
  for_each_row(text, "#*", [&](std::size_t line, std::string_view l) {
    std::vector<word> w = words(l);
    // Dropping the leading S leaves the same four words as a plain row, so one path reads both
    // kinds.
    if (w.size() == 5 && (w[0].text == "S" || w[0].text == "s")) w.erase(w.begin());
    std::string why;
    if (w.size() != 4) return sink.error(line, "expected: [S] value R G B (a palette row)");
    file_row r;
    const std::optional<unsigned> value = value_of(w[0].text, why);
    if (!value) return sink.error(line, why);
    r.value = *value;
    const std::string_view rgb[3] = {w[1].text, w[2].text, w[3].text};
    r.colour = colour_of(rgb, why);
    if (!r.colour) return sink.error(line, why);
    // A palette colours values; 0 is no label.
    if (r.value == 0) return;
    sink.add(line, r);
  });
}

// The colours lie in three runs of 256 bytes, all reds, then all greens, then all blues: value 1
// has its green at byte 257. The caller must have checked the length, as nothing here does. 0 is
// passed over because it is no label, and the line is given as 0 because bytes have no lines.
void read_palette_bytes(std::string_view bytes, label_table_file_read& out)
{
  row_sink sink(out);
  for (unsigned v = 1; v < 256; ++v) {
    file_row r;
    r.value = v;
    r.colour = label_rgba{std::uint8_t(bytes[v]), std::uint8_t(bytes[256 + v]), std::uint8_t(bytes[512 + v]), 255};
    sink.add(0, r);
  }
}

// One CSV line's fields, quotes as RFC 4180 has them; none when a quote is left open.
std::optional<std::vector<std::string>> csv_fields(std::string_view line)
{
  // Starts with one empty field, and each comma adds another, so "7,,1" gives three fields with
  // the middle one empty.
  std::vector<std::string> out(1);
  bool in_quotes = false;
  for (std::size_t n = 0; n < line.size(); ++n) {
    const char c = line[n];
    if (in_quotes) {
      if (c != '"') out.back() += c;
      else if (n + 1 < line.size() && line[n + 1] == '"') out.back() += c, ++n;
      else in_quotes = false;
    } else if (c == '"') {
      in_quotes = true;
    } else if (c == ',') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  if (in_quotes) return std::nullopt;
  for (std::string& f : out) f = std::string(trimmed(f));
  return out;
}

void read_slicer_csv(std::string_view text, label_table_file_read& out)
{
  row_sink sink(out);
  // Columns by name: LabelValue, Name, Color_R, Color_G, Color_B, Color_A; others are ignored.
  enum { value_col, name_col, r_col, g_col, b_col, a_col, cols };
  // Where each known column stands in the header, none if it is missing. This lets the columns
  // come in any order.
  std::array<std::optional<std::size_t>, cols> at;
  bool header = false;
  std::size_t header_fields = 0;
  for_each_row(text, "#", [&](std::size_t line, std::string_view l) {
    // for_each_row cannot be stopped early, so after a refusal the remaining lines fall through
    // here.
    if (!out.refusal.empty()) return;
    const std::optional<std::vector<std::string>> f = csv_fields(l);
    if (!header) {
      static constexpr std::array<std::string_view, cols> names = {"labelvalue", "name",    "color_r",
                                                                    "color_g",    "color_b", "color_a"};
      // If the header has an open quote, f is empty, no column is found and the refusal below
      // follows. Where a column name is repeated, the first one counts.
      for (std::size_t n = 0; f && n < f->size(); ++n)
        for (std::size_t c = 0; c < cols; ++c)
          if (lowered((*f)[n]) == names[c] && !at[c]) at[c] = n;
      if (!at[value_col] || !at[r_col] || !at[g_col] || !at[b_col]) {
        out.refusal = "no LabelValue, Color_R, Color_G and Color_B columns in its first row (line " +
                      std::to_string(line) + ")";
        return;
      }
      header = true;
      header_fields = f->size();
      return;
    }
    if (!f) return sink.error(line, "a quoted field has no closing double quote");
    // A row need only reach the last column that is read: with the known columns first and two
    // others after them, six fields are enough. This check is what makes the indexing below valid.
    std::size_t needed = 0;
    for (const auto& c : at)
      if (c) needed = std::max(needed, *c + 1);
    if (f->size() < needed)
      return sink.error(line, std::to_string(f->size()) + " fields, not the header's " + std::to_string(header_fields));
    std::string why;
    file_row r;
    const std::optional<unsigned> value = value_of((*f)[*at[value_col]], why);
    if (!value) return sink.error(line, why);
    r.value = *value;
    const std::string_view rgb[3] = {(*f)[*at[r_col]], (*f)[*at[g_col]], (*f)[*at[b_col]]};
    r.colour = colour_of(rgb, why);
    if (!r.colour) return sink.error(line, why);
    // An empty Color_A, like a missing column, leaves the label opaque.
    if (at[a_col] && !(*f)[*at[a_col]].empty()) {
      const std::optional<unsigned> a = whole((*f)[*at[a_col]], 255);
      if (!a) return sink.error(line, "Color_A " + quoted((*f)[*at[a_col]]) + " is not a whole number from 0 to 255");
      r.colour->a = std::uint8_t(*a);
    }
    if (at[name_col]) {
      const std::optional<std::string> name = name_of((*f)[*at[name_col]], why);
      if (!name) return sink.error(line, why);
      r.name = *name;
    }
    if (r.value == 0) {
      r.visible = false;
      r.mesh = false;
    }
    sink.add(line, r);
  });
  // Reached with no header when the text holds nothing but comments and blank lines.
  if (!header && out.refusal.empty()) out.refusal = "no label descriptions in it";
}

bool is_text(std::string_view bytes) { return bytes.find('\0') == std::string_view::npos; }

// Bytes that no text table holds; a palette's colours mostly do.
bool looks_binary(std::string_view bytes)
{
  return std::any_of(bytes.begin(), bytes.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f';
  });
}

// The row returned is a view into text, which read_text_table uses to work out how far it has
// read. When there is no row the view is empty and points nowhere, so test for that before using
// its address.
std::string_view first_row(std::string_view text, std::size_t& line_number)
{
  line_number = 0;
  while (!text.empty()) {
    ++line_number;
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (!line.empty() && line.front() != '#' && line.front() != '*') return line;
  }
  return {};
}

// Names written as one word.
std::string one_word(const std::string& name)
{
  // name_of turns "(none)" back into an empty name, but the underscores stay: "Left V1" is read
  // back as "Left_V1".
  if (name.empty()) return "(none)";
  std::string out = name;
  for (char& c : out)
    if (is_blank(c)) c = '_';
  return out;
}

// Quotes a field only where it needs them, doubling the quotes inside, which csv_fields undoes.
std::string csv_field(const std::string& s)
{
  if (s.find_first_of(",\"") == std::string::npos && trimmed(s) == s) return s;
  std::string out = "\"";
  for (const char c : s) {
    out += c;
    if (c == '"') out += c;
  }
  return out + "\"";
}

// Five decimals are off by at most 0.000005, about 0.0013 of a colour step, so rounding finds the
// same byte again: 128 is written as 0.50196, which times 255 is 127.9998.
std::string unit_text(std::uint8_t c)
{
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.5f", c / 255.0);
  return buffer;
}

// The last part of a path.
std::string_view base_name(std::string_view path)
{
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string label_table_format_name(label_table_format format)
{
  switch (format) {
    case label_table_format::itksnap: return "ITK-SNAP label descriptions";
    case label_table_format::slicer: return "3D Slicer colour table";
    case label_table_format::slicer_csv: return "3D Slicer colour table (CSV)";
    case label_table_format::freesurfer: return "FreeSurfer colour table";
    case label_table_format::fsl: return "FSL lookup table";
    case label_table_format::mricron_palette: return "MRIcron palette";
    case label_table_format::mricron_names: return "MRIcron region names";
  }
  // Reached only by a value outside the cases above. Without a default in the switch, compilers
  // can warn when a new format has no case.
  return "label table";
}

namespace {

// Declared ahead because read_label_table_file, just below, calls it before its body.
label_table_file_read read_text_table(std::string_view bytes, std::string_view file_name, const label_table& start);

}  // namespace

// A file of exactly the palette's size could be either kind. Control bytes make it a palette at
// once; otherwise it is tried as text, and only a .lut that gives no good row is then taken as
// colours. For any other name the result of the text reading stands, with its refusal if it has
// one.
label_table_file_read read_label_table_file(std::string_view bytes, std::string_view file_name, const label_table& start)
{
  if (bytes.size() == mricron_palette_bytes) {
    // 768 bytes of colours, unless they read as a table.
    label_table_file_read text;
    if (!looks_binary(bytes)) text = read_text_table(bytes, file_name, start);
    if (looks_binary(bytes) || (text.rows == 0 && ends_with(file_name, ".lut"))) {
      label_table_file_read out;
      out.table = start;
      out.format = label_table_format::mricron_palette;
      read_palette_bytes(bytes, out);
      return out;
    }
    return text;
  }
  return read_text_table(bytes, file_name, start);
}

// Only values listed in both tables change. They take the palette's colour with its opacity and
// keep their name and flags. described_values returns its own vector, so setting entries during
// the loop does not disturb it.
void colour_from_palette(label_table& names, const label_table& palette)
{
  for (const label_value v : names.described_values()) {
    if (!names.listed(v) || !palette.listed(v)) continue;
    label_entry e = names.entry(v);
    e.colour = palette.colour(v);
    names.set_entry(v, e);
  }
}

namespace {

label_table_file_read read_text_table(std::string_view bytes, std::string_view file_name, const label_table& start)
{
  label_table_file_read out;
  out.table = start;
  if (!is_text(bytes)) {
    out.refusal = "not a text file";
    if (ends_with(file_name, ".lut"))
      out.refusal += " (a binary palette has " + std::to_string(mricron_palette_bytes) + " bytes, this one " +
                     std::to_string(bytes.size()) + ")";
    return out;
  }
  std::string_view text = bytes;
  // A UTF-8 byte order mark in front would hide the '#' or the value that the first line starts
  // with.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  if (trimmed(text.substr(0, 16)).substr(0, 10) == "%!VEST-LUT") {
    out.refusal = "an FSLView colour map (VEST-LUT): colours for a range of values, no label table";
    return out;
  }
  // This line is a comment, so it has to be looked for here: first_row would skip it and the rows
  // below might pass for some other layout.
  if (lowered(trimmed(text.substr(0, 64)).substr(0, 23)) == "# color procedural file") {
    out.refusal = "a 3D Slicer colour map for a range of values (procedural), no label table";
    return out;
  }
  // The first row that is a row of one of the layouts says which; rows before it are bad rows
  // of that layout.
  std::string_view rest = text;
  std::optional<label_table_format> format;
  bool any = false;
  while (!format) {
    std::size_t n = 0;
    const std::string_view row = first_row(rest, n);
    if (row.empty()) break;
    any = true;
    // The offset just past the row, taken from its address within rest. What is left of that line
    // is blank and is skipped on the next turn.
    const std::size_t at = std::size_t(row.data() - rest.data()) + row.size();
    rest.remove_prefix(std::min(rest.size(), at));
    if (ends_with(file_name, ".csv") ||
        (row.find(',') != std::string_view::npos && lowered(row).rfind("labelvalue", 0) == 0)) {
      format = label_table_format::slicer_csv;
      break;
    }
    // Tested before words are counted, since a quoted name may hold blanks and so give any number
    // of words.
    if (row.find('"') != std::string_view::npos) {
      format = label_table_format::itksnap;
      break;
    }
    const std::vector<word> w = words(row);
    // Tests the words from from up to, but not including, to. It checks no bounds, so each use
    // tests w.size() first.
    auto numbers = [&](std::size_t from, std::size_t to) {
      return std::all_of(w.begin() + std::ptrdiff_t(from), w.begin() + std::ptrdiff_t(to),
                         [](const word& x) { return is_number(x.text); });
    };
    // The first test that fits wins. "1 0 255 0" is a palette row, "1 0 0 1 V1" FSL's, "7 V1 0 255
    // 0 255" Slicer's, "12 Angular_L 6221" MRIcron's names. A row that fits none leaves format
    // empty and the next row is tried. Slicer stands for FreeSurfer too at this point.
    if (w.size() == 5 && (w[0].text == "S" || w[0].text == "s") && numbers(1, 5)) format = label_table_format::mricron_palette;
    else if (w.size() < 2 || !whole(w[0].text, max_label_file_value)) continue;
    else if (w.size() == 4 && numbers(1, 4)) format = label_table_format::mricron_palette;
    else if (w.size() >= 5 && numbers(1, 4) && std::all_of(w.begin() + 1, w.begin() + 4, [](const word& x) {
               return *number(x.text) >= 0 && *number(x.text) <= 1;
             }))
      format = label_table_format::fsl;
    // A name may be a number ("7 1998 1 2 3 255"), but not R G B from 0 to 1 as well.
    else if (w.size() == 6 && numbers(2, 6)) format = label_table_format::slicer;
    else if (!is_number(w[1].text) && w.size() <= 3) format = label_table_format::mricron_names;
  }
  if (!format) {
    out.refusal = any ? "no row of a label table read here (ITK-SNAP, 3D Slicer, FreeSurfer, FSL, MRIcron)"
                      : "no label descriptions in it";
    return out;
  }
  out.format = *format;
  // The readers get the whole text, not rest, so that line numbers count from the top and bad rows
  // before the telling one are noted.
  switch (*format) {
    case label_table_format::slicer_csv: read_slicer_csv(text, out); break;
    // Assigns only the base part, so the format set above is kept.
    case label_table_format::itksnap: static_cast<label_table_read&>(out) = parse_label_table(text, start); break;
    case label_table_format::mricron_palette: read_palette_text(text, out); break;
    case label_table_format::fsl: read_fsl(text, out); break;
    case label_table_format::mricron_names: read_mricron_names(text, out); break;
    // Slicer's and FreeSurfer's tables; read_named_colours sets the format anew once it knows
    // which.
    default: read_named_colours(text, file_name, out); break;
  }
  return out;
}

}  // namespace

// Of the layouts, only the text from label_table_text carries the two visibility flags; the rows
// printed here leave them out.
std::string label_table_file_text(const label_table& table, label_table_format format,
                                  const std::vector<label_value>& also_write, std::string_view file_name)
{
  // A palette row has no name and a names row no colour, so neither could hold a whole entry;
  // ITK-SNAP's layout is written in their place.
  if (format == label_table_format::itksnap || format == label_table_format::mricron_palette ||
      format == label_table_format::mricron_names)
    return label_table_text(table, also_write);
  std::vector<label_value> write = table.described_values();
  for (const label_value v : also_write)
    if (v != 0) write.push_back(v);
  if (format == label_table_format::slicer || format == label_table_format::freesurfer) write.push_back(0);
  // unique removes only neighbours that are equal, so the sort must come first. Described values 1
  // and 4 with also_write 4 and 2 give 1, 2, 4, with 0 in front for Slicer and FreeSurfer. The
  // count in Slicer's header is taken after this.
  std::sort(write.begin(), write.end());
  write.erase(std::unique(write.begin(), write.end()), write.end());
  const std::size_t rows = write.size();
  std::string out;
  // For the numbers only. Names can be thousands of bytes long, so they are appended to the string
  // directly.
  char buffer[128];
  switch (format) {
    case label_table_format::slicer:
      // read_named_colours looks for this first line, so the file is known as Slicer's on reading
      // whatever its name is.
      out = "# Color table file " + std::string(base_name(file_name)) + "\n# " + std::to_string(rows) + " values\n";
      break;
    case label_table_format::slicer_csv: out = "LabelValue,Name,Color_R,Color_G,Color_B,Color_A\n"; break;
    case label_table_format::freesurfer:
      // The word FreeSurfer in this comment makes A read as transparency again, unless the file's
      // name ends in .ctbl.
      out = "# FreeSurfer colour table of welk_overlay_editor (A: transparency, 0 opaque)\n"
            "#No. Label Name:                            R   G   B   A\n";
      break;
    default: out = "# FSL lookup table of welk_overlay_editor\n"; break;
  }
  for (const label_value v : write) {
    // entry would give 0 as transparent and unnamed; background holds the row a file gave.
    const label_entry e = v == 0 ? table.background() : table.entry(v);
    const unsigned r = e.colour.r, g = e.colour.g, b = e.colour.b, a = e.colour.a;
    switch (format) {
      case label_table_format::slicer:
        out += std::to_string(unsigned(v)) + " " + one_word(e.name);
        std::snprintf(buffer, sizeof buffer, " %u %u %u %u\n", r, g, b, a);
        out += buffer;
        break;
      case label_table_format::slicer_csv:
        out += std::to_string(unsigned(v)) + "," + csv_field(e.name.empty() ? "(none)" : e.name);
        std::snprintf(buffer, sizeof buffer, ",%u,%u,%u,%u\n", r, g, b, a);
        out += buffer;
        break;
      case label_table_format::freesurfer: {
        std::string name = one_word(e.name);
        // Padding only lines the columns up. A longer name pushes them to the right, which does no
        // harm as rows are read by words.
        if (name.size() < 40) name.resize(40, ' ');
        std::snprintf(buffer, sizeof buffer, "%-4u ", unsigned(v));
        out += buffer + name;
        // Opacity turned into transparency: 255 is written as 0.
        std::snprintf(buffer, sizeof buffer, " %3u %3u %3u %3u\n", r, g, b, 255 - a);
        out += buffer;
        break;
      }
      default:
        // The name comes last and keeps its blanks, as read_fsl takes everything after the
        // colours.
        out += std::to_string(unsigned(v)) + " " + unit_text(e.colour.r) + " " + unit_text(e.colour.g) + " " +
               unit_text(e.colour.b) + " " + (e.name.empty() ? std::string("(none)") : e.name) + "\n";
        break;
    }
  }
  return out;
}

// A .lut is written as FSL's text, though one that is read may also be a binary palette. Names
// with any other ending, or none, get ITK-SNAP's layout.
label_table_format label_table_format_for_name(std::string_view file_name)
{
  if (ends_with(file_name, ".ctbl")) return label_table_format::slicer;
  if (ends_with(file_name, ".csv")) return label_table_format::slicer_csv;
  if (ends_with(file_name, ".lut")) return label_table_format::fsl;
  return label_table_format::itksnap;
}

// Only builds paths; it does not look whether the files exist. "/d/aal.nii.gz" gives
// "/d/aal.nii.lut" and "/d/aal.nii.txt" for MRIcron, then "/d/aal.label", "/d/aal.txt" and so on.
companion_tables companion_table_paths(const std::string& labels_path)
{
  companion_tables out;
  std::string whole = labels_path;
  if (ends_with(whole, ".gz")) whole.resize(whole.size() - 3);
  const std::size_t slash = whole.find_last_of('/');
  const std::size_t dot = whole.find_last_of('.');
  // A dot in a folder's name, as in "/a.b/x", is no extension, nor is the one that starts the file
  // name in "/d/.x".
  const bool has_extension = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string stem = has_extension ? whole.substr(0, dot) : whole;
  // Without an extension these two would be the same paths as the .lut and .txt in others, so they
  // are left unset.
  if (has_extension) {
    out.mricron_palette = whole + ".lut";
    out.mricron_names = whole + ".txt";
  }
  for (const char* ext : {".label", ".txt", ".ctbl", ".csv", ".lut"}) out.others.push_back(stem + ext);
  return out;
}
