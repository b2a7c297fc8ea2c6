#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <iostream>

#include "app/welk_overlay_editor_tool.h"
#include "editor/file_names.h"
#include "volume_io/volume_io.h"

int main(int argc, char** argv)
{
  imaging::register_volume_formats();
  QApplication app(argc, argv);

  QCommandLineParser parser;
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.addHelpOption();
  const QCommandLineOption image_option("i", "Image path", "path", QString());
  const QCommandLineOption overlay_option("io", "Overlay path", "path", QString());
  parser.addOption(image_option);
  parser.addOption(overlay_option);
  // Unknown arguments are reported and otherwise ignored, so a typo never stops the editor.
  if (!parser.parse(app.arguments())) std::cerr << "Warning: " << parser.errorText().toStdString() << std::endl;
  if (parser.isSet("help")) parser.showHelp(0);
  for (const QString& extra : parser.positionalArguments())
    std::cerr << "Warning: unexpected argument " << local_path(extra) << " ignored" << std::endl;

  welk_overlay_editor_tool window;
  window.show();

  const QString image_path = parser.value(image_option);
  if (!image_path.isEmpty()) window.load_image(image_path);
  const QString overlay_path = parser.value(overlay_option);
  if (!overlay_path.isEmpty()) window.editor()->load_overlay(overlay_path);

  return app.exec();
}
