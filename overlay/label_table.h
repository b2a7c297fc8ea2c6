#pragma once
// What each label value looks like and is called: a colour, an opacity, whether it is shown, and
// a name, for every label value 0 to 65535. Built in: 1, 2, 3 green, red and blue, every other
// value its own colour, no names. A label description file replaces them for the values it lists. No Qt.
//
// The file the editor writes is ITK-SNAP's label description layout, one row per label, '#'
// starting a comment line:
//
//   IDX -R- -G- -B- -A-- VIS MSH "LABEL"
//
// value 0 to 65535, R G B 0 to 255, A (the label's opacity, times the overlay's) 0 to 1, VIS and MSH
// (shown in the slices, in the 3D surfaces) 0 or 1, the name in double quotes (at most
// max_label_name_bytes). A row without MSH (files of earlier versions) reads as MSH 1. The row for
// 0 is kept to be written again, but 0 is no label and never drawn. The other tables read and written
// are in label_table_formats.h.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/label_volume.h"

using imaging::label_value;

// The longest name a row holds, in bytes: a longer one is refused on reading and cut (where a
// UTF-8 character starts) when set, so that every file written reads back whole.
constexpr std::size_t max_label_name_bytes = 4096;
// The most rows a file may hold: one per label value once values reach 16 bits, so that files
// written then still load.
constexpr std::size_t max_label_rows = 65535;
// The longest row label_table_text writes: the value in five columns, R in six, G and B in five,
// the opacity in nine, VIS and MSH in three each, four blanks (40 in all), then the quoted name
// and '\n'.
constexpr std::size_t max_label_row_bytes = 40 + 2 + max_label_name_bytes + 1;
// The comment lines every written file starts with; the column line is ITK-SNAP's.
inline constexpr std::string_view label_table_header =
    "################################################\n"
    "# Label descriptions of welk_overlay_editor, in ITK-SNAP's layout\n"
    "# IDX   -R-  -G-  -B-  -A--  VIS MSH  LABEL\n"
    "#   IDX: label value; -R- -G- -B-: colour, 0 to 255; -A--: opacity, 0 to 1\n"
    "#   VIS: shown in the slices; MSH: shown in 3D (0 or 1); LABEL: name in double quotes\n"
    "################################################\n";
// The labels a row may give: ITK-SNAP's 16-bit labels.
constexpr unsigned max_label_file_value = imaging::max_label;
// The largest file label_table_text can write, for max_label_rows rows of the longest kind; a
// larger file is not label descriptions.
constexpr std::size_t max_label_table_bytes = label_table_header.size() + max_label_rows * max_label_row_bytes;

struct label_rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const label_rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
  bool operator!=(const label_rgba& o) const { return !(*this == o); }
};

// The built-in colour of a value, opaque; 0 is fully transparent. 1, 2, 3 are green, red, blue;
// every value from 4 up has a fixed colour of its own, far from those of the values near it (4 to
// 255 from a fixed list, past 255 hues a golden angle apart).
label_rgba builtin_label_colour(label_value value);

struct label_entry {
  label_rgba colour;
  bool visible = true;
  std::string name;
  // ITK-SNAP's MSH flag: kept and written back; the 3D surfaces here follow visible.
  bool mesh = true;
  bool operator==(const label_entry& o) const
  {
    return colour == o.colour && visible == o.visible && name == o.name && mesh == o.mesh;
  }
  bool operator!=(const label_entry& o) const { return !(*this == o); }
};

class label_table {
 public:
  // Every value as built in.
  label_table();

  label_entry entry(label_value value) const;
  label_rgba colour(label_value value) const;
  bool visible(label_value value) const;
  const std::string& name(label_value value) const;

  // Value 0 stays transparent, shown and unnamed whatever is given (set_background keeps a
  // file's row for it); a name longer than max_label_name_bytes is cut to fit, double quotes in it
  // become single ones and control characters blanks, so that every writer can write it. The
  // value is listed: it gets a row in every file written, as built in or not.
  void set_entry(label_value value, const label_entry& entry);
  void set_visible(label_value value, bool visible);
  bool listed(label_value value) const;

  // The row for 0 as a file gave it (ITK-SNAP's "Clear Label" when none did): written again,
  // never drawn.
  const label_entry& background() const { return background_; }
  void set_background(const label_entry& entry);
  static label_entry default_background();

  // Whether a value looks and is called as built in.
  bool is_builtin(label_value value) const;
  // The values from 1 up that are listed or not as built in, in increasing order: the rows a
  // file written of this table holds besides 0's.
  std::vector<label_value> described_values() const;
  // The largest value past 255 that is listed or set, 0 for none.
  label_value largest_high_value() const { return high_.empty() ? 0 : high_.rbegin()->first; }

  bool operator==(const label_table& o) const;
  bool operator!=(const label_table& o) const { return !(*this == o); }

 private:
  struct high_entry {
    label_entry entry;
    bool listed = false;
  };
  // Values to 255 in place; the few past it that were ever set, by value, so that a table costs
  // what it did for byte labels.
  std::array<label_entry, 256> entries_;
  std::array<bool, 256> listed_{};
  std::map<label_value, high_entry> high_;
  label_entry background_ = default_background();
};

// A row of a file that was skipped, and why; lines count from 1.
struct label_table_error {
  std::size_t line = 0;
  std::string message;
};

struct label_table_read {
  label_table table;                     // built in, with each good row in place of its value
  std::size_t rows = 0;                  // good rows, 0's included
  std::size_t described = 0;             // good rows for values from 1 up
  std::size_t beyond = 0;                // good rows for values past what labels hold, left out (none today)
  std::vector<label_table_error> errors;  // one per skipped row, in line order
  std::string refusal;                   // why the file as a whole is no table it reads, if so
};

// Reads the text of an ITK-SNAP label description file. A malformed row, or a second row for a
// value, is skipped and noted; the other rows still count.
// Rows go on top of start.
label_table_read parse_label_table(std::string_view text, const label_table& start = label_table());

// The text of an ITK-SNAP label description file: the row for 0, then a row for each value from 1
// up that is listed or not as built in, and for each value of also_write (in increasing order,
// once each). Reading it back gives the same table.
std::string label_table_text(const label_table& table, const std::vector<label_value>& also_write = {});

// The label a user typed: a value 1 to 65535 (digits, then nothing or blanks and anything, as in
// "57  Postcentral_L"), or else a name, matched without regard to ASCII case: whole, else at
// its start, else anywhere, the lowest value first. None for 0, a number past 65535, or no match.
std::optional<label_value> label_for_text(const label_table& table, std::string_view text);
