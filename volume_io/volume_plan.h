#pragma once
// Private to the volume readers and writers (volume_io*.cpp). No ITK here: the header checks
// and the bookkeeping shared by the in-process reader and the child-process reader.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/pixel_format.h"
#include "volume_io/volume_io.h"

namespace imaging::io_detail {

// The one line a failure prints: "<path>: <what>", flushed.
void report(const std::string& path, const std::string& what);

// A message from a library as one readable line.
std::string one_line(const std::string& text);

// Bytes a single volume may take: half the physical memory, less if the address space is limited.
std::uint64_t memory_budget();

// What a file's header says, whoever read it.
struct header_info {
  std::vector<std::uint64_t> dims;  // every dimension of the file
  std::vector<double> spacing;      // one per dimension
  int format = -1;                  // a pixel_format, or -1 when the component type has no volume type
  std::string component_name;       // the reader's name for the component type, for messages
  std::uint32_t components = 1;     // components per pixel; they become planes
};

// What will be allocated and read: the first 3D volume of the file, planes kept.
struct volume_plan {
  pixel_format format = pixel_format::uint8;
  unsigned ni = 0, nj = 0, nk = 0, nplanes = 0;
  std::array<double, 3> widths_mm{1.0, 1.0, 1.0};
  std::uint64_t volume_bytes = 0;  // ni nj nk nplanes elements
  std::uint64_t file_values = 0;   // values in the whole file (every volume, every component)
  std::uint64_t file_bytes = 0;    // bytes of those values
  std::vector<std::string> warnings;
};

// Checks sizes (zero, overflow, the memory budget) and widths. Empty with the reason on failure.
std::optional<volume_plan> plan_volume(const header_info& info, std::string& reason);

// A zero-filled volume of the plan's type and size; data is its first element. Throws
// std::bad_alloc when the memory cannot be had.
struct new_volume {
  volume_ptr image;
  void* data = nullptr;
};
new_volume make_volume(const volume_plan& plan);

// Interleaved components (c fastest) to planes (plane after plane), n pixels of `bytes` each.
void deinterleave(const void* src, void* dst, std::size_t n, unsigned components, unsigned bytes);

// Name order with digit runs compared as numbers: "slice2" before "slice10".
bool natural_less(const std::string& a, const std::string& b);

// File helpers.
std::optional<std::uint64_t> file_length(const std::string& path);
std::vector<unsigned char> read_head(const std::string& path, std::size_t n);
std::string lower(std::string s);
std::string directory_of(const std::string& path);  // "." when none
std::string file_name_of(const std::string& path);
// The lower-case extension with its dot, ".gz" taking the one before it too: ".nii.gz". Empty
// when the name has none (a leading dot does not start one).
std::string extension_of(const std::string& path);
bool ends_with(const std::string& s, const std::string& tail);

bool has_gipl_magic(const std::vector<unsigned char>& head);
bool has_gzip_magic(const std::vector<unsigned char>& head);
// A single-file NIfTI header ("n+1" or "n+2"), whatever the file is called.
bool has_nifti_magic(const std::vector<unsigned char>& head);
bool has_dicom_magic(const std::vector<unsigned char>& head);

// Formats read in this process because their headers and data lengths are checked here first.
enum class checked_format { gipl, nifti, meta, nrrd, vtk };

// Whether the file (and its data file) can hold what the plan promises; the reason when not.
// For compressed data, the stream's length is checked as far as that is cheap.
std::optional<std::string> check_data(checked_format f, const std::string& path, const volume_plan& plan);

// While alive, the C++ error stream goes into a buffer and the C error stream to /dev/null, so
// that third-party libraries print nothing; the captured C++ text is kept for inspection.
class quiet_console {
 public:
  quiet_console();
  ~quiet_console();
  quiet_console(const quiet_console&) = delete;
  quiet_console& operator=(const quiet_console&) = delete;
  std::string captured() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_cerr_ = nullptr;
  std::streambuf* saved_clog_ = nullptr;
  int saved_fd_ = -1;
};

// Writes an image with ITK exactly as given, for tests that need files this program does not
// write itself: any pixel type, components interleaved, any number of dimensions, an origin, and
// for DICOM a shared series UID. One line on standard error and false on failure.
bool write_image_as_is(const std::string& path, pixel_format format, unsigned components,
                       const std::vector<unsigned>& dims, const std::vector<double>& spacing,
                       const std::vector<double>& origin, const void* data, const std::string& dicom_series_uid = {});

// Reads a file or directory in a child process, so that a reader that aborts on a malformed file
// costs the child, not the program. Prints the one failure line itself.
std::optional<loaded_volume> load_in_child(const std::string& path, bool directory);

}  // namespace imaging::io_detail
