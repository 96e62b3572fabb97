// What the window offers about the wire: the send pane's "复制为 curl 命令" and "导出测试向量…",
// the panes' hex view, the warning of an unverified https exchange.
#include <sys/stat.h>

#include <QCheckBox>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QTableView>
#include <nlohmann/json.hpp>

#include "codec/charset.h"
#include "codec/hex_dump.h"
#include "codec/url_codec.h"
#include "gui/history_panel.h"
#include "gui/message_box.h"
#include "gui/transcript_pane.h"
#include "model/history.h"
#include "pipeline/curl_command.h"
#include "pipeline/report.h"
#include "pipeline/request_assembly.h"
#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"
#include "tests/support/tls_certs.h"

namespace drelk::test {
namespace {

// Opens `pane`'s context menu as the menu key does and picks the entry `text`; false when the
// menu has no such entry (or no menu came up).
bool PickMenuEntry(QWidget* pane, const QString& text) {
  bool picked = false;
  QTimer poll;
  poll.setInterval(10);
  int tries = 0;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) {
      if (++tries > 200) poll.stop();
      return;
    }
    poll.stop();
    for (QAction* action : menu->actions()) {
      if (action->text() == text && action->isEnabled()) {
        picked = true;
        menu->hide();
        action->trigger();
        break;
      }
    }
    menu->close();
  });
  poll.start();
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(20, 20),
                          pane->mapToGlobal(QPoint(20, 20)));
  QApplication::sendEvent(pane, &event);
  return picked;
}

// The message boxes shown while it lives.
struct BoxRecorder {
  QStringList texts;
  gui::MessageBoxHook previous = gui::SetMessageBoxHook(
      [this](QWidget*, const QString&, const QString& text) { texts << text; });
  ~BoxRecorder() { gui::SetMessageBoxHook(std::move(previous)); }
};

// The shared window on a data.ini, with a send test started from its button.
struct WireWindow : WindowOnIni {
  using WindowOnIni::WindowOnIni;
  void Send() {
    QTest::mouseClick(Find<QPushButton>("按钮2"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!window->Busy(), 10000);
  }
};

QWidget* SendPane(const WireWindow& t) {
  return t.Find<QWidget>("编辑框_发送协议");
}

// The clipboard gets the command of the request as the fields make it, with the window's trust
// options; a refused input shows the send's box and leaves the clipboard alone.
TEST(CopyAsCurl, PutsTheSendCommandOnTheClipboard) {
  WireWindow t("[tester]\r\ncatalogue=http://127.0.0.1:1\r\ninsecure=1\r\n");
  FieldModel& m = t.window->Model();
  FillSendInputs(m, "https://localhost:1/drelk/api.php", 2);
  m.SetText(OwnName(2), "note");
  m.SetText(OwnValue(2), Gbk("it's \"张\" $x"));
  QApplication::clipboard()->clear();
  BoxRecorder boxes;
  ASSERT_TRUE(PickMenuEntry(SendPane(t), QString::fromUtf8("复制为 curl 命令")));
  TlsOptions tls;
  tls.insecure = true;
  CurlCommandOutcome expected = CurlCommandForSend(m, tls, [](const Text&) {});
  ASSERT_FALSE(expected.command.empty()) << expected.reason;
  EXPECT_NE(expected.command.find("--insecure"), std::string::npos) << expected.command;
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected.command);
  EXPECT_TRUE(boxes.texts.isEmpty());

  QApplication::clipboard()->setText("before");
  m.SetText("编辑框_加密密码", "");
  Text refusal;
  EXPECT_FALSE(CheckSendInputs(m, [&](const Text& message) { refusal = message; }));
  ASSERT_TRUE(PickMenuEntry(SendPane(t), QString::fromUtf8("复制为 curl 命令")));
  EXPECT_EQ(boxes.texts, QStringList{gui::FromGbk(refusal)});
  EXPECT_EQ(QApplication::clipboard()->text(), "before");
}

// The vectors of the last send: its stages, the reply decoded to what the decrypted pane shows,
// the password and mode 0600 only while "显示密码" is on.
class ExportVectors : public testing::TestWithParam<bool> {};

TEST_P(ExportVectors, WritesTheLastSendsStages) {
  const bool withPassword = GetParam();
  MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  WireWindow t("[tester]\r\ncatalogue=http://127.0.0.1:1\r\n");
  FieldModel& m = t.window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", 2);
  t.Send();
  const Text decrypted = m.GetText("编辑框_解密后数据");
  ASSERT_NE(decrypted.find(Gbk("张三")), std::string::npos) << decrypted;
  t.Find<QCheckBox>("选择框_显示密码")->setChecked(withPassword);

  const std::string path = t.run.File("vectors.json");
  BoxRecorder boxes;
  AnswerFileDialog(QString::fromStdString(path));
  ASSERT_TRUE(PickMenuEntry(SendPane(t), QString::fromUtf8("导出测试向量…")));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  if (withPassword) {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  auto doc = nlohmann::json::parse(ReadAll(path));
  EXPECT_EQ(doc["mode"], "rc4");
  EXPECT_EQ(doc["method"], "POST");
  EXPECT_EQ(doc.contains("password"), withPassword);
  if (withPassword) {
    EXPECT_EQ(doc["password"], "pw-1");
  }
  EXPECT_EQ(doc.value("passwordOmitted", false), !withPassword);
  ASSERT_FALSE(doc["send"].empty());
  EXPECT_NE(doc["send"][0]["text"].get<std::string>().find("api=user.info"), std::string::npos);
  ASSERT_FALSE(doc["receive"].empty());
  const auto& last = doc["receive"].back();
  EXPECT_EQ(last["stage"], "plaintext");
  EXPECT_EQ(last["text"].get<std::string>(), Utf8(decrypted));
}

INSTANTIATE_TEST_SUITE_P(Password, ExportVectors, testing::Bool(),
                         [](const auto& p) { return p.param ? "shown" : "hidden"; });

// The hex digits of `bytes`, as the vectors write them.
std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// `command` (a copied curl line) run by bash, curl quiet and its output dropped.
CliRun RunCopiedCommand(const TempDir& dir, const std::string& command) {
  return RunBash(dir.path(), "curl() { command curl \"$@\" -sS -o /dev/null; }\n" + command);
}

// The form edited while the exchange runs (from the event pump inside it, once the send pane
// shows its first stage) changes neither the request that goes out, nor the decoding, nor what
// the history, the test vectors and copy as curl record of it.
TEST(SendSnapshot, FormEditedDuringTheExchangeChangesNothingTheSendRecords) {
  CaptureReply late = HttpReply("JUU0JUJEJUEwJUU1JUE1JUJE");  // base64 of %E4%BD%A0%E5%A5%BD
  late.answerDelay = std::chrono::milliseconds(400);
  CaptureServer server(late);
  WindowUnderTest t;
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, server.base() + "/drelk/api.php", 0);
  bool armed = false, editedWhileBusy = false;
  const int listener = m.AddListener([&](const FieldChange& c) {
    if (armed || c.name != "编辑框_发送协议" || c.what != FieldChange::What::Appended) return;
    armed = true;
    QTimer::singleShot(0, t.window.get(), [&] {
      editedWhileBusy = t.window->Busy();
      m.SetText(OwnValue(1), Gbk("李四"));
      m.SetText("编辑框_加密密码", "pw-2");
      m.SetIndex("组合框_发送加密", 1);
      m.SetText(FixedValue(2), "2030-1-1 0:0:0");
    });
  });
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  m.RemoveListener(listener);
  ASSERT_TRUE(editedWhileBusy);
  ASSERT_EQ(m.GetText(OwnValue(1)), Gbk("李四"));

  // What went out and how the reply was read: the form as the send began (plain mode).
  const std::string sent = server.WaitRequest();
  const std::string body = sent.substr(sent.find("\r\n\r\n") + 4);
  EXPECT_NE(body.find(UrlEncodeText(Gbk("&uid=张三"))), std::string::npos) << body;
  EXPECT_EQ(m.GetText("编辑框_解密后数据"), "JUU0JUJEJUEwJUU1JUE1JUJE");
  EXPECT_EQ(m.GetText("编辑框_接收").find("pw-2"), std::string::npos);

  // The history entry.
  t.window->FlushHistory();
  HistoryStore store(t.secrets.File("history.sqlite"));
  HistoryPage page;
  ASSERT_EQ(store.List({{}, 0, 0}, page), HistoryStatus::Ok)
      << HistoryProblemText(store.Problems());
  ASSERT_EQ(page.rows.size(), 1u);
  HistoryEntry entry;
  ASSERT_EQ(store.Read(page.rows[0].id, entry), HistoryStatus::Ok)
      << HistoryProblemText(store.Problems());
  EXPECT_EQ(entry.modeIndex, 0);
  EXPECT_EQ(entry.ownRows, (std::vector<HistoryRow>{{1, "uid", Gbk("张三")}}));
  EXPECT_NE(entry.Pane(HistoryPane::Wire).bytes.find(body), std::string::npos);

  // The vectors: the body that went out, paired with its own reply.
  const std::string path = t.run.File("vectors.json");
  BoxRecorder boxes;
  AnswerFileDialog(QString::fromStdString(path));
  ASSERT_TRUE(
      PickMenuEntry(t.Find<QWidget>("编辑框_发送协议"), QString::fromUtf8("导出测试向量…")));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
  auto doc = nlohmann::json::parse(ReadAll(path));
  EXPECT_EQ(doc["mode"], "plain");
  ASSERT_EQ(doc["send"].size(), 4u);
  EXPECT_EQ(doc["send"][3]["stage"], "body");
  EXPECT_EQ(doc["send"][3]["hex"], Hex(body));
  EXPECT_EQ(doc["receive"].back()["text"], "JUU0JUJEJUEwJUU1JUE1JUJE");

  // Copy as curl: the same bytes again.
  ASSERT_TRUE(
      PickMenuEntry(t.Find<QWidget>("编辑框_发送协议"), QString::fromUtf8("复制为 curl 命令")));
  EXPECT_TRUE(StatusText(t).contains(QString::fromUtf8("上一次发送测试的请求")))
      << StatusText(t).toStdString();
  const QString line = QApplication::clipboard()->text();
  TempDir dir{"drelk-gui-curl"};
  CliRun r = RunCopiedCommand(dir, line.toStdString());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.WaitRequest(), sent);

  // With the decryption: the same line, its reply piped into drelk-cli decrypt in the receive
  // mode the send began with.
  m.SetIndex("组合框_接收解密", 3);
  ASSERT_TRUE(PickMenuEntry(t.Find<QWidget>("编辑框_发送协议"),
                            QString::fromUtf8("复制为 curl 命令（含解密）")));
  EXPECT_EQ(QApplication::clipboard()->text(), line + " | drelk-cli decrypt --mode plain");
}

// With a history entry in view, copy as curl gives that entry's request, rebuilt from its wire
// record; an entry whose record was cut at history_max_reply gives none, and says why.
class CopyHistoryEntry : public testing::TestWithParam<bool> {};

TEST_P(CopyHistoryEntry, GivesTheEntrysRequestUnlessItsRecordWasCut) {
  const bool cut = GetParam();
  CaptureServer server(HttpReply("ok"));
  WindowUnderTest t(kNoServer, [cut](WindowUnderTest& w, gui::MainWindowOptions&) {
    if (cut) WriteAll(w.run.File("data.ini"), "[tester]\nhistory_max_reply=1\n");
  });
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, server.base() + "/drelk/api.php", 2);
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  const std::string sent = server.WaitRequest();
  m.SetText(OwnValue(1), Gbk("李四"));
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  ASSERT_NE(server.WaitRequest(), sent);

  // The older entry in view.
  t.window->FlushHistory();
  QTest::mouseClick(t.Find<QPushButton>("按钮_历史"), Qt::LeftButton);
  QTableView* table = t.window->History()->Table();
  QTRY_COMPARE(table->model()->rowCount(), 2);
  table->selectRow(1);
  QTRY_VERIFY(t.window->ShowsHistoryEntry());

  QApplication::clipboard()->setText("before");
  BoxRecorder boxes;
  ASSERT_TRUE(
      PickMenuEntry(t.Find<QWidget>("编辑框_发送协议"), QString::fromUtf8("复制为 curl 命令")));
  if (cut) {
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QString::fromUtf8("history_max_reply")))
        << boxes.texts[0].toStdString();
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    return;
  }
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
  EXPECT_TRUE(StatusText(t).contains(QString::fromUtf8("历史记录 #")))
      << StatusText(t).toStdString();
  TempDir dir{"drelk-gui-curl"};
  CliRun r = RunCopiedCommand(dir, QApplication::clipboard()->text().toStdString());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.WaitRequest(), sent);
}

INSTANTIATE_TEST_SUITE_P(Record, CopyHistoryEntry, testing::Bool(),
                         [](const auto& p) { return p.param ? "cut" : "whole"; });

// With a history entry in view, "导出测试向量…" writes that entry's send test: the same file as the
// export right after it, byte for byte, with the password the form holds, whatever was sent since;
// an entry whose panes were cut at history_max_reply gives no file, and says why.
struct HistoryVectorsCase {
  const char* name;
  const char* method;
  bool cut;
};

class ExportHistoryVectors : public testing::TestWithParam<HistoryVectorsCase> {};

TEST_P(ExportHistoryVectors, WritesTheEntrysStagesUnlessItsPanesWereCut) {
  const HistoryVectorsCase& c = GetParam();
  MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  WindowUnderTest t(kNoServer, [&c](WindowUnderTest& w, gui::MainWindowOptions&) {
    if (c.cut) WriteAll(w.run.File("data.ini"), "[tester]\nhistory_max_reply=1\n");
  });
  t.Show();
  FieldModel& m = t.window->Model();
  FillSendInputs(m, mock.base() + "/drelk/api.php", 2);
  m.SetText("组合框_POST", c.method);
  t.Find<QCheckBox>("选择框_显示密码")->setChecked(true);
  BoxRecorder boxes;
  auto exportTo = [&](const std::string& path) {
    AnswerFileDialog(QString::fromStdString(path));
    return PickMenuEntry(t.Find<QWidget>("编辑框_发送协议"), QString::fromUtf8("导出测试向量…"));
  };
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);
  ASSERT_NE(m.GetText("编辑框_解密后数据").find(Gbk("张三")), std::string::npos);
  const std::string live = t.run.File("live.json");
  ASSERT_TRUE(exportTo(live));
  // A later send with another value: the entry's vectors are not its.
  m.SetText(OwnValue(1), Gbk("李四"));
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);

  t.window->FlushHistory();
  QTest::mouseClick(t.Find<QPushButton>("按钮_历史"), Qt::LeftButton);
  QTableView* table = t.window->History()->Table();
  QTRY_COMPARE(table->model()->rowCount(), 2);
  table->selectRow(1);
  QTRY_VERIFY(t.window->ShowsHistoryEntry());

  const std::string shown = t.run.File("entry.json");
  ASSERT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
  if (c.cut) {
    // No file dialog comes up: the entry is refused before one.
    ASSERT_TRUE(
        PickMenuEntry(t.Find<QWidget>("编辑框_发送协议"), QString::fromUtf8("导出测试向量…")));
    ASSERT_EQ(boxes.texts.size(), 1);
    EXPECT_TRUE(boxes.texts[0].contains(QString::fromUtf8("history_max_reply")))
        << boxes.texts[0].toStdString();
    struct stat st {};
    EXPECT_NE(stat(shown.c_str(), &st), 0);
    return;
  }
  ASSERT_TRUE(exportTo(shown));
  EXPECT_TRUE(boxes.texts.isEmpty()) << boxes.texts.join('\n').toStdString();
  EXPECT_TRUE(StatusText(t).contains(QString::fromUtf8("历史记录 #")))
      << StatusText(t).toStdString();
  const std::string want = ReadAll(live), got = ReadAll(shown);
  EXPECT_NE(want.find("pw-1"), std::string::npos);
  EXPECT_EQ(got, want);

  // Another password in the form decrypts the entry's reply with it: the reply stays, the
  // decryption differs.
  m.SetText("编辑框_加密密码", "pw-2");
  const std::string other = t.run.File("other.json");
  ASSERT_TRUE(exportTo(other));
  auto before = nlohmann::json::parse(want), after = nlohmann::json::parse(ReadAll(other));
  EXPECT_EQ(after["password"], "pw-2");
  EXPECT_EQ(after["send"], before["send"]);
  EXPECT_EQ(after["receive"][0], before["receive"][0]);
  EXPECT_NE(after["receive"][2], before["receive"][2]);
}

INSTANTIATE_TEST_SUITE_P(Entry, ExportHistoryVectors,
                         testing::Values(HistoryVectorsCase{"post", "POST", false},
                                         HistoryVectorsCase{"get", "GET", false},
                                         HistoryVectorsCase{"cut", "POST", true}),
                         [](const auto& p) { return std::string(p.param.name); });

// Each pane's "十六进制显示" shows the dump of its exact bytes (a zero byte and GBK bytes
// included, over more than one piece of text) and goes back to the text.
class HexToggle : public testing::TestWithParam<const char*> {};

TEST_P(HexToggle, ShowsTheDumpOfThePanesBytes) {
  WireWindow t("[tester]\r\ncatalogue=http://127.0.0.1:1\r\n");
  FieldModel& m = t.window->Model();
  Text bytes = "HTTP/1.1 200 OK\r\n" + Gbk("张三") + std::string(1, '\0') + "tail\r\n";
  m.SetText(GetParam(), bytes);
  const Text more = std::string(40, 'x') + "\xff\x01";
  m.Append(GetParam(), more);
  bytes += more;
  auto* pane = t.Find<gui::TranscriptPane>(GetParam());
  ASSERT_NE(pane, nullptr);
  const QString text = pane->toPlainText();

  ASSERT_TRUE(PickMenuEntry(pane, QString::fromUtf8("十六进制显示")));
  EXPECT_TRUE(pane->HexView());
  QStringList dump;
  for (size_t line = 0; line < HexDumpLineCount(bytes.size()); ++line)
    dump << QString::fromLatin1(HexDumpLine(bytes, line));
  EXPECT_EQ(pane->toPlainText().toStdString(), dump.join('\n').toStdString());

  ASSERT_TRUE(PickMenuEntry(pane, QString::fromUtf8("十六进制显示")));
  EXPECT_FALSE(pane->HexView());
  EXPECT_EQ(pane->toPlainText(), text);
}

INSTANTIATE_TEST_SUITE_P(Panes, HexToggle,
                         testing::Values("编辑框_发送协议", "编辑框_接收", "编辑框_解密后数据",
                                         "编辑框_原始报文"),
                         [](const auto& p) { return "pane" + std::to_string(p.index); });

// The wire pane's dump holds the request as the server got it and the response head as the
// server wrote it, each from offset 0, and none of the pane's headings.
TEST(WireHex, TheWirePaneDumpsTheBytesSentAndReceivedWithoutItsHeadings) {
  const CaptureReply reply = HttpReply("reply!");
  CaptureServer server(reply);
  ASSERT_GT(server.port(), 0);
  WireWindow t("[tester]\r\ncatalogue=http://127.0.0.1:1\r\n");
  FillSendInputs(t.window->Model(), server.base() + "/drelk/api.php", 0);
  t.Send();
  const std::string request = server.WaitRequest();
  ASSERT_FALSE(request.empty());
  const std::string head = reply.bytes.substr(0, reply.bytes.size() - 6);
  auto* pane = t.Find<gui::TranscriptPane>("编辑框_原始报文");
  ASSERT_TRUE(PickMenuEntry(pane, QString::fromUtf8("十六进制显示")));
  QStringList dump;
  for (size_t line = 0; line < HexDumpLineCount(request.size()); ++line)
    dump << QString::fromLatin1(HexDumpLine(request, line));
  dump << QString();
  for (size_t line = 0; line < HexDumpLineCount(head.size()); ++line)
    dump << QString::fromLatin1(HexDumpLine(head, line));
  EXPECT_EQ(pane->toPlainText().toStdString(), dump.join('\n').toStdString());
}

// The warning is its own label, in a colour apart from the status text, after the catalogue
// fetch and after a send; an exchange that was verified (plain http here) takes it away.
TEST(TrustWarning, FollowsEveryUnverifiedExchangeInTheWarningColour) {
  TestCertificates certs;
  if (!certs.Make()) GTEST_SKIP() << certs.Problem();
  std::vector<std::string> args = certs.MockArgs();
  args.insert(args.end(), {"--mode", "plain"});
  MockServer mock(args, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  ASSERT_TRUE(mock.tls());
  WireWindow t("[tester]\r\ncatalogue=" + mock.httpsBase() + "\r\ninsecure=1\r\n");
  auto* warning = t.Find<QLabel>("标签_证书警告");
  auto* status = t.Find<QLabel>("标签_状态");
  ASSERT_TRUE(warning && status);

  auto expectWarning = [&](const char* after) {
    EXPECT_TRUE(warning->isVisible()) << after;
    EXPECT_TRUE(warning->text().startsWith(QString::fromUtf8("警告：未验证服务器的证书"))) << after;
    EXPECT_NE(warning->palette().color(QPalette::WindowText),
              status->palette().color(QPalette::WindowText))
        << after;
  };
  expectWarning("the catalogue fetch");
  EXPECT_TRUE(status->text().startsWith(QString::fromUtf8("已获取")))
      << status->text().toStdString();

  FillSendInputs(t.window->Model(), mock.httpsBase() + "/drelk/api.php", 0);
  t.Send();
  EXPECT_TRUE(status->text().startsWith("HTTP 200")) << status->text().toStdString();
  expectWarning("the send");

  CaptureServer plain(HttpReply("ok"));
  ASSERT_GT(plain.port(), 0);
  FillSendInputs(t.window->Model(), plain.base() + "/api", 0);
  t.Send();
  EXPECT_TRUE(status->text().startsWith("HTTP 200")) << status->text().toStdString();
  EXPECT_FALSE(warning->isVisible());
}

}  // namespace
}  // namespace drelk::test
