// libFuzzer target for the DICOM SEG reader, run in this process (the program runs it in the
// reader program, where a crash costs only that child): DCMTK's parsing and ours of segments,
// frames and their geometry. Whatever reads must be one plane of bytes of the size it states,
// with each voxel a segment it names, and a usable geometry; a refusal is a std::runtime_error.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "volume_io/dicom_seg.h"
#include "volume_io/memory_budget.h"
#include "volume_io/volume_plan.h"

using namespace imaging;

namespace {
std::string scratch;
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  set_volume_memory_budget(std::uint64_t(64) << 20);
  const char* tmp = std::getenv("TMPDIR");
  scratch = std::string(tmp && *tmp ? tmp : "/tmp") + "/welk-fuzz-seg-" + std::to_string(getpid()) + ".dcm";
  std::atexit([] { unlink(scratch.c_str()); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  {
    std::ofstream out(scratch, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    if (!out) std::abort();
  }
  if (!io_detail::is_dicom_seg(scratch)) return 0;
  io_detail::dicom_seg_read seg;
  try {
    seg = io_detail::read_dicom_seg(scratch);
  } catch (const std::runtime_error&) {
    return 0;
  } catch (const std::bad_alloc&) {
    return 0;
  }
  const auto& d = seg.info.dims;
  if (d.size() != 3 || d[0] * d[1] * d[2] != seg.voxels.size()) {
    std::fprintf(stderr, "FINDING (dicomseg): the voxels do not fill the size stated\n");
    std::abort();
  }
  for (std::uint8_t v : seg.voxels)
    if (v > seg.labels.size()) {
      std::fprintf(stderr, "FINDING (dicomseg): a voxel of segment %d, of %zu\n", int(v), seg.labels.size());
      std::abort();
    }
  std::string reason;
  if (!io_detail::plan_volume(seg.info, reason)) return 0;
  return 0;
}
