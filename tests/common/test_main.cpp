#include <QApplication>
#include <QStringList>
#include <QTest>
#include <cstring>
#include <iostream>

#include "common/test_registry.h"

// Runs every registered test class. Arguments are passed to each class; "-class Name" (ours)
// runs one class only.
int main(int argc, char** argv)
{
  QApplication app(argc, argv);
  QStringList args = app.arguments();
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
