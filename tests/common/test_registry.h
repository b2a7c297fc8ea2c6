#pragma once
// Several QObject test classes in one executable: each file registers its classes and the
// shared main runs them all, failing if any fails.

#include <QObject>
#include <functional>
#include <memory>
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

}  // namespace welk_test

#define WELK_TEST_CLASS(cls)                                                                 \
  static welk_test::registrar welk_registrar_##cls([] { return std::unique_ptr<QObject>(new cls); });
