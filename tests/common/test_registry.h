#pragma once
// Several QObject test classes in one executable: each file registers its classes and the
// shared main runs them all, failing if any fails.

#include <QObject>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace welk_test {

using factory = std::function<std::unique_ptr<QObject>()>;

inline std::vector<factory>& registry()
{
  static std::vector<factory> r;
  return r;
}

struct registrar {
  explicit registrar(factory f) { registry().push_back(std::move(f)); }
};

// A test may start its own executable again as a helper process playing a role: run with
// "--child <role> <arguments...>", the executable runs that role (after setting up the
// application as for the tests) and exits with what it returns, running no test class.
using child_role = std::function<int(const QStringList& arguments)>;

inline std::map<std::string, child_role>& child_roles()
{
  static std::map<std::string, child_role> r;
  return r;
}

struct child_registrar {
  child_registrar(const char* name, child_role role) { child_roles()[name] = std::move(role); }
};

}  // namespace welk_test

#define WELK_TEST_CHILD_ROLE(name, fn) static welk_test::child_registrar welk_child_##name(#name, fn);

#define WELK_TEST_CLASS(cls)                                                                 \
  static welk_test::registrar welk_registrar_##cls([] { return std::unique_ptr<QObject>(new cls); });
