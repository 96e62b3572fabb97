// Qt's own texts in Chinese: the catalogue chosen by locale, and what the user then sees in a
// standard context menu and a standard button.
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTranslator>
#include <memory>

#include "gui/translations.h"
#include "tests/gui/gui_support.h"

namespace drelk::test {
namespace {

// Checks first the bare mapping from locale to catalogue name, then the texts of real widgets with
// a translator installed. A translator acts on the whole application, so the widget test installs
// one, copies the texts it needs and removes it again before judging them. The next parameter
// counts on that, since it begins by asserting English texts.
struct Catalogue {
  const char* locale;
  const char* name;
};

class QtCatalogue : public testing::TestWithParam<Catalogue> {};

TEST_P(QtCatalogue, TraditionalForTaiwanAndHongKongSimplifiedOtherwise) {
  EXPECT_EQ(gui::QtCatalogueName(QLocale(QString::fromUtf8(GetParam().locale))),
            QString::fromUtf8(GetParam().name));
}

// The last two rows cover the fallback: a locale that is not Chinese still gets the simplified
// catalogue.
INSTANTIATE_TEST_SUITE_P(
    Locales, QtCatalogue,
    testing::Values(Catalogue{"zh_TW", "qtbase_zh_TW"}, Catalogue{"zh_HK", "qtbase_zh_TW"},
                    Catalogue{"zh_CN", "qtbase_zh_CN"}, Catalogue{"zh_SG", "qtbase_zh_CN"},
                    Catalogue{"en_US", "qtbase_zh_CN"}, Catalogue{"C", "qtbase_zh_CN"}),
    [](const auto& p) { return std::string(p.param.name) + "_" + std::to_string(p.index); });

// The texts of a line edit's own context menu, without their accelerators and shortcuts.
QStringList MenuTexts(QLineEdit& edit) {
  // The caller owns this menu. Its texts are translated as it is built, so each call reflects the
  // translators installed at that moment.
  std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
  QStringList out;
  // "&Copy\tCtrl+C" becomes "Copy": section keeps what precedes the tab, then the ampersand goes.
  for (QAction* a : menu->actions())
    if (!a->isSeparator())
      out << a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&'));
  return out;
}

struct Shown {
  const char* locale;
  const char* copy;
  const char* selectAll;
  const char* ok;
};

class QtTexts : public testing::TestWithParam<Shown> {};

TEST_P(QtTexts, MenusAndStandardButtonsSpeakChinese) {
  App();
  QLineEdit edit(QStringLiteral("text"));
  ASSERT_TRUE(MenuTexts(edit).contains(QStringLiteral("Copy")));  // no catalogue yet
  QTranslator* translator = gui::InstallQtTranslations(
      QApplication::instance(), QLocale(QString::fromUtf8(GetParam().locale)));
  // A null translator ends the test here, before anything is installed that would need removing.
  ASSERT_NE(translator, nullptr);
  const QStringList texts = MenuTexts(edit);
  QDialogButtonBox buttons(QDialogButtonBox::Ok);
  const QString ok = buttons.button(QDialogButtonBox::Ok)->text().remove(QLatin1Char('&'));
  QCoreApplication::removeTranslator(translator);
  delete translator;

  // Matches by prefix, because a translation may put its accelerator in brackets: "复制(&C)" leaves
  // MenuTexts as "复制(C)".
  auto has = [&](const char* utf8) {
    for (const QString& t : texts)
      if (t.startsWith(QString::fromUtf8(utf8))) return true;
    return false;
  };
  EXPECT_TRUE(has(GetParam().copy)) << texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(has(GetParam().selectAll)) << texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(ok.startsWith(QString::fromUtf8(GetParam().ok))) << ok.toStdString();
  EXPECT_TRUE(MenuTexts(edit).contains(QStringLiteral("Copy")));  // gone again
}

// Tests are named by locale alone, so a locale can appear only once here.
INSTANTIATE_TEST_SUITE_P(Catalogues, QtTexts,
                         testing::Values(Shown{"zh_CN", "复制", "全选", "确定"},
                                         Shown{"zh_TW", "複製", "全部選擇", "確定"}),
                         [](const auto& p) { return std::string(p.param.locale); });

}  // namespace
}  // namespace drelk::test
