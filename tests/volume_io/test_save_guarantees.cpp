// What a save guarantees: a good file is never replaced by a broken one (a write that fails part
// way, a damaged file, a kill before the rename), targets that are no regular file are refused,
// permissions are kept, and the data file of a two-file format never lands on another's.

#include <QtTest>

#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <random>

#include "common/helper_process.h"
#include "common/test_registry.h"
#include "volume_io/atomic_file.h"
#include "volume_io/volume_io.h"

using namespace imaging;

namespace {

// Noise compresses badly, so that a compressed file is as large as the voxels.
view3d<std::uint8_t> noisy_labels(unsigned ni, unsigned nj, unsigned nk, unsigned seed)
{
  view3d<std::uint8_t> v(ni, nj, nk);
  std::mt19937 random(seed);
  for (std::size_t n = 0; n < v.size(); ++n) v.origin_ptr()[n] = std::uint8_t(random() % 7);
  return v;
}

std::string path_in(const QTemporaryDir& dir, const QString& name)
{
  return QFile::encodeName(dir.filePath(name)).toStdString();
}

std::string read_bytes(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const std::string& bytes)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// Every entry of the folder, hidden ones too, sorted.
QStringList entries(const QTemporaryDir& dir)
{
  QStringList e = QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  e.sort();
  return e;
}

// The contents of every regular file of the folder, by name.
std::map<QString, std::string> contents(const QTemporaryDir& dir)
{
  std::map<QString, std::string> c;
  for (const QString& name : QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
    struct stat st {};
    if (lstat(path_in(dir, name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) c[name] = read_bytes(path_in(dir, name));
  }
  return c;
}

bool loads_as(const std::string& path, const view3d<std::uint8_t>& labels)
{
  std::optional<loaded_volume> back = load_volume(path);
  if (!back) return false;
  const auto* bytes = dynamic_cast<const view3d<std::uint8_t>*>(back->image.get());
  return bytes && equal(*bytes, labels);
}

const volume_geometry geometry{{0.5, 1.0, 2.0}};

// What a write that fails part way can look like to the check: the file cut short, or one
// voxel changed.
enum class damage { truncate, flip_voxel };

// Saves noisy labels of 64 x 64 x 32 (seed 2) to the path given, with a file size limit of 16 KB
// ("limit") or killed once the file is written and before it is renamed ("kill"). Exits 1 when the
// save failed, 0 when it succeeded.
int save_with_fault_role(const QStringList& args)
{
  if (args.size() != 2) return 2;
  register_volume_formats();
  if (args[0] == "kill") {
    io_detail::set_after_write_hook([](const std::string&) { raise(SIGKILL); });
  } else {
    rlimit limit{16 * 1024, 16 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 3;
  }
  return save_volume(noisy_labels(64, 64, 32, 2), geometry, QFile::encodeName(args[1]).toStdString()) ? 0 : 1;
}

}  // namespace

WELK_TEST_CHILD_ROLE(volume_save_with_fault, save_with_fault_role)

class test_save_guarantees : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { register_volume_formats(); }
  void cleanup() { io_detail::set_after_write_hook(nullptr); }
  void writeFailingPartWay_data();
  void writeFailingPartWay();
  void damagedFileIsRefused_data();
  void damagedFileIsRefused();
  void compressedLabelsInManyMembers_data();
  void compressedLabelsInManyMembers();
  void targetsThatAreNoRegularFile_data();
  void targetsThatAreNoRegularFile();
  void permissionsAreKept();
  void killBeforeRenameLeavesOldFileAndIsCleanedUp();
  void dataFileOfAnotherHeaderIsNeverReplaced_data();
  void dataFileOfAnotherHeaderIsNeverReplaced();
  void analyzeDataOfAnotherFileRefuses();
  void planNamesEveryReplacedFile();
  void messagesReachTheCaller();
  void savedFileOfMemoryIsCheckedAndFaultsLeaveOldFile();
};

void test_save_guarantees::writeFailingPartWay_data()
{
  QTest::addColumn<QString>("extension");
  for (const char* e : {".nii.gz", ".gipl.gz", ".nii", ".mha", ".mhd", ".nrrd", ".nhdr", ".hdr", ".gipl", ".vtk", ".v3i"})
    QTest::newRow(e) << QString(e);
}

// The file size limit makes every writer fail after 16 KB, as a full disk would; the old file
// and its data file must stay byte for byte, and nothing may be left beside them.
void test_save_guarantees::writeFailingPartWay()
{
  QFETCH(QString, extension);
  QTemporaryDir dir;
  const std::string path = path_in(dir, "labels" + extension);
  const view3d<std::uint8_t> old_labels = noisy_labels(4, 4, 4, 1);
  QVERIFY(save_volume(old_labels, geometry, path));
  const auto before = contents(dir);
  const QStringList names_before = entries(dir);

  welk_test::helper_process child("volume_save_with_fault", {"limit", QString::fromStdString(path)});
  QVERIFY(child.started());
  QVERIFY(child.process().waitForFinished(300000));
  QCOMPARE(child.process().exitStatus(), QProcess::NormalExit);
  QVERIFY2(child.process().exitCode() == 1, qPrintable(child.err()));
  QCOMPARE(entries(dir), names_before);
  QVERIFY(contents(dir) == before);
  QVERIFY(loads_as(path, old_labels));
}

void test_save_guarantees::damagedFileIsRefused_data()
{
  QTest::addColumn<QString>("extension");
  QTest::addColumn<QString>("damaged");  // the file the damage goes to
  QTest::addColumn<int>("how");
  const int cut = int(damage::truncate), flip = int(damage::flip_voxel);
  QTest::newRow("nii.gz cut") << ".nii.gz" << "v.nii.gz" << cut;
  QTest::newRow("nii.gz voxel") << ".nii.gz" << "v.nii.gz" << flip;
  QTest::newRow("gipl.gz cut") << ".gipl.gz" << "v.gipl.gz" << cut;
  QTest::newRow("nii voxel") << ".nii" << "v.nii" << flip;
  QTest::newRow("nii cut") << ".nii" << "v.nii" << cut;
  QTest::newRow("mha voxel") << ".mha" << "v.mha" << flip;
  QTest::newRow("mhd data voxel") << ".mhd" << "v.raw" << flip;
  QTest::newRow("mhd data cut") << ".mhd" << "v.raw" << cut;
  QTest::newRow("nrrd voxel") << ".nrrd" << "v.nrrd" << flip;
  QTest::newRow("nhdr data voxel") << ".nhdr" << "v.raw" << flip;
  QTest::newRow("hdr data voxel") << ".hdr" << "v.img" << flip;
  QTest::newRow("gipl voxel") << ".gipl" << "v.gipl" << flip;
  QTest::newRow("vtk voxel") << ".vtk" << "v.vtk" << flip;
  QTest::newRow("v3i voxel") << ".v3i" << "v.v3i" << flip;
  QTest::newRow("tif voxel") << ".tif" << "v.tif" << cut;
}

// Whatever damages the written file before it is put in place (a device error, a full disk
// that the writer did not notice), the check finds it and the old file stays.
void test_save_guarantees::damagedFileIsRefused()
{
  QFETCH(QString, extension);
  QFETCH(QString, damaged);
  QFETCH(int, how);
  QTemporaryDir dir;
  const std::string path = path_in(dir, "v" + extension);
  const view3d<std::uint8_t> old_labels = noisy_labels(5, 4, 3, 3);
  QVERIFY(save_volume(old_labels, geometry, path));
  const auto before = contents(dir);

  const view3d<std::uint8_t> new_labels = noisy_labels(32, 32, 8, 4);
  const std::size_t voxels = new_labels.size();
  io_detail::set_after_write_hook([&](const std::string& scratch) {
    const std::string file = scratch + "/" + QFile::encodeName(damaged).toStdString();
    std::string bytes = read_bytes(file);
    if (how == int(damage::truncate)) bytes.resize(bytes.size() / 2);
    // A voxel in the middle of the labels, or a byte in the middle of the compressed stream.
    else bytes[bytes.size() > voxels ? bytes.size() - voxels / 2 : bytes.size() / 2] ^= 0x40;
    write_bytes(file, bytes);
  });
  QVERIFY(!save_volume(new_labels, geometry, path));
  io_detail::set_after_write_hook(nullptr);
  QVERIFY(contents(dir) == before);
  QCOMPARE(entries(dir).size(), int(before.size()));
  QVERIFY(loads_as(path, old_labels));
}

// Big labels are packed as several gzip members: one file to zlib (and so to the tools reading
// NIfTI through it), read back whole, and damage to a later member found before the old file goes.
void test_save_guarantees::compressedLabelsInManyMembers_data()
{
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("head");  // bytes before the voxels
  QTest::addColumn<int>("tail");  // bytes after them
  QTest::newRow("nii.gz") << "m.nii.gz" << 352 << 0;
  QTest::newRow("mgz") << "m.mgz" << 284 << 16;
}

void test_save_guarantees::compressedLabelsInManyMembers()
{
  QFETCH(QString, name);
  QFETCH(int, head);
  QFETCH(int, tail);
  QTemporaryDir dir;
  const std::string path = path_in(dir, name);
  const view3d<std::uint8_t> labels = noisy_labels(256, 256, 160, 9);  // 10 MB: three members
  QVERIFY(save_volume(labels, geometry, path));
  QVERIFY(loads_as(path, labels));

  const std::string packed = read_bytes(path);
  z_stream z{};
  QCOMPARE(inflateInit2(&z, 15 + 16), Z_OK);
  std::string first(std::size_t(64) << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  z.avail_in = uInt(packed.size());
  z.next_out = reinterpret_cast<Bytef*>(first.data());
  z.avail_out = uInt(first.size());
  QCOMPARE(inflate(&z, Z_FINISH), Z_STREAM_END);
  QVERIFY2(z.avail_in > 0, "the first member is the whole file");
  inflateEnd(&z);

  gzFile gz = gzopen(path.c_str(), "rb");
  QVERIFY(gz);
  std::string all(labels.size() + 4096, '\0');
  const int got = gzread(gz, all.data(), unsigned(all.size()));
  int code = Z_OK;
  gzerror(gz, &code);
  gzclose(gz);
  QCOMPARE(code, Z_OK);
  QCOMPARE(std::size_t(got), labels.size() + std::size_t(head + tail));
  QVERIFY(std::memcmp(all.data() + head, labels.origin_ptr(), labels.size()) == 0);

  // The members state their lengths in an extra field gzip readers skip: one that lies leaves a
  // file zlib reads, and so does the program, member after member.
  std::string lying = packed;
  const auto le32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (int b = 3; b >= 0; --b) v = v << 8 | std::uint8_t(lying[at + std::size_t(b)]);
    return v;
  };
  QCOMPARE(lying.substr(12, 2), std::string("Wl"));
  const std::size_t second = le32(16);
  QCOMPARE(lying.substr(second + 12, 2), std::string("Wl"));
  lying[second + 16] = char(lying[second + 16] + 1);
  write_bytes(path, lying);
  QVERIFY(loads_as(path, labels));
  QVERIFY(save_volume(labels, geometry, path));

  const auto before = contents(dir);
  io_detail::set_after_write_hook([&](const std::string& scratch) {
    const std::string file = scratch + "/" + QFile::encodeName(name).toStdString();
    std::string bytes = read_bytes(file);
    bytes[bytes.size() - 1000] ^= 0x40;
    write_bytes(file, bytes);
  });
  QVERIFY(!save_volume(noisy_labels(256, 256, 160, 10), geometry, path));
  io_detail::set_after_write_hook(nullptr);
  QVERIFY(contents(dir) == before);
}

void test_save_guarantees::targetsThatAreNoRegularFile_data()
{
  QTest::addColumn<QString>("kind");
  QTest::newRow("directory") << "directory";
  QTest::newRow("fifo") << "fifo";
  QTest::newRow("read-only file") << "read-only";
  QTest::newRow("link to a fifo") << "link to fifo";
}

void test_save_guarantees::targetsThatAreNoRegularFile()
{
  QFETCH(QString, kind);
  QTemporaryDir dir;
  const std::string path = path_in(dir, "t.nii.gz");
  const std::string fifo = path_in(dir, "pipe");
  if (kind == "directory") QVERIFY(mkdir(path.c_str(), 0700) == 0);
  if (kind == "fifo") QVERIFY(mkfifo(path.c_str(), 0600) == 0);
  if (kind == "link to fifo") QVERIFY(mkfifo(fifo.c_str(), 0600) == 0 && symlink(fifo.c_str(), path.c_str()) == 0);
  if (kind == "read-only") {
    QVERIFY(save_volume(noisy_labels(2, 2, 2, 5), geometry, path));
    QVERIFY(chmod(path.c_str(), 0400) == 0);
    if (access(path.c_str(), W_OK) == 0) QSKIP("running as root: a read-only file can be written");
  }
  const QStringList before = entries(dir);
  const auto bytes_before = contents(dir);
  std::vector<std::string> lines;
  io_progress p;
  p.message = [&](const std::string& line) { lines.push_back(line); };
  QVERIFY(!save_volume(noisy_labels(4, 4, 4, 6), geometry, path, p));
  QCOMPARE(lines.size(), std::size_t(1));
  QVERIFY2(lines[0].find("cannot save") != std::string::npos, lines[0].c_str());
  QCOMPARE(entries(dir), before);
  QVERIFY(contents(dir) == bytes_before);
  struct stat st {};
  QVERIFY(lstat(path.c_str(), &st) == 0);
  if (kind == "directory") QVERIFY(S_ISDIR(st.st_mode));
  if (kind == "fifo") QVERIFY(S_ISFIFO(st.st_mode));
  if (kind == "link to fifo") QVERIFY(S_ISLNK(st.st_mode));
}

void test_save_guarantees::permissionsAreKept()
{
  QTemporaryDir dir;
  auto mode_of = [&](const char* name) {
    struct stat st {};
    return stat(path_in(dir, name).c_str(), &st) == 0 ? int(st.st_mode & 0777) : -1;
  };
  QVERIFY(save_volume(noisy_labels(3, 3, 3, 7), geometry, path_in(dir, "p.nii.gz")));
  QVERIFY(chmod(path_in(dir, "p.nii.gz").c_str(), 0600) == 0);
  QVERIFY(save_volume(noisy_labels(3, 3, 3, 8), geometry, path_in(dir, "p.nii.gz")));
  QCOMPARE(mode_of("p.nii.gz"), 0600);
  // Each file of a pair keeps its own; a data file made new takes its header's.
  QVERIFY(save_volume(noisy_labels(3, 3, 3, 7), geometry, path_in(dir, "p.mhd")));
  QVERIFY(chmod(path_in(dir, "p.mhd").c_str(), 0600) == 0 && chmod(path_in(dir, "p.raw").c_str(), 0640) == 0);
  QVERIFY(save_volume(noisy_labels(3, 3, 3, 8), geometry, path_in(dir, "p.mhd")));
  QCOMPARE(mode_of("p.mhd"), 0600);
  QCOMPARE(mode_of("p.raw"), 0640);
  QVERIFY(save_volume(noisy_labels(3, 3, 3, 9), geometry, path_in(dir, "p.nhdr")));
  QVERIFY(chmod(path_in(dir, "p.nhdr").c_str(), 0604) == 0);
  QVERIFY(unlink(path_in(dir, "p-1.raw").c_str()) == 0);
  QVERIFY(save_volume(noisy_labels(3, 3, 3, 9), geometry, path_in(dir, "p.nhdr")));
  QCOMPARE(mode_of("p-1.raw"), 0604);
}

void test_save_guarantees::killBeforeRenameLeavesOldFileAndIsCleanedUp()
{
  QTemporaryDir dir;
  const std::string path = path_in(dir, "k.nii.gz");
  const view3d<std::uint8_t> old_labels = noisy_labels(4, 4, 4, 9);
  QVERIFY(save_volume(old_labels, geometry, path));
  const std::string before = read_bytes(path);

  welk_test::helper_process child("volume_save_with_fault", {"kill", QString::fromStdString(path)});
  QVERIFY(child.started());
  QVERIFY(child.process().waitForFinished(300000));
  QCOMPARE(child.process().exitStatus(), QProcess::CrashExit);
  QCOMPARE(read_bytes(path), before);
  // The killed save's scratch folder is left, recognisably ours ...
  QStringList left = entries(dir);
  left.removeAll("k.nii.gz");
  QCOMPARE(left.size(), 1);
  QVERIFY(left[0].startsWith(io_detail::scratch_prefix));
  // ... and the next save into the folder clears it.
  const view3d<std::uint8_t> next = noisy_labels(4, 4, 4, 11);
  QVERIFY(save_volume(next, geometry, path));
  QCOMPARE(entries(dir), QStringList{"k.nii.gz"});
  QVERIFY(loads_as(path, next));
}

void test_save_guarantees::dataFileOfAnotherHeaderIsNeverReplaced_data()
{
  QTest::addColumn<QString>("first");   // saved first: the neighbour
  QTest::addColumn<QString>("second");  // then the labels
  QTest::addColumn<bool>("first_protected");  // the neighbour is the open image
  QTest::addColumn<QString>("data");    // the data file the second gets
  QTest::newRow("mhd then nhdr") << "x.mhd" << "x.nhdr" << false << "x-1.raw";
  QTest::newRow("nhdr then mhd") << "x.nhdr" << "x.mhd" << false << "x-1.raw";
  QTest::newRow("image mhd, labels nhdr") << "scan.mhd" << "scan.nhdr" << true << "scan-1.raw";
  QTest::newRow("mhd over itself") << "x.mhd" << "x.mhd" << false << "x.raw";
}

void test_save_guarantees::dataFileOfAnotherHeaderIsNeverReplaced()
{
  QFETCH(QString, first);
  QFETCH(QString, second);
  QFETCH(bool, first_protected);
  QFETCH(QString, data);
  QTemporaryDir dir;
  const view3d<std::uint8_t> a = noisy_labels(6, 5, 4, 12), b = noisy_labels(6, 5, 4, 13);
  QVERIFY(save_volume(a, geometry, path_in(dir, first)));
  const std::string neighbour_data = read_bytes(path_in(dir, QString(first).replace(QRegularExpression("\\..*"), ".raw")));
  save_options options;
  if (first_protected) options.protected_files = files_of_volume(path_in(dir, first));

  const save_plan plan = plan_save(path_in(dir, second), options.protected_files);
  QVERIFY(plan.refusal.empty());
  QCOMPARE(QString::fromStdString(plan.files.front()), dir.filePath(data));
  QVERIFY(save_volume(b, geometry, path_in(dir, second), io_progress{}, options));
  QVERIFY(loads_as(path_in(dir, second), b));
  if (first != second) {
    QVERIFY(loads_as(path_in(dir, first), a));
    QCOMPARE(read_bytes(path_in(dir, QString(first).replace(QRegularExpression("\\..*"), ".raw"))), neighbour_data);
  }
  // Saved again, the pair keeps its data file's name.
  QVERIFY(save_volume(a, geometry, path_in(dir, second), io_progress{}, options));
  QVERIFY(loads_as(path_in(dir, second), a));
  QVERIFY(!QFile::exists(dir.filePath(QString(data).replace(".raw", "-1.raw").replace("-1-1", "-2"))));
}

void test_save_guarantees::analyzeDataOfAnotherFileRefuses()
{
  QTemporaryDir dir;
  const view3d<std::uint8_t> image = noisy_labels(4, 4, 4, 14);
  // The open image is y.hdr + y.img: neither its header nor its data may take the labels.
  QVERIFY(save_volume(image, geometry, path_in(dir, "y.hdr")));
  const std::vector<std::string> open_image = files_of_volume(path_in(dir, "y.hdr"));
  QCOMPARE(open_image.size(), std::size_t(2));
  const auto before = contents(dir);
  for (const char* target : {"y.hdr", "y.img"}) {
    const save_plan plan = plan_save(path_in(dir, target), open_image);
    QVERIFY2(!plan.refusal.empty(), target);
    QVERIFY(!save_volume(noisy_labels(4, 4, 4, 15), geometry, path_in(dir, target), io_progress{}, {open_image}));
  }
  // A MetaImage header that keeps its data in z.img: z.hdr may not take it over.
  write_bytes(path_in(dir, "z.mhd"), "ObjectType = Image\nNDims = 3\nDimSize = 4 4 4\nElementType = MET_UCHAR\n"
                                     "ElementDataFile = z.img\n");
  write_bytes(path_in(dir, "z.img"), std::string(64, '\1'));
  const save_plan plan = plan_save(path_in(dir, "z.hdr"));
  QVERIFY2(plan.refusal.find("z.mhd") != std::string::npos, plan.refusal.c_str());
  QVERIFY(!save_volume(noisy_labels(4, 4, 4, 16), geometry, path_in(dir, "z.hdr")));
  QCOMPARE(read_bytes(path_in(dir, "z.img")), std::string(64, '\1'));
  for (const auto& [name, bytes] : before) QCOMPARE(read_bytes(path_in(dir, name)), bytes);
}

void test_save_guarantees::planNamesEveryReplacedFile()
{
  QTemporaryDir dir;
  QVERIFY(save_volume(noisy_labels(2, 2, 2, 17), geometry, path_in(dir, "p.mhd")));
  save_plan plan = plan_save(path_in(dir, "p.mhd"));
  QCOMPARE(plan.replaced.size(), std::size_t(2));
  QCOMPARE(QString::fromStdString(plan.replaced[0]), dir.filePath("p.raw"));
  QCOMPARE(QString::fromStdString(plan.replaced[1]), dir.filePath("p.mhd"));
  // An Analyze pair about to be written over a stray .img names it too.
  write_bytes(path_in(dir, "q.img"), "stray");
  plan = plan_save(path_in(dir, "q.hdr"));
  QVERIFY(plan.refusal.empty());
  QCOMPARE(plan.replaced.size(), std::size_t(1));
  QCOMPARE(QString::fromStdString(plan.replaced[0]), dir.filePath("q.img"));
  plan = plan_save(path_in(dir, "new.nii.gz"));
  QVERIFY(plan.replaced.empty());
  QCOMPARE(plan.files.size(), std::size_t(1));
}

void test_save_guarantees::messagesReachTheCaller()
{
  QTemporaryDir dir;
  std::vector<std::string> lines;
  io_progress p;
  p.message = [&](const std::string& line) { lines.push_back(line); };
  // Refused for its data, and a warning on a saved file: both reach the caller.
  QVERIFY(!save_volume(view3d<std::uint8_t>(), geometry, path_in(dir, "e.nii"), p));
  volume_geometry moved = geometry;
  moved.direction = {0, -1, 0, 1, 0, 0, 0, 0, 1};
  QVERIFY(save_volume(noisy_labels(2, 2, 2, 18), moved, path_in(dir, "w.vtk"), p));
  QCOMPARE(lines.size(), std::size_t(2));
  QVERIFY(lines[0].find("cannot save") != std::string::npos);
  QVERIFY(lines[1].find("warning") != std::string::npos);
}

// The small files (descriptions, tables, meshes) take the same path.
void test_save_guarantees::savedFileOfMemoryIsCheckedAndFaultsLeaveOldFile()
{
  QTemporaryDir dir;
  const std::string path = path_in(dir, "t.txt");
  std::string reason;
  QVERIFY(save_file(path, "old\n", reason));
  const std::string big(200000, 'x');
  for (std::uint64_t allowed : {std::uint64_t(0), std::uint64_t(4096), std::uint64_t(199999)}) {
    io_detail::set_write_fault(allowed, ENOSPC);
    QVERIFY(!save_file(path, big, reason));
    io_detail::set_write_fault(0, 0);
    QVERIFY2(reason.find("disk is full") != std::string::npos, reason.c_str());
    QCOMPARE(read_bytes(path), std::string("old\n"));
    QCOMPARE(entries(dir), QStringList{"t.txt"});
  }
  io_detail::set_after_write_hook([](const std::string& scratch) { write_bytes(scratch + "/t.txt", "changed"); });
  QVERIFY(!save_file(path, big, reason));
  io_detail::set_after_write_hook(nullptr);
  QCOMPARE(read_bytes(path), std::string("old\n"));
  QVERIFY(save_file(path, big, reason));
  QCOMPARE(read_bytes(path), big);
}

WELK_TEST_CLASS(test_save_guarantees)
#include "test_save_guarantees.moc"
