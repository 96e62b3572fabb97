// drelk-tester: the desktop test client of the Drelk interface.
#include <QApplication>

#include "app/gui/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  drelk::gui::MainWindow window;
  window.show();
  app.exec();
  return 0;
}
