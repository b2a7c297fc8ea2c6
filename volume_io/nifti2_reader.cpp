// NIfTI-2 files (".nii", ".nii.gz", and the ".hdr"/".img" pair), which ITK's copy of the NIfTI
// library does not read: the header by nifti_header.h, checked by the same length checks as
// NIfTI-1, the first volume read in pieces through zlib (which reads plain files as they are).

#include "volume_io/nifti2_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "volume_io/console.h"
#include "volume_io/files.h"
#include "volume_io/io_progress.h"
#include "volume_io/checked_formats.h"
#include "volume_io/nifti_header.h"
#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

namespace {

// Turns a NIfTI-2 image into a loaded volume in one pass over its data. The header is checked,
// parsed and planned, and the data's stated size checked, before memory is made for the pixels.
// The data then comes through zlib in chunks; each chunk goes through place_any to place, which
// swaps bytes, applies the scaling and splits interleaved colours into planes. The geometry is
// settled last. The data type codes tie the steps together: type_of decides which are accepted,
// and the switch in the read loop needs a case for each of them.
struct nifti_type {
  pixel_format format;
  unsigned bytes;       // per component
  unsigned components;  // per voxel, interleaved in the file
};

// Empty for a code the reader does not take, such as complex values or 64-bit integers, which
// read_nifti2 then refuses. A code added here without a case in the read loop would leave its
// voxels unfilled.
std::optional<nifti_type> type_of(int datatype)
{
  switch (datatype) {
    case 2: return nifti_type{pixel_format::uint8, 1, 1};
    case 256: return nifti_type{pixel_format::int8, 1, 1};
    case 4: return nifti_type{pixel_format::int16, 2, 1};
    case 512: return nifti_type{pixel_format::uint16, 2, 1};
    case 8: return nifti_type{pixel_format::int32, 4, 1};
    case 768: return nifti_type{pixel_format::uint32, 4, 1};
    case 16: return nifti_type{pixel_format::float32, 4, 1};
    case 64: return nifti_type{pixel_format::float64, 8, 1};
    case 128: return nifti_type{pixel_format::uint8, 1, 3};  // RGB
    case 2304: return nifti_type{pixel_format::uint8, 1, 4};  // RGBA
    default: return std::nullopt;
  }
}

template <class T> T swapped(T v)
{
  unsigned char b[sizeof(T)];
  std::memcpy(b, &v, sizeof(T));
  std::reverse(b, b + sizeof(T));
  std::memcpy(&v, b, sizeof(T));
  return v;
}

// Elements [first, first + n) of the file's first volume (components interleaved) into their
// places in dest (planes after each other), swapped and scaled as needed.
template <class Raw, class Dest>
void place(const unsigned char* src, std::uint64_t first, std::size_t n, bool swap, bool scaled, double slope,
           double inter, std::uint64_t pixels, unsigned components, Dest* dest)
{
  for (std::size_t e = 0; e < n; ++e) {
    Raw v;
    std::memcpy(&v, src + e * sizeof(Raw), sizeof(Raw));
    if (swap) v = swapped(v);
    const std::uint64_t at = first + e;
    // Element numbers count from the start of the volume, so a chunk may begin inside a voxel.
    // With 3 components and 100 pixels, element 7 is component 1 of voxel 2 and goes to 1 * 100 +
    // 2 = 102.
    const std::uint64_t to = components == 1 ? at : (at % components) * pixels + at / components;
    // Scaling is worked out in double and then narrowed: a raw 100 with slope 0.5 and intercept
    // -10 gives 40.
    dest[to] = scaled ? Dest(double(v) * slope + inter) : Dest(v);
  }
}

// The type written through dest must agree with the format the volume was planned with: float when
// scaled, otherwise the file's own type.
template <class Raw>
void place_any(const unsigned char* src, std::uint64_t first, std::size_t n, bool swap, bool scaled, double slope,
               double inter, std::uint64_t pixels, unsigned components, void* dest)
{
  if (scaled) place<Raw, float>(src, first, n, swap, true, slope, inter, pixels, components, static_cast<float*>(dest));
  else place<Raw, Raw>(src, first, n, swap, false, 0, 0, pixels, components, static_cast<Raw*>(dest));
}

}  // namespace

bool is_nifti2_file(const std::string& path)
{
  return is_nifti2_header(read_nifti_head(path));
}

std::optional<loaded_volume> read_nifti2(const std::string& path)
{
  auto refuse = [&](const std::string& why) -> std::optional<loaded_volume> {
    report(path, "cannot read: " + why);
    return std::nullopt;
  };
  stated_header stated;
  const format_checks& checks = nifti_format();
  // Also settles stated.scaled: a slope of 0 means unscaled whatever the intercept, and so does
  // slope 1 with intercept 0.
  if (auto problem = checks.check_header(path, stated)) return refuse(*problem);
  const std::string header_file = nifti_header_file(path);
  std::string data_file = path;
  const std::string ext = extension_of(path);
  if (ext == ".hdr" || ext == ".hdr.gz") {
    const std::string stem = path.substr(0, path.size() - ext.size());
    // The plain .img comes first, the same order the header check uses, so the file checked is the
    // file read.
    data_file = file_length(stem + ".img") ? stem + ".img" : stem + ".img.gz";
  }
  const std::vector<unsigned char> head = read_nifti_head(header_file);
  std::string reason;
  const std::optional<nifti_fields> f = parse_nifti_header(head, reason);
  if (!f) return refuse(reason);
  const std::optional<nifti_type> type = type_of(f->datatype);
  if (!type) return refuse("pixels of NIfTI data type " + std::to_string(f->datatype) + " are not supported");
  if (stated.scaled && type->components > 1)
    return refuse("scaled values in an image of several components are not supported");

  header_info info;
  // dim[0] is the number of axes and the sizes start at dim[1]. The header check has already
  // refused sizes of 0 or less, so the cast keeps their values.
  for (std::int64_t d = 1; d <= f->dim[0]; ++d) info.dims.push_back(std::uint64_t(f->dim[std::size_t(d)]));
  // A width of 0 becomes 1 and a sign is dropped, so -2 gives 2.
  for (std::size_t d = 0; d < info.dims.size(); ++d)
    info.spacing.push_back(f->pixdim[d + 1] == 0 ? 1.0 : std::fabs(f->pixdim[d + 1]));
  // The format is what memory will hold, while the component name stays that of the file: scaled
  // 16-bit integers are planned as floats.
  info.format = int(stated.scaled ? pixel_format::float32 : type->format);
  info.component_name = name(type->format);
  info.components = type->components;
  auto plan = plan_volume(info, reason);
  if (!plan) return refuse(reason);
  if (auto problem = checks.check_data(path, *plan)) return refuse(*problem);
  if (!(f->vox_offset >= 0) || f->vox_offset > 1e18) return refuse("the header gives an invalid data offset");

  new_volume volume = make_volume(*plan);
  // Voxels of the first volume only, and also the distance between component planes in memory.
  const std::uint64_t pixels = std::uint64_t(plan->ni) * plan->nj * plan->nk;
  const std::uint64_t elements = pixels * type->components;
  const bool swap = !f->little_endian;
  gzFile gz = gzopen(data_file.c_str(), "rb");
  if (!gz) return refuse("cannot open the data");
  gzbuffer(gz, 1u << 20);
  // gzseek counts unpacked bytes, so the header's offset serves packed and plain files alike.
  bool ok = gzseek(gz, z_off_t(f->vox_offset), SEEK_SET) == z_off_t(f->vox_offset);
  std::vector<unsigned char> chunk(std::size_t(8) << 20);
  // Counted in components, not voxels. The sizes 1, 2, 4 and 8 all divide 8 MiB, so no value is
  // split between chunks.
  const std::size_t per_chunk = chunk.size() / type->bytes;
  progress_meter meter(elements);
  for (std::uint64_t done = 0; ok && done < elements;) {
    if (cancelled()) {
      // The handle is a bare gzFile, so it must be closed by hand before the exception leaves.
      gzclose(gz);
      throw cancelled_error();
    }
    const std::size_t n = std::size_t(std::min<std::uint64_t>(per_chunk, elements - done));
    const int got = gzread(gz, chunk.data(), unsigned(n * type->bytes));
    // The last request is cut to what remains, so a short count means missing data and -1 a zlib
    // error.
    if (got != int(n * type->bytes)) {
      ok = false;
      break;
    }
    const unsigned c = type->components;
    const double s = f->scl_slope, i = f->scl_inter;
    switch (f->datatype) {
      case 2: case 128: case 2304: place_any<std::uint8_t>(chunk.data(), done, n, swap, stated.scaled, s, i, pixels, c, volume.data); break;
      case 256: place_any<std::int8_t>(chunk.data(), done, n, swap, stated.scaled, s, i, pixels, c, volume.data); break;
      case 4: place_any<std::int16_t>(chunk.data(), done, n, swap, stated.scaled, s, i, pixels, c, volume.data); break;
      case 512: place_any<std::uint16_t>(chunk.data(), done, n, swap, stated.scaled, s, i, pixels, c, volume.data); break;
      case 8: place_any<std::int32_t>(chunk.data(), done, n, swap, stated.scaled, s, i, pixels, c, volume.data); break;
      case 768: place_any<std::uint32_t>(chunk.data(), done, n, swap, stated.scaled, s, i, pixels, c, volume.data); break;
      case 16: place_any<float>(chunk.data(), done, n, swap, stated.scaled, s, i, pixels, c, volume.data); break;
      case 64: place_any<double>(chunk.data(), done, n, swap, stated.scaled, s, i, pixels, c, volume.data); break;
    }
    done += n;
    meter.set(done);
  }
  gzclose(gz);
  if (!ok) return refuse("the data is shorter than the header says, or damaged");

  loaded_volume loaded{volume.image, plan->geometry, {}};
  // The planned geometry stands unless the header yields a placement; a disagreement found there
  // is kept with the volume as well as reported.
  if (const auto reading = read_nifti_placement(*f)) {
    loaded.geometry = reading->geometry;
    loaded.placement_warning = reading->disagreement;
    if (!loaded.placement_warning.empty()) report(path, loaded.placement_warning);
  }
  for (const auto& w : plan->warnings) report(path, w);
  return loaded;
}

}  // namespace imaging::io_detail
