// Reading and writing volumes through ITK's image IO, plus formats registered by the program.
//
// Reading: formats whose headers and data lengths we check ourselves (GIPL, MetaImage, NIfTI and
// Analyze, NRRD, VTK) are read here, straight into the volume's zero-filled buffer; everything
// else (DICOM, PNG, TIFF, JPEG, BMP, directories) is read in a child process, because those
// readers abort or crash on some malformed files (see child_reader.cpp).
//
// Writing is in volume_save.cpp.

#include "volume_io/volume_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <itkImageIOFactory.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>

#include "volume_io/child_reader.h"
#include "volume_io/console.h"
#include "volume_io/files.h"
#include "volume_io/format_registry.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/gipl_reader.h"
#include "volume_io/io_progress.h"
#include "volume_io/itk_io.h"
#include "volume_io/length_checks.h"
#include "volume_io/nifti2_reader.h"
#include "volume_io/nifti_header.h"
#include "volume_io/nifti_packed.h"
#include "volume_io/seg_nrrd.h"
#include "volume_io/volume_plan.h"

namespace imaging {

using namespace io_detail;

namespace {

// ---- registry of our own formats --------------------------------------------------------------

std::mutex& registry_mutex()
{
  static std::mutex m;
  return m;
}

std::vector<volume_format>& registry()
{
  static std::vector<volume_format> formats;
  return formats;
}


// ---- reading ----------------------------------------------------------------------------------

struct checked_reader {
  itk::ImageIOBase::Pointer io;
  checked_format kind;
  const format_checks* checks;
};

// One of the readers whose files we check first, if one claims the file.
std::optional<checked_reader> choose_checked_reader(const std::string& path, const std::vector<unsigned char>& head)
{
  quiet_console quiet;
  // GIPL files are told by their magic number, whatever they are called (".gpl", renamed, gzip).
  if (has_gipl_magic(head)) return checked_reader{gipl_format().new_reader(), checked_format::gipl, &gipl_format()};
  for (const format_checks* format : checked_formats()) {
    try {
      itk::ImageIOBase::Pointer io = format->new_reader();
      if (io->CanReadFile(path.c_str())) return checked_reader{io, format->kind, format};
    } catch (...) {
      // A reader that throws while looking at the file does not claim it.
    }
  }
  return std::nullopt;
}

// ITK's NIfTI reader places an image by its qform even where the sform has a code; ours follows
// the sform then, as the standard reads it, and keeps both for the labels saved over the image.
void nifti_geometry(const std::string& path, volume_geometry& geometry, std::string& warning)
{
  std::string reason;
  const std::vector<unsigned char> head = read_nifti_head(nifti_header_file(path));
  const std::optional<nifti_fields> fields = parse_nifti_header(head, reason);
  if (!fields) return;
  const std::optional<nifti_reading> reading = read_nifti_placement(*fields);
  if (!reading) return;
  geometry = reading->geometry;
  warning = reading->disagreement;
  if (!warning.empty()) report(path, warning);
}

std::optional<loaded_volume> read_checked(const std::string& path, const checked_reader& reader)
{
  itk::ImageIOBase& io = *reader.io;
  stated_header stated;
  if (auto problem = reader.checks->check_header(path, stated)) {
    report(path, "cannot read: " + *problem);
    return std::nullopt;
  }
  header_info info;
  {
    quiet_console quiet;
    io.SetFileName(path);
    io.ReadImageInformation();
    info = info_of(io);
  }
  if (auto problem = check_reader_header(stated, info)) {
    report(path, "cannot read: " + *problem);
    return std::nullopt;
  }
  std::string reason;
  auto plan = plan_volume(info, reason);
  if (!plan) {
    report(path, "cannot read: " + reason);
    return std::nullopt;
  }
  // A .nii.gz, or compressed NRRD or MetaImage data, unpacked whole proves its length as it is
  // read; any other file, and one that does not unpack cleanly, is checked and read by pieces.
  std::optional<new_volume> whole;
  if (reader.kind == checked_format::nifti) whole = read_packed_nifti(path, *plan);
  else if (reader.checks->read_whole) whole = reader.checks->read_whole(path, *plan);
  if (!whole) {
    if (auto problem = reader.checks->check_data(path, *plan)) {
      report(path, "cannot read: " + *problem);
      return std::nullopt;
    }
    new_volume volume = make_volume(*plan);
    std::string complaints;
    {
      quiet_console quiet;
      read_first_volume(io, *plan, volume.data);
      complaints = quiet.captured();
    }
    // Some readers report short or damaged data only on the error stream.
    if (reader.checks->complaints_refuse && !complaints.empty()) {
      report(path, "cannot read: " + one_line(complaints));
      return std::nullopt;
    }
    whole = volume;
  }
  const new_volume& volume = *whole;
  for (const auto& w : plan->warnings) report(path, w);
  loaded_volume loaded{volume.image, plan->geometry, {}, {}, {}};
  if (reader.kind == checked_format::nifti) nifti_geometry(path, loaded.geometry, loaded.placement_warning);
  if (reader.kind == checked_format::nrrd)
    if (auto problem = apply_slicer_segments(path, loaded)) {
      report(path, "cannot read: " + *problem);
      return std::nullopt;
    }
  return loaded;
}

std::optional<loaded_volume> load_any(const std::string& path)
{
  if (path.empty()) {
    report(path, "cannot read: no file name given");
    return std::nullopt;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    report(path, std::string("cannot read: ") + std::strerror(errno));
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) return load_in_child(path, true);
  if (!S_ISREG(st.st_mode)) {
    report(path, "cannot read: not a regular file");
    return std::nullopt;
  }
  if (st.st_size == 0) {
    report(path, "cannot read: the file is empty");
    return std::nullopt;
  }
  errno = 0;
  std::vector<unsigned char> head = read_head(path, 1024);
  if (head.empty()) {
    report(path, std::string("cannot read: ") + std::strerror(errno ? errno : EIO));
    return std::nullopt;
  }

  for (const auto& format : registered_formats()) {
    if (!format.recognises || !format.load || !format.recognises(head.data(), head.size())) continue;
    return format.load(path);
  }

  if (is_nifti2_file(nifti_header_file(path))) return read_nifti2(path);
  itk_setup();
  if (auto reader = choose_checked_reader(path, head)) return read_checked(path, *reader);
  return load_in_child(path, false);
}

}  // namespace

std::vector<volume_format> io_detail::registered_formats()
{
  std::lock_guard<std::mutex> lock(registry_mutex());
  return registry();
}

std::optional<loaded_volume> load_volume(const std::string& path) { return load_volume(path, io_progress{}); }

std::optional<loaded_volume> load_volume(const std::string& path, const io_progress& progress)
{
  progress_scope scope(progress);
  try {
    std::optional<loaded_volume> loaded = load_any(path);
    // Readers that cannot stop part way finish first; what they read is dropped.
    if (loaded && cancelled()) {
      report(path, "loading cancelled");
      return std::nullopt;
    }
    return loaded;
  } catch (const cancelled_error&) {
    report(path, "loading cancelled");
  } catch (const itk::ExceptionObject& e) {
    report(path, "cannot read: " + reason_of(e));
  } catch (const std::bad_alloc&) {
    note_out_of_memory();
    report(path, "cannot read: not enough memory for the image");
  } catch (const std::exception& e) {
    report(path, "cannot read: " + one_line(e.what()));
  } catch (...) {
    report(path, "cannot read: unknown error");
  }
  return std::nullopt;
}

std::string describe(const view3d_base& volume)
{
  std::ostringstream s;
  s << name(volume.format()) << " volume " << volume.ni() << " x " << volume.nj() << " x " << volume.nk() << ", "
    << volume.nplanes() << (volume.nplanes() == 1 ? " plane" : " planes");
  return s.str();
}

std::string describe(const volume_geometry& g)
{
  // + 0.0 turns -0 into 0.
  std::ostringstream s;
  s << "widths " << g.widths[0] << " x " << g.widths[1] << " x " << g.widths[2] << " mm, origin ("
    << g.origin[0] + 0.0 << ", " << g.origin[1] + 0.0 << ", " << g.origin[2] + 0.0 << ") mm, direction [";
  for (int r = 0; r < 3; ++r)
    s << (r ? "; " : "") << g.direction_at(r, 0) + 0.0 << " " << g.direction_at(r, 1) + 0.0 << " "
      << g.direction_at(r, 2) + 0.0;
  s << "]";
  return s.str();
}

void add_volume_format(volume_format f)
{
  std::lock_guard<std::mutex> lock(registry_mutex());
  for (auto& existing : registry())
    if (existing.name == f.name) {
      existing = std::move(f);
      return;
    }
  registry().push_back(std::move(f));
}

}  // namespace imaging
