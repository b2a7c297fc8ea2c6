#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <iostream>

#include "app/welk_application.h"
#include "app/welk_overlay_editor_tool.h"
#include "app/welk_version.h"
#include "editor/file_names.h"
#include "volume_io/volume_io.h"

namespace {

struct options {
  QCommandLineOption image{"i", "Image path", "path", QString()};
  QCommandLineOption overlay{"io", "Overlay path", "path", QString()};
};

void set_up(QCommandLineParser& parser, const options& o)
{
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription("Paints label overlays on 3D images.");
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addOption(o.image);
  parser.addOption(o.overlay);
}

}  // namespace

int main(int argc, char** argv)
{
  imaging::register_volume_formats();
  // Names for the settings file (~/.config/welk/welk_overlay_editor.conf) and for --version.
  QCoreApplication::setOrganizationName("welk");
  QCoreApplication::setApplicationName(WELK_PROGRAM_NAME);
  QCoreApplication::setApplicationVersion(WELK_VERSION);

  const options o;
  {
    // --help and --version answer before the window system is asked for, so they work without
    // a display.
    QStringList raw;
    for (int n = 0; n < argc; ++n) raw << QString::fromLocal8Bit(argv[n]);
    QCommandLineParser early;
    set_up(early, o);
    early.parse(raw);
    if (early.isSet("help") || early.isSet("help-all") || early.isSet("version")) {
      QCoreApplication text_only(argc, argv);
      if (early.isSet("help-all")) early.process(text_only);  // Qt's own options too; exits
      if (early.isSet("version")) early.showVersion();
      // Qt writes a long option of several letters with two dashes; -io is ours with one.
      QString help = early.helpText();
      help.replace(QRegularExpression("^  --io <path>", QRegularExpression::MultilineOption), "  -io <path> ");
      std::cout << help.toLocal8Bit().constData();
      return 0;
    }
  }

  welk_application app(argc, argv);

  QCommandLineParser parser;
  set_up(parser, o);
  // Unknown arguments are reported and otherwise ignored, so a typo never stops the editor.
  if (!parser.parse(app.arguments())) std::cerr << "Warning: " << parser.errorText().toStdString() << std::endl;
  for (const QString& extra : parser.positionalArguments())
    std::cerr << "Warning: unexpected argument " << local_path(extra) << " ignored" << std::endl;

  welk_overlay_editor_tool window;
  app.set_out_of_memory_handler([&window] { window.editor()->out_of_memory(QObject::tr("the last action")); });
  // For tests of crash recovery: how often unsaved labels are kept, in milliseconds.
  bool interval_set = false;
  const int autosave_ms = qEnvironmentVariableIntValue("WELK_AUTOSAVE_INTERVAL_MS", &interval_set);
  if (interval_set && autosave_ms >= 0) window.editor()->autosave().set_interval(autosave_ms);
  window.show();

  const QString image_path = parser.value(o.image);
  if (!image_path.isEmpty()) window.load_image(image_path);
  const QString overlay_path = parser.value(o.overlay);
  if (!overlay_path.isEmpty()) window.load_overlay(overlay_path);

  return app.exec();
}
