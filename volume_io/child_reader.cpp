// Reading in a child process. The packaged DICOM, PNG and JPEG readers abort or crash the whole
// process on some malformed files; a child that dies costs nothing but its one-line report. The
// child is a program of its own (welk_volume_reader), started afresh rather than forked from the
// editor, whose other threads may hold locks that a forked child would inherit held forever.
//
// The child reads the header and sends it; the parent checks it against the memory budget,
// allocates the zero-filled volume and says go; the child then reads and sends the pixels as
// chunks at their offsets in the volume. Messages: one type byte, a 64-bit length, the payload.

#include "volume_io/child_reader.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <dirent.h>
#include <unistd.h>

#include <gdcmTrace.h>
#include <itkGDCMImageIO.h>
#include <itkGDCMSeriesFileNames.h>
#include <itkImageIOFactory.h>
#include <itkMetaDataObject.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "imaging/view2d.h"
#include "volume_io/console.h"
#include "volume_io/dicom_checks.h"
#include "volume_io/dicom_seg.h"
#include "volume_io/files.h"
#include "volume_io/format_sniffing.h"
#include "volume_io/io_progress.h"
#include "volume_io/itk_io.h"
#include "volume_io/volume_plan.h"

namespace imaging::io_detail {

namespace {

enum message : char {
  msg_info = 'I',      // child: the header
  msg_go = 'G',        // parent: read the pixels
  msg_stop = 'S',      // parent: do not
  msg_progress = 'P',  // child: now reading this file
  msg_warning = 'W',   // child: a line to print if all goes well
  msg_chunk = 'C',     // child: 64-bit offset into the volume, then bytes
  msg_error = 'E',     // child: the reason it failed
  msg_done = 'F',      // child: every chunk sent
  msg_labels = 'L',    // child: the names and colours of label values (a DICOM SEG's segments)
  msg_series = 'U',    // child: the DICOM series of the image
  msg_referenced = 'R',  // child: the DICOM series a SEG's segments label
};

// Silence, in seconds, after which the parent gives up on the child.
constexpr int default_reader_timeout_s = 120;
std::atomic<int> reader_timeout_s{default_reader_timeout_s};
// How often the parent looks at the cancel flag while the child is silent.
constexpr int poll_slice_ms = 50;

std::mutex& reader_mutex()
{
  static std::mutex m;
  return m;
}
std::string& reader_override()
{
  static std::string path;
  return path;
}
// What a reader may use beyond what the file and the image justify: its libraries' own needs.
constexpr std::uint64_t reader_slack_bytes = std::uint64_t(512) << 20;
constexpr std::size_t chunk_bytes = std::size_t(16) << 20;

// ---- child side -------------------------------------------------------------------------------

bool write_all(int fd, const void* data, std::size_t n)
{
  auto p = static_cast<const char*>(data);
  while (n) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= std::size_t(w);
  }
  return true;
}

bool send(int fd, char type, const void* payload, std::uint64_t n)
{
  char header[9];
  header[0] = type;
  std::memcpy(header + 1, &n, 8);
  return write_all(fd, header, 9) && write_all(fd, payload, std::size_t(n));
}

bool send_text(int fd, char type, const std::string& s) { return send(fd, type, s.data(), s.size()); }

bool send_chunk(int fd, std::uint64_t offset, const void* data, std::uint64_t n)
{
  auto p = static_cast<const char*>(data);
  while (n) {
    std::uint64_t part = std::min<std::uint64_t>(n, chunk_bytes);
    char header[17];
    header[0] = msg_chunk;
    std::uint64_t length = part + 8;
    std::memcpy(header + 1, &length, 8);
    std::memcpy(header + 9, &offset, 8);
    if (!write_all(fd, header, 17) || !write_all(fd, p, std::size_t(part))) return false;
    p += part;
    offset += part;
    n -= part;
  }
  return true;
}

bool send_info(int fd, const header_info& info)
{
  std::string s;
  auto put = [&s](const void* p, std::size_t n) { s.append(static_cast<const char*>(p), n); };
  std::uint32_t nd = std::uint32_t(info.dims.size());
  put(&nd, 4);
  for (std::uint64_t d : info.dims) put(&d, 8);
  for (double w : info.spacing) put(&w, 8);
  // Origin and direction always whole: nd and nd x nd values, the defaults where the reader gave none.
  for (std::uint32_t d = 0; d < nd; ++d) {
    double o = d < info.origin.size() ? info.origin[d] : 0.0;
    put(&o, 8);
  }
  for (std::uint32_t e = 0; e < nd * nd; ++e) {
    double v = info.direction.size() == std::size_t(nd) * nd ? info.direction[e] : double(e % (nd + 1) == 0);
    put(&v, 8);
  }
  std::int32_t format = info.format;
  put(&format, 4);
  put(&info.components, 4);
  s += info.component_name;
  return send(fd, msg_info, s.data(), s.size());
}

// True when the parent says go.
bool wait_for_go(int fd)
{
  char c = 0;
  while (true) {
    ssize_t r = read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    return r == 1 && c == msg_go;
  }
}

// The GDCM reader reports short pixel data only as a warning; the child keeps its warnings.
std::ostringstream& gdcm_log()
{
  static std::ostringstream log;
  return log;
}

void check_gdcm_log()
{
  if (gdcm_log().str().find("Incomplete Pixel Data") != std::string::npos)
    throw std::runtime_error("the pixel data is shorter than the header says");
}

itk::ImageIOBase::Pointer open_reader(const std::string& path)
{
  itk::ImageIOBase::Pointer io =
      itk::ImageIOFactory::CreateImageIO(path.c_str(), itk::ImageIOFactory::IOFileModeEnum::ReadMode);
  if (!io) throw std::runtime_error("not an image format this program knows");
  io->SetFileName(path);
  io->ReadImageInformation();
  if (dynamic_cast<itk::GDCMImageIO*>(io.GetPointer()))
    if (auto problem = check_dicom(path)) throw std::runtime_error(*problem);
  return io;
}

void send_volume(int fd, const void* data, const volume_plan& plan)
{
  if (!send_chunk(fd, 0, data, plan.volume_bytes)) std::exit(1);
}

// The image's DICOM series, for a segmentation loaded over it later.
void send_series(int fd, itk::ImageIOBase& io)
{
  auto* dicom = dynamic_cast<itk::GDCMImageIO*>(&io);
  std::string uid;
  if (!dicom || !itk::ExposeMetaData<std::string>(dicom->GetMetaDataDictionary(), "0020|000e", uid)) return;
  while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.pop_back();
  if (!uid.empty() && uid.size() <= 64) send_text(fd, msg_series, uid);
}

void send_labels(int fd, const std::vector<label_description>& labels)
{
  std::string s;
  for (const auto& d : labels) {
    const std::string name = d.name.substr(0, 4096);
    const std::uint32_t n = std::uint32_t(name.size());
    s.append(reinterpret_cast<const char*>(&d.value), 4);
    s.append(reinterpret_cast<const char*>(d.rgb.data()), 3);
    s += char(d.has_colour);
    s.append(reinterpret_cast<const char*>(&n), 4);
    s += name;
  }
  send(fd, msg_labels, s.data(), s.size());
}

void read_segmentation(int fd, const std::string& path)
{
  dicom_seg_read seg = read_dicom_seg(path);
  for (const auto& w : seg.warnings) send_text(fd, msg_warning, w);
  send_labels(fd, seg.labels);
  if (!seg.referenced_series_uid.empty()) send_text(fd, msg_referenced, seg.referenced_series_uid.substr(0, 64));
  if (!send_info(fd, seg.info) || !wait_for_go(fd)) return;
  std::string reason;
  auto plan = plan_volume(seg.info, reason);
  if (!plan) throw std::runtime_error(reason);
  if (plan->volume_bytes != seg.voxels.size()) throw std::runtime_error("the segmentation's size is inconsistent");
  send_volume(fd, seg.voxels.data(), *plan);
  send(fd, msg_done, nullptr, 0);
}

void read_file(int fd, const std::string& path)
{
  send_text(fd, msg_progress, file_name_of(path));
  if (is_dicom_seg(path)) {
    read_segmentation(fd, path);
    return;
  }
  itk::ImageIOBase::Pointer io = open_reader(path);
  send_series(fd, *io);
  header_info info = info_of(*io);
  if (!send_info(fd, info) || !wait_for_go(fd)) return;
  std::string reason;
  auto plan = plan_volume(info, reason);
  if (!plan) throw std::runtime_error(reason);
  std::shared_ptr<void> buffer = detail::allocate_zeroed(std::size_t(plan->volume_bytes));
  read_first_volume(*io, *plan, buffer.get());
  check_gdcm_log();
  send_volume(fd, buffer.get(), *plan);
  send(fd, msg_done, nullptr, 0);
}

std::vector<std::string> files_in(const std::string& dir)
{
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) throw std::runtime_error(std::strerror(errno));
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat st {};
    if (stat((dir + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end(), natural_less);
  for (auto& n : names) n = dir + "/" + n;
  return names;
}

// The DICOM series with the most files, ordered by slice position.
std::vector<std::string> dicom_series(int fd, const std::string& dir)
{
  auto names = itk::GDCMSeriesFileNames::New();
  names->SetDirectory(dir);
  const auto& uids = names->GetSeriesUIDs();
  std::vector<std::string> best;
  for (const auto& uid : uids) {
    std::vector<std::string> files = names->GetFileNames(uid);
    if (files.size() > best.size()) best = files;
  }
  if (uids.size() > 1)
    send_text(fd, msg_warning,
              "the directory holds " + std::to_string(uids.size()) + " DICOM series; loading the largest");
  return best;
}

bool is_one_slice(const itk::ImageIOBase& io)
{
  const unsigned nd = io.GetNumberOfDimensions();
  if (nd < 2) return false;
  for (unsigned d = 2; d < nd; ++d)
    if (io.GetDimensions(d) != 1) return false;
  return true;
}

// 2D images of one kind (the extension shared by most readable files), in natural name order.
std::vector<std::string> slice_list(const std::vector<std::string>& files)
{
  std::map<std::string, std::vector<std::string>> kinds;
  for (const auto& f : files) kinds[extension_of(f)].push_back(f);
  std::vector<const std::vector<std::string>*> order;
  for (const auto& k : kinds) order.push_back(&k.second);
  std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->size() > b->size(); });
  for (const auto* group : order) {
    try {
      if (is_one_slice(*open_reader(group->front()))) return *group;
    } catch (...) {
    }
  }
  return {};
}

void read_directory(int fd, const std::string& dir)
{
  std::vector<std::string> all = files_in(dir);
  if (all.empty()) throw std::runtime_error("the directory holds no files");
  std::vector<std::string> files;
  bool dicom = false;
  for (const auto& f : all)
    if (has_dicom_magic(read_head(f, 132))) {
      dicom = true;
      break;
    }
  if (dicom) files = dicom_series(fd, dir);
  else files = slice_list(all);
  if (files.empty()) throw std::runtime_error("no readable images in the directory");
  if (files.size() == 1) {
    read_file(fd, files.front());
    return;
  }

  send_text(fd, msg_progress, file_name_of(files.front()));
  itk::ImageIOBase::Pointer first = open_reader(files.front());
  send_series(fd, *first);
  if (!is_one_slice(*first)) throw std::runtime_error(file_name_of(files.front()) + " is not a 2D slice");
  header_info slice = info_of(*first);
  header_info info = slice;
  info.dims = {slice.dims[0], slice.dims[1], files.size()};
  info.spacing = {slice.spacing[0], slice.spacing[1], 1.0};
  // The volume starts where the first slice lies; slices stack along the normal of its rows and
  // columns.
  volume_geometry g = geometry_of(slice);
  double normal[3];
  for (int r = 0; r < 3; ++r) {
    const int r1 = (r + 1) % 3, r2 = (r + 2) % 3;
    normal[r] = g.direction_at(r1, 0) * g.direction_at(r2, 1) - g.direction_at(r2, 0) * g.direction_at(r1, 1);
  }
  if (dicom) {
    // The distance between the first and last slice positions, shared out.
    itk::ImageIOBase::Pointer last = open_reader(files.back());
    double sum = 0, along = 0;
    for (unsigned d = 0; d < 3; ++d) {
      double a = d < first->GetNumberOfDimensions() ? first->GetOrigin(d) : 0.0;
      double b = d < last->GetNumberOfDimensions() ? last->GetOrigin(d) : 0.0;
      sum += (b - a) * (b - a);
      along += (b - a) * normal[d];
    }
    double step = std::sqrt(sum) / double(files.size() - 1);
    info.spacing[2] = step > 0 ? step : (slice.spacing.size() > 2 ? slice.spacing[2] : 1.0);
    // The k axis runs from the first slice to the last.
    if (along < 0)
      for (double& n : normal) n = -n;
  }
  info.origin = {g.origin[0], g.origin[1], g.origin[2]};
  info.direction.clear();
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) info.direction.push_back(c < 2 ? g.direction_at(r, c) : normal[r]);
  if (!send_info(fd, info) || !wait_for_go(fd)) return;
  std::string reason;
  auto plan = plan_volume(info, reason);
  if (!plan) throw std::runtime_error(reason);
  header_info one = slice;
  auto slice_plan = plan_volume(one, reason);
  if (!slice_plan) throw std::runtime_error(reason);

  const unsigned bpp = bytes_per_pixel(plan->format);
  const std::uint64_t plane_bytes = std::uint64_t(plan->ni) * plan->nj * bpp;
  std::shared_ptr<void> buffer = detail::allocate_zeroed(std::size_t(slice_plan->volume_bytes));
  for (std::size_t k = 0; k < files.size(); ++k) {
    const std::string name = file_name_of(files[k]);
    send_text(fd, msg_progress, name);
    itk::ImageIOBase::Pointer io = open_reader(files[k]);
    header_info h = info_of(*io);
    if (!is_one_slice(*io) || h.dims[0] != slice.dims[0] || h.dims[1] != slice.dims[1] || h.format != slice.format ||
        h.components != slice.components)
      throw std::runtime_error(name + " differs in size or pixel type from " + file_name_of(files.front()));
    std::memset(buffer.get(), 0, std::size_t(slice_plan->volume_bytes));
    read_first_volume(*io, *slice_plan, buffer.get());
    check_gdcm_log();
    for (unsigned p = 0; p < plan->nplanes; ++p) {
      const std::uint64_t offset = (std::uint64_t(p) * plan->nk + k) * plane_bytes;
      if (!send_chunk(fd, offset, static_cast<char*>(buffer.get()) + p * plane_bytes, plane_bytes)) std::exit(1);
    }
  }
  send(fd, msg_done, nullptr, 0);
}

int child_main(int fd, const std::string& path, bool directory)
{
  // The program's own crash handlers are not for a reader that dies: the parent reports it.
  for (int sig : {SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) signal(sig, SIG_DFL);
  try {
    itk_setup();
    gdcm::Trace::SetWarningStream(gdcm_log());
    gdcm::Trace::SetWarning(true);
    if (directory) read_directory(fd, path);
    else read_file(fd, path);
  } catch (const itk::ExceptionObject& e) {
    send_text(fd, msg_error, reason_of(e));
  } catch (const std::bad_alloc&) {
    send_text(fd, msg_error, "not enough memory");
  } catch (const std::exception& e) {
    send_text(fd, msg_error, one_line(e.what()));
  } catch (...) {
    send_text(fd, msg_error, "the reader failed");
  }
  return 0;
}

// ---- parent side ------------------------------------------------------------------------------

// Resident memory of a process, in bytes; empty when it cannot be had.
std::optional<std::uint64_t> resident_bytes(pid_t pid)
{
  const std::string path = pid ? "/proc/" + std::to_string(pid) + "/statm" : std::string("/proc/self/statm");
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[128] = {};
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  unsigned long long size = 0, resident = 0;
  if (got <= 0 || std::sscanf(text, "%llu %llu", &size, &resident) != 2) return std::nullopt;
  return std::uint64_t(resident) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// The largest file a reader will open: the file itself, or the largest in a folder of slices.
std::uint64_t largest_file(const std::string& path, bool directory)
{
  if (!directory) return file_length(path).value_or(0);
  std::uint64_t largest = 0;
  if (DIR* d = opendir(path.c_str())) {
    while (dirent* e = readdir(d)) largest = std::max(largest, file_length(path + "/" + e->d_name).value_or(0));
    closedir(d);
  }
  return largest;
}

class channel {
 public:
  // `limit`: resident bytes beyond which the child is stopped (a reader that takes a length in
  // the file at its word allocates gigabytes for a file of a few hundred bytes).
  channel(int fd, pid_t child, std::uint64_t limit) : fd_(fd), child_(child), limit_(limit) {}
  // False on end of stream, error, timeout, cancel or too much memory (timed_out(), cancelled(),
  // over_memory() tell which).
  bool receive(void* data, std::size_t n)
  {
    using clock = std::chrono::steady_clock;
    auto p = static_cast<char*>(data);
    auto last_heard = clock::now();
    const auto timeout = std::chrono::seconds(reader_timeout_s.load());
    while (n) {
      if (io_detail::cancelled()) {
        cancelled_ = true;
        return false;
      }
      if (auto used = resident_bytes(child_); used && *used > limit_) {
        over_memory_ = true;
        return false;
      }
      pollfd pfd{fd_, POLLIN, 0};
      int ready = poll(&pfd, 1, poll_slice_ms);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        if (clock::now() - last_heard >= timeout) {
          timed_out_ = true;
          return false;
        }
        continue;
      }
      if (ready < 0) return false;
      ssize_t r = recv(fd_, p, n, 0);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      last_heard = clock::now();
      p += r;
      n -= std::size_t(r);
    }
    return true;
  }
  bool say(char c) { return ::send(fd_, &c, 1, MSG_NOSIGNAL) == 1; }
  bool timed_out() const { return timed_out_; }
  bool cancelled() const { return cancelled_; }
  bool over_memory() const { return over_memory_; }
  std::uint64_t limit() const { return limit_; }
  // Once the image's size is known, the child may also hold it (and a copy the reader makes).
  void allow(std::uint64_t bytes) { limit_ += bytes; }

 private:
  int fd_;
  pid_t child_;
  std::uint64_t limit_;
  bool timed_out_ = false;
  bool cancelled_ = false;
  bool over_memory_ = false;
};

// The reader program's path: set, from the environment, or beside this program.
std::string reader_path()
{
  {
    std::lock_guard<std::mutex> lock(reader_mutex());
    if (!reader_override().empty()) return reader_override();
  }
  if (const char* env = std::getenv("WELK_VOLUME_READER"); env && *env) return env;
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "welk_volume_reader";
  self[n] = '\0';
  return directory_of(self) + "/welk_volume_reader";
}

extern "C" char** environ;

// Starts the reader with the socket as its standard input and nothing else open but /dev/null
// for its output; the process id, or -1 with errno's reason in why.
pid_t spawn_reader(const std::string& program, int fd, const std::string& path, bool directory, std::string& why)
{
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_adddup2(&actions, fd, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Default signal handling and no blocked signals, whatever this program's threads had set.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::string kind = directory ? "directory" : "file";
  std::vector<char*> argv{const_cast<char*>(program.c_str()), kind.data(), const_cast<char*>(path.c_str()), nullptr};
  pid_t pid = -1;
  int e = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (e != 0) {
    why = std::strerror(e);
    return -1;
  }
  return pid;
}

std::optional<header_info> parse_info(const std::string& s)
{
  header_info info;
  std::size_t at = 0;
  auto take = [&](void* out, std::size_t n) {
    if (at + n > s.size()) return false;
    std::memcpy(out, s.data() + at, n);
    at += n;
    return true;
  };
  std::uint32_t nd = 0;
  if (!take(&nd, 4) || nd > 64) return std::nullopt;
  info.dims.resize(nd);
  info.spacing.resize(nd);
  info.origin.resize(nd);
  info.direction.resize(std::size_t(nd) * nd);
  for (auto& d : info.dims)
    if (!take(&d, 8)) return std::nullopt;
  for (auto& w : info.spacing)
    if (!take(&w, 8)) return std::nullopt;
  for (auto& o : info.origin)
    if (!take(&o, 8)) return std::nullopt;
  for (auto& v : info.direction)
    if (!take(&v, 8)) return std::nullopt;
  std::int32_t format = -1;
  if (!take(&format, 4) || !take(&info.components, 4)) return std::nullopt;
  info.format = format;
  info.component_name = s.substr(at);
  return info;
}

bool parse_labels(const std::string& s, std::vector<label_description>& out)
{
  std::size_t at = 0;
  while (at < s.size()) {
    label_description d;
    std::uint32_t n = 0;
    if (s.size() - at < 12) return false;
    std::memcpy(&d.value, s.data() + at, 4);
    std::memcpy(d.rgb.data(), s.data() + at + 4, 3);
    d.has_colour = s[at + 7] != 0;
    std::memcpy(&n, s.data() + at + 8, 4);
    at += 12;
    if (s.size() - at < n) return false;
    d.name = s.substr(at, n);
    at += n;
    out.push_back(std::move(d));
  }
  return true;
}

std::string exit_reason(int status, const std::string& file)
{
  const std::string where = file.empty() ? std::string("this file") : file;
  if (WIFSIGNALED(status)) {
    const char* sig = strsignal(WTERMSIG(status));
    return "the reader crashed on " + where + " (" + (sig ? sig : "signal " + std::to_string(WTERMSIG(status))) +
           ")";
  }
  if (WIFEXITED(status)) return "the reader failed on " + where + " (exit code " + std::to_string(WEXITSTATUS(status)) + ")";
  return "the reader failed on " + where;
}

}  // namespace

std::optional<loaded_volume> load_in_child(const std::string& path, bool directory)
{
  const std::string program = reader_path();
  if (access(program.c_str(), X_OK) != 0) {
    report(path, "cannot read: " + program + " is missing (it reads DICOM, PNG, TIFF, JPEG, BMP files and folders)");
    return std::nullopt;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    report(path, std::string("cannot read: cannot start the reader: ") + std::strerror(errno));
    return std::nullopt;
  }
  // A fresh reader program needs little of its own; beyond that it may hold its largest file a
  // few times over (read, parsed, unpacked) and, later, the image.
  const std::uint64_t limit = reader_slack_bytes + 4 * largest_file(path, directory);
  std::string why;
  const pid_t pid = spawn_reader(program, sv[1], path, directory, why);
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    report(path, "cannot read: cannot start " + program + ": " + why);
    return std::nullopt;
  }

  channel ch(sv[0], pid, limit);
  std::string current;  // the file the child said it was reading
  std::string failure;
  std::vector<std::string> warnings;
  std::vector<label_description> labels;
  std::string series, referenced;
  std::optional<volume_plan> plan;
  new_volume volume;
  std::optional<progress_meter> meter;
  std::uint64_t received = 0;
  bool finished = false, child_spoke_last = false;
  while (!finished && failure.empty()) {
    char header[9];
    if (!ch.receive(header, 9)) break;
    std::uint64_t n = 0;
    std::memcpy(&n, header + 1, 8);
    const char type = header[0];
    if (type == msg_chunk) {
      std::uint64_t offset = 0;
      if (!volume.data || n < 8 || !ch.receive(&offset, 8)) break;
      const std::uint64_t bytes = n - 8;
      if (offset > plan->volume_bytes || bytes > plan->volume_bytes - offset) {
        failure = "the reader sent data outside the volume";
        break;
      }
      if (!ch.receive(static_cast<char*>(volume.data) + offset, std::size_t(bytes))) break;
      received += bytes;
      meter->set(received);
      continue;
    }
    if (n > (1u << 20)) {
      failure = "the reader sent a malformed message";
      break;
    }
    std::string payload(std::size_t(n), '\0');
    if (n && !ch.receive(payload.data(), payload.size())) break;
    switch (type) {
      case msg_progress: current = payload; break;
      case msg_warning: warnings.push_back(payload); break;
      case msg_series: series = payload; break;
      case msg_referenced: referenced = payload; break;
      case msg_labels:
        if (!parse_labels(payload, labels)) failure = "the reader sent a malformed message";
        break;
      case msg_error:
        failure = payload;
        child_spoke_last = true;
        break;
      case msg_done:
        finished = volume.data != nullptr;
        child_spoke_last = true;
        if (!finished) failure = "the reader sent no pixels";
        break;
      case msg_info: {
        auto info = parse_info(payload);
        std::string reason = "the reader sent a malformed header";
        if (info) plan = plan_volume(*info, reason);
        if (!plan) {
          failure = reason;
          ch.say(msg_stop);
          break;
        }
        try {
          volume = make_volume(*plan);
          meter.emplace(plan->volume_bytes);
        } catch (const std::bad_alloc&) {
          note_out_of_memory();
          failure = "not enough memory for the image";
          ch.say(msg_stop);
          break;
        }
        ch.allow(3 * plan->file_bytes);
        ch.say(msg_go);
        break;
      }
      default: failure = "the reader sent a malformed message"; break;
    }
  }
  const bool timed_out = ch.timed_out();
  const bool stopped = ch.cancelled();
  close(sv[0]);
  if (!child_spoke_last) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (finished) {
    for (const auto& w : plan->warnings) report(path, w);
    for (const auto& w : warnings) report(path, w);
    return loaded_volume{volume.image, plan->geometry, labels, series, referenced};
  }
  if (stopped) {
    report(path, "loading cancelled");
    return std::nullopt;
  }
  if (failure.empty()) {
    if (ch.over_memory())
      failure = "the reader needed more memory than the file can justify (over " +
                std::to_string(ch.limit() >> 20) + " MB)";
    else if (timed_out) failure = "the reader did not answer for " + std::to_string(reader_timeout_s.load()) + " s";
    else failure = exit_reason(status, directory ? current : std::string());
  }
  report(path, "cannot read: " + failure);
  return std::nullopt;
}

int reader_program(int argc, char** argv)
{
  if (argc != 3 || (std::strcmp(argv[1], "file") != 0 && std::strcmp(argv[1], "directory") != 0)) {
    std::fprintf(stderr, "usage: %s file|directory PATH, with the parent's socket as standard input\n", argv[0]);
    return 2;
  }
  return child_main(0, argv[2], std::strcmp(argv[1], "directory") == 0);
}

}  // namespace imaging::io_detail

namespace imaging {

void set_volume_reader(const std::string& path)
{
  std::lock_guard<std::mutex> lock(io_detail::reader_mutex());
  io_detail::reader_override() = path;
}

std::string volume_reader() { return io_detail::reader_path(); }

void set_volume_reader_timeout(int seconds)
{
  io_detail::reader_timeout_s.store(seconds > 0 ? seconds : io_detail::default_reader_timeout_s);
}

}  // namespace imaging
