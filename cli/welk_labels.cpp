/*
 * Runs one label command per process: welk_labels_main strips the quiet flags, finds the command
 * by name in the table that commands() returns, and hands its run function the remaining
 * arguments. A command takes its options out of that vector, checks that just its positional
 * arguments are left, and throws usage_error for a bad one before it loads any file. Volumes come
 * in through load or load_labels, are counted, meshed or changed in memory, and results go to a
 * file or standard output. A refused input travels back as an empty optional, which the command
 * turns into exit_refused.
 */
#include "cli/welk_labels.h"

#include <QCoreApplication>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/surface_export.h"
#include "app/welk_version.h"
#include "imaging/slice.h"
#include "overlay/label_effects.h"
#include "overlay/label_smoothing.h"
#include "overlay/label_statistics.h"
#include "overlay/label_surface.h"
#include "overlay/label_table.h"
#include "overlay/label_table_formats.h"
#include "overlay/slice_interpolation.h"
#include "volume_io/atomic_file.h"
#include "volume_io/label_values.h"
#include "volume_io/volume_io.h"

namespace {

// A usage error: the message goes to standard error with a hint, and the exit code is 2.
struct usage_error {
  std::string message;
};

// One row of the command table. The name is matched against the first argument, and the synopsis
// is printed both in the program help and after a usage error.
struct command {
  const char* name;
  const char* synopsis;  // the arguments after the name
  const char* help;      // what it does, its options
  // Gets the arguments with the command name already erased, may take options out of them, and
  // returns the process's exit code.
  std::function<int(std::vector<std::string>&)> run;
};

// Set in welk_labels_main before a command runs. It silences progress and summary lines; refusals,
// warnings and the results on standard output do not look at it.
bool quiet = false;

// Progress lines on standard error, only once a step has taken over a second, so that quick
// runs stay silent; every tenth of the way at most.
class progress_lines {
 public:
  explicit progress_lines(std::string what) : what_(std::move(what)), start_(std::chrono::steady_clock::now()) {}
  void operator()(double fraction)
  {
    if (quiet) return;
    const auto elapsed = std::chrono::steady_clock::now() - start_;
    if (elapsed < std::chrono::seconds(1)) return;
    // Truncation gives the tenths completed: 0.37 becomes 3 and prints as 30%.
    const int tenth = int(fraction * 10);
    // A fraction that stays in the same tenth or goes back prints nothing. shown_ is not moved
    // during the silent first second, so the first line printed gives the current tenth.
    if (tenth <= shown_) return;
    shown_ = tenth;
    std::fprintf(stderr, "%s: %d%%\n", what_.c_str(), tenth * 10);
  }
  // Says the step is still going when it reports no fraction of its own.
  void step(const std::string& line)
  {
    if (quiet) return;
    if (std::chrono::steady_clock::now() - start_ >= std::chrono::seconds(1))
      std::fprintf(stderr, "%s: %s\n", what_.c_str(), line.c_str());
  }

 private:
  std::string what_;
  std::chrono::steady_clock::time_point start_;
  // The last tenth printed. Starting at 0 means that a 0% line is not written.
  int shown_ = 0;
};

// Takes "--name value" or "--name=value" out of args; none when absent.
std::optional<std::string> take_option(std::vector<std::string>& args, const std::string& name)
{
  // Only the first occurrence is taken. A second one stays in args, where expect_positional
  // reports it as an unknown option.
  for (std::size_t n = 0; n < args.size(); ++n) {
    if (args[n] == name) {
      if (n + 1 >= args.size()) throw usage_error{name + " needs a value"};
      // The next argument is the value whatever it looks like, so "--mm -2" gives "-2" and a
      // negative number needs no special form.
      std::string value = args[n + 1];
      args.erase(args.begin() + long(n), args.begin() + long(n) + 2);
      return value;
    }
    // The "=" is part of the match, so looking for --label does not pick up "--labels=1,3".
    // "--label=" yields an empty value, which is left to the parser of that option to refuse.
    if (args[n].rfind(name + "=", 0) == 0) {
      std::string value = args[n].substr(name.size() + 1);
      args.erase(args.begin() + long(n));
      return value;
    }
  }
  return std::nullopt;
}

// Removes the first occurrence only and tells whether there was one; a caller that accepts repeats
// has to call it again.
bool take_flag(std::vector<std::string>& args, const std::string& name)
{
  for (std::size_t n = 0; n < args.size(); ++n)
    if (args[n] == name) {
      args.erase(args.begin() + long(n));
      return true;
    }
  return false;
}

// The positional arguments, exactly count of them; an option left over is unknown.
void expect_positional(const std::vector<std::string>& args, std::size_t count)
{
  // Must run after the options have been taken, or a valid option would be reported as unknown. A
  // lone "-" passes as a positional argument, while "-5" counts as an option.
  for (const std::string& a : args)
    if (a.size() > 1 && a[0] == '-') throw usage_error{"unknown option " + a};
  if (args.size() < count) throw usage_error{"missing arguments"};
  // args[count] is the first surplus argument; the two size checks before and here leave exactly
  // count, so callers may index args up to count - 1.
  if (args.size() > count) throw usage_error{"unexpected argument " + args[count]};
}

// Turns text into a label or throws a usage_error that names the option in what. Label 0 is
// refused, since it stands for voxels without a label.
unsigned parse_label(const std::string& text, const std::string& what)
{
  std::size_t used = 0;
  unsigned long v = 0;
  try {
    v = std::stoul(text, &used);
  } catch (const std::exception&) {
    // stoul throws for text without a number and for one too large for unsigned long. A used count
    // of 0 then fails the length check below, so both end in the same message.
    used = 0;
  }
  // stoul stops at the first character it cannot use, so "12x" leaves used at 2 against a size of
  // 3. It also accepts "-1" and wraps it to a huge value, hence the test for the sign.
  if (used != text.size() || text.empty() || text[0] == '-' || v < 1 || v > imaging::max_label)
    throw usage_error{what + " must be a label from 1 to " + std::to_string(imaging::max_label) + ", not '" + text + "'"};
  return unsigned(v);
}

// Loads a volume of any pixel type with progress lines under its path. On none, the callers pass
// the failure on without adding a line of their own.
std::optional<imaging::loaded_volume> load(const std::string& path)
{
  progress_lines lines(path);
  imaging::io_progress progress;
  // Captures lines by reference, so the callback must not be used once this function has returned.
  progress.report = [&lines](double f) { lines(f); };
  return imaging::load_volume(path, progress);
}

// What the editing commands carry from load to save. The file part supplies the geometry and the
// label descriptions; its image is empty once load_labels has filled this, so voxels are to be
// read from labels.
struct loaded_labels {
  imaging::loaded_volume file;
  imaging::label_volume labels;
};

// A file read as labels; none after one line naming it and the reason.
std::optional<loaded_labels> load_labels(const std::string& path)
{
  std::optional<imaging::loaded_volume> loaded = load(path);
  if (!loaded) return std::nullopt;
  imaging::label_reading reading = imaging::read_labels(*loaded->image);
  if (!reading.labels) {
    std::cerr << path << ": " << reading.refusal << std::endl;
    return std::nullopt;
  }
  // Labels were obtained but their values needed rounding: this is a warning, and the load goes
  // on.
  if (!reading.rounding.empty()) std::cerr << path << ": " << reading.rounding << std::endl;
  // The voxels now live in reading.labels. Dropping the image here keeps a large volume from being
  // held twice while the command works.
  loaded->image.reset();
  return loaded_labels{std::move(*loaded), std::move(*reading.labels)};
}

// Writes the labels with the geometry of the file they came from, so an edited result keeps its
// place in the world.
bool save_labels(const loaded_labels& in, const std::string& path)
{
  progress_lines lines(path);
  imaging::io_progress progress;
  progress.report = [&lines](double f) { lines(f); };
  imaging::save_options options;
  // Names and colours the input file gave go on to formats that hold them.
  options.labels = in.file.labels;
  return imaging::save_volume(in.labels, in.file.geometry, path, progress, options);
}

// Reads a whole file as bytes, without line ending translation. An empty file gives an empty
// string, not none, so the table reader gets to judge it.
std::optional<std::string> read_text(const std::string& path)
{
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::cerr << path << ": cannot be read" << std::endl;
    return std::nullopt;
  }
  std::ostringstream s;
  s << f.rdbuf();
  if (f.bad()) {
    std::cerr << path << ": cannot be read" << std::endl;
    return std::nullopt;
  }
  std::string text = s.str();
  // Checked after the read, on the bytes actually received; a file of exactly
  // max_label_table_bytes is still accepted.
  if (text.size() > max_label_table_bytes) {
    std::cerr << path << ": too large for label descriptions" << std::endl;
    return std::nullopt;
  }
  return text;
}

// Gives the part after the last slash: "a/b.lut" becomes "b.lut", a path without a slash comes
// back whole, and "a/" gives an empty name.
std::string file_name_of(const std::string& path)
{
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A label table file; none after one line naming it and the reason. Skipped rows are named as
// warnings, as the window names them.
std::optional<label_table> load_table(const std::string& path)
{
  const std::optional<std::string> text = read_text(path);
  if (!text) return std::nullopt;
  label_table_file_read read = read_label_table_file(*text, file_name_of(path));
  // A refusal rejects the whole file, while the errors below each cost one row and the rest of the
  // table is still returned.
  if (!read.refusal.empty()) {
    std::cerr << path << ": " << read.refusal << std::endl;
    return std::nullopt;
  }
  for (const label_table_error& e : read.errors)
    std::cerr << path << ":" << e.line << ": " << e.message << " (row skipped)" << std::endl;
  return read.table;
}

label_counts count_labels(const imaging::label_volume& labels)
{
  label_counts counts;
  counts.count(labels);
  return counts;
}

// Lists the labels that have at least one voxel, in ascending order. It starts from 1, so the 0
// voxels are left out of meshes and of the label count in info.
std::vector<label_value> present_labels(const label_counts& counts)
{
  std::vector<label_value> present;
  for (unsigned v = 1; v < counts.span(); ++v)
    if (counts[label_value(v)] > 0) present.push_back(label_value(v));
  return present;
}

// ---- the subcommands ---------------------------------------------------------------------------

int run_info(std::vector<std::string>& args)
{
  expect_positional(args, 1);
  const std::string& path = args[0];
  // Uses load and not load_labels, because the original pixel type is to be described and a file
  // that holds no labels is still a valid input here.
  std::optional<imaging::loaded_volume> loaded = load(path);
  if (!loaded) return exit_refused;
  // A reference into loaded->image, which therefore has to stay alive until the end of the
  // function.
  const imaging::view3d_base& v = *loaded->image;
  std::cout << "file: " << path << "\n";
  std::cout << "size: " << v.ni() << " x " << v.nj() << " x " << v.nk() << "\n";
  std::cout << "type: " << imaging::describe(v) << "\n";
  std::cout << "geometry: " << imaging::describe(loaded->geometry) << "\n";
  if (!loaded->placement_warning.empty()) std::cout << "placement: " << loaded->placement_warning << "\n";
  if (!loaded->series_uid.empty()) std::cout << "series: " << loaded->series_uid << "\n";
  for (const imaging::label_description& d : loaded->labels)
    std::cout << "described: " << d.value << " \"" << d.name << "\"\n";
  imaging::label_reading reading = imaging::read_labels(v);
  if (!reading.labels) {
    // An image, not labels: said, not refused.
    std::cout << "labels: none (" << reading.refusal << ")\n";
    return exit_done;
  }
  const label_counts counts = count_labels(*reading.labels);
  const std::vector<label_value> present = present_labels(counts);
  std::cout << "labels: " << present.size() << "\n";
  std::cout << "label 0: " << counts[0] << " voxels\n";
  for (const label_value l : present) std::cout << "label " << l << ": " << counts[l] << " voxels\n";
  return exit_done;
}

int run_stats(std::vector<std::string>& args)
{
  // Both options come out first, so that the two positional arguments are found at args[0] and
  // args[1] wherever the options stood.
  const std::optional<std::string> csv = take_option(args, "--csv");
  const std::optional<std::string> table_path = take_option(args, "--table");
  expect_positional(args, 2);
  const std::string& image_path = args[0];
  const std::string& labels_path = args[1];
  // Stays empty without --table; label_csv is then called with a table that names no label.
  label_table names;
  if (table_path) {
    std::optional<label_table> t = load_table(*table_path);
    if (!t) return exit_refused;
    names = *t;
  }
  std::optional<imaging::loaded_volume> image = load(image_path);
  if (!image) return exit_refused;
  std::optional<loaded_labels> labels = load_labels(labels_path);
  if (!labels) return exit_refused;
  const imaging::view3d_base& v = *image->image;
  // Labels and image are matched voxel by voxel, so all three sizes must agree. Spacing and
  // position are not compared.
  if (v.ni() != labels->labels.ni() || v.nj() != labels->labels.nj() || v.nk() != labels->labels.nk()) {
    std::cerr << labels_path << ": " << labels->labels.ni() << " x " << labels->labels.nj() << " x "
              << labels->labels.nk() << " voxels, the image " << v.ni() << " x " << v.nj() << " x " << v.nk()
              << std::endl;
    return exit_refused;
  }
  // The labels lie on the image's voxels, as in the window: volumes from the image's widths.
  const std::vector<label_row> rows = label_rows(count_labels(labels->labels), image->geometry.widths);
  const std::string text = label_csv(rows, names);
  // With --csv the table goes to the file and the summary to standard error; without it, standard
  // output holds nothing but the CSV, so it can be piped.
  if (csv) {
    std::string reason;
    if (!imaging::save_file(*csv, text, reason)) {
      std::cerr << *csv << ": " << reason << std::endl;
      return exit_refused;
    }
    if (!quiet) std::cerr << *csv << ": " << rows.size() << " labels written" << std::endl;
  } else {
    std::cout << text;
  }
  return exit_done;
}

int run_convert(std::vector<std::string>& args)
{
  expect_positional(args, 2);
  // Reading as labels is what makes this a label conversion: a volume whose values cannot be taken
  // as labels is refused before OUT is written.
  std::optional<loaded_labels> in = load_labels(args[0]);
  if (!in) return exit_refused;
  return save_labels(*in, args[1]) ? exit_done : exit_refused;
}

int run_table(std::vector<std::string>& args)
{
  expect_positional(args, 2);
  std::optional<label_table> table = load_table(args[0]);
  if (!table) return exit_refused;
  // The layout follows from the bare file name, so a dot or an extension in a directory name
  // cannot decide it.
  const std::string out_name = file_name_of(args[1]);
  const std::string text = label_table_file_text(*table, label_table_format_for_name(out_name), {}, out_name);
  std::string reason;
  if (!imaging::save_file(args[1], text, reason)) {
    std::cerr << args[1] << ": " << reason << std::endl;
    return exit_refused;
  }
  return exit_done;
}

// Splits at commas and lets parse_label refuse each bad part. "1,3" gives 1 and 3; the list
// returned holds at least one label, since an empty part throws.
std::vector<label_value> parse_label_list(const std::string& text)
{
  std::vector<label_value> out;
  std::size_t start = 0;
  // The test is <= and not <, so that an empty part at the end is looked at too: for "1," start
  // becomes 2, equal to the size, and the empty part is refused instead of dropped.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    out.push_back(label_value(parse_label(part, "--labels")));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

// Compares without regard to case, but lowers only s: tail has to be given in lower case. "A.STL"
// ends with ".stl".
bool ends_with(const std::string& s, const std::string& tail)
{
  if (s.size() < tail.size()) return false;
  for (std::size_t n = 0; n < tail.size(); ++n)
    if (std::tolower((unsigned char)s[s.size() - tail.size() + n]) != tail[n]) return false;
  return true;
}

int run_mesh(std::vector<std::string>& args)
{
  const std::optional<std::string> list = take_option(args, "--labels");
  const bool ras = take_flag(args, "--ras");
  expect_positional(args, 2);
  const std::string& out = args[1];
  const bool obj = ends_with(out, ".obj");
  // Checked before the labels are loaded, so a wrong extension does not cost the wait for a large
  // file.
  if (!obj && !ends_with(out, ".stl")) throw usage_error{"the mesh file must end in .stl or .obj: " + out};
  std::vector<label_value> wanted;
  if (list) wanted = parse_label_list(*list);
  std::optional<loaded_labels> in = load_labels(args[0]);
  if (!in) return exit_refused;
  const std::vector<label_value> present = present_labels(count_labels(in->labels));
  // Without --labels the wanted list is the present one, so the check below can fail only for
  // labels the user named.
  if (!list) wanted = present;
  for (const label_value l : wanted)
    if (std::find(present.begin(), present.end(), l) == present.end()) {
      // One absent label refuses the whole command before the mesh file is begun, so a script does
      // not get a file that lacks a surface it asked for.
      std::cerr << args[0] << ": no voxel holds label " << l << std::endl;
      return exit_refused;
    }
  // Reached when no --labels was given and the volume holds nothing but 0, as a parsed list is not
  // empty.
  if (wanted.empty()) {
    std::cerr << args[0] << ": no labels to make surfaces of" << std::endl;
    return exit_refused;
  }
  progress_lines lines(out);
  std::size_t done = 0;
  const surface_file file{QString::fromLocal8Bit(out.c_str()), obj, ras, wanted};
  // The callback counts its own calls, giving lines such as "2 of 5 surfaces" once a second has
  // passed. It holds references to locals here, which live until the write returns.
  const bool written = write_surface_file(file, in->labels, in->file.geometry, nullptr, nullptr, [&] {
    ++done;
    lines.step(std::to_string(done) + " of " + std::to_string(wanted.size()) + " surfaces");
  });
  return written ? exit_done : exit_refused;
}

int run_interpolate(std::vector<std::string>& args)
{
  const std::optional<std::string> label_text = take_option(args, "--label");
  const std::optional<std::string> axis = take_option(args, "--axis");
  expect_positional(args, 2);
  if (!label_text) throw usage_error{"--label is needed"};
  if (!axis) throw usage_error{"--axis is needed"};
  const label_value label = label_value(parse_label(*label_text, "--label"));
  // The slices lie across the axis named: k interpolates between axial (i, j) slices.
  imaging::slice_format f;
  // The axis named is the one the slice format leaves out: "i" gives JK slices, stacked along i.
  if (*axis == "i") f = imaging::slice_format::JK;
  else if (*axis == "j") f = imaging::slice_format::IK;
  else if (*axis == "k") f = imaging::slice_format::IJ;
  else throw usage_error{"--axis must be i, j or k, not '" + *axis + "'"};
  std::optional<loaded_labels> in = load_labels(args[0]);
  if (!in) return exit_refused;
  // Changes in->labels in place and returns only counts, unlike the effects below, which return a
  // patch that still has to be applied.
  const blobs::interpolation_result r = blobs::interpolate_label(in->labels, f, label, in->file.geometry.widths);
  // Nothing to fill is no refusal: the labels are saved as they are, as a script expects an output.
  if (r.gaps == 0 && !quiet)
    std::cerr << args[0] << ": label " << label << " has no gap between slices across " << *axis << std::endl;
  else if (!quiet)
    std::cerr << args[0] << ": " << r.gaps << " gaps, " << r.slices_filled << " slices, " << r.voxels_written
              << " voxels filled" << std::endl;
  return save_labels(*in, args[1]) ? exit_done : exit_refused;
}

// Turns text into a finite number or throws a usage_error. The sign is not checked, so "-2" is
// valid here and a caller with a narrower range must test it.
double parse_number(const std::string& text, const std::string& what)
{
  std::size_t used = 0;
  double v = 0;
  try {
    v = std::stod(text, &used);
  } catch (const std::exception&) {
    // Covers text without a number as well as one out of range, such as "1e999"; the length check
    // below then refuses it.
    used = 0;
  }
  // The length check refuses "2mm", where stod uses 1 of 3 characters. isfinite is needed because
  // stod also reads "inf" and "nan" as numbers.
  if (used != text.size() || text.empty() || !std::isfinite(v)) throw usage_error{what + " must be a number, not '" + text + "'"};
  return v;
}

// Writes an effect's patch into the labels and saves them; a refusal of the effect names the input.
int apply_and_save(loaded_labels& in, const label_effects::patch& p, const std::string& in_path,
                   const std::string& out_path)
{
  // Tested before apply, so a refused effect changes no voxel and leaves the output file
  // untouched.
  if (!p.refusal.empty()) {
    std::cerr << in_path << ": " << p.refusal << std::endl;
    return exit_refused;
  }
  label_effects::apply(p, in.labels);
  if (!quiet)
    std::cerr << in_path << ": " << p.added << " voxels added, " << p.removed << " removed" << std::endl;
  return save_labels(in, out_path) ? exit_done : exit_refused;
}

int run_margin(std::vector<std::string>& args)
{
  const std::optional<std::string> label_text = take_option(args, "--label");
  const std::optional<std::string> mm_text = take_option(args, "--mm");
  expect_positional(args, 2);
  if (!label_text) throw usage_error{"--label is needed"};
  if (!mm_text) throw usage_error{"--mm is needed"};
  const label_value label = label_value(parse_label(*label_text, "--label"));
  const double mm = parse_number(*mm_text, "--mm");
  std::optional<loaded_labels> in = load_labels(args[0]);
  if (!in) return exit_refused;
  // margin only computes a patch from the labels; apply_and_save writes it into them. The voxel
  // widths turn the distance in millimetres into voxels along each axis.
  const label_effects::patch p = label_effects::margin(in->labels, label, mm, in->file.geometry.widths);
  return apply_and_save(*in, p, args[0], args[1]);
}

int run_islands(std::vector<std::string>& args)
{
  const std::optional<std::string> label_text = take_option(args, "--label");
  const std::optional<std::string> action = take_option(args, "--action");
  const std::optional<std::string> min_text = take_option(args, "--min-voxels");
  const std::optional<std::string> connected = take_option(args, "--connectivity");
  expect_positional(args, 2);
  if (!label_text) throw usage_error{"--label is needed"};
  // Filled from the options below. min_voxels keeps the default of the request type unless
  // --min-voxels is given.
  label_effects::islands_request r;
  const label_value label = label_value(parse_label(*label_text, "--label"));
  const std::string a = action.value_or("keep-largest");
  if (a == "keep-largest") r.action = label_effects::island_action::keep_largest;
  else if (a == "remove-small") r.action = label_effects::island_action::remove_small;
  else if (a == "split") r.action = label_effects::island_action::split;
  else throw usage_error{"--action must be keep-largest, remove-small or split, not '" + a + "'"};
  if (min_text) {
    // Needs r.action to be settled first. Since keep-largest is the default action, --min-voxels
    // without any --action is refused too.
    if (r.action != label_effects::island_action::remove_small) throw usage_error{"--min-voxels goes with --action remove-small"};
    const double n = parse_number(*min_text, "--min-voxels");
    // parse_number gives a double, so 2.5 is caught by comparing it with its floor, 2. The upper
    // bound keeps the value within the whole numbers a double holds exactly and makes the cast to
    // size_t valid.
    if (n < 1 || n != std::floor(n) || n > 1e15) throw usage_error{"--min-voxels must be a whole number from 1"};
    r.min_voxels = std::size_t(n);
  }
  // Compared as text, so "6" and "26" are accepted but "06" is not.
  const std::string c = connected.value_or("6");
  if (c == "6") r.connected = label_effects::connectivity::faces;
  else if (c == "26") r.connected = label_effects::connectivity::all;
  else throw usage_error{"--connectivity must be 6 or 26, not '" + c + "'"};
  std::optional<loaded_labels> in = load_labels(args[0]);
  if (!in) return exit_refused;
  const label_effects::islands_result result = label_effects::islands(in->labels, label, r);
  // With a refusal the counts are not printed; apply_and_save then writes the reason, and that is
  // the one line the user sees.
  if (!quiet && result.changes.refusal.empty())
    std::cerr << args[0] << ": " << result.islands << " islands, " << result.kept << " kept, " << result.emptied
              << " emptied, " << result.new_labels << " new labels" << std::endl;
  return apply_and_save(*in, result.changes, args[0], args[1]);
}

int run_smooth(std::vector<std::string>& args)
{
  const std::optional<std::string> label_text = take_option(args, "--label");
  const std::optional<std::string> method_text = take_option(args, "--method");
  const std::optional<std::string> mm_text = take_option(args, "--mm");
  expect_positional(args, 2);
  if (!label_text) throw usage_error{"--label is needed"};
  if (!mm_text) throw usage_error{"--mm is needed"};
  const label_value label = label_value(parse_label(*label_text, "--label"));
  // An absent --method means median, while an empty one, as in "--method=", matches no name and is
  // refused below.
  const std::string m = method_text.value_or("median");
  label_smoothing::method method = label_smoothing::method::median;
  if (m == "median") method = label_smoothing::method::median;
  else if (m == "opening") method = label_smoothing::method::opening;
  else if (m == "closing") method = label_smoothing::method::closing;
  else if (m == "gaussian") method = label_smoothing::method::gaussian;
  else throw usage_error{"--method must be median, opening, closing or gaussian, not '" + m + "'"};
  // Parsed after the method, so when both are wrong the message is about the method.
  const double mm = parse_number(*mm_text, "--mm");
  std::optional<loaded_labels> in = load_labels(args[0]);
  if (!in) return exit_refused;
  const label_effects::patch p = label_smoothing::smooth(in->labels, label, method, mm, in->file.geometry.widths);
  return apply_and_save(*in, p, args[0], args[1]);
}

int run_hollow(std::vector<std::string>& args)
{
  const std::optional<std::string> label_text = take_option(args, "--label");
  const std::optional<std::string> mm_text = take_option(args, "--mm");
  const std::optional<std::string> side_text = take_option(args, "--side");
  expect_positional(args, 2);
  if (!label_text) throw usage_error{"--label is needed"};
  if (!mm_text) throw usage_error{"--mm is needed"};
  const label_value label = label_value(parse_label(*label_text, "--label"));
  // The default is put in as text, so it passes through the same name check as a value the user
  // typed.
  const std::string side_name = side_text.value_or("inside");
  label_effects::shell_side side = label_effects::shell_side::inside;
  if (side_name == "inside") side = label_effects::shell_side::inside;
  else if (side_name == "outside") side = label_effects::shell_side::outside;
  else if (side_name == "centred") side = label_effects::shell_side::centred;
  else throw usage_error{"--side must be inside, outside or centred, not '" + side_name + "'"};
  const double mm = parse_number(*mm_text, "--mm");
  std::optional<loaded_labels> in = load_labels(args[0]);
  if (!in) return exit_refused;
  // mm is the full shell thickness. For "centred" it is shared between both sides, so 4 mm means 2
  // mm inward and 2 mm outward.
  const label_effects::patch p = label_effects::hollow(in->labels, label, mm, side, in->file.geometry.widths);
  return apply_and_save(*in, p, args[0], args[1]);
}

// The one table behind command lookup, program help and usage messages; a new command needs just a
// row here and its run function.
const std::vector<command>& commands()
{
  // Built on the first call and kept until the program ends, so welk_labels_main can hold a
  // pointer to an element.
  static const std::vector<command> list = {
      {"info", "FILE", "Prints the volume's size, pixel type, geometry and, for labels, the voxels of each label.",
       run_info},
      {"stats", "IMAGE LABELS [--csv OUT] [--table DESCRIPTIONS]",
       "Prints the statistics panel's table for the labels over the image, as CSV: voxels, mm3 and ml per label,\n"
       "volumes from the image's voxel widths.\n"
       "  --csv OUT             write the table to OUT instead of standard output\n"
       "  --table DESCRIPTIONS  name the labels from a label description file (any layout the editor reads)",
       run_stats},
      {"convert", "IN OUT",
       "Saves the labels of IN in the format OUT's extension names, geometry kept as a save from the window keeps\n"
       "it (with the same warnings). Every value of IN must be a label (a whole number 0 to 65535).",
       run_convert},
      {"table", "IN OUT",
       "Writes the label descriptions of IN (ITK-SNAP, Slicer, FreeSurfer, FSL, MRIcron) in the layout OUT's name\n"
       "gives: .ctbl Slicer, .csv Slicer's CSV, .lut FSL, anything else ITK-SNAP.",
       run_table},
      {"mesh", "LABELS OUT [--labels 1,3] [--ras]",
       "Writes the surfaces of the labels as one binary STL or Wavefront OBJ file (an object per label), in world\n"
       "millimetres.\n"
       "  --labels L,M  only these labels (default: every label present)\n"
       "  --ras         RAS coordinates instead of LPS",
       run_mesh},
      {"interpolate", "LABELS OUT --label N --axis i|j|k",
       "Fills label N between the slices across the axis that hold it, as the editor's interpolation does, and\n"
       "saves the result to OUT. Only voxels holding 0 change.",
       run_interpolate},
      {"margin", "LABELS OUT --label N --mm D",
       "Grows label N by D millimetres (shrinks it for D below 0), as the editor's margin effect does, and saves\n"
       "the result to OUT. Growing takes only empty voxels.",
       run_margin},
      {"islands", "LABELS OUT --label N [--action keep-largest|remove-small|split] [--min-voxels V] [--connectivity 6|26]",
       "Works on the connected parts of label N as the editor's islands effect does, and saves the result to OUT.\n"
       "  --action keep-largest  empty every island but the largest (the default)\n"
       "  --action remove-small  empty the islands of fewer than --min-voxels voxels (default 1)\n"
       "  --action split         keep the largest, give each other island a new label\n"
       "  --connectivity 6|26    voxels connect through faces (6, the default) or also edges and corners",
       run_islands},
      {"smooth", "LABELS OUT --label N --mm D [--method median|opening|closing|gaussian]",
       "Smooths label N as the editor's smoothing effect does, and saves the result to OUT. Other labels never\n"
       "change; the label takes empty voxels only.\n"
       "  --method median    a voxel takes the label when most of the ball of radius D mm around it holds it (default)\n"
       "  --method opening   shrink by D mm, then grow by it: removes parts thinner than the ball\n"
       "  --method closing   grow by D mm, then shrink by it: fills gaps narrower than the ball\n"
       "  --method gaussian  the label where its mask blurred with sigma D mm reaches one half",
       run_smooth},
      {"hollow", "LABELS OUT --label N --mm D [--side inside|outside|centred]",
       "Keeps a shell of label N of thickness D mm, as the editor's hollow effect does, and saves the result to OUT.\n"
       "  --side inside    the label's voxels within D mm of its edge (default)\n"
       "  --side outside   the empty voxels within D mm of the label, its own voxels emptied\n"
       "  --side centred   half the thickness each way",
       run_hollow},
  };
  return list;
}

// Lists names and synopses in table order. The stream is a parameter because help that was asked
// for goes to standard output, and help for an empty command line to standard error.
void print_program_help(std::ostream& out)
{
  out << "Usage: welk_labels [--quiet] COMMAND ARGUMENTS...\n"
         "The label work of welk_overlay_editor without its window.\n\n"
         "Commands:\n";
  for (const command& c : commands()) out << "  " << c.name << " " << c.synopsis << "\n";
  out << "\nOptions:\n"
         "  --quiet    no progress or summary lines (refusals and warnings are still written)\n"
         "  --help     this help; 'welk_labels COMMAND --help' for a command's\n"
         "  --version  the version\n\n"
         "Exit codes: 0 done, 1 an input refused (one line on standard error naming the file and the\n"
         "reason), 2 a usage error.\n";
}

}  // namespace

int welk_labels_main(int argc, char** argv)
{
  // Done first, before any command can load or save a volume.
  imaging::register_volume_formats();
  QCoreApplication app(argc, argv);
  // Copied after QCoreApplication has processed argc and argv, so options Qt takes out for itself
  // do not reach the commands.
  std::vector<std::string> args(argv + 1, argv + argc);
  while (take_flag(args, "--quiet") || take_flag(args, "-q")) quiet = true;
  // Tested after the quiet flags are gone, so "welk_labels -q" alone counts as no command. The
  // test also makes args[0] below valid.
  if (args.empty()) {
    print_program_help(std::cerr);
    return exit_usage;
  }
  if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    print_program_help(std::cout);
    return exit_done;
  }
  if (args[0] == "--version") {
    std::cout << "welk_labels " << WELK_VERSION << "\n";
    return exit_done;
  }
  const command* chosen = nullptr;
  // Names in the table differ, so at most one row matches and the loop needs no early exit.
  for (const command& c : commands())
    if (args[0] == c.name) chosen = &c;
  if (!chosen) {
    std::cerr << "welk_labels: unknown command '" << args[0] << "'; see welk_labels --help" << std::endl;
    return exit_usage;
  }
  // From here on args holds just what follows the command name, as the run functions expect.
  args.erase(args.begin());
  // Looked for anywhere after the command and before run, so help is shown even when required
  // arguments are missing.
  if (take_flag(args, "--help") || take_flag(args, "-h")) {
    std::cout << "Usage: welk_labels " << chosen->name << " " << chosen->synopsis << "\n" << chosen->help << "\n";
    return exit_done;
  }
  try {
    return chosen->run(args);
  } catch (const usage_error& e) {
    std::cerr << "welk_labels " << chosen->name << ": " << e.message << "; usage: welk_labels " << chosen->name
              << " " << chosen->synopsis << std::endl;
    return exit_usage;
  } catch (const std::bad_alloc&) {
    std::cerr << "welk_labels " << chosen->name << ": not enough memory" << std::endl;
    return exit_refused;
  }
}
