// Reading and writing volumes through ITK's image IO, plus formats registered by the program.
//
// Reading: formats whose headers and data lengths we check ourselves (GIPL, MetaImage, NIfTI and
// Analyze, NRRD, VTK) are read here, straight into the volume's zero-filled buffer; everything
// else (DICOM, PNG, TIFF, JPEG, BMP, directories) is read in a child process, because those
// readers abort or crash on some malformed files (see child_reader.cpp).
//
// Writing: into a fresh directory beside the target, then renamed into place, so that a failed
// save leaves an existing file as it was. ITK's writers drop silently what their format cannot
// hold, so the header written is read back and whatever of the geometry did not survive is named.

#include "volume_io/volume_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <itkGiplImageIO.h>
#include <itkImageIOFactory.h>
#include <itkMetaImageIO.h>
#include <itkNiftiImageIO.h>
#include <itkNrrdImageIO.h>
#include <itkVTKImageIO.h>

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
#include "volume_io/format_sniffing.h"
#include "volume_io/gipl_reader.h"
#include "volume_io/io_progress.h"
#include "volume_io/itk_io.h"
#include "volume_io/length_checks.h"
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

std::vector<volume_format> registered_formats()
{
  std::lock_guard<std::mutex> lock(registry_mutex());
  return registry();
}

// ---- reading ----------------------------------------------------------------------------------

struct checked_reader {
  itk::ImageIOBase::Pointer io;
  checked_format kind;
};

// One of the readers whose files we check first, if one claims the file.
std::optional<checked_reader> choose_checked_reader(const std::string& path, const std::vector<unsigned char>& head)
{
  quiet_console quiet;
  // GIPL files are told by their magic number, whatever they are called (".gpl", renamed, gzip).
  if (has_gipl_magic(head)) return checked_reader{gipl_reader::New().GetPointer(), checked_format::gipl};
  const std::pair<itk::ImageIOBase::Pointer, checked_format> candidates[] = {
      {gipl_reader::New().GetPointer(), checked_format::gipl},
      {itk::MetaImageIO::New().GetPointer(), checked_format::meta},
      {itk::NiftiImageIO::New().GetPointer(), checked_format::nifti},
      {itk::NrrdImageIO::New().GetPointer(), checked_format::nrrd},
      {itk::VTKImageIO::New().GetPointer(), checked_format::vtk},
  };
  for (const auto& [io, kind] : candidates) {
    try {
      if (io->CanReadFile(path.c_str())) return checked_reader{io, kind};
    } catch (...) {
      // A reader that throws while looking at the file does not claim it.
    }
  }
  return std::nullopt;
}

std::optional<loaded_volume> read_checked(const std::string& path, const checked_reader& reader)
{
  itk::ImageIOBase& io = *reader.io;
  stated_header stated;
  if (auto problem = check_header(reader.kind, path, stated)) {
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
  if (auto problem = check_data(reader.kind, path, *plan)) {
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
  // The MetaImage reader reports short or damaged data only on the error stream.
  if (reader.kind == checked_format::meta && !complaints.empty()) {
    report(path, "cannot read: " + one_line(complaints));
    return std::nullopt;
  }
  for (const auto& w : plan->warnings) report(path, w);
  return loaded_volume{volume.image, plan->geometry};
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

  itk_setup();
  if (auto reader = choose_checked_reader(path, head)) return read_checked(path, *reader);
  return load_in_child(path, false);
}

// ---- writing ----------------------------------------------------------------------------------

// Removes a directory and the files in it (our own temporary one: no subdirectories).
void remove_directory(const std::string& dir)
{
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") unlink((dir + "/" + name).c_str());
    }
    closedir(d);
  }
  rmdir(dir.c_str());
}

std::vector<std::string> names_in(const std::string& dir)
{
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

bool flush_to_disk(const std::string& file)
{
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// Writers that store one 2D image only.
bool two_dimensional_only(const itk::ImageIOBase& io)
{
  const std::string cls = io.GetNameOfClass();
  return cls == "PNGImageIO" || cls == "JPEGImageIO" || cls == "BMPImageIO";
}

// Writers that store the bytes as they are unless asked to compress.
bool writes_raw(const itk::ImageIOBase& io, const std::string& ext)
{
  const std::string cls = io.GetNameOfClass();
  if (ends_with(ext, ".gz")) return false;
  return cls == "GiplImageIO" || cls == "MetaImageIO" || cls == "NiftiImageIO" || cls == "NrrdImageIO" ||
         cls == "VTKImageIO";
}

// Writes with ITK into file; the failure reason otherwise.
std::optional<std::string> write_with_itk(itk::ImageIOBase& io, const view3d<std::uint8_t>& labels,
                                          const volume_geometry& geometry, const std::string& file)
{
  view3d<std::uint8_t> data = labels;
  if (!labels.is_contiguous()) data.deep_copy(labels);
  const bool flat = two_dimensional_only(io);
  if (flat && labels.nk() != 1) return std::string("this format stores 2D images only");
  if (std::string(io.GetNameOfClass()) == "GiplImageIO" &&
      (labels.ni() > 65535 || labels.nj() > 65535 || labels.nk() > 65535))
    return std::string("GIPL cannot store sizes above 65535");
  const unsigned nd = flat ? 2 : 3;
  const unsigned n[3] = {labels.ni(), labels.nj(), labels.nk()};
  io.SetNumberOfDimensions(nd);
  itk::ImageIORegion region(nd);
  for (unsigned d = 0; d < nd; ++d) {
    io.SetDimensions(d, n[d]);
    io.SetSpacing(d, geometry.widths[d]);
    // A 2D file lies in no 3D frame: the read-back names what it lost.
    io.SetOrigin(d, flat ? 0.0 : geometry.origin[d]);
    std::vector<double> axis(nd, 0.0);
    for (unsigned r = 0; r < nd; ++r) axis[r] = flat ? double(r == d) : geometry.direction_at(int(r), int(d));
    io.SetDirection(d, axis);
    region.SetIndex(d, 0);
    region.SetSize(d, n[d]);
  }
  io.SetComponentType(itk::IOComponentEnum::UCHAR);
  io.SetPixelType(itk::IOPixelEnum::SCALAR);
  io.SetNumberOfComponents(1);
  io.SetFileName(file);
  io.SetIORegion(region);
  {
    quiet_console quiet;
    io.Write(data.origin_ptr());
  }
  return std::nullopt;
}

// The parts of the geometry that a file's header does not give back, within what its numbers'
// precision allows; empty when it keeps all.
std::vector<std::string> geometry_lost(itk::ImageIOBase& writer, const std::string& file, const volume_geometry& wanted)
{
  itk::LightObject::Pointer another = writer.CreateAnother();
  auto* reader = dynamic_cast<itk::ImageIOBase*>(another.GetPointer());
  if (!reader) throw std::runtime_error("the file written cannot be read back");
  volume_geometry back;
  {
    quiet_console quiet;
    reader->SetFileName(file);
    reader->ReadImageInformation();
    back = geometry_of(info_of(*reader));
  }
  bool widths = false, origin = false;
  for (std::size_t d = 0; d < 3; ++d) {
    widths = widths || !(std::fabs(back.widths[d] - wanted.widths[d]) <= 1e-5 * wanted.widths[d]);
    origin = origin || !(std::fabs(back.origin[d] - wanted.origin[d]) <= std::max(1e-3, 1e-6 * std::fabs(wanted.origin[d])));
  }
  const bool direction = !(direction_difference(back, wanted) <= 1e-4);
  std::vector<std::string> parts;
  if (widths) parts.push_back("voxel widths");
  if (origin) parts.push_back("origin");
  if (direction) parts.push_back("direction");
  return parts;
}

// "warning: the origin and direction were not kept: .vtk files cannot hold them"
std::string lost_warning(const std::vector<std::string>& parts, const std::string& format)
{
  std::string words;
  for (std::size_t e = 0; e < parts.size(); ++e)
    words += (e == 0 ? "the " : e + 1 == parts.size() ? " and " : ", ") + parts[e];
  const bool plural = parts.size() > 1 || parts.front() == "voxel widths";
  return "warning: " + words + (plural ? " were" : " was") + " not kept: " + format + " files cannot hold " +
         (plural ? "them" : "it");
}

bool save_any(const view3d<std::uint8_t>& labels, const volume_geometry& geometry, const std::string& path)
{
  if (path.empty()) {
    report(path, "cannot save: no file name given");
    return false;
  }
  if (labels.empty()) {
    report(path, "cannot save: the volume is empty");
    return false;
  }
  if (labels.nplanes() != 1) {
    report(path, "cannot save: a label volume has one plane, this one has " + std::to_string(labels.nplanes()));
    return false;
  }
  for (double w : geometry.widths)
    if (!(std::isfinite(w) && w > 0)) {
      report(path, "cannot save: voxel widths must be positive numbers");
      return false;
    }
  if (!geometry.is_finite()) {
    report(path, "cannot save: the origin and direction must be finite numbers");
    return false;
  }
  if (!geometry.has_orthonormal_direction()) {
    report(path, "cannot save: the direction's axes are not unit vectors at right angles");
    return false;
  }

  // Replace what a symbolic link points to, not the link.
  std::string target = path;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char resolved[PATH_MAX];
      if (realpath(path.c_str(), resolved)) target = resolved;
      if (stat(target.c_str(), &st) != 0) st = {};
    }
    if (S_ISDIR(st.st_mode)) {
      report(path, "cannot save: it is a directory");
      return false;
    }
    if (S_ISREG(st.st_mode) && access(target.c_str(), W_OK) != 0) {
      report(path, std::string("cannot save: ") + std::strerror(errno));
      return false;
    }
  }
  const std::string dir = directory_of(target);
  const std::string name = file_name_of(target);
  const std::string ext = extension_of(target);
  if (name.empty()) {
    report(path, "cannot save: no file name given");
    return false;
  }

  // Choose the writer before touching the disk.
  const volume_format* own = nullptr;
  std::vector<volume_format> formats = registered_formats();
  for (const auto& f : formats) {
    if (!f.save) continue;
    for (const auto& e : f.extensions)
      if (!e.empty() && ends_with(lower(name), lower(e))) own = &f;
    if (own) break;
  }
  itk::ImageIOBase::Pointer io;
  std::string as_typed;
  if (!own) {
    itk_setup();
    as_typed = name.substr(name.size() - ext.size());
    const auto mode = itk::ImageIOFactory::IOFileModeEnum::WriteMode;
    if (ext.empty() || ext == ".gpl" || ext == ".gipl") {
      // GIPL files are recognised by their magic number, so any spelling loads again.
      io = itk::GiplImageIO::New().GetPointer();
    } else {
      quiet_console quiet;
      io = itk::ImageIOFactory::CreateImageIO(("x" + ext).c_str(), mode);
    }
    // Several of ITK's readers know their extensions in lower case only; a file they would not
    // read again is not written.
    const bool case_free = ext.empty() || ext == ".gpl" || ext == ".gipl" || ext == ".nrrd" || ext == ".nhdr" ||
                           ext == ".vtk" || ext == ".dcm" || ext == ".tif" || ext == ".tiff";
    if (io && as_typed != ext && !case_free) {
      report(path, "cannot save: write the extension " + as_typed + " in lower case");
      return false;
    }
    if (!io) {
      report(path, "cannot save: no file format has the extension " + as_typed);
      return false;
    }
  }

  std::string pattern = dir + "/.welk-save-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) {
    report(path, "cannot save: cannot write in " + dir + ": " + std::strerror(errno));
    return false;
  }
  const std::string scratch_dir = buffer.data();
  const std::string scratch = scratch_dir + "/" + name;
  if (!own && ext.empty()) report(path, "no file extension; writing GIPL");

  std::optional<std::string> problem;
  if (own) {
    bool ok = false;
    try {
      ok = own->save(labels, geometry, scratch);
    } catch (const std::exception& e) {
      problem = one_line(e.what());
    }
    if (!ok) {
      // The format reports its own failures.
      remove_directory(scratch_dir);
      if (problem) report(path, "cannot save: " + *problem);
      return false;
    }
  }
  std::vector<std::string> lost;
  if (!own) {
    try {
      problem = write_with_itk(*io, labels, geometry, scratch);
      if (!problem) lost = geometry_lost(*io, scratch, geometry);
    } catch (const itk::ExceptionObject& e) {
      problem = reason_of(e);
    } catch (const std::exception& e) {
      problem = one_line(e.what());
    }
  }

  // Check what was written, then move it into place: data files first, the named file last.
  std::vector<std::string> written = names_in(scratch_dir);
  if (!problem) {
    std::uint64_t total = 0;
    bool has_target = false;
    for (const auto& w : written) {
      total += file_length(scratch_dir + "/" + w).value_or(0);
      has_target = has_target || w == name;
      if (!flush_to_disk(scratch_dir + "/" + w)) problem = std::string("the file could not be written to disk");
    }
    if (!has_target) problem = std::string("the writer produced no file");
    else if (!own && writes_raw(*io, ext) && total < labels.size())
      problem = std::string("the file was not written completely (is the disk full?)");
  }
  if (!problem && cancelled()) {
    remove_directory(scratch_dir);
    report(path, "saving cancelled");
    return false;
  }
  if (!problem) {
    std::stable_partition(written.begin(), written.end(), [&](const std::string& w) { return w != name; });
    for (const auto& w : written)
      if (rename((scratch_dir + "/" + w).c_str(), (dir + "/" + w).c_str()) != 0) {
        problem = std::string(std::strerror(errno));
        break;
      }
  }
  remove_directory(scratch_dir);
  if (problem) {
    // Writers name the file they were given; the user knows only the target.
    for (std::size_t at; (at = problem->find(scratch)) != std::string::npos;) problem->replace(at, scratch.size(), target);
    report(path, "cannot save: " + *problem);
    return false;
  }
  if (!lost.empty()) report(path, lost_warning(lost, ext.empty() ? std::string("GIPL") : as_typed));
  return true;
}

}  // namespace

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
    report(path, "cannot read: not enough memory for the image");
  } catch (const std::exception& e) {
    report(path, "cannot read: " + one_line(e.what()));
  } catch (...) {
    report(path, "cannot read: unknown error");
  }
  return std::nullopt;
}

bool save_volume(const view3d<std::uint8_t>& labels, const volume_geometry& geometry, const std::string& path)
{
  return save_volume(labels, geometry, path, io_progress{});
}

bool save_volume(const view3d<std::uint8_t>& labels, const volume_geometry& geometry, const std::string& path,
                 const io_progress& progress)
{
  progress_scope scope(progress);
  try {
    return save_any(labels, geometry, path);
  } catch (const itk::ExceptionObject& e) {
    report(path, "cannot save: " + reason_of(e));
  } catch (const std::bad_alloc&) {
    report(path, "cannot save: not enough memory");
  } catch (const std::exception& e) {
    report(path, "cannot save: " + one_line(e.what()));
  } catch (...) {
    report(path, "cannot save: unknown error");
  }
  return false;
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
