#include <QApplication>
#include <benchmark/benchmark.h>

#include "common/before_exit.h"

// Widgets need an application object; without a display the offscreen platform is used.
int main(int argc, char** argv)
{
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  // The reader program sits beside the editor, not beside the benchmarks.
  if (!qEnvironmentVariableIsSet("WELK_VOLUME_READER")) qputenv("WELK_VOLUME_READER", WELK_VOLUME_READER_PATH);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  for (auto& fn : bench::before_exit_list()) fn();
  benchmark::Shutdown();
  return 0;
}
