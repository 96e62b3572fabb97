#include "gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace drelk::gui {

QString QtCatalogueName(const QLocale& locale) {
  const bool traditional = locale.territory() == QLocale::Taiwan ||
                           locale.territory() == QLocale::HongKong ||
                           locale.territory() == QLocale::Macao ||
                           (locale.language() == QLocale::Chinese &&
                            locale.script() == QLocale::TraditionalChineseScript);
  return traditional ? QStringLiteral("qtbase_zh_TW") : QStringLiteral("qtbase_zh_CN");
}

QTranslator* InstallQtTranslations(QCoreApplication* app, const QLocale& locale) {
  auto* translator = new QTranslator(app);
  if (!translator->load(QtCatalogueName(locale),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace drelk::gui
