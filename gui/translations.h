// Qt's own texts (standard context menus, file dialogs, standard buttons) in Chinese, as all of
// the program's own texts are.
#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;
class QTranslator;

namespace drelk::gui {

// The Qt catalogue for `locale`: "qtbase_zh_TW" for Taiwan and Hong Kong (and traditional
// Chinese script elsewhere), otherwise "qtbase_zh_CN".
QString QtCatalogueName(const QLocale& locale);

// Loads that catalogue from Qt's translations folder and installs it on `app`, which owns it.
// Returns the translator, or null when the catalogue could not be loaded (the texts stay
// English).
QTranslator* InstallQtTranslations(QCoreApplication* app,
                                   const QLocale& locale = QLocale::system());

}  // namespace drelk::gui
