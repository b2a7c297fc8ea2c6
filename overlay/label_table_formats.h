#pragma once
// The label tables of other tools, read and written: ITK-SNAP's label descriptions
// (label_table.h), 3D Slicer's colour tables (.ctbl/.txt, .csv), FreeSurfer's colour lookup
// tables (FreeSurferColorLUT.txt), FSLeyes' lookup tables (.lut), MRIcron's palettes (.lut, 768
// bytes or text) and its region names (.nii.txt). Which one a file is comes from what it holds,
// its name only settling the cases its rows leave open. No Qt.

#include <string>
#include <string_view>
#include <vector>

#include "overlay/label_table.h"

enum class label_table_format {
  itksnap,          // IDX R G B A VIS MSH "LABEL"; A 0 to 1
  slicer,           // value name R G B A, names without blanks; A 0 to 255, the opacity
  slicer_csv,       // LabelValue,Name,Color_R,Color_G,Color_B[,Color_A] with a header row
  freesurfer,       // value name R G B A as Slicer's, but A is the transparency (0 opaque)
  fsl,              // value R G B name, R G B 0 to 1, the name the rest of the line
  mricron_palette,  // 256 colours: 768 bytes (all reds, greens, blues), or text rows [S] value R G B
  mricron_names,    // value name [anything], the names of an atlas's regions
};

// The format's name as the window says it ("ITK-SNAP label descriptions", ...).
std::string label_table_format_name(label_table_format format);

// A palette's bytes: 256 reds, 256 greens, 256 blues.
constexpr std::size_t mricron_palette_bytes = 768;

struct label_table_file_read : label_table_read {
  label_table_format format = label_table_format::itksnap;
};

// Reads a table file's bytes, named file_name (its last part, for the cases its rows leave open:
// .csv, .ctbl, a FreeSurfer name). Rows go on top of start, which a palette's names build on. A
// file that is no table of these (not text, no row of any layout, a colour map without labels)
// has a refusal and changes nothing; otherwise as parse_label_table.
label_table_file_read read_label_table_file(std::string_view bytes, std::string_view file_name,
                                            const label_table& start = label_table());

// MRIcron's pair: each value the names file lists takes the palette's colour.
void colour_from_palette(label_table& names, const label_table& palette);

// The text of a table in format (ITK-SNAP as label_table_text; palettes and names are not
// written), with a row for every value the ITK-SNAP file would have. What each keeps: Slicer
// and FreeSurfer no visibility or MSH, blanks in names as '_'; Slicer's CSV and FSL no row for
// 0; FSL no opacity, visibility or MSH. An empty name is written as "(none)", which reads back
// empty.
std::string label_table_file_text(const label_table& table, label_table_format format,
                                  const std::vector<label_value>& also_write = {}, std::string_view file_name = {});

// The format a file of this name is written in when none is chosen: .ctbl Slicer, .csv Slicer's
// CSV, .lut FSL, anything else ITK-SNAP.
label_table_format label_table_format_for_name(std::string_view file_name);

// The tables that may sit beside a labels file, best first, as paths: MRIcron's pair (the whole
// name without .gz, then .lut for colours and .txt for names), then the stem (without .gz and
// the last extension) with .label, .txt, .ctbl, .csv, .lut. A caller reads the pair's files that
// exist, else the first of the others that does.
struct companion_tables {
  std::string mricron_palette, mricron_names;
  std::vector<std::string> others;
};
companion_tables companion_table_paths(const std::string& labels_path);
