// The main window for the accessibility bus test: on a private run folder and credential file,
// its catalogue and send inputs filled except the address, which the screen reader types.
// Usage: atspi_window RUN_DIR CATALOGUE_BASE. Ends when the window closes, or after two minutes.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/main_window.h"
#include "model/field_model.h"
#include "model/secret_store.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: atspi_window RUN_DIR CATALOGUE_BASE\n", stderr);
    return 2;
  }
  const std::string run = argv[1];
  drelk::gui::MainWindowOptions options;
  options.runDir = run;
  options.catalogueBase = argv[2];
  options.secrets = drelk::MakeFileSecretStore(run + "/secrets");
  options.historyPath = run + "/history.sqlite";
  drelk::gui::MainWindow window(std::move(options));
  drelk::FieldModel& m = window.Model();
  m.SetText("组合框_内容", "");
  m.SetText("编辑框_加密密码", "pw-1");
  m.SetIndex("组合框_发送加密", 0);
  m.SetText(drelk::FixedValue(4), "key-1");
  m.SetText(drelk::FixedValue(1), "user.info");
  window.show();
  // Under a bare X server no window manager hands out the keyboard focus: a keyboard walk asks
  // the window to take it (DRELK_ATSPI_ACTIVATE=1).
  if (const char* activate = std::getenv("DRELK_ATSPI_ACTIVATE"); activate && *activate == '1')
    window.activateWindow();
  // A test that lost its screen reader must not leave the window behind.
  QTimer::singleShot(120000, &app, &QApplication::quit);
  app.exec();
  return 0;
}
