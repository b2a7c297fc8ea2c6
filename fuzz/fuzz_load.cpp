// libFuzzer target for one family of volume files, read the way the program reads them: the input
// is written under the family's file name (or names) into a private folder and given to
// load_volume. Built once per family (WELK_FUZZ_FAMILY). Besides libFuzzer's own checks (crashes,
// sanitizer reports, -malloc_limit_mb, -rss_limit_mb), a volume that loads must have the size its
// header states, and a header that states an impossible size must not load. A reader that dies in
// its child process is a refusal like any other; only this process dying is a finding.

#include <dirent.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/stated_size.h"
#include "volume_io/label_values.h"
#include "volume_io/memory_budget.h"
#include "volume_io/volume_io.h"

#ifndef WELK_FUZZ_FAMILY
#error "WELK_FUZZ_FAMILY names the family: nifti, nifti_gz, analyze, mha, mhd, nrrd, gipl, vtk, dicom, mgz, dicomseg"
#endif

using namespace imaging;

namespace {

const std::string family = WELK_FUZZ_FAMILY;
std::string folder;
bool verbose = false;  // WELK_FUZZ_VERBOSE=1: one line per input on standard output, with the loader's refusals
// The loader sends standard error to /dev/null around the libraries' calls; reports go to a copy.
int report_fd = 2;

void put(const std::string& name, const unsigned char* data, std::size_t size)
{
  std::ofstream out(folder + "/" + name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  if (!out) std::abort();
}

void clear_folder()
{
  DIR* d = opendir(folder.c_str());
  if (!d) std::abort();
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") unlink((folder + "/" + name).c_str());
  }
  closedir(d);
}

bool is_gzip(const unsigned char* data, std::size_t size) { return size >= 2 && data[0] == 0x1f && data[1] == 0x8b; }

std::vector<unsigned char> gzip(const unsigned char* data, std::size_t size)
{
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::vector<unsigned char> out(deflateBound(&z, uLong(size)) + 32);
  z.next_in = const_cast<unsigned char*>(data);
  z.avail_in = uInt(size);
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A MetaImage header ends with its ElementDataFile line; what follows goes into the data file it
// names, when that is a plain name in the same folder.
std::string write_mhd(const unsigned char* data, std::size_t size, std::size_t& header_bytes)
{
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t key = text.find("ElementDataFile");
  std::size_t end = key == std::string::npos ? std::string::npos : text.find('\n', key);
  header_bytes = end == std::string::npos ? size : end + 1;
  put("x.mhd", data, header_bytes);
  if (key != std::string::npos) {
    std::size_t eq = text.find('=', key);
    if (eq != std::string::npos && eq < header_bytes) {
      std::string name = text.substr(eq + 1, header_bytes - eq - 1);
      const std::size_t b = name.find_first_not_of(" \t\r\n"), e = name.find_last_not_of(" \t\r\n");
      name = b == std::string::npos ? std::string() : name.substr(b, e - b + 1);
      const bool plain = std::none_of(name.begin(), name.end(), [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); });
      if (plain && !name.empty() && name.find('/') == std::string::npos && name != "." && name != ".." &&
          name != "LOCAL" && name != "x.mhd" && name.size() < 200)
        put(name, data + header_bytes, size - header_bytes);
    }
  }
  return folder + "/x.mhd";
}

// Writes the input as the family's file or files; the path to load, and what the header states.
std::string write_input(const unsigned char* data, std::size_t size, welk_fuzz::stated_size& stated)
{
  using welk_fuzz::stated_size_of;
  if (family == "nifti") {
    put("x.nii", data, size);
    stated = stated_size_of("nifti", data, size);
    return folder + "/x.nii";
  }
  if (family == "nifti_gz") {
    // Mostly well-formed streams around a mutated file; inputs that are gzip already stay as they are.
    if (is_gzip(data, size)) {
      put("x.nii.gz", data, size);
    } else {
      const auto packed = gzip(data, size);
      put("x.nii.gz", packed.data(), packed.size());
      stated = stated_size_of("nifti", data, size);
    }
    return folder + "/x.nii.gz";
  }
  if (family == "analyze") {
    const std::size_t header = std::min<std::size_t>(size, 348);
    put("x.hdr", data, header);
    put("x.img", data + header, size - header);
    stated = stated_size_of("nifti", data, size);
    return folder + "/x.hdr";
  }
  if (family == "mha") {
    put("x.mha", data, size);
    stated = stated_size_of("meta", data, size);
    return folder + "/x.mha";
  }
  if (family == "mhd") {
    std::size_t header = 0;
    std::string path = write_mhd(data, size, header);
    stated = stated_size_of("meta", data, header);
    return path;
  }
  if (family == "nrrd") {
    put("x.nrrd", data, size);
    stated = stated_size_of("nrrd", data, size);
    return folder + "/x.nrrd";
  }
  if (family == "gipl") {
    if (is_gzip(data, size)) {
      put("x.gipl.gz", data, size);
      return folder + "/x.gipl.gz";
    }
    put("x.gipl", data, size);
    stated = stated_size_of("gipl", data, size);
    return folder + "/x.gipl";
  }
  if (family == "vtk") {
    put("x.vtk", data, size);
    stated = stated_size_of("vtk", data, size);
    return folder + "/x.vtk";
  }
  if (family == "mgz") {
    // As for nifti_gz: mostly well-formed streams around a mutated file.
    if (is_gzip(data, size)) {
      put("x.mgz", data, size);
    } else {
      const auto packed = gzip(data, size);
      put("x.mgz", packed.data(), packed.size());
      stated = stated_size_of("mgh", data, size);
    }
    return folder + "/x.mgz";
  }
  if (family == "dicom") {
    put("x.dcm", data, size);
    stated = stated_size_of("dicom", data, size);
    return folder + "/x.dcm";
  }
  std::fprintf(stderr, "fuzz_load: unknown family %s\n", family.c_str());
  std::abort();
}

[[noreturn]] void finding(const char* what, const welk_fuzz::stated_size& stated, const loaded_volume* v)
{
  dprintf(report_fd, "FINDING (%s): %s; header states %s %llu x %llu x %llu", family.c_str(), what,
          stated.kind == welk_fuzz::stated_size::invalid ? "an invalid size"
          : stated.kind == welk_fuzz::stated_size::size ? "the size"
                                                        : "nothing known",
          (unsigned long long)stated.n[0], (unsigned long long)stated.n[1], (unsigned long long)stated.n[2]);
  if (v) dprintf(report_fd, "; loaded %s", describe(*v->image).c_str());
  dprintf(report_fd, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
  // The same budget as the -malloc_limit_mb that tools/fuzz passes: no single allocation beyond it.
  set_volume_memory_budget(std::uint64_t(64) << 20);
  register_volume_formats();
  report_fd = dup(2);
  if (report_fd < 0) std::abort();
  __sanitizer_set_report_fd(reinterpret_cast<void*>(std::intptr_t(report_fd)));
  verbose = std::getenv("WELK_FUZZ_VERBOSE") != nullptr;
  // Refusals are expected (and shown in verbose mode); sanitizer reports do not go through std::cerr.
  std::cerr.rdbuf(verbose ? std::cout.rdbuf() : nullptr);
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/welk-fuzz-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) std::abort();
  folder = buffer.data();
  std::atexit([] {
    clear_folder();
    rmdir(folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
  clear_folder();
  welk_fuzz::stated_size stated;
  const std::string path = write_input(data, size, stated);
  auto loaded = load_volume(path);
  if (verbose) {
    const char* kinds[] = {"unknown", "invalid", "size"};
    std::cout << "stated " << kinds[stated.kind] << " " << stated.n[0] << " x " << stated.n[1] << " x " << stated.n[2]
              << ": " << (loaded ? describe(*loaded->image) : std::string("refused")) << std::endl;
  }
  if (!loaded) return 0;

  const loaded_volume& v = *loaded;
  if (!v.image || v.image->size() == 0) finding("an empty volume loaded", stated, &v);
  for (double w : v.geometry.widths)
    if (!std::isfinite(w) || !(w > 0)) finding("a voxel width that is not a positive number", stated, &v);
  if (stated.kind == welk_fuzz::stated_size::invalid) finding("a header with an invalid size loaded", stated, &v);
  if (stated.kind == welk_fuzz::stated_size::size &&
      (v.image->ni() != stated.n[0] || v.image->nj() != stated.n[1] || v.image->nk() != stated.n[2]))
    finding("the volume's size differs from its header's", stated, &v);
  // The same volume as an overlay's labels: its values taken whole, or one line saying why not.
  const label_reading labels = read_labels(*v.image);
  if (labels.labels.has_value() == !labels.refusal.empty())
    finding("labels read with a refusal, or refused without one", stated, &v);
  if (labels.labels && (labels.labels->ni() != v.image->ni() || labels.labels->nj() != v.image->nj() ||
                        labels.labels->nk() != v.image->nk()))
    finding("labels of another size than the volume", stated, &v);
  return 0;
}
