// drelk-cli against servers and files that try to hold it, flood it or make it do more than
// asked: each case a row, run as the built binary against a raw loopback server.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/capture_server.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::CaptureReply;
using test::CaptureServer;
using test::CliRun;
using test::HttpReply;

// The number N of "已收到 N 字节" in a report, or -1.
long long BytesReported(const std::string& err) {
  const std::string mark = "已收到 ";
  // The number is what stoll reads after the mark, stopping at the first character that is no
  // digit: "已收到 400 字节" gives 400. The -1 stands for a missing mark; a mark with no number after
  // it makes stoll throw.
  size_t at = err.find(mark);
  if (at == std::string::npos) return -1;
  return std::stoll(err.substr(at + mark.size()));
}

// The status and header lines at once, then the body one byte every 200 ms: 40 s in all.
CaptureReply Trickle() {
  CaptureReply r = HttpReply(std::string(200, 't'));
  // The body is 200 bytes, so the plan has 201 pieces: piece 0 is the whole head, whose length is
  // found by taking the body off the reply's size, and the other 200 stay at one byte. Changing
  // the body's length means changing 200 and 201 here as well.
  r.pieces.assign(201, 1);
  r.pieces[0] = r.bytes.size() - 200;
  r.pieceDelay = 200ms;
  return r;
}

// About 400 KB of header lines, past what libcurl takes from one reply.
CaptureReply HeaderFlood() {
  CaptureReply r;
  r.bytes = "HTTP/1.1 200 OK\r\n";
  // Lines are 53 to 56 bytes long, so it is the sum of them that is too much and no single line.
  // The reply then ends as a well-formed one with a two-byte body, which leaves the amount of
  // headers as the thing that can break the exchange.
  for (int i = 0; i < 8000; ++i)
    r.bytes += "X-Flood-" + std::to_string(i) + ": " + std::string(40, 'v') + "\r\n";
  r.bytes += "Content-Length: 2\r\n\r\nok";
  return r;
}

std::string Bomb() {
  // Read from the data folder on each call, so what the server sends and what the test compares
  // stdout with come from the same file.
  return test::ReadFileBytes(drelk::test::DataDir() + "/net/bomb.gz");
}

CaptureReply GzipBomb() {
  const std::string body = Bomb();
  CaptureReply r;
  // Content-Length counts the compressed bytes, as HTTP requires with a Content-Encoding. A client
  // that does not unpack therefore ends up with exactly this many bytes.
  r.bytes = "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

CaptureReply Redirect() {
  CaptureReply r;
  // The 302 has a body of its own, so finding "moved" on stdout shows that this reply was handed
  // over and not the outcome of a second request. The Location points to port 1, away from the
  // test's server.
  r.bytes =
      "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 5\r\n"
      "\r\nmoved";
  return r;
}

CaptureReply ResetMidBody() {
  CaptureReply r = HttpReply(std::string(1000, 'q'));
  // The body is the last 1000 bytes of the reply. Stopping 600 bytes before the end lets the head
  // and 1000 - 600 = 400 body bytes out before the reset, the 400 that the case expects on stdout
  // and in the report.
  r.resetAfterBytes = r.bytes.size() - 600;
  return r;
}

// One row of the suite. status is the exit status of the command: in the rows below, 0 when a
// reply was delivered, 3 when the transfer broke off or ran out of time, 6 when the CA file was
// refused. check and setup may be left empty, and a row that needs setup alone passes {} for
// check.
struct HostileCase {
  const char* name;
  CaptureReply reply;
  std::vector<std::string> args;  // "{BASE}" is the server's base address, "{DIR}" the folder
  int status;
  std::vector<std::string> errHas;  // what stderr must hold
  std::function<void(const CliRun&, CaptureServer&)> check = {};
  std::function<void(const fs::path& dir)> setup = {};  // files of the folder {DIR}
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// HostileCase. Without it a failure would print the row as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileServer : public testing::TestWithParam<HostileCase> {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
    // A fatal failure in SetUp keeps the test body from running, so no row writes its files
    // relative to an empty path.
    ASSERT_FALSE(dir_.empty());
  }
  drelk::test::TempDir temp_{"drelk-cli-hostile"};
  fs::path dir_;
};

// Replaces each occurrence of both marks, so "{DIR}/run" becomes the run folder below dir. The
// inner loop searches from the start again after a replacement and ends because the text put in
// does not contain its own mark; a replacement that did would loop forever.
std::string Fill(std::string arg, const std::string& base, const std::string& dir) {
  for (auto [mark, with] : {std::pair<std::string, std::string>{"{BASE}", base}, {"{DIR}", dir}}) {
    for (size_t at; (at = arg.find(mark)) != std::string::npos;) arg.replace(at, mark.size(), with);
  }
  return arg;
}

TEST_P(HostileServer, EndsInTimeWithTheReasonAndNothingMadeUp) {
  const HostileCase& c = GetParam();
  // The server has to be up before the arguments are filled in, because its port is part of
  // "{BASE}". The row's files are likewise made before the command starts, which reads them.
  CaptureServer server(c.reply);
  ASSERT_NE(server.port(), 0);
  if (c.setup) c.setup(dir_);
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(Fill(a, server.base(), dir_.string()));
  auto start = std::chrono::steady_clock::now();
  // A run that blocks is ended by timeout(1), so a regression fails instead of hanging; HOME is
  // the test folder, so no real credential store is touched.
  CliRun r =
      test::RunCli(dir_, args, "", "HOME=" + test::ShellQuote(dir_.string()) + " timeout 20");
  auto took = std::chrono::steady_clock::now() - start;
  // timeout(1) ends with 124 when it had to stop the command, which matches no row's status, so a
  // blocked run fails here too.
  EXPECT_EQ(r.status, c.status) << r.err;
  for (const std::string& part : c.errHas) EXPECT_NE(r.err.find(part), std::string::npos) << r.err;
  // Ten seconds lies well above the longest limit a row relies on, 5 s, and well below the 40 s of
  // a full trickle and the 20 s of timeout(1). A run that waited for the whole body or was killed
  // cannot pass.
  EXPECT_LT(took, 10s);
  if (c.check) c.check(r, server);
}

// DIR/run with a data.ini of `bytes`.
std::function<void(const fs::path&)> DataIni(std::string bytes) {
  // The bytes are captured by copy: the returned function runs later, in the test body, when the
  // parameter is long gone.
  return [bytes](const fs::path& dir) {
    fs::create_directories(dir / "run");
    std::ofstream(dir / "run" / "data.ini", std::ios::binary) << bytes;
  };
}

// DIR/run with FIFOs nobody writes where data.ini and pacr.ini belong.
void Fifos(const fs::path& dir) {
  fs::create_directories(dir / "run");
  // Opening a FIFO for reading blocks until a writer opens it, unless the open is non-blocking.
  // With no writer in the test, a command that opened these like regular files would hang until
  // timeout(1) ended it.
  ASSERT_EQ(mkfifo((dir / "run" / "data.ini").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir / "run" / "pacr.ini").c_str(), 0600), 0);
}

// What the send rows have in common. The placeholder stays in place until Fill replaces it in the
// test body, since the port is not known when the rows are written.
const std::vector<std::string> kSend = {"send",        "--url", "{BASE}/api.php", "--password", "p",
                                        "--mutualkey", "k",     "--api",          "a"};

std::vector<std::string> Send(std::vector<std::string> more) {
  std::vector<std::string> args = kSend;
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// DIR/huge.pem: 3 GiB that are a hole in the file, so nothing is written.
void HugeCaFile(const fs::path& dir) {
  // The stream is a temporary, closed at the end of this statement, so the PEM line is in the file
  // before the resize. resize_file keeps that line and extends the file behind it.
  std::ofstream(dir / "huge.pem") << "-----BEGIN CERTIFICATE-----\n";
  // 3 × 2^30 is 3221225472, the size the row expects in the message. The wide type is needed
  // because the shift would overflow a 32-bit int.
  fs::resize_file(dir / "huge.pem", std::uintmax_t{3} << 30);
}

// The trickle rows set limits between 0.5 and 1.5 s by option or settings; in
// TheOptionOverridesTheSettings the file says 30 s, so a run that preferred it would last past the
// test's bound. The last argument turns name into the test's name, which must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServer,
    testing::Values(
        HostileCase{"TrickleFetchEndsAtMaxTime",
                    Trickle(),
                    {"fetch", "{BASE}/", "--max-time", "1.5"},
                    3,
                    {"超时：超过总时限 1.5 s"},
                    [](const CliRun& r, CaptureServer&) {
                      // What had come by then is on stdout, and its size in the report.
                      EXPECT_GT(r.out.size(), 0u);
                      // How many bytes arrive before the limit depends on timing, so the text is
                      // compared with as many t's as there are, and the report with that same
                      // count.
                      EXPECT_EQ(r.out, std::string(r.out.size(), 't'));
                      EXPECT_EQ(BytesReported(r.err), static_cast<long long>(r.out.size()));
                    }},
        HostileCase{"TrickleSendEndsAtMaxTime",
                    Trickle(),
                    Send({"--max-time", "1", "--pane", "decrypted"}),
                    3,
                    {"超时：超过总时限 1 s", "已收到 "}},
        HostileCase{"TrickleCatalogueEndsAtMaxTime",
                    Trickle(),
                    {"catalogue", "--base", "{BASE}", "--max-time", "0.5"},
                    3,
                    {"catalogue could not be fetched: 超时：超过总时限 0.5 s"}},
        HostileCase{"HeaderFloodEndsTheExchange",
                    HeaderFlood(),
                    {"fetch", "{BASE}/"},
                    3,
                    {"接收中断"},
                    [](const CliRun& r, CaptureServer&) { EXPECT_EQ(r.out, ""); }},
        HostileCase{"GzipBombIsKeptRaw",
                    GzipBomb(),
                    {"fetch", "{BASE}/"},
                    0,
                    {"HTTP 200，10221 字节"},
                    [](const CliRun& r, CaptureServer& server) {
                      // Compared with EXPECT_TRUE and not EXPECT_EQ, so that a failure prints a
                      // size and not the binary contents.
                      EXPECT_TRUE(r.out == Bomb()) << r.out.size() << " bytes on stdout";
                      const std::string request = server.WaitRequest();
                      // The server sends gzip whatever it was asked for; this checks the other
                      // half, that the command did not invite a compressed reply by either header.
                      EXPECT_EQ(request.find("Accept-Encoding"), std::string::npos) << request;
                      EXPECT_EQ(request.find("TE:"), std::string::npos) << request;
                    }},
        HostileCase{"RedirectIsNotFollowed",
                    Redirect(),
                    {"fetch", "{BASE}/"},
                    0,
                    {"HTTP 302"},
                    [](const CliRun& r, CaptureServer& server) {
                      EXPECT_EQ(r.out, "moved");
                      EXPECT_EQ(server.connections(), 1);
                    }},
        HostileCase{"SettingsMaxTimeEndsATrickle",
                    Trickle(),
                    Send({"--settings", "{DIR}/run", "--pane", "decrypted"}),
                    3,
                    {"超时：超过总时限 1 s"},
                    {},
                    DataIni("[tester]\r\nmax_time=1\r\n")},
        HostileCase{"TheOptionOverridesTheSettings",
                    Trickle(),
                    Send({"--settings", "{DIR}/run", "--max-time", "0.5", "--pane", "decrypted"}),
                    3,
                    {"超时：超过总时限 0.5 s"},
                    {},
                    DataIni("[tester]\r\nmax_time=30\r\n")},
        HostileCase{"FifoSettingsNeverBlockSend",
                    HttpReply("ok"),
                    Send({"--settings", "{DIR}/run", "--pane", "decrypted"}),
                    0,
                    {"HTTP 200"},
                    [](const CliRun& r, CaptureServer&) { EXPECT_EQ(r.out, "ok"); },
                    Fifos},
        HostileCase{"FifoSettingsNeverBlockCatalogue",
                    HttpReply("a|b"),
                    {"catalogue", "--settings", "{DIR}/run", "--base", "{BASE}"},
                    0,
                    {},
                    [](const CliRun& r, CaptureServer&) { EXPECT_EQ(r.out, "a\nb\n"); },
                    Fifos},
        HostileCase{
            "HugeCaFileIsRefusedByItsSizeUnread",
            HttpReply("never"),
            {"fetch", "https://127.0.0.1:1/", "--cacert", "{DIR}/huge.pem", "--max-time", "5"},
            6,
            {"CA 文件无法使用：“", "huge.pem”（3221225472 字节，超过上限 16 MiB），未读取"},
            {},
            HugeCaFile},
        HostileCase{
            "ResetMidBodyKeepsTheBytesBefore",
            ResetMidBody(),
            {"fetch", "{BASE}/"},
            3,
            {"接收中断", "已收到 400 字节"},
            [](const CliRun& r, CaptureServer&) { EXPECT_EQ(r.out, std::string(400, 'q')); }}),
    [](const auto& p) { return std::string(p.param.name); });

// A listening socket whose accept queue is full and stays full: the kernel drops further SYNs,
// so a connect to it hangs until the client gives up.
class FullBacklog {
 public:
  // Fills the queue with non-blocking connects that are never accepted. port_ is set in one place,
  // once a connect has stayed pending for 200 ms; on a failed setup call, or after 8 attempts
  // without that, it stays 0 and the test skips itself.
  FullBacklog() {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, so bind lets the kernel choose a free one and getsockname writes it
    // back into addr, which the connects below then use.
    if (listen_ < 0 || bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listen_, 0) != 0 ||
        getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    // Connections nobody accepts, until one no longer completes at once.
    for (int i = 0; i < 8; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      // Kept open until the destructor runs: the connections waiting here are what holds the queue
      // full while the command tries to connect.
      fillers_.push_back(fd);
      if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
          errno == EINPROGRESS) {
        pollfd p{fd, POLLOUT, 0};
        // poll giving 0 means the handshake was not finished within 200 ms. On loopback a connect
        // that the queue has room for becomes writable almost at once.
        if (poll(&p, 1, 200) == 0) {
          port_ = ntohs(addr.sin_port);
          return;
        }
      }
    }
  }
  ~FullBacklog() {
    for (int fd : fillers_) close(fd);
    if (listen_ >= 0) close(listen_);
  }
  // A copy would close the same descriptors a second time, so copying is ruled out.
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;

  // 0 when the queue could not be filled here.
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

TEST(HostileConnect, ConnectTimeoutEndsAConnectThatHangs) {
  FullBacklog server;
  if (server.port() == 0) GTEST_SKIP() << "the accept queue could not be filled here";
  drelk::test::TempDir temp("drelk-cli-connect");
  const fs::path dir = temp.path();
  ASSERT_FALSE(dir.empty());
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  auto start = std::chrono::steady_clock::now();
  CliRun r = test::RunCli(dir, {"fetch", url, "--connect-timeout", "0.5"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_NE(r.err.find("超时"), std::string::npos) << r.err;
  // The lower bound shows that the command really waited for its limit and was not refused at
  // once; the upper one shows that it did not wait for the kernel's own, much longer, connect
  // timeout.
  EXPECT_GE(took, 500ms);
  EXPECT_LT(took, 5s);
}

}  // namespace
}  // namespace drelk
