// Runs the built program under a virtual X server (xvfb-run) or, without one, on Qt's offscreen
// platform, and reads its console. The program runs until it is closed, so each test ends it with
// SIGTERM once the lines it waits for have arrived.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>

#include "app/welk_version.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/recovery_file.h"
#include "editor/welk_overlay_editor.h"
#include "volume_io/volume_io.h"

namespace {

const QString templates = "/usr/share/mricron/templates/";

struct run_result {
  QString out, err;
  bool running_when_done = false;  // the program was still going when the lines were there
};

QStringList lines_of(const QString& text) { return text.split('\n', Qt::SkipEmptyParts); }

bool templates_present() { return QFile::exists(templates + "ch2.nii.gz") && QFile::exists(templates + "aal.nii.gz"); }

}  // namespace

#define NEED_TEMPLATES() \
  if (!templates_present()) QSKIP("mricron-data is not installed")

class test_end_to_end : public QObject {
  Q_OBJECT

  QString program_;
  QTemporaryDir config_;  // the program's settings, never the user's

  // Starts the program with args (and extra environment), reads its output until done() says
  // enough (or the program ends, or a generous limit passes), then ends it.
  run_result run(const QStringList& args, const std::function<bool(const QString&, const QString&)>& done,
                 const QList<QPair<QString, QString>>& extra_env = {})
  {
    run_result r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config_.path());
    for (const auto& [name, value] : extra_env) env.insert(name, value);
    const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
    const bool wrapped = !xvfb.isEmpty();
    if (wrapped) {
      // A real X server; the shell reports the pid the program will have, so that only the
      // program is ended and xvfb-run can tidy up its server.
      env.remove("QT_QPA_PLATFORM");
      p.setProcessEnvironment(env);
      p.start(xvfb, QStringList{"-a", "sh", "-c", "echo \"pid $$\" >&2; exec \"$0\" \"$@\"", program_} + args);
    } else {
      env.insert("QT_QPA_PLATFORM", "offscreen");
      p.setProcessEnvironment(env);
      p.start(program_, args);
    }
    if (!p.waitForStarted(30000)) return r;

    QDeadlineTimer limit(60000);
    while (p.state() == QProcess::Running && !limit.hasExpired()) {
      r.out += QString::fromLocal8Bit(p.readAllStandardOutput());
      r.err += QString::fromLocal8Bit(p.readAllStandardError());
      if (done(r.out, r.err)) break;
      p.waitForReadyRead(500);
    }
    r.running_when_done = p.state() == QProcess::Running;
    r.out += QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err += QString::fromLocal8Bit(p.readAllStandardError());

    if (p.state() != QProcess::NotRunning) {
      qint64 pid = p.processId();
      if (wrapped) {
        const QRegularExpressionMatch m = QRegularExpression("^pid (\\d+)$", QRegularExpression::MultilineOption).match(r.err);
        pid = m.hasMatch() ? m.captured(1).toLongLong() : 0;
      }
      if (pid > 0) ::kill(pid_t(pid), SIGTERM);
      if (!p.waitForFinished(30000)) {
        if (wrapped && pid > 0) ::kill(pid_t(pid), SIGKILL);
        p.kill();
        p.waitForFinished(10000);
      }
    }
    r.out += QString::fromLocal8Bit(p.readAllStandardOutput());
    r.err += QString::fromLocal8Bit(p.readAllStandardError());
    return r;
  }

  // The program's console lines that belong to loading, in order.
  static QStringList load_lines(const QString& out)
  {
    QStringList picked;
    for (const QString& line : lines_of(out))
      if (line.startsWith("Image: ") || line.startsWith("Voxel widths: ") || line.startsWith("Overlay: ") ||
          line.startsWith("Attempting to cast"))
        picked << line;
    return picked;
  }

 private slots:
  void initTestCase()
  {
    const QByteArray binary_dir = qgetenv("WELK_BINARY_DIR");
    if (binary_dir.isEmpty()) {
      program_ = QCoreApplication::applicationDirPath() + "/../app/welk_overlay_editor";
      if (!QFile::exists(program_)) QSKIP("WELK_BINARY_DIR is not set and the program is not beside the tests");
    } else {
      program_ = QFile::decodeName(binary_dir) + "/app/welk_overlay_editor";
    }
    QVERIFY2(QFile::exists(program_), qPrintable(program_ + " is missing: build welk_overlay_editor first"));
    QVERIFY(config_.isValid());
  }

  // --version and --help answer on standard output and end the program, without a display.
  void text_answers_data()
  {
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("want");
    const QStringList version{QString(WELK_PROGRAM_NAME " " WELK_VERSION)};
    QTest::newRow("--version") << "--version" << version;
    QTest::newRow("-version") << "-version" << version;
    QTest::newRow("-v") << "-v" << version;
    QTest::newRow("--help") << "--help" << QStringList();
    QTest::newRow("-h") << "-h" << QStringList();
  }
  void text_answers()
  {
    QFETCH(QString, argument);
    QFETCH(QStringList, want);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", config_.path());
    p.setProcessEnvironment(env);
    p.start(program_, {argument, "-i", templates + "ch2.nii.gz"});
    QVERIFY(p.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 0, qPrintable(err));
    QVERIFY2(!out.contains("Image: "), qPrintable(out));
    if (!want.isEmpty()) {
      QCOMPARE(lines_of(out), want);
      return;
    }
    // Each option on a line of its own with its help text.
    const QStringList lines = lines_of(out);
    auto has = [&](const QString& pattern) {
      return lines.indexOf(QRegularExpression("^  " + pattern + "\\s{2,}\\S.*$")) >= 0;
    };
    QVERIFY2(has("-i <path>") && lines.join('\n').contains(QRegularExpression("-i <path> +Image path")), qPrintable(out));
    QVERIFY2(has("-io <path>") && lines.join('\n').contains(QRegularExpression("-io <path> +Overlay path")),
             qPrintable(out));
    QVERIFY2(has("-v, --version"), qPrintable(out));
    QVERIFY2(has("-h, --help"), qPrintable(out));
  }

  void image_then_overlay()
  {
    NEED_TEMPLATES();
    const run_result r = run({"-i", templates + "ch2.nii.gz", "-io", templates + "aal.nii.gz"},
                             [](const QString& out, const QString&) { return load_lines(out).size() >= 5; });
    const QStringList lines = load_lines(r.out);
    QVERIFY2(lines.size() == 5, qPrintable("stdout:\n" + r.out + "\nstderr:\n" + r.err));
    QVERIFY(lines[0].startsWith("Image: "));
    QCOMPARE(lines[1], QString("Voxel widths: 1 x 1 x 1"));
    QCOMPARE(lines[2], QString("Attempting to cast to image of byte."));
    QVERIFY(lines[3].startsWith("Overlay: "));
    QCOMPARE(lines[4], QString("Voxel widths: 1 x 1 x 1"));
    QVERIFY(r.running_when_done);
  }

  // "-i" with an empty path counts as absent: the overlay goes over the start-up test volume,
  // whose size it does not have, so it is refused with one line.
  void empty_image_path()
  {
    NEED_TEMPLATES();
    const run_result r = run({"-i", "", "-io", templates + "aal.nii.gz"},
                             [](const QString&, const QString& err) { return err.contains("aal.nii.gz"); });
    QVERIFY2(!r.out.contains("Image: "), qPrintable(r.out));
    QCOMPARE(load_lines(r.out), QStringList{"Attempting to cast to image of byte."});
    int refusals = 0;
    for (const QString& line : lines_of(r.err)) refusals += line.contains("aal.nii.gz") ? 1 : 0;
    QVERIFY2(refusals == 1, qPrintable("stderr:\n" + r.err));
    QVERIFY(r.running_when_done);
  }

  // A user paints, and the program is killed before the labels are saved: started again on the
  // same image, it offers the labels it kept, and restores them as unsaved changes. Played on a
  // virtual X server with xdotool: press the green brush, drag across the first view, wait for
  // the recovery file, kill -9, start again, press Return on the question.
  void killed_while_modified_then_restored()
  {
    NEED_TEMPLATES();
    const QString xvfb = QStandardPaths::findExecutable("xvfb-run");
    if (xvfb.isEmpty() || QStandardPaths::findExecutable("xdotool").isEmpty())
      QSKIP("xvfb-run and xdotool are needed to paint on a virtual screen");
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString kept_dir = data.filePath("welk/" WELK_PROGRAM_NAME "/recovery");
    const QString image = templates + "ch2.nii.gz";

    const char* script = R"sh(
set -u
prog=$0; image=$1; kept=$2
say() { echo "e2e: $*" >&2; }
window() { timeout 120 xdotool search --sync --onlyvisible --name "$1" 2>/dev/null | head -1; }
kept_file() { ls "$kept"/*.welkrec 2>/dev/null | head -1; }

"$prog" -i "$image" & pid=$!
w=$(window '^ch2\.nii\.gz - welk_overlay_editor$')
[ -n "$w" ] || { say "no window"; kill -KILL $pid; exit 1; }
sleep 1
xdotool mousemove --window "$w" 19 127 click 1
sleep 0.5
xdotool mousemove --window "$w" 250 150 mousedown 1 sleep 0.1 mousemove --window "$w" 270 160 sleep 0.1   mousemove --window "$w" 290 170 sleep 0.1 mousemove --window "$w" 310 180 sleep 0.1 mouseup 1
for t in $(seq 1 200); do [ -n "$(kept_file)" ] && break; sleep 0.1; done
say "painted: $(xdotool getwindowname "$w")"
kill -KILL $pid; wait $pid 2>/dev/null
[ -n "$(kept_file)" ] || { say "nothing kept"; exit 1; }
say "kept: $(kept_file)"

"$prog" -i "$image" & pid=$!
q=$(window '^Recover labels$')
[ -n "$q" ] || { say "no question"; kill -KILL $pid; exit 1; }
sleep 0.5
xdotool windowfocus --sync "$q" key Return
w=$(window '^ch2\.nii\.gz\* - welk_overlay_editor$')
say "restored: $(xdotool getwindowname "$w")"
kill -TERM $pid; wait $pid 2>/dev/null
exit 0
)sh";
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.insert("XDG_CONFIG_HOME", config_.path());
    env.insert("XDG_DATA_HOME", data.path());
    // Kept at once after each change, so the test need not wait a minute.
    env.insert("WELK_AUTOSAVE_INTERVAL_MS", "100");
    p.setProcessEnvironment(env);
    p.start(xvfb, {"-a", "-s", "-screen 0 1280x1024x24", "sh", "-c", script, program_, image, kept_dir});
    QVERIFY(p.waitForStarted(30000));
    QVERIFY(p.waitForFinished(300000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(p.readAllStandardError());
    const QString both = "stdout:\n" + out + "\nstderr:\n" + err;
    QVERIFY2(p.exitCode() == 0, qPrintable(both));
    QVERIFY2(err.contains("e2e: painted: ch2.nii.gz* - welk_overlay_editor"), qPrintable(both));
    QVERIFY2(err.contains("e2e: restored: ch2.nii.gz* - welk_overlay_editor"), qPrintable(both));

    // The kept file holds the painted labels, and exactly they were restored.
    const QRegularExpressionMatch restored =
        QRegularExpression("^Restored unsaved labels kept at \\S+: (\\d+) labelled voxels$",
                           QRegularExpression::MultilineOption)
            .match(out);
    QVERIFY2(restored.hasMatch(), qPrintable(both));
    std::string reason;
    const auto id = recovery_file::identify(image, &reason);
    QVERIFY2(id, reason.c_str());
    const QString kept = recovery_file::name_for(kept_dir, *id, 0);
    const auto labels = recovery_file::read(kept, *id, 181, 217, 181, &reason);
    QVERIFY2(labels, reason.c_str());
    std::size_t labelled = 0;
    for (std::size_t n = 0; n < labels->size(); ++n) labelled += labels->bytes().origin_ptr()[n] != 0;
    QVERIFY(labelled > 0);
    QCOMPARE(restored.captured(1).toULongLong(), qulonglong(labelled));
  }

  // The program started on an image that a window of another process edits: it says so in one
  // line, and leaves that window's recovery file as it was.
  void second_program_on_the_same_image()
  {
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString image = data.filePath("head.gipl");
    {
      imaging::view3d<std::uint8_t> v(12, 10, 6);
      v.fill(7);
      editor_test::console_capture quiet;
      QVERIFY(imaging::save_volume(v, imaging::volume_geometry{}, QFile::encodeName(image).toStdString()));
    }
    welk_overlay_editor first;
    first.set_recovery_dir(data.filePath("welk/" WELK_PROGRAM_NAME "/recovery"));
    {
      editor_test::console_capture quiet;
      QVERIFY(first.load_image(image));
    }
    first.overlay().voxels().bytes()(1, 2, 3) = 2;
    emit first.overlay().big_change_made();
    first.autosave().set_interval(0);
    first.autosave().write_due();
    first.autosave().wait();
    const QString kept = first.autosave().recovery_path();
    QFile f(kept);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray kept_bytes = f.readAll();
    f.close();

    const run_result r = run({"-i", image}, [](const QString&, const QString& err) {
      return err.contains("another window is editing");
    }, {{"XDG_DATA_HOME", data.path()}});
    int said = 0;
    for (const QString& line : lines_of(r.err)) said += line.contains("another window is editing the labels") ? 1 : 0;
    QVERIFY2(said == 1, qPrintable("stdout:\n" + r.out + "\nstderr:\n" + r.err));
    QVERIFY(lines_of(r.err).filter("head.gipl").size() == 1);
    QVERIFY(r.running_when_done);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), kept_bytes);
  }

  // Settings that held the program up before its window appeared: a FIFO as its settings file or
  // as the organisation's (opening one waits for a writer, and nothing here writes), and a recent
  // list that claims a hundred million entries. The window comes up and opens the image, with
  // one line about the settings, and the FIFO is left as it was.
  void settings_that_held_up_the_start_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");
    QTest::newRow("settings file a FIFO") << "fifo" << ": not a regular file; starting with default settings";
    QTest::newRow("organisation's file a FIFO") << "organisation fifo" << ": not a regular file; its settings are not read";
    QTest::newRow("recent list of a hundred million") << "long list"
                                                      << ": recent/size \"100000000\" is not the number of entries present, 1";
  }
  void settings_that_held_up_the_start()
  {
    NEED_TEMPLATES();
    QFETCH(QString, kind);
    QFETCH(QString, line);
    QVERIFY(QDir().mkpath(config_.filePath("welk")));
    const QString file = kind == "organisation fifo" ? config_.filePath("welk.conf")
                                                     : config_.filePath("welk/" WELK_PROGRAM_NAME ".conf");
    struct remover {
      QString path;
      ~remover() { QFile::remove(path); }
    } guard{file};
    QFile::remove(file);
    if (kind.endsWith("fifo")) {
      QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write("[recent]\n1\\image=/nowhere/a.nii\nsize=100000000\n");
    }
    const run_result r = run({"-i", templates + "ch2.nii.gz"}, [&](const QString& out, const QString& err) {
      return load_lines(out).size() >= 2 && err.contains(line);
    });
    const QString both = "stdout:\n" + r.out + "\nstderr:\n" + r.err;
    QVERIFY2(load_lines(r.out).value(0).startsWith("Image: "), qPrintable(both));
    int said = 0;
    for (const QString& l : lines_of(r.err)) said += l.contains(line) ? 1 : 0;
    QVERIFY2(said == 1, qPrintable(both));
    QVERIFY(r.running_when_done);
    if (kind.endsWith("fifo")) {
      struct stat st {};
      QVERIFY(::stat(QFile::encodeName(file).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
  }

  // An argument the program does not know costs one warning line; the rest of the command line
  // is still obeyed.
  void unknown_argument_data()
  {
    QTest::addColumn<QString>("argument");
    QTest::newRow("unknown option") << "-bogus";
    QTest::newRow("stray word") << "stray.txt";
  }

  void unknown_argument()
  {
    NEED_TEMPLATES();
    QFETCH(QString, argument);
    const run_result r = run({argument, "-i", templates + "ch2.nii.gz"}, [](const QString& out, const QString&) {
      return load_lines(out).size() >= 2;
    });
    const QString name = argument.mid(argument.startsWith('-') ? 1 : 0);
    int warnings = 0;
    for (const QString& line : lines_of(r.err)) warnings += line.contains(name) ? 1 : 0;
    QVERIFY2(warnings == 1, qPrintable("stderr:\n" + r.err));
    QCOMPARE(load_lines(r.out).size(), 2);
    QVERIFY(r.running_when_done);
  }
};

WELK_TEST_CLASS(test_end_to_end)
#include "test_end_to_end.moc"
