#pragma once
// Reading and writing volumes with their geometry: widths, origin and direction, in millimetres
// and ITK's world frame (see imaging/geometry.h). Every failure is a result (empty / false) plus
// one line on standard error naming the file and the reason.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/geometry.h"
#include "imaging/label_volume.h"
#include "imaging/view3d.h"

namespace imaging {

// A label value as a file names it (Slicer segments, DICOM SEG segments).
struct label_description {
  std::uint32_t value = 0;
  std::string name;
  std::array<std::uint8_t, 3> rgb{0, 0, 0};
  bool has_colour = false;
};

struct loaded_volume {
  volume_ptr image;  // in the file's own pixel type, planes kept
  // Origin 0 and the identity direction where the file holds none, or none that is usable
  // (not finite, axes not at right angles); a warning line says so for an unusable one.
  volume_geometry geometry;
  // The names and colours the file gives its label values; empty for most formats.
  std::vector<label_description> labels;
  // DICOM: the series the file belongs to (an image) or the series its segments label (a SEG).
  std::string series_uid;
  std::string referenced_series_uid;
  // For a NIfTI image whose qform and sform place it apart: which one the geometry follows, in
  // one line (also printed), for the window to show.
  std::string placement_warning;
};

std::optional<loaded_volume> load_volume(const std::string& path);

// Progress and cancelling of a read or write running on a thread of its own.
struct io_progress {
  // The fraction done, 0 to 1, never falling; called on the working thread, and only where the
  // amount of work is known (the bytes of the pixels, the slices of a series).
  std::function<void(double)> report;
  // Set from another thread to stop the work: a read then gives nothing, a write leaves the
  // target as it was, and one line on standard error says it was cancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Every line the work prints on standard error ("<file>: <what>"), also handed here on the
  // working thread, so that a window can show the reason of a refusal.
  std::function<void(const std::string& line)> message;
  // Bytes per voxel that the caller allocates beside a volume once it is read (an editor's
  // labels, their history, copies for its background work). A read counts them with the volume
  // against the memory left, so that a volume its caller could not go on with is refused before
  // anything is allocated.
  std::uint64_t extra_bytes_per_voxel = 0;
  // When set, receives why a read or write failed, for the window that asked for it.
  struct failure_note {
    std::string reason;          // the line on standard error, without the file name
    bool out_of_memory = false;  // an allocation failed part way (not: refused beforehand)
  };
  failure_note* failure = nullptr;
};

std::optional<loaded_volume> load_volume(const std::string& path, const io_progress& progress);

// DICOM, PNG, TIFF, JPEG, BMP files and directories are read by a program of their own,
// welk_volume_reader, because their readers crash on some malformed files. It is looked for in
// the path set here, else in $WELK_VOLUME_READER, else beside the running program. Without it
// those files are refused with one line.
void set_volume_reader(const std::string& path);
std::string volume_reader();
// Seconds of silence after which the reader is ended (120; 0 sets that again). For tests.
void set_volume_reader_timeout(int seconds);

// What a save to path will write and replace, worked out before anything is written. Two-file
// formats write a data file beside the header: .hdr its .img; .mhd and .nhdr a .raw file, named
// after the header unless that name holds the data of another file (another header's, or one of
// protected_files), when the first free name "<stem>-<n>.raw" is taken and written into the
// header. A data file that another file uses is never replaced: an .img that cannot be renamed
// refuses the save.
struct save_plan {
  std::string target;                 // the named file, links resolved
  std::vector<std::string> files;     // every file the save writes, the target last
  std::vector<std::string> replaced;  // those of them that exist now
  std::string refusal;                // why the save cannot go ahead; empty when it can
};
save_plan plan_save(const std::string& path, const std::vector<std::string>& protected_files = {});

// The files a volume on disk is made of: the file and its data file (of .mhd, .nhdr, .hdr
// headers), links resolved; a folder's files for a folder.
std::vector<std::string> files_of_volume(const std::string& path);

struct save_options {
  // Files a save never replaces (the open image's, from files_of_volume).
  std::vector<std::string> protected_files;
  // Names and colours of the label values, for formats that hold them (.seg.nrrd); values not
  // listed are named "Label <value>" with their built-in colour where a format needs one.
  std::vector<label_description> labels;
  // The open image's DICOM file or folder, which a DICOM SEG (.seg.dcm) references; empty when
  // the image is no DICOM series.
  std::string dicom_source;
};

// The format comes from the extension (".gpl" is GIPL; no extension gives GIPL after a warning
// line). Written as unsigned bytes when every value fits in one (whatever the labels' storage),
// else as 16-bit unsigned values (MGH and v3m, which have no such type: 32-bit signed); a format
// that cannot hold the values is refused in one line before anything is written. Written into a
// scratch folder beside the target, read back and compared with the labels (voxels at the width
// written, and header), and only then renamed into place: a failed save, a full disk or a cancel
// leaves every existing file as it was. The whole geometry is written where the format holds
// it; what the saved file does not hold (an origin or direction other than the default) is named
// in one warning line. Widths must be positive, the geometry finite and its direction orthonormal.
bool save_volume(const label_volume& labels, const volume_geometry& geometry, const std::string& path);
bool save_volume(const label_volume& labels, const volume_geometry& geometry, const std::string& path,
                 const io_progress& progress, const save_options& options = {});

// One line, no newline: pixel type, size and planes.
std::string describe(const view3d_base& volume);
// One line, no newline: widths, origin and direction columns, in millimetres.
std::string describe(const volume_geometry& geometry);

// Adds the formats that are not ITK's (v3i, v3m). Call once, first thing in main.
void register_volume_formats();

// A format of our own, recognised by its first bytes whatever the file is called, and written
// for its extensions.
struct volume_format {
  std::string name;
  std::vector<std::string> extensions;  // lower case, with the dot: ".v3i"
  // Whether a file starting with these bytes is of this format.
  std::function<bool(const unsigned char* head, std::size_t n)> recognises;
  // Reads the file; on failure one line on standard error and empty.
  std::function<std::optional<loaded_volume>(const std::string& path)> load;
  // Writes to path exactly (save_volume passes a temporary name beside the target), with as much
  // of the geometry as the format holds; a warning line of its own names what it leaves out. The
  // labels come as bytes when every value fits in one, as 16 bits only when one does not.
  std::function<bool(const label_volume& labels, const volume_geometry& geometry, const std::string& path)> save;
  // In place of save, for a format that also holds the labels' names and colours, or refers to
  // the image.
  std::function<bool(const label_volume& labels, const volume_geometry& geometry, const std::string& path,
                     const save_options& options)>
      save_described;
  // The pixel type labels above 255 are written in, for a format without 16-bit unsigned values.
  pixel_format wide_type = pixel_format::uint16;
  // When set, why the format cannot hold these labels (as they come to save), asked before
  // anything is written; empty when it can. Without it a format holds every label value.
  std::function<std::optional<std::string>(const label_volume& labels, const save_options& options)> refuses;
  // In place of reading the file back whole and comparing it with the labels, for a format that
  // renumbers them: the reason when the file written does not hold the labels.
  std::function<std::optional<std::string>(const std::string& path, const label_volume& labels)> verify;
};

// Registers a format; a second registration under the same name replaces the first.
void add_volume_format(volume_format f);

namespace io_detail {
// A benchmark seam: saves skip comparing what they wrote with the labels (the header is still read
// back). On unless turned off.
void set_save_verification(bool on);
}  // namespace io_detail

}  // namespace imaging
