// drelk-tester: the desktop test client of the Drelk interface.
#include <QApplication>
#include <QThreadPool>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/main_window.h"
#include "gui/translations.h"

namespace {

constexpr const char* kHelp =
    "Usage: drelk-tester [OPTION]... [QT-OPTION]...\n"
    "The desktop test client of the Drelk interface (" DRELK_PRODUCT_NAME
    "): composes one request,\n"
    "sends it, and shows every stage of building, sending, receiving and decoding it.\n"
    "\n"
    "Options:\n"
    "  -h, --help     print this help and exit\n"
    "      --version  print the version and exit\n"
    "\n"
    "Qt's own options, such as -platform NAME, -style NAME or -reverse, go to Qt; any other\n"
    "argument is refused.\n"
    "\n"
    "The settings are kept beside the program (portable) or in $XDG_CONFIG_HOME/drelk-tester\n"
    "(installed); \"drelk-cli paths\" prints the mode and the folders.\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before the application object exists, so that they need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kHelp, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::puts("drelk-tester " DRELK_VERSION);
      return 0;
    }
  }
  QApplication app(argc, argv);
  // Qt has taken its own options out of argv; whatever is left is not ours either.
  if (argc > 1) {
    std::fprintf(stderr, "drelk-tester: unknown argument \"%s\" (see drelk-tester --help)\n",
                 argv[1]);
    return 2;
  }
  QApplication::setDesktopFileName(QStringLiteral("com.example.drelk.tester"));
  drelk::gui::InstallQtTranslations(&app);
  // The window hides at once when closed; the program ends when its save has ended.
  QApplication::setQuitOnLastWindowClosed(false);
  drelk::gui::MainWindow window;
  QObject::connect(&window, &drelk::gui::MainWindow::finished, &app, &QCoreApplication::quit);
  window.show();
  app.exec();
  // A worker that is still stuck (a credential store that never answers) does not hold the
  // program: the files it writes are replaced atomically, so cutting it short loses nothing.
  if (!QThreadPool::globalInstance()->waitForDone(1000)) {
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}
