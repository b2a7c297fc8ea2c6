#include <QApplication>
#include <QSettings>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <iostream>

#include "common/console_tee.h"
#include "common/test_registry.h"

// Runs every registered test class. Arguments are passed to each class; "-class Name" (ours)
// runs one class only; "--child role args..." plays a helper process's role instead (see
// test_registry.h). Settings are kept in a temporary folder.
int main(int argc, char** argv)
{
  // The reader program of the crash-prone formats, for the tests and the editor they start.
  if (!qEnvironmentVariableIsSet("WELK_VOLUME_READER")) qputenv("WELK_VOLUME_READER", WELK_VOLUME_READER_PATH);
  // Before any thread can write: captures never swap the streams' buffers.
  welk_test::out_tee();
  welk_test::err_tee();
  QApplication app(argc, argv);
  // Settings go to a folder of this run's own, never to the user's.
  QStandardPaths::setTestModeEnabled(true);
  QTemporaryDir settings_dir;
  if (!settings_dir.isValid()) return 2;
  for (auto format : {QSettings::NativeFormat, QSettings::IniFormat})
    for (auto scope : {QSettings::UserScope, QSettings::SystemScope}) QSettings::setPath(format, scope, settings_dir.path());
  QCoreApplication::setOrganizationName("welk_test");
  QCoreApplication::setApplicationName("welk_tests");
  QStringList args = app.arguments();
  if (args.size() >= 3 && args[1] == "--child") {
    const auto role = welk_test::child_roles().find(args[2].toStdString());
    if (role == welk_test::child_roles().end()) {
      std::cerr << "no child role " << args[2].toStdString() << std::endl;
      return 2;
    }
    return role->second(args.mid(3));
  }
  QString only;
  int at = args.indexOf("-class");
  if (at >= 0 && at + 1 < args.size()) {
    only = args[at + 1];
    args.removeAt(at + 1);
    args.removeAt(at);
  }
  int failed = 0;
  for (auto& make : welk_test::registry()) {
    std::unique_ptr<QObject> t = make();
    if (!only.isEmpty() && only != t->metaObject()->className()) continue;
    if (QTest::qExec(t.get(), args) != 0) ++failed;
  }
  std::cout << (failed ? "FAILED test classes: " : "All test classes passed") << (failed ? std::to_string(failed) : "")
            << std::endl;
  return failed ? 1 : 0;
}
