// The window's history: recording send tests in the background, the panel's list, its read-only
// panes, loading an entry into the form, sending it again, deleting, comparing.
#include <QAbstractItemModelTester>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <filesystem>
#include <map>
#include <set>

#include "codec/charset.h"
#include "gui/history_panel.h"
#include "gui/message_box.h"
#include "gui/transcript_pane.h"
#include "model/history.h"
#include "pipeline/report.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"
#include "tests/support/mock_server.h"
#include "tests/support/read_only_file.h"

namespace drelk::test {
namespace {

namespace fs = std::filesystem;
using gui::HistoryListModel;
using gui::HistoryPanel;
namespace hist = gui::hist;

// A window whose history is a database of its own, with `testerKeys` in [tester] of data.ini.
struct HistoryWindow {
  TempDir data{"drelk-gui-hist"};
  std::string path = data.File("history.sqlite");
  std::unique_ptr<WindowUnderTest> t;

  explicit HistoryWindow(const std::string& testerKeys = {}) {
    t = std::make_unique<WindowUnderTest>(
        kNoServer, [&](WindowUnderTest& w, gui::MainWindowOptions& options) {
          options.historyPath = path;
          if (!testerKeys.empty()) WriteAll(w.run.File("data.ini"), "[tester]\n" + testerKeys);
        });
  }

  HistoryPanel* OpenPanel() {
    auto* toggle = t->Find<QPushButton>(hist::kToggle);
    if (!toggle->isChecked()) QTest::mouseClick(toggle, Qt::LeftButton);
    HistoryPanel* panel = t->window->History();
    EXPECT_TRUE(panel->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([panel] { return panel->Watching(); }));
    Settle();
    return panel;
  }
  // Waits until the panel's reads and writes of the store have come back.
  void Settle() {
    HistoryPanel* panel = t->window->History();
    EXPECT_TRUE(QTest::qWaitFor([panel] { return panel->Settled(); }));
  }
  template <typename W>
  W* InPanel(std::string_view name) {
    W* w = t->window->History()->findChild<W*>(gui::U(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Click(std::string_view button) {
    QTest::mouseClick(InPanel<QPushButton>(button), Qt::LeftButton);
    Settle();
  }
  void SelectRows(std::initializer_list<int> rows) {
    QTableView* table = t->window->History()->Table();
    table->clearSelection();
    for (int r : rows)
      table->selectionModel()->select(table->model()->index(r, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    Settle();
  }
  void Send() {
    QTest::mouseClick(t->Find<QPushButton>("按钮2"), Qt::LeftButton);
    QTRY_VERIFY(!t->window->Busy());
    t->window->FlushHistory();
    Settle();
  }
  std::vector<HistorySummary> Stored() {
    HistoryStore store(path);
    HistoryPage page;
    EXPECT_EQ(store.List({{}, 0, 0}, page), HistoryStatus::Ok)
        << HistoryProblemText(store.Problems());
    return page.rows;
  }
};

// Answers the confirmation questions while it lives, counting them.
struct Answer {
  explicit Answer(bool yes)
      : previous(gui::SetConfirmHook([this, yes](QWidget*, const QString& text) {
          questions << text;
          return yes;
        })) {}
  ~Answer() { gui::SetConfirmHook(std::move(previous)); }
  QStringList questions;
  gui::ConfirmHook previous;
};

HistoryEntry Sample(int i, const std::string& decrypted = "{\"code\":0}\r\n") {
  HistoryEntry e;
  e.startedMs = 1798675200000 + i * 1000;
  e.runSeconds = 0.125;
  e.address = "http://127.0.0.1:1/drelk/api-" + std::to_string(i) + ".php";
  e.method = "POST";
  e.modeIndex = 1;
  e.modeName = "base64";
  e.api = "user.info." + std::to_string(i);
  e.httpStatus = 200;
  e.replyBytes = decrypted.size();
  e.reason = "HTTP 200";
  e.Pane(HistoryPane::Decrypted) = {decrypted, decrypted.size()};
  e.Pane(HistoryPane::Send) = {"send-" + std::to_string(i), 6};
  return e;
}

int64_t AddSample(const std::string& path, const HistoryEntry& e) {
  HistoryStore store(path);
  int64_t id = 0;
  EXPECT_EQ(store.Add(e, {}, &id), HistoryStatus::Ok) << HistoryProblemText(store.Problems());
  return id;
}

TEST(WindowHistory, ASendTestIsRecordedAndShownReadOnlyInTheWindowsPanes) {
  MockServer mock({"--mode", "base64"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  HistoryWindow w;
  w.t->Show();
  FieldModel& m = w.t->window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", 1);
  m.SetShowPassword(true);
  w.Send();
  EXPECT_TRUE(StatusText(*w.t).startsWith("HTTP 200")) << StatusText(*w.t).toStdString();

  const std::vector<HistorySummary> rows = w.Stored();
  ASSERT_EQ(rows.size(), 1u);
  HistoryStore store(w.path);
  HistoryEntry e;
  ASSERT_EQ(store.Read(rows[0].id, e), HistoryStatus::Ok);
  EXPECT_EQ(e.address, mock.base() + "/drelk/api.php");
  EXPECT_EQ(e.api, "user.info");
  EXPECT_EQ(e.modeIndex, 1);
  EXPECT_EQ(e.httpStatus, 200);
  EXPECT_EQ(e.Pane(HistoryPane::Decrypted).bytes, m.GetText("编辑框_解密后数据"));
  // The transcript showed the password; the record does not.
  ASSERT_NE(m.GetText("编辑框_发送协议").find("pw-1"), std::string::npos);
  EXPECT_EQ(e.Pane(HistoryPane::Send).bytes.find("pw-1"), std::string::npos);

  // The panel lists it; selecting it shows its panes in the window's, the model keeps its own.
  m.Clear("编辑框_解密后数据");
  m.Append("编辑框_解密后数据", "live text");
  HistoryPanel* panel = w.OpenPanel();
  ASSERT_EQ(panel->List().rowCount(), 1);
  EXPECT_EQ(panel->List().index(0, gui::HistoryListModel::kApi).data().toString(), "user.info");
  EXPECT_EQ(panel->List().index(0, gui::HistoryListModel::kStatus).data().toString(), "200");
  w.SelectRows({0});
  EXPECT_EQ(panel->Shown().id, rows[0].id);
  auto* decrypted = w.t->Find<gui::TranscriptPane>("编辑框_解密后数据");
  EXPECT_TRUE(decrypted->ShowsInstead());
  EXPECT_TRUE(decrypted->toPlainText().contains(QString::fromUtf8("张三")));
  EXPECT_EQ(w.t->Find<gui::TranscriptPane>("编辑框_发送协议")->FullPieces(),
            std::vector<std::string_view>{e.Pane(HistoryPane::Send).bytes});
  EXPECT_EQ(m.GetText("编辑框_解密后数据"), "live text");
  EXPECT_TRUE(w.t->window->ShowsHistoryEntry());
  EXPECT_TRUE(w.t->Find<QLabel>(hist::kShownText)->text().contains(QString::number(rows[0].id)));
  w.t->Find<QPushButton>(hist::kReturn)->click();
  EXPECT_FALSE(w.t->window->ShowsHistoryEntry());
  EXPECT_EQ(decrypted->toPlainText(), "live text");

  // A second send while the panel is open shows up in it, newest first.
  m.SetText(FixedValue(1), "user.second");
  w.Send();
  QTRY_COMPARE(panel->List().rowCount(), 2);
  EXPECT_EQ(panel->List().index(0, gui::HistoryListModel::kApi).data().toString(), "user.second");
}

TEST(WindowHistory, APaneKeptCutSaysItsFullSize) {
  HistoryWindow w;
  HistoryEntry e = Sample(1, "{\"code\":0,");
  e.Pane(HistoryPane::Decrypted).fullBytes = 20000000;
  AddSample(w.path, e);
  w.t->Show();
  w.t->window->Model().Append("编辑框_原始报文", "live wire");
  w.OpenPanel();
  w.SelectRows({0});
  const QString shown = w.t->Find<gui::TranscriptPane>("编辑框_解密后数据")->toPlainText();
  EXPECT_TRUE(shown.startsWith("{\"code\":0,")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QString::fromUtf8("原有 20000000 字节"))) << shown.toStdString();
  // An entry without a wire pane shows an empty one, not the live one.
  EXPECT_EQ(w.t->Find<gui::TranscriptPane>("编辑框_原始报文")->toPlainText(), "");
}

// The four panes of the form, in HistoryPane order.
constexpr const char* kFormPanes[kHistoryPaneCount] = {"编辑框_发送协议", "编辑框_接收",
                                                       "编辑框_解密后数据", "编辑框_原始报文"};

HistoryEntry FourPanes(int i) {
  HistoryEntry e = Sample(i);
  const std::string n = std::to_string(i);
  e.Pane(HistoryPane::Send) = {"old send " + n + "\r\n", 0};
  e.Pane(HistoryPane::Receive) = {Gbk("old receive 张 ") + n + "\r\n", 0};
  e.Pane(HistoryPane::Decrypted) = {"old decrypted " + n, 0};
  e.Pane(HistoryPane::Wire) = {"POST /old HTTP/1.1\r\n" + n, 0};
  for (HistoryPaneBytes& p : e.panes) p.fullBytes = p.bytes.size();
  return e;
}

// How the user gets back to the live panes.
enum class Back { Button, Esc, Load, ClearSelection };
struct BackCase {
  const char* what;
  Back how;
};
void PrintTo(const BackCase& c, std::ostream* os) {
  *os << c.what;
}

class ShownEntry : public testing::TestWithParam<BackCase> {};

TEST_P(ShownEntry, ReplacesWhatThePanesShowNotTheModelUntilTheUserReturns) {
  HistoryWindow w;
  const HistoryEntry older = FourPanes(1), newer = FourPanes(2);
  AddSample(w.path, older);
  AddSample(w.path, newer);
  w.t->Show();
  FieldModel& m = w.t->window->Model();
  // Live panes of many lines, one scrolled down with a selection, to see that they come back.
  std::string live[kHistoryPaneCount];
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    for (int line = 0; line < 300; ++line)
      live[p] += "live " + std::to_string(p) + " line " + std::to_string(line) + "\r\n";
    m.Clear(kFormPanes[p]);
    m.Append(kFormPanes[p], live[p]);
  }
  auto* decrypted = w.t->Find<gui::TranscriptPane>(kFormPanes[2]);
  decrypted->ShowRange(decrypted->Find("line 200"), decrypted->Find("line 200") + 8);
  const gui::PaneView::Place place = decrypted->CurrentPlace();
  ASSERT_GT(place.top, 0);

  w.OpenPanel();
  w.SelectRows({1});  // the older entry
  ASSERT_TRUE(w.t->window->ShowsHistoryEntry());
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    auto* pane = w.t->Find<gui::TranscriptPane>(kFormPanes[p]);
    EXPECT_TRUE(pane->ShowsInstead()) << p;
    EXPECT_EQ(pane->FullPieces(), std::vector<std::string_view>{older.panes[p].bytes}) << p;
    EXPECT_EQ(m.GetText(kFormPanes[p]), live[p]) << p;
  }
  // Another row: its panes in the same places.
  w.SelectRows({0});
  EXPECT_EQ(decrypted->FullPieces(), std::vector<std::string_view>{newer.panes[2].bytes});
  // The model goes on changing meanwhile (another pane than the one with its place kept).
  m.Append(kFormPanes[0], "appended\r\n");
  EXPECT_EQ(w.t->Find<gui::TranscriptPane>(kFormPanes[0])->FullPieces(),
            std::vector<std::string_view>{newer.panes[0].bytes});

  switch (GetParam().how) {
    case Back::Button:
      QTest::mouseClick(w.t->Find<QPushButton>(hist::kReturn), Qt::LeftButton);
      break;
    case Back::Esc:
      QTest::keyClick(w.t->window.get(), Qt::Key_Escape);
      break;
    case Back::Load:
      w.Click(hist::kLoad);
      break;
    case Back::ClearSelection:
      w.t->window->History()->Table()->clearSelection();
      break;
  }
  EXPECT_FALSE(w.t->window->ShowsHistoryEntry());
  EXPECT_TRUE(w.t->Find<QWidget>(hist::kShownBar)->isHidden());
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    auto* pane = w.t->Find<gui::TranscriptPane>(kFormPanes[p]);
    EXPECT_FALSE(pane->ShowsInstead()) << p;
    EXPECT_EQ(pane->toPlainText(), gui::FromGbkLines(m.GetText(kFormPanes[p]))) << p;
    EXPECT_EQ(pane->Size(), m.Pane(kFormPanes[p]).Size()) << p;
  }
  EXPECT_EQ(m.GetText(kFormPanes[0]), live[0] + "appended\r\n");
  // The unchanged pane is where it was, its selection too.
  EXPECT_EQ(decrypted->CurrentPlace().top, place.top);
  EXPECT_EQ(decrypted->SelectedBytes(), "line 200");

  // A click on the still selected row shows it again (after the load the form holds it).
  if (GetParam().how != Back::ClearSelection) {
    QTableView* table = w.t->window->History()->Table();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.t->window->History()));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(0, 1)).center());
    w.Settle();
    EXPECT_TRUE(w.t->window->ShowsHistoryEntry());
    EXPECT_EQ(decrypted->FullPieces(), std::vector<std::string_view>{newer.panes[2].bytes});
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ShownEntry,
                         testing::Values(BackCase{"return_button", Back::Button},
                                         BackCase{"esc", Back::Esc},
                                         BackCase{"load_into_form", Back::Load},
                                         BackCase{"selection_cleared", Back::ClearSelection}),
                         [](const auto& p) { return std::string(p.param.what); });

TEST(WindowHistory, ASendTestStartedWhileAnEntryIsShownReturnsToTheLivePanesFirst) {
  MockServer mock({"--mode", "plain"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  HistoryWindow w;
  const HistoryEntry e = FourPanes(1);
  AddSample(w.path, e);
  w.t->Show();
  FieldModel& m = w.t->window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", 0);
  w.OpenPanel();
  w.SelectRows({0});
  ASSERT_TRUE(w.t->window->ShowsHistoryEntry());
  w.Send();
  EXPECT_TRUE(StatusText(*w.t).startsWith("HTTP 200")) << StatusText(*w.t).toStdString();
  EXPECT_FALSE(w.t->window->ShowsHistoryEntry());
  for (const char* name : kFormPanes) {
    auto* pane = w.t->Find<gui::TranscriptPane>(name);
    EXPECT_FALSE(pane->ShowsInstead()) << name;
    EXPECT_EQ(pane->Size(), m.Pane(name).Size()) << name;
  }
  EXPECT_TRUE(w.t->Find<gui::TranscriptPane>("编辑框_解密后数据")
                  ->toPlainText()
                  .contains(QString::fromUtf8("张三")));
  // The new entry; the one that was shown is unchanged.
  HistoryStore store(w.path);
  HistoryEntry again;
  ASSERT_EQ(w.Stored().size(), 2u);
  ASSERT_EQ(store.Read(w.Stored()[1].id, again), HistoryStatus::Ok);
  EXPECT_EQ(again.Pane(HistoryPane::Decrypted).bytes, e.Pane(HistoryPane::Decrypted).bytes);
}

// An entry chosen while a send test runs: Esc ends the send test, a second Esc the entry's view.
TEST(WindowHistory, EscCancelsASendBeforeItLeavesAnEntryShown) {
  CaptureReply reply;
  reply.neverAnswer = true;
  CaptureServer server(reply);
  ASSERT_GT(server.port(), 0);
  HistoryWindow w;
  AddSample(w.path, FourPanes(1));
  w.t->Show();
  FillSendInputs(w.t->window->Model(), server.base() + "/api", 0);
  w.OpenPanel();
  bool pressed = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (pressed || !StatusText(*w.t).startsWith(QString::fromUtf8("正在"))) return;
    pressed = true;
    w.SelectRows({0});
    EXPECT_TRUE(w.t->window->ShowsHistoryEntry());
    QTest::keyClick(w.t->window.get(), Qt::Key_Escape);
  });
  watch.start(0);
  QTest::mouseClick(w.t->Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY(!w.t->window->Busy());
  watch.stop();
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(StatusText(*w.t).startsWith(QString::fromUtf8("已取消")))
      << StatusText(*w.t).toStdString();
  EXPECT_TRUE(w.t->window->ShowsHistoryEntry());
  QTest::keyClick(w.t->window.get(), Qt::Key_Escape);
  EXPECT_FALSE(w.t->window->ShowsHistoryEntry());
  EXPECT_NE(w.t->window->Model().GetText("编辑框_发送协议").find("/api"), std::string::npos);
}

TEST(WindowHistory, HistoryOffRecordsNothing) {
  MockServer mock({"--mode", "plain"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  HistoryWindow w("history=0\n");
  w.t->Show();
  FillSendInputs(w.t->window->Model(), mock.base() + "/drelk/api.php", 0);
  EXPECT_FALSE(w.t->window->Settings().history);
  EXPECT_FALSE(w.t->window->History()->isVisible());
  EXPECT_FALSE(fs::exists(w.path)) << "before";
  w.Send();
  EXPECT_TRUE(StatusText(*w.t).startsWith("HTTP 200")) << StatusText(*w.t).toStdString();
  EXPECT_FALSE(fs::exists(w.path));
  // The panel says why the list stays empty.
  w.OpenPanel();
  EXPECT_EQ(w.t->window->History()->List().rowCount(), 0);
  EXPECT_TRUE(w.InPanel<QLabel>(hist::kInfo)->text().contains("history=0"));
}

// The window bounds [tester]'s history keys as drelk-cli does: a zero pane limit keeps the
// default, not empty panes; a huge size does not overflow into a tiny one that drops entries.
TEST(WindowHistory, UnusableHistoryLimitsKeepTheirDefaults) {
  MockServer mock({"--mode", "plain"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  HistoryWindow w("history_max_reply=0\nhistory_max_mb=99999999999999\nhistory_max_rows=-1\n");
  w.t->Show();
  EXPECT_EQ(w.t->window->Settings().historyMaxReply, 16777216);
  FieldModel& m = w.t->window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", 0);
  w.Send();
  w.Send();
  const std::vector<HistorySummary> rows = w.Stored();
  ASSERT_EQ(rows.size(), 2u);
  HistoryStore store(w.path);
  HistoryEntry e;
  ASSERT_EQ(store.Read(rows[0].id, e), HistoryStatus::Ok);
  EXPECT_EQ(e.Pane(HistoryPane::Decrypted).bytes, m.GetText("编辑框_解密后数据"));
  EXPECT_FALSE(e.Pane(HistoryPane::Decrypted).Cut());
}

TEST(WindowHistory, ARefusedSendTestRecordsNothing) {
  HistoryWindow w;
  w.t->Show();
  std::vector<QString> messages;
  auto previous = gui::SetMessageBoxHook(
      [&](QWidget*, const QString&, const QString& text) { messages.push_back(text); });
  w.t->window->Model().SetText("组合框_内容", "");  // no address: refused before sending
  w.Send();
  gui::SetMessageBoxHook(std::move(previous));
  EXPECT_FALSE(messages.empty());
  EXPECT_TRUE(!fs::exists(w.path) || w.Stored().empty());
}

struct BrokenStore {
  const char* what;
  bool damaged;  // else read-only
};
void PrintTo(const BrokenStore& b, std::ostream* os) {
  *os << b.what;
}

class WindowHistoryBroken : public testing::TestWithParam<BrokenStore> {};

TEST_P(WindowHistoryBroken, TheSendTestGoesOnAndTheStatusSaysSoOnce) {
  MockServer mock({"--mode", "plain"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  HistoryWindow w;
  ReadOnlyFile readOnly;
  if (GetParam().damaged) {
    WriteAll(w.path, std::string(8192, 'x'));
  } else {
    AddSample(w.path, Sample(1));
    if (!readOnly.Make(w.path)) GTEST_SKIP() << "this file system cannot make a read-only file";
  }
  w.t->Show();
  FieldModel& m = w.t->window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", 0);
  w.Send();
  EXPECT_NE(m.GetText("编辑框_解密后数据").find("\"code\":0"), std::string::npos);
  const QString status = StatusText(*w.t);
  EXPECT_TRUE(status.startsWith("HTTP 200")) << status.toStdString();
  EXPECT_EQ(status.count(QString::fromUtf8("历史记录不可用：")), 1) << status.toStdString();
  if (GetParam().damaged) {
    EXPECT_TRUE(status.contains(QString::fromUtf8("已损坏"))) << status.toStdString();
    EXPECT_EQ(w.Stored().size(), 1u);  // the new file took the entry
  }
  // The next send test is not held up either.
  w.Send();
  EXPECT_TRUE(StatusText(*w.t).startsWith("HTTP 200")) << StatusText(*w.t).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, WindowHistoryBroken,
                         testing::Values(BrokenStore{"damaged", true},
                                         BrokenStore{"read_only", false}),
                         [](const auto& p) { return std::string(p.param.what); });

// Every field of the form as text (selectors by index), to see which ones an action changed.
std::map<std::string, std::string> Snapshot(const FieldModel& m) {
  std::map<std::string, std::string> out;
  for (const std::string& name : m.Names()) {
    if (m.Kind(name) == FieldKind::Selector || m.Kind(name) == FieldKind::Tabs)
      out[name] = "#" + std::to_string(m.GetIndex(name));
    else
      out[name] = m.GetText(name);
  }
  return out;
}

// Loading by the button or by a double click on the row.
class LoadToForm : public testing::TestWithParam<bool> {};

TEST_P(LoadToForm, FillsExactlyTheFieldsOfTheRequest) {
  HistoryWindow w;
  HistoryEntry e = Sample(3);
  e.method = "GET";
  e.modeIndex = 2;
  for (int k = 1; k <= 7; ++k)
    e.fixedRows.push_back({k, "fixed-n" + std::to_string(k), "fixed-v" + std::to_string(k)});
  e.ownRows = {{1, "own-n1", Gbk("值一")}, {4, "own-n4", "own-v4"}};
  e.headerRows = {{2, "X-Head", "h-v2"}};
  AddSample(w.path, e);
  w.t->Show();
  FieldModel& m = w.t->window->Model();
  m.SetText("编辑框_加密密码", "secret-pw");
  for (int k = 1; k <= 7; ++k) m.SetText(FixedValue(k), "form-v" + std::to_string(k));
  for (int k = 1; k <= 12; ++k) m.SetText(OwnName(k), "form-own" + std::to_string(k));
  m.SetText(HeaderName(3), "form-head3");
  m.SetText(HeaderValue(3), "form-head3-v");
  const auto before = Snapshot(m);

  HistoryPanel* panel = w.OpenPanel();
  w.SelectRows({0});
  if (GetParam()) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel));
    QTableView* table = panel->Table();
    const QRect row = table->visualRect(table->model()->index(0, 1));
    ASSERT_FALSE(row.isEmpty());
    // A real double click: a click, then the second press that the view sees as the double.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, row.center());
  } else {
    w.Click(hist::kLoad);
  }

  std::map<std::string, std::string> expected = before;
  expected["组合框_内容"] = e.address;
  expected["组合框_POST"] = "#1";
  expected["组合框_发送加密"] = "#2";
  expected[FixedValue(1)] = e.api;
  for (int k : {5, 7}) {
    expected[FixedName(k)] = "fixed-n" + std::to_string(k);
    expected[FixedValue(k)] = "fixed-v" + std::to_string(k);
  }
  for (int k = 1; k <= 12; ++k) expected[OwnName(k)] = expected[OwnValue(k)] = "";
  expected[OwnName(1)] = "own-n1";
  expected[OwnValue(1)] = Gbk("值一");
  expected[OwnName(4)] = "own-n4";
  expected[OwnValue(4)] = "own-v4";
  for (int k = 1; k <= 3; ++k) expected[HeaderName(k)] = expected[HeaderValue(k)] = "";
  expected[HeaderName(2)] = "X-Head";
  expected[HeaderValue(2)] = "h-v2";
  const auto after = Snapshot(m);
  for (const auto& [name, value] : expected) EXPECT_EQ(after.at(name), value) << name;
  // Untouched: the password, the mutualkey, the date, the md5 and the machine code.
  EXPECT_EQ(m.GetText("编辑框_加密密码"), "secret-pw");
  for (int k : {2, 3, 4, 6}) EXPECT_EQ(m.GetText(FixedValue(k)), "form-v" + std::to_string(k));
  // Back to the live panes, with the form that now holds the entry's request.
  EXPECT_FALSE(w.t->window->ShowsHistoryEntry());
  EXPECT_FALSE(w.t->Find<gui::TranscriptPane>("编辑框_解密后数据")->ShowsInstead());
}

INSTANTIATE_TEST_SUITE_P(By, LoadToForm, testing::Bool(),
                         [](const auto& p) { return p.param ? "double_click" : "button"; });

TEST(WindowHistory, ResendLoadsTheEntryAndRunsTheSendTest) {
  MockServer mock({"--mode", "base64"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  HistoryWindow w;
  HistoryEntry e = Sample(5);
  e.address = mock.base() + "/drelk/api.php";
  e.api = "order.list";
  e.ownRows = {{1, "page", "7"}};
  AddSample(w.path, e);
  w.t->Show();
  FieldModel& m = w.t->window->Model();
  m.SetText("编辑框_加密密码", "pw-1");
  m.SetText(FixedValue(4), "key-1");
  w.OpenPanel();
  w.SelectRows({0});
  w.Click(hist::kResend);
  QTRY_VERIFY(!w.t->window->Busy());
  EXPECT_TRUE(mock.WaitOutput("page=7")) << mock.Output();
  EXPECT_NE(m.GetText("编辑框_发送协议").find("&api=order.list"), std::string::npos);
  EXPECT_TRUE(StatusText(*w.t).startsWith("HTTP 200")) << StatusText(*w.t).toStdString();
  EXPECT_FALSE(w.t->window->ShowsHistoryEntry());  // the new send test's panes are in view
  w.t->window->FlushHistory();
  const std::vector<HistorySummary> rows = w.Stored();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].api, "order.list");
  EXPECT_EQ(rows[0].address, e.address);
}

// An entry the proxy recorded may hold more rows than the form has, or a method it cannot send.
TEST(WindowHistory, LoadingNamesWhatTheFormCannotHoldAndResendTakesOnlyGetAndPost) {
  HistoryWindow w;
  HistoryEntry many = Sample(1);
  for (int k = 1; k <= 14; ++k) many.ownRows.push_back({k, "p" + std::to_string(k), "v"});
  for (int k = 1; k <= 5; ++k) many.headerRows.push_back({k, "X-H" + std::to_string(k), "h"});
  AddSample(w.path, many);
  HistoryEntry put = Sample(2);
  put.method = "PUT";
  put.source = "proxy";
  const int64_t putId = AddSample(w.path, put);
  w.t->Show();
  FieldModel& m = w.t->window->Model();
  HistoryPanel* panel = w.OpenPanel();
  // The list tells the proxy's entries from the send tests'.
  const HistoryListModel& list = panel->List();
  EXPECT_EQ(list.headerData(HistoryListModel::kSource, Qt::Horizontal).toString(),
            QString::fromUtf8("来源"));
  EXPECT_EQ(list.data(list.index(0, HistoryListModel::kSource)).toString(),
            QString::fromUtf8("抓包"));
  EXPECT_EQ(list.data(list.index(1, HistoryListModel::kSource)).toString(),
            QString::fromUtf8("发送"));
  w.SelectRows({1});
  w.Click(hist::kLoad);
  EXPECT_EQ(m.GetText(OwnName(12)), "p12");
  EXPECT_EQ(m.GetText(HeaderName(3)), "X-H3");
  EXPECT_TRUE(StatusText(*w.t).endsWith(QString::fromUtf8(
      "表单放不下，未载入：自定义参数 2 行（第 13 行起），请求头 2 行（第 4 行起）")))
      << StatusText(*w.t).toStdString();

  const auto before = Snapshot(m);
  w.SelectRows({0});
  w.Click(hist::kResend);
  EXPECT_FALSE(w.t->window->Busy());
  EXPECT_EQ(StatusText(*w.t),
            QString::fromUtf8("历史记录 #%1 的方法是 PUT：重新发送只用于 GET 和 POST").arg(putId));
  EXPECT_EQ(Snapshot(m), before);
  EXPECT_EQ(w.Stored().size(), 2u);  // nothing was sent
}

TEST(WindowHistory, DeleteAndClearAskFirst) {
  HistoryWindow w;
  for (int i = 0; i < 3; ++i) AddSample(w.path, Sample(i));
  w.t->Show();
  HistoryPanel* panel = w.OpenPanel();
  ASSERT_EQ(panel->List().rowCount(), 3);
  const int64_t newest = panel->List().IdAt(0);
  w.SelectRows({0});
  {
    Answer no(false);
    w.Click(hist::kDelete);
    w.Click(hist::kClear);
    panel->Table()->setFocus();
    QTest::keyClick(panel->Table(), Qt::Key_Delete);
    EXPECT_EQ(no.questions.size(), 3);
    EXPECT_EQ(w.Stored().size(), 3u);
  }
  {
    Answer yes(true);
    w.Click(hist::kDelete);
    ASSERT_EQ(yes.questions.size(), 1);
    EXPECT_TRUE(yes.questions[0].contains(QString::number(newest)));
    const std::vector<HistorySummary> rows = w.Stored();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].id, newest);
    EXPECT_EQ(panel->List().rowCount(), 2);
    EXPECT_EQ(panel->Shown().id, 0);
    w.Click(hist::kClear);
    EXPECT_EQ(yes.questions.size(), 2);
    EXPECT_TRUE(w.Stored().empty());
    EXPECT_EQ(panel->List().rowCount(), 0);
  }
}

// The rows of a compare side that have a background mark.
std::set<int> MarkedRows(QPlainTextEdit* side) {
  std::set<int> rows;
  for (const QTextEdit::ExtraSelection& s : side->extraSelections())
    if (s.format.hasProperty(QTextFormat::BackgroundBrush)) rows.insert(s.cursor.blockNumber());
  return rows;
}

TEST(WindowHistory, CompareShowsBothRepliesWithTheDifferingLinesMarked) {
  HistoryWindow w;
  AddSample(w.path, Sample(1, "{\r\n\"code\":0,\r\n\"name\":\"a\"\r\n}\r\n"));
  AddSample(w.path,
            Sample(2, Gbk("{\r\n\"code\":1,\r\n\"name\":\"a\"\r\n\"more\":\"张\"\r\n}\r\n")));
  w.t->Show();
  HistoryPanel* panel = w.OpenPanel();
  w.SelectRows({0});
  EXPECT_FALSE(w.InPanel<QPushButton>(hist::kCompare)->isEnabled());
  w.SelectRows({0, 1});
  ASSERT_TRUE(w.InPanel<QPushButton>(hist::kCompare)->isEnabled());
  w.Click(hist::kCompare);
  gui::HistoryCompareDialog* d = panel->CompareShown();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  // The older entry on the left; the sides stay aligned, an empty line where one lacks a line.
  EXPECT_EQ(d->Left()->toPlainText(), "{\n\"code\":0,\n\"name\":\"a\"\n\n}");
  EXPECT_EQ(d->Right()->toPlainText(),
            QString::fromUtf8("{\n\"code\":1,\n\"name\":\"a\"\n\"more\":\"张\"\n}"));
  EXPECT_EQ(MarkedRows(d->Left()), (std::set<int>{1, 3}));
  EXPECT_EQ(MarkedRows(d->Right()), (std::set<int>{1, 3}));
  EXPECT_EQ(d->DifferingRows(), 2);
}

TEST(WindowHistory, AThousandEntriesArePagedAndFiltered) {
  HistoryWindow w;
  {
    HistoryStore store(w.path);
    for (int i = 0; i < 1000; ++i)
      ASSERT_EQ(store.Add(Sample(i), {}), HistoryStatus::Ok)
          << HistoryProblemText(store.Problems());
  }
  w.t->Show();
  HistoryPanel* panel = w.OpenPanel();
  gui::HistoryListModel& list = panel->List();
  EXPECT_EQ(list.Total(), 1000);
  EXPECT_LT(list.rowCount(), 1000);  // a page, not everything
  // Each page comes from the reader's worker; the next is asked for once it is in.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        if (list.canFetchMore({})) list.fetchMore({});
        return !list.canFetchMore({}) && !list.Pending();
      },
      20000));
  ASSERT_EQ(list.rowCount(), 1000);
  for (int r = 1; r < 1000; ++r) ASSERT_LT(list.IdAt(r), list.IdAt(r - 1)) << r;
  EXPECT_EQ(list.index(0, gui::HistoryListModel::kApi).data().toString(), "user.info.999");
  EXPECT_EQ(list.index(999, gui::HistoryListModel::kApi).data().toString(), "user.info.0");
  // Scrolling the view to the end fetches the pages it needs.
  panel->Refresh();
  panel->Table()->scrollToBottom();
  QTRY_VERIFY(list.rowCount() > gui::HistoryListModel::kPageRows);

  // api-12.php, api-120..129.php, api-312.php, ... : those whose address holds "api-12".
  w.InPanel<QLineEdit>(hist::kFilter)->setText("api-12");
  QTRY_COMPARE(list.Total(), 11);
  EXPECT_EQ(list.rowCount(), 11);
  EXPECT_TRUE(w.InPanel<QLabel>(hist::kInfo)->text().contains("11"));
}

// The list keeps the item model's contract through all the panel does to it: a checker watches
// every change the list signals and stops the run at the first breach.
TEST(WindowHistory, TheListKeepsTheItemModelContractThroughPagingFilteringAndChanges) {
  constexpr int kEntries = 250;
  HistoryWindow w;
  {
    HistoryStore store(w.path);
    for (int i = 0; i < kEntries; ++i)
      ASSERT_EQ(store.Add(Sample(i), {}), HistoryStatus::Ok)
          << HistoryProblemText(store.Problems());
  }
  HistoryPanel* panel = w.t->window->History();
  gui::HistoryListModel& list = panel->List();
  QAbstractItemModelTester checker(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Pages come only from the view's scrolling: the checker's own fetchMore would run inside the
  // reset's signal, before the checker has seen the reset end, and count as a change in flight.
  checker.setUseFetchMore(false);
  w.t->Show();
  w.OpenPanel();
  QTRY_COMPARE(list.Total(), kEntries);
  EXPECT_EQ(list.rowCount(), gui::HistoryListModel::kPageRows);

  // Scrolling to the end fetches the pages in turn, until every entry is listed.
  QTRY_VERIFY_WITH_TIMEOUT(
      [&] {
        panel->Table()->scrollToBottom();
        return list.rowCount() == kEntries;
      }(),
      10000);

  w.InPanel<QLineEdit>(hist::kFilter)->setText("api-12");
  QTRY_COMPARE(list.Total(), 11);
  EXPECT_EQ(list.rowCount(), 11);
  w.InPanel<QLineEdit>(hist::kFilter)->clear();
  QTRY_COMPARE(list.Total(), kEntries);

  // Another writer adds two entries: the panel's watch lists them on top.
  AddSample(w.path, Sample(kEntries));
  AddSample(w.path, Sample(kEntries + 1));
  QTRY_COMPARE(list.Total(), kEntries + 2);
  EXPECT_EQ(list.index(0, gui::HistoryListModel::kApi).data().toString(),
            QString::fromStdString("user.info." + std::to_string(kEntries + 1)));

  Answer yes(true);
  w.SelectRows({0, 1, 2});
  w.Click(hist::kDelete);
  QTRY_COMPARE(list.Total(), kEntries - 1);
  EXPECT_EQ(list.index(0, gui::HistoryListModel::kApi).data().toString(),
            QString::fromStdString("user.info." + std::to_string(kEntries - 2)));
  w.Click(hist::kClear);
  QTRY_COMPARE(list.Total(), 0);
  EXPECT_EQ(list.rowCount(), 0);
  EXPECT_EQ(yes.questions.size(), 2);
}

// The list is read on the panel's worker: a listing asked for leaves the rows as they are until
// its answer comes, and the answer for a filter that has changed meanwhile is dropped.
TEST(WindowHistory, ListingsComeFromTheWorkerAndAnAnswerForAnOldFilterIsDropped) {
  HistoryWindow w;
  for (int i = 0; i < 30; ++i) AddSample(w.path, Sample(i));
  w.t->Show();
  HistoryPanel* panel = w.OpenPanel();
  gui::HistoryListModel& list = panel->List();
  ASSERT_EQ(list.rowCount(), 30);
  QSignalSpy listed(&list, &gui::HistoryListModel::listed);
  // Two filters one after the other, before any answer could come back.
  list.Reload(Gbk("api-1."));
  EXPECT_TRUE(list.Pending());
  EXPECT_EQ(list.rowCount(), 30);
  list.Reload(Gbk("api-2"));
  w.Settle();
  EXPECT_EQ(listed.count(), 1);
  // api-2.php and api-20..29.php.
  EXPECT_EQ(list.Total(), 11);
  EXPECT_EQ(list.rowCount(), 11);
}

// Showing an entry reads it on the worker; a selection that moved on before the answer came
// shows the entry selected last, never the one read first.
TEST(WindowHistory, AnEntryReadForAnOlderSelectionIsNotShown) {
  HistoryWindow w;
  const HistoryEntry older = FourPanes(1), newer = FourPanes(2);
  AddSample(w.path, older);
  AddSample(w.path, newer);
  w.t->Show();
  HistoryPanel* panel = w.OpenPanel();
  QTableView* table = panel->Table();
  QSignalSpy shown(panel, &HistoryPanel::shownChanged);
  table->selectionModel()->select(table->model()->index(1, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  EXPECT_FALSE(panel->Settled());
  EXPECT_EQ(panel->Shown().id, 0);
  table->selectionModel()->select(table->model()->index(0, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  w.Settle();
  EXPECT_EQ(shown.count(), 1);
  EXPECT_EQ(panel->Shown().api, newer.api);
  EXPECT_EQ(panel->ShownPane(HistoryPane::Decrypted).Size(), newer.panes[2].bytes.size());
}

// The marks of the changed characters on one row of a compare side, as the text they cover.
QStringList CharMarks(QPlainTextEdit* side, int row) {
  QStringList marked;
  for (const QTextEdit::ExtraSelection& s : side->extraSelections())
    if (s.cursor.hasSelection() && s.cursor.block().blockNumber() == row)
      marked << s.cursor.selectedText();
  return marked;
}

TEST(WindowHistory, CompareIndentsOneLineJsonMarksTheChangedCharactersAndScrollsBothSidesTogether) {
  HistoryWindow w;
  const std::string pad(300, 'x');
  AddSample(w.path,
            Sample(1, "{\"code\":0,\"name\":\"a\",\"list\":[1,2],\"pad\":\"" + pad + "\"}"));
  AddSample(w.path,
            Sample(2, "{\"code\":10,\"name\":\"a\",\"list\":[1,3],\"pad\":\"" + pad + "\"}\r\n"));
  w.t->Show();
  HistoryPanel* panel = w.OpenPanel();
  w.SelectRows({0, 1});
  w.Click(hist::kCompare);
  gui::HistoryCompareDialog* d = panel->CompareShown();
  ASSERT_NE(d, nullptr);
  // Indented as the JSON view indents: one member or element a line.
  const QString left = d->Left()->toPlainText();
  EXPECT_TRUE(
      left.startsWith(QStringLiteral("{\n  \"code\": 0,\n  \"name\": \"a\",\n  \"list\": [\n")))
      << left.toStdString();
  EXPECT_EQ(d->Left()->document()->blockCount(), d->Right()->document()->blockCount());
  EXPECT_EQ(MarkedRows(d->Left()), (std::set<int>{1, 5}));
  EXPECT_EQ(d->ChangedRows(), 2);
  EXPECT_EQ(d->DifferingRows(), 2);
  // Inside a changed line only the characters that changed.
  EXPECT_EQ(CharMarks(d->Left(), 1), QStringList{});
  EXPECT_EQ(CharMarks(d->Right(), 1), QStringList{QStringLiteral("1")});
  EXPECT_EQ(CharMarks(d->Left(), 5), QStringList{QStringLiteral("2")});
  EXPECT_EQ(CharMarks(d->Right(), 5), QStringList{QStringLiteral("3")});
  EXPECT_EQ(d->Summary()->text(),
            QString::fromUtf8("2 行不同：2 行改动，0 行只在左侧，0 行只在右侧"));
  // Sideways and down, the other side follows.
  d->resize(500, 200);
  QTRY_VERIFY(d->Left()->horizontalScrollBar()->maximum() > 100);
  d->Right()->horizontalScrollBar()->setValue(120);
  EXPECT_EQ(d->Left()->horizontalScrollBar()->value(), 120);
  d->Left()->verticalScrollBar()->setValue(3);
  EXPECT_EQ(d->Right()->verticalScrollBar()->value(), 3);
}

TEST(WindowHistory, TheTimeColumnShowsTheWholeTime) {
  HistoryWindow w;
  AddSample(w.path, Sample(1));
  w.t->Show();
  HistoryPanel* panel = w.OpenPanel();
  QTableView* table = panel->Table();
  ASSERT_EQ(table->model()->rowCount(), 1);
  const QString time = table->model()->index(0, gui::HistoryListModel::kTime).data().toString();
  EXPECT_EQ(time.size(), 19) << time.toStdString();
  QCoreApplication::processEvents();
  EXPECT_GE(table->columnWidth(gui::HistoryListModel::kTime),
            table->fontMetrics().horizontalAdvance(time) + 6);
}

}  // namespace
}  // namespace drelk::test
