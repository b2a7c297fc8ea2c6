// The settings kept between runs as the window reads them: the files QSettings would open are
// looked at first (a FIFO, a folder or a huge file there is left alone, and the program starts
// with its defaults), every value read is checked (each bad one ignored or clamped with one line
// on standard error), and the window layouts are checked before Qt restores them.

#include <QDataStream>
#include <QDir>
#include <QDockWidget>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QObject>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/layout_states.h"
#include "app/settings_file.h"
#include "app/welk_overlay_editor_tool.h"
#include "common/test_registry.h"
#include "editor/editor_test_support.h"
#include "editor/file_names.h"
#include "editor/regular_file.h"

using namespace editor_test;

namespace {

// What a window shows of the settings under this key, to compare with a window that read none.
QString observed(welk_overlay_editor_tool& w, const QString& key)
{
  if (key == "overlay/opacity") return QString::number(w.editor()->overlay().alpha());
  if (key == "brush/radius")
    return QString::number(w.editor()->overlay().brush().radius) + " " +
           QString::number(w.editor()->brush_radius_box()->value());
  if (key == "directories/image") return qt_path(w.image_dir());
  if (key == "directories/overlay") return qt_path(w.overlay_dir());
  if (key == "window/geometry") return QString("%1x%2").arg(w.width()).arg(w.height());
  if (key == "window/state")
    return QString("%1 %2").arg(int(w.dockWidgetArea(w.statistics_dock()))).arg(w.statistics_dock()->isHidden());
  if (key == "window/splitters") {
    QStringList out;
    for (const QSplitter* s : w.editor()->findChildren<QSplitter*>())
      out << QString("%1/%2/%3").arg(int(s->orientation())).arg(s->count()).arg(s->handleWidth());
    return out.join(' ');
  }
  if (key == "view/convention") return w.neurological_action()->isChecked() ? "neurological" : "radiological";
  if (key == "view/anatomical_orientation") return w.orientation_action()->isChecked() ? "on" : "off";
  if (key == "view/mouse_and_keys") return w.other_editors_habits() ? "other editors" : "as built";
  if (key == "recent") {
    QStringList images;
    for (const recent_files::entry& e : w.recent().entries()) images << e.image + (e.overlay.isEmpty() ? "" : "+" + e.overlay);
    return images.join(',');
  }
  return "?";
}

// A window state that Qt 6 wrote for a window of one dock widget, "label_statistics", on the right.
QByteArray docked_state()
{
  return QByteArray::fromHex(
      "000000ff00000000fd00000001000000010000003a00000258fc0200000001fb00000020006c006100620065006c005f0073007400610074"
      "0069007300740069006300730100000000000002580000002100ffffff000002e00000025800000004000000040000000800000008fc00"
      "000000");
}

// The four bytes at `at` replaced by v, big-endian as Qt's streams write.
QByteArray with_number(QByteArray state, int at, quint32 v)
{
  for (int b = 0; b < 4; ++b) state[at + b] = char((v >> (24 - 8 * b)) & 0xff);
  return state;
}

// A splitter state as QSplitter writes it (version 1).
QByteArray splitter_state(const QList<qint32>& sizes, qint32 handle, qint32 orientation, quint32 count,
                          qint32 marker = 0xff)
{
  QByteArray out;
  QDataStream s(&out, QIODevice::WriteOnly);
  s.setVersion(QDataStream::Qt_5_0);
  s << marker << qint32(1) << count;
  for (qint32 v : sizes) s << v;
  s << true << handle << true << orientation << false;
  return out;
}

// Removes what a test put in place of a settings file, so that the next QSettings finds a file.
struct put_back {
  QString path;
  ~put_back()
  {
    if (path.isEmpty()) return;
    QDir().rmdir(path) || QFile::remove(path);
  }
};

}  // namespace

class test_settings : public QObject {
  Q_OBJECT

 private slots:
  void init() { QSettings().clear(); }

  // The files found without opening them are the ones QSettings reads: the user's, and the
  // organisation's for keys the user's lacks.
  void the_files_are_the_ones_qsettings_reads()
  {
    const settings_files files = default_settings_files();
    QCOMPARE(files.user, QSettings().fileName());
    QSettings organisation(QSettings::defaultFormat(), QSettings::UserScope, QCoreApplication::organizationName());
    QCOMPARE(files.fallbacks.value(0), organisation.fileName());
    organisation.setValue("shared/key", 7);
    organisation.sync();
    QCOMPARE(QSettings().value("shared/key").toInt(), 7);
    organisation.clear();
  }

  // Hand-edited or damaged values: each is ignored or clamped with one line on standard error,
  // and nothing else changes. A stated list size of a hundred million costs nothing.
  void bad_values_data()
  {
    QTest::addColumn<QVariantMap>("values");
    QTest::addColumn<QString>("observe");
    QTest::addColumn<QString>("expected");  // "default": as a window that read no settings
    QTest::addColumn<QString>("line");      // the start of the one line, after "<file>: "

    auto row = [](const char* name, QVariantMap values, const QString& observe, const QString& expected,
                  const QString& line) { QTest::newRow(name) << values << observe << expected << line; };
    row("opacity far below", {{"overlay/opacity", -99999}}, "overlay/opacity", "0",
        "overlay/opacity \"-99999\" is outside 0 to 255; 0 used");
    row("opacity above", {{"overlay/opacity", 1000}}, "overlay/opacity", "255",
        "overlay/opacity \"1000\" is outside 0 to 255; 255 used");
    row("opacity no number", {{"overlay/opacity", "lots"}}, "overlay/opacity", "default",
        "overlay/opacity \"lots\" is no whole number; ignored");
    row("opacity a fraction", {{"overlay/opacity", "12.5"}}, "overlay/opacity", "default",
        "overlay/opacity \"12.5\" is no whole number; ignored");
    row("radius above", {{"brush/radius", 1000}}, "brush/radius", "50 50",
        "brush/radius \"1000\" is outside 0.5 to 50; 50 used");
    row("radius below", {{"brush/radius", -3}}, "brush/radius", "0.5 0.5",
        "brush/radius \"-3\" is outside 0.5 to 50; 0.5 used");
    row("radius nan", {{"brush/radius", "nan"}}, "brush/radius", "default", "brush/radius \"nan\" is no number; ignored");
    row("radius infinite", {{"brush/radius", "inf"}}, "brush/radius", "default",
        "brush/radius \"inf\" is no number; ignored");
    row("radius no number", {{"brush/radius", "wide"}}, "brush/radius", "default",
        "brush/radius \"wide\" is no number; ignored");
    row("image folder empty", {{"directories/image", QString()}}, "directories/image", "default",
        "directories/image \"\" is empty; ignored");
    row("overlay folder a list", {{"directories/overlay", QStringList{"a", "b"}}}, "directories/overlay", "default",
        "directories/overlay (a list of 2) is not a path; ignored");
    row("image folder too long", {{"directories/image", "/" + QString(5000, 'x')}}, "directories/image", "default",
        "directories/image \"/xxxxx");
    row("geometry junk", {{"window/geometry", QByteArray("not a geometry")}}, "window/geometry", "default",
        "window/geometry is no saved window geometry; ignored");
    row("state junk", {{"window/state", QByteArray("not a state")}}, "window/state", "default",
        "window/state is no window state; ignored");
    // Qt's restoreState crashes on this one.
    row("state with a damaged count", {{"window/state", with_number(docked_state(), 10, 0x7fffffff)}}, "window/state",
        "default", "window/state holds more dock areas than a window has; ignored");
    row("splitters junk", {{"window/splitters", QVariantList{QByteArray("junk")}}}, "window/splitters", "default",
        "window/splitters (a list of 1) is not the states of this window's ");
    {
      // The window's own states, the first turned.
      welk_overlay_editor_tool w;
      QVariantList states;
      for (const QSplitter* s : w.editor()->findChildren<QSplitter*>()) states << s->saveState();
      const QSplitter* first = w.editor()->findChildren<QSplitter*>().value(0);
      QVERIFY(first);
      states[0] = splitter_state(QList<qint32>(first->count(), -1), -1,
                                 first->orientation() == Qt::Horizontal ? Qt::Vertical : Qt::Horizontal,
                                 quint32(first->count()));
      row("a splitter turned", {{"window/splitters", states}}, "window/splitters", "default",
          "window/splitters entry 1 turns the splitter; ignored");
    }
    row("convention unknown", {{"view/convention", "sideways"}}, "view/convention", "default",
        "view/convention \"sideways\" is neither radiological nor neurological; ignored");
    row("orientation unknown", {{"view/anatomical_orientation", "perhaps"}}, "view/anatomical_orientation", "off",
        "view/anatomical_orientation \"perhaps\" is neither true nor false; false used");
    row("mouse and keys unknown", {{"view/mouse_and_keys", "like vim"}}, "view/mouse_and_keys", "as built",
        "view/mouse_and_keys \"like vim\" is neither \"as built\" nor \"other editors\"; ignored");
    row("recent size a hundred million", {{"recent/size", 100000000}, {"recent/1/image", "/a"}, {"recent/2/image", "/b"}},
        "recent", "/a,/b", "recent/size \"100000000\" is not the number of entries present, 2; ignored");
    row("recent size the largest", {{"recent/size", 2147483647}, {"recent/1/image", "/a"}}, "recent", "/a",
        "recent/size \"2147483647\" is not the number of entries present, 1; ignored");
    row("recent size no number", {{"recent/size", "many"}, {"recent/1/image", "/a"}}, "recent", "/a",
        "recent/size \"many\" is not the number of entries present, 1; ignored");
    row("recent entry without an image",
        {{"recent/size", 2}, {"recent/1/overlay", "/o.nii"}, {"recent/2/image", "/b"}, {"recent/2/overlay", "/p.nii"}},
        "recent", "/b+/p.nii", "recent/1 has no image; ignored");
    row("recent entry twice", {{"recent/size", 2}, {"recent/1/image", "/a"}, {"recent/2/image", "/a"}}, "recent", "/a",
        "recent/2/image \"/a\" is listed already; ignored");
    row("recent entry of no index", {{"recent/size", 1}, {"recent/1/image", "/a"}, {"recent/x/image", "/x"}}, "recent",
        "/a", "recent/x is no entry of the list; ignored");
    row("recent overlay a list", {{"recent/size", 1}, {"recent/1/image", "/a"}, {"recent/1/overlay", QStringList{"p", "q"}}},
        "recent", "/a", "recent/1/overlay (a list of 2) is not a path; ignored");
    QVariantMap ten{{"recent/size", 10}};
    QStringList first_eight;
    for (int n = 1; n <= 10; ++n) {
      ten.insert(QString("recent/%1/image").arg(n), QString("/%1").arg(n));
      if (n <= 8) first_eight << QString("/%1").arg(n);
    }
    row("recent list too long", ten, "recent", first_eight.join(','), "recent holds 10 entries, more than 8; the rest ignored");
  }
  void bad_values()
  {
    QFETCH(QVariantMap, values);
    QFETCH(QString, observe);
    QFETCH(QString, expected);
    QFETCH(QString, line);
    if (expected == "default") {
      welk_overlay_editor_tool fresh;
      expected = observed(fresh, observe);
    }
    {
      QSettings s;
      for (auto v = values.cbegin(); v != values.cend(); ++v) s.setValue(v.key(), v.value());
    }
    console_capture console;
    welk_overlay_editor_tool w;
    const QStringList lines = console_capture::lines(console.err());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QSettings().fileName() + ": " + line), qPrintable(lines[0]));
    QCOMPARE(observed(w, observe), expected);
    QVERIFY(!w.settings_refused());
  }

  // The states Qt writes for this window, in every arrangement of its panel, pass the checks and
  // restore; the same states damaged anywhere never reach Qt unless they pass (Qt crashes on some).
  void window_states_checked()
  {
    std::vector<QByteArray> states{docked_state()};
    {
      welk_overlay_editor_tool w;
      w.show();
      QVERIFY(QTest::qWaitForWindowExposed(&w));
      QDockWidget* dock = w.statistics_dock();
      auto keep = [&] {
        QCoreApplication::processEvents();
        states.push_back(w.saveState());
      };
      keep();
      w.addDockWidget(Qt::LeftDockWidgetArea, dock);
      keep();
      w.addDockWidget(Qt::BottomDockWidgetArea, dock);
      keep();
      dock->hide();
      keep();
      dock->show();
      dock->setFloating(true);
      keep();
    }
    // The offscreen platform warns at every floating panel it is asked to raise.
    const QtMessageHandler before = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    struct restore_handler {
      QtMessageHandler h;
      ~restore_handler() { qInstallMessageHandler(h); }
    } restore{before};
    welk_overlay_editor_tool w;
    for (const QByteArray& state : states) {
      QCOMPARE(QString::fromStdString(window_state_problem(w, state)), QString());
      QVERIFY(w.restoreState(state));
    }
    int refused = 0, taken = 0;
    for (const QByteArray& state : states) {
      std::vector<QByteArray> damaged;
      for (int at = 0; at + 4 <= state.size(); ++at)
        for (quint32 v : {0x7fffffffu, 0x80000000u, 0xffffffffu, 0x00000005u, 0x00ff0000u}) damaged.push_back(with_number(state, at, v));
      for (int n = 0; n < state.size(); ++n) damaged.push_back(state.left(n));
      for (const QByteArray& d : damaged) {
        if (!window_state_problem(w, d).empty()) {
          ++refused;
          continue;
        }
        ++taken;
        w.restoreState(d);  // must not crash
      }
    }
    QVERIFY(refused > 0 && taken > 0);
    // A state of another window's panel, or of more panels than this window has.
    QByteArray other = docked_state();
    other.replace(QByteArray::fromHex("0073007400610074"), QByteArray::fromHex("0078007800780078"));
    QCOMPARE(QString::fromStdString(window_state_problem(w, other)), QString("names a panel this window does not have"));
    QCOMPARE(QString::fromStdString(window_state_problem(w, with_number(docked_state(), 27, 2))),
             QString("holds more panels than this window has"));
  }

  void splitter_states_checked_data()
  {
    QTest::addColumn<QByteArray>("state");
    QTest::addColumn<QString>("problem");  // empty: taken
    const QList<qint32> sizes{120, 80};
    QTest::newRow("as written") << splitter_state(sizes, -1, Qt::Horizontal, 2) << "";
    QTest::newRow("one collapsed") << splitter_state({0, 200}, 6, Qt::Horizontal, 2) << "";
    QTest::newRow("never shown") << splitter_state({-1, -1}, -1, Qt::Horizontal, 2) << "";
    QTest::newRow("turned") << splitter_state(sizes, -1, Qt::Vertical, 2) << "turns the splitter";
    QTest::newRow("no orientation") << splitter_state(sizes, -1, 0, 2) << "turns the splitter";
    QTest::newRow("three views") << splitter_state({1, 2, 3}, -1, Qt::Horizontal, 3) << "is for 3 views, not 2";
    // Qt reserves room for the count before it reads a size.
    QTest::newRow("billions of views") << splitter_state({}, -1, Qt::Horizontal, 0x7fffffffu)
                                       << "is for 2147483647 views, not 2";
    QTest::newRow("all collapsed") << splitter_state({0, 0}, -1, Qt::Horizontal, 2) << "gives the views sizes no window has";
    QTest::newRow("negative size") << splitter_state({-5, 100}, -1, Qt::Horizontal, 2)
                                   << "gives the views sizes no window has";
    QTest::newRow("wide handle") << splitter_state(sizes, 1000, Qt::Horizontal, 2) << "has a handle 1000 pixels wide";
    QTest::newRow("cut short") << splitter_state(sizes, -1, Qt::Horizontal, 2).left(14) << "is cut short";
    QTest::newRow("another marker") << splitter_state(sizes, -1, Qt::Horizontal, 2, 0xfe) << "is no splitter state";
  }
  void splitter_states_checked()
  {
    QFETCH(QByteArray, state);
    QFETCH(QString, problem);
    QSplitter s(Qt::Horizontal);
    s.addWidget(new QLabel("a"));
    s.addWidget(new QLabel("b"));
    // The writer here writes as Qt does (a splitter never shown has no sizes yet: -1).
    QCOMPARE(splitter_state({-1, -1}, -1, Qt::Horizontal, 2), s.saveState());
    QCOMPARE(QString::fromStdString(splitter_state_problem(s, state)), problem);
    if (problem.isEmpty()) {
      QVERIFY(s.restoreState(state));
      QCOMPARE(s.orientation(), Qt::Horizontal);
    }
  }

  // A settings file that is a FIFO, a folder or far too large: the window starts with its
  // defaults, says so in one line, and leaves the file as it was when it closes. One of the
  // organisation's files like that is left out, the user's file still read and written. The test
  // holds the FIFO open for writing, so that a slip that opened it would not wait forever.
  void settings_file_that_is_no_settings_data()
  {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("user");  // the user's file, else the organisation's
    QTest::addColumn<QString>("why");
    QTest::newRow("user's file a FIFO") << "fifo" << true << "not a regular file";
    QTest::newRow("user's file a folder") << "folder" << true << "not a regular file";
    QTest::newRow("user's file huge") << "huge" << true << "larger than 4 MB, not this program's settings";
    QTest::newRow("organisation's file a FIFO") << "fifo" << false << "not a regular file";
  }
  void settings_file_that_is_no_settings()
  {
    QFETCH(QString, kind);
    QFETCH(bool, user);
    QFETCH(QString, why);
    const settings_files files = default_settings_files();
    QSettings().setValue("overlay/opacity", 100);
    QSettings().sync();
    const QString path = user ? files.user : files.fallbacks.value(0);
    QVERIFY(!path.isEmpty());
    QFile::remove(path);
    put_back undo{path};
    int fifo = -1;
    if (kind == "fifo") {
      QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
      fifo = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NONBLOCK);
      QVERIFY(fifo >= 0);
    }
    if (kind == "folder") QVERIFY(QDir().mkdir(path));
    if (kind == "huge") {
      QFile f(path);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(max_settings_bytes + 1));
    }

    {
      console_capture console;
      welk_overlay_editor_tool w;
      const QStringList lines = console_capture::lines(console.err());
      QCOMPARE(lines.size(), 1);
      const QString expected = path + ": " + why +
                               (user ? "; starting with default settings, which are not saved over it"
                                     : "; its settings are not read");
      QCOMPARE(lines[0], expected);
      QCOMPARE(w.settings_refused(), user);
      QCOMPARE(int(w.editor()->overlay().alpha()), user ? 170 : 100);
      w.editor()->more_opaque();
      QVERIFY(w.close());
      QCOMPARE(console_capture::lines(console.err()).size(), 1);
    }
    if (kind == "fifo") {
      struct stat st {};
      QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
      char c = 0;
      QCOMPARE(::read(fifo, &c, 1), ssize_t(-1));  // nothing was written into it
      QCOMPARE(errno, EAGAIN);
      ::close(fifo);
    }
    if (kind == "folder") QVERIFY(QFileInfo(path).isDir() && QDir(path).isEmpty());
    if (kind == "huge") {
      QFile f(path);
      QVERIFY(f.open(QIODevice::ReadOnly));
      QCOMPARE(f.size(), max_settings_bytes + 1);
      QCOMPARE(f.read(64), QByteArray(64, '\0'));
    }
    if (!user) {
      QFile::remove(path);
      QCOMPARE(QSettings().value("overlay/opacity").toInt(), 125);
    }
  }

  // The check itself: a FIFO, a folder and a missing file are told apart from a regular file
  // without opening them, and opening one for reading never waits on it.
  void regular_files_told_apart()
  {
    QTemporaryDir here;
    const QString fifo = here.filePath("fifo"), folder = here.filePath("folder"), file = here.filePath("file");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QDir().mkdir(folder));
    {
      QFile f(file);
      QVERIFY(f.open(QIODevice::WriteOnly) && f.write("abc") == 3);
    }
    qint64 size = 0;
    QCOMPARE(kind_of_file(file, &size), file_kind::regular);
    QCOMPARE(size, qint64(3));
    QCOMPARE(kind_of_file(fifo), file_kind::other);
    QCOMPARE(kind_of_file(folder), file_kind::other);
    QCOMPARE(kind_of_file(here.filePath("none")), file_kind::missing);
    for (const QString& p : {fifo, folder}) {
      QFile f(p);
      std::string why;
      QVERIFY(!open_regular_file(f, &why));
      QCOMPARE(why, std::string("not a regular file"));
      QVERIFY(!f.isOpen());
    }
    QFile f(file);
    std::string why;
    QVERIFY(open_regular_file(f, &why));
    QCOMPARE(f.readAll(), QByteArray("abc"));
  }
};

WELK_TEST_CLASS(test_settings)
#include "test_settings.moc"
