// libFuzzer target for the label table readers. The first byte picks the file's name (which
// settles what the rows leave open), the rest is the file. A refused file changes nothing; a read
// one, written as ITK-SNAP's layout, reads back the same, and in every other layout reads back
// without a refusal and within the size the editor accepts.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "overlay/label_table_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  static constexpr std::string_view names[] = {"a.txt", "a.label", "a.ctbl", "a.csv", "a.lut", "aal.nii.txt",
                                               "aal.nii.lut", "FreeSurferColorLUT.txt"};
  if (size == 0) return 0;
  const std::string_view name = names[data[0] % (sizeof names / sizeof names[0])];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const label_table_file_read r = read_label_table_file(bytes, name);
  if (!r.refusal.empty()) {
    if (r.rows != 0 || !r.errors.empty() || r.table != label_table()) std::abort();
    return 0;
  }
  if (r.described > r.rows || r.rows > 256) std::abort();
  const std::string text = label_table_text(r.table);
  if (text.size() > max_label_table_bytes) std::abort();
  const label_table_read back = parse_label_table(text);
  if (!back.errors.empty() || back.table != r.table) std::abort();
  for (label_table_format f : {label_table_format::slicer, label_table_format::slicer_csv,
                               label_table_format::freesurfer, label_table_format::fsl}) {
    const std::string other = label_table_file_text(r.table, f, {}, "a");
    if (other.size() > max_label_table_bytes) std::abort();
    const char* const other_name = f == label_table_format::slicer       ? "a.ctbl"
                                   : f == label_table_format::slicer_csv ? "a.csv"
                                   : f == label_table_format::freesurfer ? "aLUT.txt"
                                                                         : "a.lut";
    const label_table_file_read again = read_label_table_file(other, other_name);
    if (!again.refusal.empty() && r.described > 0) std::abort();
  }
  return 0;
}
