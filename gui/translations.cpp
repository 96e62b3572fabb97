#include "gui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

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
  // Owned here until it is installed; then the application owns it as its parent.
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(QtCatalogueName(locale),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator.get()))
    return nullptr;
  translator->setParent(app);
  return translator.release();
}

}  // namespace drelk::gui
