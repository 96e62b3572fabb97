// Our own colours on a light and on a dark palette: each text we colour (the failure status, the
// trust warning, the history marker, a pane showing a history entry, the find field with no
// match, the help marks and the links) is grabbed as drawn, and its ink must stand out from its
// background by the WCAG contrast of 4.5:1 for text.
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <map>

#include "gui/find_bar.h"
#include "gui/history_panel.h"
#include "gui/main_form.h"
#include "gui/palette_colours.h"
#include "gui/transcript_pane.h"
#include "model/control_names.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"

namespace drelk::test {
namespace {

// The colours of a drawn area: the commonest pixel is the background, the pixel that stands out
// most from it the ink.
struct Drawn {
  QColor background, ink;
  double Contrast() const { return gui::ContrastRatio(background, ink); }
};

Drawn Grab(QWidget* w, const QRect& area = {}) {
  const QImage image = w->grab(area.isNull() ? w->rect() : area).toImage();
  std::map<QRgb, int> counts;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y) | 0xff000000u];
  Drawn d;
  int most = 0;
  for (const auto& [rgb, n] : counts)
    if (n > most) most = n, d.background = QColor(rgb);
  double best = 0;
  for (const auto& [rgb, n] : counts) {
    const double c = gui::ContrastRatio(QColor(rgb), d.background);
    if (c > best) best = c, d.ink = QColor(rgb);
  }
  return d;
}

QPalette DarkPalette() {
  QPalette p;
  const QColor window(0x2d, 0x2d, 0x30), base(0x1e, 0x1e, 0x1e), text(0xe6, 0xe6, 0xe6);
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::WindowText, text);
  p.setColor(QPalette::Base, base);
  p.setColor(QPalette::AlternateBase, window);
  p.setColor(QPalette::Text, text);
  p.setColor(QPalette::Button, window);
  p.setColor(QPalette::ButtonText, text);
  p.setColor(QPalette::Mid, QColor(0x50, 0x50, 0x50));
  p.setColor(QPalette::Highlight, QColor(0x3d, 0x6b, 0xb0));
  p.setColor(QPalette::HighlightedText, Qt::white);
  p.setColor(QPalette::ToolTipBase, window);
  p.setColor(QPalette::ToolTipText, text);
  return p;
}

struct Look {
  const char* name;
  bool dark;
};

void PrintTo(const Look& l, std::ostream* os) {
  *os << l.name;
}

class OwnColours : public testing::TestWithParam<Look> {
 protected:
  void SetUp() override {
    App();
    before_ = QApplication::palette();
    QApplication::setPalette(GetParam().dark ? DarkPalette()
                                             : QApplication::style()->standardPalette());
  }
  void TearDown() override { QApplication::setPalette(before_); }

 private:
  QPalette before_;
};

// Each coloured text, grabbed where it is drawn; the ink must be our colour, not the palette's
// own text colour, so that the figure is about what we chose.
TEST_P(OwnColours, EveryTextWeColourReadsAtTheContrastForText) {
  WindowUnderTest t;
  t.Show();
  const QPalette& palette = t.window->palette();
  std::map<std::string, Drawn> drawn;

  // A failed exchange's status, in the failure colour: its first words alone.
  FillSendInputs(t.window->Model(), "http://127.0.0.1:1/api", 0);
  QTest::mouseClick(t.Find<QPushButton>(ctl::kSendButton), Qt::LeftButton);
  QTRY_VERIFY(!t.window->Busy());
  auto* status = t.Find<QLabel>(ctl::kStatus);
  ASSERT_EQ(status->textFormat(), Qt::RichText);
  drawn["failure status"] =
      Grab(status, QRect(0, 0, status->fontMetrics().horizontalAdvance(gui::U("连接失败")) + 4,
                         status->height()));
  EXPECT_LT(gui::ContrastRatio(drawn["failure status"].ink, gui::WarningText(palette)), 1.3);

  auto* trust = t.Find<QLabel>("标签_证书警告");
  trust->setText(gui::U("警告：未验证服务器的证书"));
  trust->show();
  QCoreApplication::processEvents();
  drawn["trust warning"] = Grab(trust);

  auto* marker = t.Find<QLabel>(gui::hist::kShownText);
  marker->setText(gui::U("正在查看历史记录 #1"));
  marker->parentWidget()->show();
  QCoreApplication::processEvents();
  drawn["history marker"] = Grab(marker);

  // A pane showing a history entry: its tint and the text on it.
  auto* pane = t.Find<gui::TranscriptPane>(ctl::kDecryptedPane);
  static const PaneText entry(Gbk("{\"code\":0,\"msg\":\"历史记录\"}"));
  pane->ShowInstead([]() -> const PaneText& { return entry; });
  QCoreApplication::processEvents();
  drawn["history tint"] = Grab(pane->viewport(), QRect(0, 0, 200, 40));
  EXPECT_NE(drawn["history tint"].background, palette.color(QPalette::Base));

  // The find field when nothing matches.
  QTest::keyClick(t.window.get(), Qt::Key_F, Qt::ControlModifier);
  auto* find = t.Find<QLineEdit>(ctl::kFindText);
  QTRY_VERIFY(find->isVisible());
  QTest::keyClicks(find, QStringLiteral("zzzz-none"));
  auto* count = t.Find<QLabel>(ctl::kFindCount);
  QTRY_COMPARE(count->text(), gui::U("无匹配"));
  QCoreApplication::processEvents();
  drawn["find no match"] = Grab(find, find->rect().adjusted(4, 4, -4, -4));
  EXPECT_NE(drawn["find no match"].background, palette.color(QPalette::Base));

  drawn["help mark"] = Grab(t.Find<QWidget>(ctl::kAddressHelp));
  drawn["hosting link"] = Grab(t.Find<QWidget>(ctl::kHostingLink));
  drawn["slogan"] = Grab(t.Find<QWidget>(ctl::kProductLink));

  for (const auto& [what, d] : drawn)
    EXPECT_GE(d.Contrast(), gui::kTextContrast) << what << ": " << d.ink.name().toStdString()
                                                << " on " << d.background.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Palettes, OwnColours,
                         testing::Values(Look{"light", false}, Look{"dark", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// The desktop switching to dark while the window is open: our colours follow.
TEST(OwnColoursFollow, ASwitchToADarkPaletteWhileTheWindowIsOpen) {
  App();
  const QPalette before = QApplication::palette();
  QApplication::setPalette(QApplication::style()->standardPalette());
  WindowUnderTest t;
  t.Show();
  auto* trust = t.Find<QLabel>("标签_证书警告");
  trust->setText(gui::U("警告：未验证服务器的证书"));
  trust->show();
  QApplication::setPalette(DarkPalette());
  QCoreApplication::processEvents();
  for (QWidget* w : {static_cast<QWidget*>(trust), t.Find<QWidget>(ctl::kAddressHelp),
                     t.Find<QWidget>(ctl::kProductLink)}) {
    const Drawn d = Grab(w);
    EXPECT_LT(gui::RelativeLuminance(d.background), 0.1) << w->objectName().toStdString();
    EXPECT_GE(d.Contrast(), gui::kTextContrast)
        << w->objectName().toStdString() << ": " << d.ink.name().toStdString() << " on "
        << d.background.name().toStdString();
  }
  QApplication::setPalette(before);
}

// The arithmetic itself, on the figures WCAG gives.
TEST(ContrastRatio, FollowsWcag) {
  EXPECT_NEAR(gui::ContrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
  EXPECT_NEAR(gui::ContrastRatio(QColor(0x77, 0x77, 0x77), Qt::white), 4.48, 0.01);
  EXPECT_NEAR(gui::RelativeLuminance(QColor(0x80, 0x80, 0x80)), 0.2159, 0.0005);
  for (const QColor& bg : {QColor(Qt::white), QColor(0x2d, 0x2d, 0x30), QColor(0x80, 0x80, 0x80)})
    EXPECT_GE(gui::ContrastRatio(gui::ReadableOn(QColor(0xb3, 0x59, 0x00), bg), bg), 4.5)
        << bg.name().toStdString();
}

}  // namespace
}  // namespace drelk::test
