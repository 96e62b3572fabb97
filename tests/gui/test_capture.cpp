// The window's "抓包" dock: the recording proxy started and stopped from the window, real client
// requests through it to a drelk-mock upstream, the live list and its filters, and a picked
// exchange's panes shown read-only in the window.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <fstream>

#include "gui/capture_dock.h"
#include "gui/history_panel.h"
#include "gui/transcript_pane.h"
#include "model/history.h"
#include "tests/gui/gui_support.h"
#include "tests/support/cli_runner.h"
#include "tests/support/mock_server.h"

namespace drelk::test {
namespace {

using gui::CaptureDock;
using gui::CaptureListModel;
namespace cap = gui::cap;

// Whether something accepts connections on 127.0.0.1:`port`.
bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

// A window whose form holds the password pw-1, with its "抓包" dock open.
struct CaptureWindow {
  std::unique_ptr<WindowUnderTest> t = std::make_unique<WindowUnderTest>();
  CaptureDock* dock = nullptr;

  CaptureWindow() {
    t->window->Model().SetText("编辑框_加密密码", "pw-1");
    t->Show();
    QTest::mouseClick(t->Find<QPushButton>(cap::kToggle), Qt::LeftButton);
    dock = t->window->Capture();
    EXPECT_TRUE(dock->isVisible());
  }
  ~CaptureWindow() {
    if (dock->Running()) {
      dock->Stop();
      EXPECT_TRUE(QTest::qWaitFor([this] { return !dock->Running(); }, 20000));
    }
  }

  template <typename W>
  W* In(std::string_view name) const {
    W* w = dock->findChild<W*>(gui::U(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Starts the proxy in front of `upstream`; the port it took, 0 when it did not start.
  int Start(const std::string& upstream) {
    In<QLineEdit>(cap::kUpstream)->setText(QString::fromStdString(upstream));
    QTest::mouseClick(In<QPushButton>(cap::kStart), Qt::LeftButton);
    if (!QTest::qWaitFor([this] { return dock->Running(); }, 10000)) return 0;
    const QString bound = dock->Bound();
    return bound.mid(bound.lastIndexOf(QLatin1Char(':')) + 1).toInt();
  }
  QString Cell(int row, int column) const {
    QAbstractItemModel* m = dock->Table()->model();
    return m->data(m->index(row, column)).toString();
  }
  int Rows() const { return dock->Table()->model()->rowCount(); }
};

// drelk-cli sends a test through the proxy at `port`: the api `api`, in rc4 with pw-1; what it
// prints of the decrypted reply.
std::string SendThrough(const TempDir& dir, int port, const std::string& api) {
  const CliRun r =
      RunCli(dir.path(), {"send", "--url", "http://127.0.0.1:" + std::to_string(port) + "/api.php",
                          "--mode", "rc4", "--password", "pw-1", "--api", api, "--mutualkey", "k",
                          "--param", "昵称=小明", "--pane", "decrypted"});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST(CaptureDock, AClientsRequestIsListedAndItsDecryptedReplyShownReadOnlyInThePanes) {
  TempDir dir("drelk-gui-cap");
  std::ofstream(dir.File("reply"), std::ios::binary) << "欢迎，张三";
  MockServer mock({"--mode", "rc4", "--reply", dir.File("reply")}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  CaptureWindow w;
  // A free port was taken and is named.
  const int port = w.Start(mock.base());
  ASSERT_GT(port, 0) << w.In<QLabel>(cap::kState)->text().toStdString();
  EXPECT_TRUE(w.In<QLabel>(cap::kState)->text().contains(w.dock->Bound()));
  EXPECT_FALSE(w.In<QPushButton>(cap::kStart)->isEnabled());

  // The client gets the service's answer unchanged.
  EXPECT_EQ(SendThrough(dir, port, "user.login"), "欢迎，张三");
  QTRY_COMPARE_WITH_TIMEOUT(w.Rows(), 1, 10000);
  EXPECT_EQ(w.Cell(0, CaptureListModel::kMethod), "POST");
  EXPECT_EQ(w.Cell(0, CaptureListModel::kPath), "/api.php");
  EXPECT_EQ(w.Cell(0, CaptureListModel::kApi), "user.login");
  EXPECT_EQ(w.Cell(0, CaptureListModel::kStatus), "200");
  EXPECT_EQ(w.Cell(0, CaptureListModel::kMode), "auto:rc4@body");
  EXPECT_EQ(w.Cell(0, CaptureListModel::kResult), "ok");

  // Picked, its panes are in the window's, read-only and marked; the password stays masked.
  w.dock->Table()->selectRow(0);
  auto* decrypted = w.t->Find<gui::TranscriptPane>("编辑框_解密后数据");
  QTRY_VERIFY(decrypted->toPlainText().contains(gui::U("欢迎，张三")));
  EXPECT_TRUE(decrypted->isReadOnly());
  auto* send = w.t->Find<gui::TranscriptPane>("编辑框_发送协议");
  EXPECT_TRUE(send->toPlainText().contains(gui::U("小明")));
  EXPECT_FALSE(send->toPlainText().contains(gui::U("pw-1")));
  EXPECT_TRUE(w.t->Find<QLabel>(gui::hist::kShownText)->text().contains(gui::U("正在查看抓包 #1")));
  QTest::mouseClick(w.t->Find<QPushButton>(gui::hist::kReturn), Qt::LeftButton);
  EXPECT_EQ(decrypted->toPlainText(), QString());
  EXPECT_EQ(w.dock->ShownNumber(), 0u);

  // Stop ends the listener; the exchange was recorded in the history as the proxy's.
  QTest::mouseClick(w.In<QPushButton>(cap::kStop), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!w.dock->Running(), 20000);
  EXPECT_FALSE(Accepts(port));
  EXPECT_TRUE(w.In<QPushButton>(cap::kStart)->isEnabled());
  w.t->window->FlushHistory();
  HistoryStore store(w.t->secrets.File("history.sqlite"));
  HistoryPage page;
  ASSERT_EQ(store.List({}, page), HistoryStatus::Ok);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].source, "proxy");
  EXPECT_EQ(page.rows[0].api, "user.login");
}

TEST(CaptureDock, FiltersKeepTheExchangesOfAnApiAStatusOrAFault) {
  TempDir dir("drelk-gui-cap");
  MockServer mock({"--mode", "rc4"}, {{"DRELK_PASSWORD", "pw-1"}});
  ASSERT_GT(mock.port(), 0);
  CaptureWindow w;
  const int port = w.Start(mock.base());
  ASSERT_GT(port, 0);
  SendThrough(dir, port, "user.login");
  SendThrough(dir, port, "user.info");
  // No parameter at all: the mock answers 400, the list names the fault.
  const CliRun bare =
      RunCli(dir.path(), {"fetch", "http://127.0.0.1:" + std::to_string(port) + "/other"});
  QTRY_COMPARE_WITH_TIMEOUT(w.Rows(), 3, 10000);

  struct Case {
    const char* api;
    const char* status;
    int fault;  // 0 all, 1 faults only, 2 no faults
    std::vector<QString> paths;
  };
  const Case cases[] = {
      {"info", "", 0, {gui::U("user.info")}},
      {"USER", "", 0, {gui::U("user.login"), gui::U("user.info")}},
      {"", "4", 0, {gui::U("-")}},
      {"", "200", 0, {gui::U("user.login"), gui::U("user.info")}},
      {"", "", 1, {gui::U("-")}},
      {"", "", 2, {gui::U("user.login"), gui::U("user.info")}},
      {"login", "", 1, {}},
  };
  for (const Case& k : cases) {
    w.In<QLineEdit>(cap::kFilterApi)->setText(gui::U(k.api));
    w.In<QLineEdit>(cap::kFilterStatus)->setText(gui::U(k.status));
    w.In<QComboBox>(cap::kFilterFault)->setCurrentIndex(k.fault);
    std::vector<QString> apis;
    for (int r = 0; r < w.Rows(); ++r) apis.push_back(w.Cell(r, CaptureListModel::kApi));
    EXPECT_EQ(apis, k.paths) << k.api << " / " << k.status << " / " << k.fault;
  }
  w.In<QComboBox>(cap::kFilterFault)->setCurrentIndex(1);
  w.In<QLineEdit>(cap::kFilterApi)->clear();
  w.In<QLineEdit>(cap::kFilterStatus)->clear();
  ASSERT_EQ(w.Rows(), 1);
  EXPECT_TRUE(w.Cell(0, CaptureListModel::kResult).startsWith(gui::U("fault: ")))
      << w.Cell(0, CaptureListModel::kResult).toStdString();
  (void)bare;
}

TEST(CaptureDock, RefusesAnAddressOffLoopbackAndSaysWhenThePortIsTaken) {
  MockServer mock({"--mode", "plain"});
  ASSERT_GT(mock.port(), 0);
  CaptureWindow w;
  w.In<QLineEdit>(cap::kHost)->setText(gui::U("192.0.2.1"));
  QTest::mouseClick(w.In<QPushButton>(cap::kStart), Qt::LeftButton);
  EXPECT_FALSE(w.dock->Running());
  EXPECT_TRUE(w.In<QLabel>(cap::kState)->text().startsWith(gui::U("只能监听本机回环地址")))
      << w.In<QLabel>(cap::kState)->text().toStdString();
  EXPECT_TRUE(w.In<QPushButton>(cap::kStart)->isEnabled());

  // The mock's own port is in use.
  w.In<QLineEdit>(cap::kHost)->setText(gui::U("127.0.0.1"));
  w.In<QSpinBox>(cap::kPort)->setValue(mock.port());
  QTest::mouseClick(w.In<QPushButton>(cap::kStart), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(w.In<QLabel>(cap::kState)->text().startsWith(gui::U("无法启动：")),
                           10000);
  EXPECT_FALSE(w.dock->Running());
  EXPECT_TRUE(w.In<QPushButton>(cap::kStart)->isEnabled());
  EXPECT_FALSE(w.In<QPushButton>(cap::kStop)->isEnabled());
}

TEST(CaptureDock, ClosingTheWindowStopsTheProxy) {
  MockServer mock({"--mode", "plain"});
  ASSERT_GT(mock.port(), 0);
  CaptureWindow w;
  const int port = w.Start(mock.base());
  ASSERT_GT(port, 0);
  ASSERT_TRUE(Accepts(port));
  ASSERT_TRUE(CloseAndSave(*w.t->window));
  QTRY_VERIFY_WITH_TIMEOUT(!w.dock->Running(), 20000);
  EXPECT_FALSE(Accepts(port));
}

// The list stays bounded: by its rows, and by the bytes of the panes its rows hold.
TEST(CaptureList, DropsTheOldestRowsPastItsRowsOrItsPaneBytes) {
  CaptureListModel rows;
  for (int i = 1; i <= CaptureListModel::kMostRows + 5; ++i) {
    gui::CaptureRow row;
    row.number = static_cast<uint64_t>(i);
    rows.Add(std::move(row));
  }
  ASSERT_EQ(rows.rowCount(), CaptureListModel::kMostRows);
  EXPECT_EQ(rows.Row(0).number, 6u);

  // One text shown in three rows: each row counts its bytes.
  const auto big = std::make_shared<const Bytes>(CaptureListModel::kMostPaneBytes / 2 - 1, 'x');
  CaptureListModel heavy;
  for (uint64_t i = 1; i <= 3; ++i) {
    auto entry = std::make_shared<gui::CaptureEntry>();
    entry->panes[0].AppendShared(big);
    gui::CaptureRow row;
    row.number = i;
    row.entry = entry;
    heavy.Add(std::move(row));
  }
  ASSERT_EQ(heavy.rowCount(), 2);
  EXPECT_EQ(heavy.Row(0).number, 2u);
}

}  // namespace
}  // namespace drelk::test
