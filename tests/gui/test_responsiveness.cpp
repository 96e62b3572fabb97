// The window stays live while it waits for a server: timers keep their time while the server is
// slow or the connect hangs, and the cancel button ends the wait.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <vector>

#include "tests/gui/gui_support.h"
#include "tests/gui/send_inputs.h"
#include "tests/support/capture_server.h"

namespace drelk::test {
namespace {

// A loopback port whose connections never complete: the listening socket's backlog is full.
class Blackhole {
 public:
  Blackhole() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 0) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
    // Fill the queue until a connection no longer completes.
    for (int i = 0; i < 8; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      clients_.push_back(fd);
      connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 200) == 0) {
        hangs_ = true;
        break;
      }
    }
  }
  ~Blackhole() {
    for (int fd : clients_) close(fd);
    if (listen_ >= 0) close(listen_);
  }
  int port() const { return port_; }
  // True once a connect was seen to hang.
  bool hangs() const { return hangs_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  bool hangs_ = false;
  std::vector<int> clients_;
};

TEST(Responsiveness, TimersRunOnTimeWhileTheServerTakesTwoSecondsToAnswer) {
  CaptureReply reply = HttpReply("plain");
  reply.answerDelay = std::chrono::milliseconds(2000);
  CaptureServer server(reply);
  ASSERT_GT(server.port(), 0);
  WindowUnderTest t;
  t.Show();
  FillSendInputs(t.window->Model(), server.base() + "/api", 0);
  TickRecorder ticks(20);
  ticks.Start();
  QElapsedTimer took;
  took.start();
  QTest::mouseClick(t.Find<QPushButton>("按钮2"), Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);  // the send runs on a worker
  ticks.Stop();
  EXPECT_GE(took.elapsed(), 1900);
  EXPECT_GT(ticks.ticks(), 50);
  EXPECT_LT(ticks.WorstLateness(), 50);
  EXPECT_TRUE(StatusText(t).startsWith("HTTP 200")) << StatusText(t).toStdString();
}

TEST(Responsiveness, ALiveWindowAndTheCancelButtonWhileTheConnectHangs) {
  Blackhole hole;
  ASSERT_GT(hole.port(), 0);
  ASSERT_TRUE(hole.hangs()) << "the kernel accepted every connection";
  WindowUnderTest t;
  t.Show();
  FillSendInputs(t.window->Model(), "http://127.0.0.1:" + std::to_string(hole.port()) + "/api", 2);
  auto* send = t.Find<QPushButton>("按钮2");
  auto* cancel = t.Find<QPushButton>("按钮_取消");
  TickRecorder ticks(20);
  bool busyShown = false, secondClickIgnored = false;
  QTimer::singleShot(300, [&] {
    busyShown = t.window->Busy() && !send->isEnabled() && cancel->isEnabled() &&
                !t.Find<QWidget>("按钮1")->isEnabled() &&
                !t.Find<QWidget>("组合框_api接口")->isEnabled();
    const Text before = t.window->Model().GetText("编辑框_发送协议");
    send->click();  // a second send is ignored
    secondClickIgnored = t.window->Model().GetText("编辑框_发送协议") == before;
  });
  QTimer::singleShot(1500, [&] { QTest::mouseClick(cancel, Qt::LeftButton); });
  ticks.Start();
  QElapsedTimer took;
  took.start();
  QTest::mouseClick(send, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(!t.window->Busy(), 10000);  // the send runs on a worker
  ticks.Stop();
  EXPECT_TRUE(busyShown);
  EXPECT_TRUE(secondClickIgnored);
  EXPECT_LT(took.elapsed(), 5000);  // cancelled, not the 15 s connect time-out
  EXPECT_GT(ticks.ticks(), 40);
  EXPECT_LT(ticks.WorstLateness(), 50);
  EXPECT_TRUE(StatusText(t).startsWith(QString::fromUtf8("已取消"))) << StatusText(t).toStdString();
  EXPECT_TRUE(send->isEnabled());
  EXPECT_TRUE(t.Find<QWidget>("按钮1")->isEnabled());
  EXPECT_TRUE(t.Find<QWidget>("组合框_api接口")->isEnabled());
}

// The first activation's catalogue fetch against a port where nothing listens: the window opens,
// its timers keep their time, and the status line says why the list is empty. Here (SERIAL) for
// the timing.
TEST(Catalogue, WithTheServerDownTheWindowOpensAndSaysWhyTheListIsEmpty) {
  WindowUnderTest t(kNoServer);
  TickRecorder ticks(20);
  ticks.Start();
  t.Show();
  auto* status = t.Find<QLabel>("标签_状态");
  QTRY_VERIFY(status->text().startsWith(QString::fromUtf8("无法获取 API 列表：")));
  QTRY_VERIFY(ticks.ticks() >= 5);
  ticks.Stop();
  EXPECT_LT(ticks.WorstLateness(), 50);
  EXPECT_EQ(t.Find<QComboBox>("组合框_api接口")->count(), 0);
  EXPECT_TRUE(status->text().contains(QString::fromUtf8("连接失败")))
      << status->text().toStdString();
}

}  // namespace
}  // namespace drelk::test
