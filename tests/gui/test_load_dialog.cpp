// 压力测试: the form's request under load from the window, on a worker, with the live chart, the
// summary and the saved report.
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "gui/load_dialog.h"
#include "gui/message_box.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

class LoadFromWindow : public testing::Test {
 protected:
  void Open() {
    t.Show();
    QTest::mouseClick(t.Find<QPushButton>("按钮_压力测试"), Qt::LeftButton);
    dialog = t.window->findChild<gui::LoadDialog*>(gui::U("压力测试"));
    ASSERT_NE(dialog, nullptr);
    QTRY_VERIFY(dialog->isVisible());
  }
  template <typename W>
  W* Part(std::string_view name) {
    W* w = dialog->findChild<W*>(gui::U(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QString Summary() { return Part<QPlainTextEdit>("压力测试_摘要")->toPlainText(); }

  WindowUnderTest t;
  gui::LoadDialog* dialog = nullptr;
};

TEST_F(LoadFromWindow, RunsTheFormsRequestOnAWorkerAndSavesTheReport) {
  MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  FillSendInputs(t.window->Model(), mock.base() + "/drelk/api.php", 2);
  Open();
  Part<QSpinBox>("压力测试_并发")->setValue(3);
  Part<QSpinBox>("压力测试_时长")->setValue(2);
  QTest::mouseClick(Part<QPushButton>("压力测试_开始"), Qt::LeftButton);
  // The click returns at once: the run goes on while the window handles its events.
  EXPECT_TRUE(dialog->Running());
  EXPECT_EQ(Part<QPushButton>("压力测试_开始")->text(), QString::fromUtf8("停止"));
  QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), 30000);
  const QString summary = Summary();
  EXPECT_TRUE(summary.contains(QString::fromUtf8("every reply decoded and checked")))
      << summary.toStdString();
  EXPECT_TRUE(summary.contains(QString::fromUtf8("errors       0:"))) << summary.toStdString();
  const auto* chart = dialog->findChild<gui::LoadChart*>(gui::U("压力测试_图表"));
  ASSERT_NE(chart, nullptr);
  ASSERT_FALSE(chart->Seconds().empty());
  EXPECT_GT(chart->Seconds().front().requests, 0u);
  // The mock decoded what the window sent: the form's own row went out with each request.
  EXPECT_TRUE(mock.WaitOutput("uid=")) << mock.Output();

  EXPECT_TRUE(Part<QPushButton>("压力测试_保存报告")->isEnabled());
  TempDir out{"drelk-gui"};
  const std::string path = out.File("report.html");
  ASSERT_TRUE(dialog->SaveReport(QString::fromStdString(path)));
  const std::string page = ReadAll(path);
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(page.find("<svg"), std::string::npos);
  EXPECT_EQ(page.find("<script"), std::string::npos);
}

TEST_F(LoadFromWindow, StopEndsARunningLoadWithTheFiguresSoFar) {
  MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  FillSendInputs(t.window->Model(), mock.base() + "/drelk/api.php", 2);
  Open();
  Part<QSpinBox>("压力测试_时长")->setValue(600);
  QTest::mouseClick(Part<QPushButton>("压力测试_开始"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(Summary().contains(QString::fromUtf8("个请求")), 20000);
  QTest::mouseClick(Part<QPushButton>("压力测试_开始"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!dialog->Running(), 20000);
  EXPECT_TRUE(Summary().contains(QString::fromUtf8("interrupted"))) << Summary().toStdString();
}

TEST_F(LoadFromWindow, AFormThatCannotBeSentSaysWhyAndRunsNothing) {
  QString shown;
  gui::MessageBoxHook previous =
      gui::SetMessageBoxHook([&](QWidget*, const QString&, const QString& text) { shown = text; });
  Open();
  QTest::mouseClick(Part<QPushButton>("压力测试_开始"), Qt::LeftButton);
  gui::SetMessageBoxHook(previous);
  EXPECT_EQ(shown, QString::fromUtf8("请输入连接地址！"));
  EXPECT_FALSE(dialog->Running());
  EXPECT_FALSE(Part<QPushButton>("压力测试_保存报告")->isEnabled());
}

}  // namespace
}  // namespace drelk::test
