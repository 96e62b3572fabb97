// The main window for the accessibility bus test of the 集合 dock: on a private run folder and
// credential file; the screen reader opens the collection, runs it and reads the marks.
// Usage: collection_window RUN_DIR CATALOGUE_BASE. Ends when the window closes, or after two
// minutes.
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <string>

#include "gui/main_window.h"
#include "model/secret_store.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3) {
    std::fputs("usage: collection_window RUN_DIR CATALOGUE_BASE\n", stderr);
    return 2;
  }
  const std::string run = argv[1];
  drelk::gui::MainWindowOptions options;
  options.runDir = run;
  options.catalogueBase = argv[2];
  options.secrets = drelk::MakeFileSecretStore(run + "/secrets");
  options.historyPath = run + "/history.sqlite";
  options.collectionSecretFolder = run + "/secrets";
  drelk::gui::MainWindow window(std::move(options));
  window.show();
  // A test that lost its screen reader must not leave the window behind.
  QTimer::singleShot(120000, &app, &QApplication::quit);
  app.exec();
  return 0;
}
