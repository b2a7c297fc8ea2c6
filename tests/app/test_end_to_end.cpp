// Runs the built program under a virtual X server (xvfb-run) or, without one, on Qt's offscreen
// platform, and reads its console. The program runs until it is closed, so each test ends it with
// SIGTERM once the lines it waits for have arrived.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <sys/types.h>

#include "app/welk_version.h"
#include "common/test_registry.h"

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

  // Starts the program with args, reads its output until done() says enough (or the program
  // ends, or a generous limit passes), then ends it.
  run_result run(const QStringList& args, const std::function<bool(const QString&, const QString&)>& done)
  {
    run_result r;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config_.path());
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
