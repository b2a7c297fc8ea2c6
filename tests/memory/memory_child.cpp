// The program the memory tests start (test_memory_limits.cpp): it opens the editor's window,
// loads and paints, holds itself to an address-space limit a little above what it maps, runs one
// operation that does not fit and reports, one line each, what it saw:
//   before|after <checksum of the labels> <history state> <can undo> <image size> <image path>
//   outcome <the operation's result>    status <status bar text>    box <message box text>
// It leaves with 0 whenever it ran to the end, whatever the operation did.

#include <sys/resource.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QMessageBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <string>

#include "app/welk_application.h"
#include "app/welk_overlay_editor_tool.h"
#include "editor/recovery_file.h"
#include "volume_io/memory_budget.h"
#include "volume_io/volume_io.h"

namespace {

constexpr std::uint64_t mb = std::uint64_t(1) << 20;

std::uint64_t mapped_bytes()
{
  unsigned long long pages = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return std::uint64_t(pages) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// From now on the process may map `headroom` bytes more than it does.
void limit_to(std::uint64_t headroom)
{
  rlimit r{};
  getrlimit(RLIMIT_AS, &r);
  r.rlim_cur = mapped_bytes() + headroom;
  if (setrlimit(RLIMIT_AS, &r) != 0) {
    std::cout << "setrlimit failed" << std::endl;
    std::exit(3);
  }
}

void report_state(const char* when, const welk_overlay_editor& e)
{
  const imaging::view3d<std::uint8_t>& v = e.overlay().voxels().bytes();
  const imaging::view3d_base& image = *e.image();
  std::cout << when << " " << recovery_file::checksum(v.origin_ptr(), v.size()) << " " << e.history().state_id() << " "
            << e.history().can_undo() << " " << image.ni() << "x" << image.nj() << "x" << image.nk() << " "
            << QFile::encodeName(e.image_path()).constData() << std::endl;
}

// Squares of label 1 on two slices of k, recorded.
void paint(welk_overlay_editor& e, unsigned k0, unsigned k1)
{
  imaging::view3d<std::uint8_t>& v = e.overlay().voxels().bytes();
  for (unsigned k : {k0, k1})
    for (unsigned j = 10; j < 30; ++j)
      for (unsigned i = 10; i < 30; ++i) v(i, j, k) = 1;
  e.overlay().announce_change_in({10, 29, 10, 29, k0, k1});
  e.record_state();
}

// Throws from its event handler, as a handler that runs out of memory would.
class thrower : public QObject {
 protected:
  void customEvent(QEvent*) override { throw std::bad_alloc(); }
};

}  // namespace

int main(int argc, char** argv)
{
  if (argc != 3) {
    std::cerr << "usage: " << argv[0] << " SCENARIO FOLDER" << std::endl;
    return 2;
  }
  const std::string scenario = argv[1];
  const QString folder = QFile::decodeName(argv[2]);
  imaging::register_volume_formats();
  welk_application app(argc, argv);
  QStandardPaths::setTestModeEnabled(true);
  QCoreApplication::setOrganizationName("welk_test");
  QCoreApplication::setApplicationName("welk_memory_child");

  welk_overlay_editor_tool window;
  welk_overlay_editor& e = *window.editor();
  app.set_out_of_memory_handler([&e] { e.out_of_memory(QObject::tr("the last action")); });
  e.set_recovery_dir(QDir(folder).filePath("recovery"));
  // Only a write asked for at once comes before the end.
  e.autosave().set_interval(3600 * 1000);
  QTimer closer;
  closer.setInterval(20);
  QObject::connect(&closer, &QTimer::timeout, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      std::cout << "box " << box->text().toStdString() << std::endl;
      box->done(QMessageBox::Ok);
    }
  });
  closer.start();

  const QString small = QDir(folder).filePath("small.mha"), big8 = QDir(folder).filePath("big8.mha"),
                big16 = QDir(folder).filePath("big16.mha");
  const bool image_load = scenario.rfind("image", 0) == 0;
  const bool fails = scenario.find("fail") != std::string::npos;
  if (!e.load_image(image_load || scenario == "handler_throws" ? small : big8)) return 4;
  paint(e, 5, image_load || scenario == "handler_throws" ? 25 : 400);
  if (scenario == "record_fails") {
    // Every other voxel labelled: the history's record of clearing them takes two bytes each.
    imaging::view3d<std::uint8_t>& v = e.overlay().voxels().bytes();
    for (std::size_t n = 0; n < v.size(); n += 2) v.origin_ptr()[n] = 2;
    e.overlay().announce_change();
    e.record_state();
  }
  e.overlay().finish_surfaces();
  report_state("before", e);
  // Past the checks, for the operation's own allocations to fail.
  if (fails) imaging::set_volume_memory_budget(std::uint64_t(1) << 60);

  bool outcome = false;
  if (scenario == "image_refused") {
    limit_to(512 * mb);
    outcome = e.load_image(big16);
  } else if (scenario == "image_read_fails") {
    limit_to(160 * mb);
    outcome = e.load_image(big16);
  } else if (scenario == "image_labels_fail") {
    limit_to(330 * mb);
    outcome = e.load_image(big16);
  } else if (scenario == "image_history_fails") {
    limit_to(450 * mb);
    outcome = e.load_image(big16);
  } else if (scenario == "interpolation_refused" || scenario == "interpolation_fails") {
    limit_to(100 * mb);
    window.interpolate_between_slices();
    outcome = !e.interpolation_short_of_memory();
  } else if (scenario == "overlay_refused" || scenario == "overlay_fails") {
    limit_to(300 * mb);
    outcome = e.load_overlay(big16);
  } else if (scenario == "record_fails") {
    limit_to(100 * mb);
    e.clear_overlay();
    outcome = e.history().state_id() != 0 && e.overlay().voxels().bytes()(0, 0, 0) == 0;
  } else if (scenario == "handler_throws") {
    // A change not yet recorded, then a handler that lets an exception out.
    e.overlay().voxels().bytes()(1, 1, 1) = 7;
    thrower t;
    QCoreApplication::postEvent(&t, new QEvent(QEvent::User));
    QCoreApplication::processEvents();
    outcome = e.overlay().voxels().bytes()(1, 1, 1) == 7;
  } else {
    std::cerr << "unknown scenario " << scenario << std::endl;
    return 2;
  }
  e.autosave().wait();
  e.overlay().finish_surfaces();
  std::cout << "outcome " << (outcome ? "true" : "false") << std::endl;
  std::cout << "status " << window.statusBar()->currentMessage().toStdString() << std::endl;
  report_state("after", e);
  return 0;
}
