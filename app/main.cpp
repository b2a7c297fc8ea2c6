#include <QApplication>
#include <QMainWindow>

#include "imaging/volume_io.h"

int main(int argc, char** argv)
{
  imaging::register_volume_formats();
  QApplication app(argc, argv);
  QMainWindow window;
  window.show();
  return app.exec();
}
