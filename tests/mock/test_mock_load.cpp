// drelk-mock under the load its users and the benchmarks put on it: many requests on one
// kept-alive connection, many connections at once, a burst of connections before any is
// accepted, and the counts it prints when it stops. Plain sockets, so a test sees exactly when
// the mock closes a connection.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "codec/charset.h"
#include "tests/mock/client_steps.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace drelk::test {
namespace {

using Clock = std::chrono::steady_clock;

// No step of these tests is expected to come near this; it only keeps a broken mock from
// hanging the suite.
constexpr auto kPatience = std::chrono::seconds(30);

constexpr const char* kPassword = "load-pw";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// drelk-mock --port 0 in rc4 mode, its stdout and stderr in files, so the last line it writes
// on stderr can be read after it exits.
class MockProcess {
 public:
  explicit MockProcess(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {drelk::test::BinDir() + "/drelk-mock",
                                     "--port",
                                     "0",
                                     "--mode",
                                     "rc4",
                                     "--password",
                                     kPassword};
    argv.insert(argv.end(), extra.begin(), extra.end());
    out_ = dir_.File("stdout");
    err_ = dir_.File("stderr");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> av;
    for (auto& a : argv) av.push_back(a.data());
    av.push_back(nullptr);
    if (posix_spawn(&pid_, av[0], &actions, nullptr, av.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    const std::string prefix = "drelk-mock listening on http://127.0.0.1:";
    for (auto deadline = Clock::now() + kPatience; pid_ > 0 && Clock::now() < deadline;) {
      std::string out = ReadFile(out_);
      if (size_t at = out.find(prefix); at != std::string::npos && out.find('\n', at) != out.npos) {
        port_ = std::stoi(out.substr(at + prefix.size()));
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~MockProcess() {
    if (pid_ > 0) kill(pid_, SIGCONT);
    Stop();
  }
  MockProcess(const MockProcess&) = delete;
  MockProcess& operator=(const MockProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  std::string Stderr() const { return ReadFile(err_); }
  std::string Stdout() const { return ReadFile(out_); }

  // SIGTERM (or `sig`), then the wait status; SIGKILL when it has not gone within kPatience.
  int Stop(int sig = SIGTERM) {
    if (pid_ <= 0) return status_;
    kill(pid_, sig);
    for (auto deadline = Clock::now() + kPatience; waitpid(pid_, &status_, WNOHANG) == 0;) {
      if (Clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return status_;
  }

 private:
  TempDir dir_{"drelk-mock-load"};
  std::string out_, err_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};

struct Reply {
  int status = 0;       // 0: no whole answer (the connection closed, failed or stayed silent)
  bool closes = false;  // the answer says "Connection: close"
  std::string body;
};

// One client connection on a plain socket: connected without blocking, so that many can be
// started at once, then requests and answers one at a time.
class Connection {
 public:
  explicit Connection(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 &&
        errno != EINPROGRESS) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Connection() {
    if (fd_ >= 0) close(fd_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Waits until the handshake has completed; false when it failed or `deadline` passed.
  bool WaitConnected(Clock::time_point deadline) {
    if (fd_ < 0 || !Wait(POLLOUT, deadline)) return false;
    int error = 0;
    socklen_t len = sizeof error;
    return getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
  }

  bool Send(const std::string& bytes, Clock::time_point deadline) {
    for (size_t at = 0; at < bytes.size();) {
      if (fd_ < 0 || !Wait(POLLOUT, deadline)) return false;
      ssize_t n = send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
      if (n > 0) at += static_cast<size_t>(n);
    }
    return true;
  }

  // Reads one whole answer (its head and Content-Length bytes of body; the head alone for a
  // HEAD request or an interim 1xx answer).
  Reply Read(Clock::time_point deadline, bool headOnly = false) {
    Reply r;
    size_t headEnd;
    while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos)
      if (!Fill(deadline)) return r;
    std::string head = buffer_.substr(0, headEnd + 2);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t length = 0;
    if (size_t at = head.find("\r\ncontent-length:"); at != std::string::npos && !headOnly)
      length = std::stoul(head.substr(at + 17));
    while (buffer_.size() < headEnd + 4 + length)
      if (!Fill(deadline)) return r;
    r.status = head.rfind("http/1.1 ", 0) == 0 ? std::stoi(head.substr(9, 3)) : -1;
    r.closes = head.find("\r\nconnection: close\r\n") != std::string::npos;
    r.body = buffer_.substr(headEnd + 4, length);
    buffer_.erase(0, headEnd + 4 + length);
    return r;
  }

  // True when the peer has closed the connection and nothing more is buffered.
  bool AtEnd(Clock::time_point deadline) { return buffer_.empty() && !Fill(deadline); }

  void ShutdownWrite() { shutdown(fd_, SHUT_WR); }

  Reply Exchange(const std::string& request, Clock::time_point deadline) {
    if (!Send(request, deadline)) return {};
    return Read(deadline);
  }

 private:
  bool Wait(short events, Clock::time_point deadline) {
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd p{fd_, events, 0};
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
  }

  // More bytes into the buffer; false at the end of the stream, on an error or at `deadline`.
  bool Fill(Clock::time_point deadline) {
    char buf[4096];
    for (;;) {
      if (!Wait(POLLIN, deadline)) return false;
      ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        buffer_.append(buf, static_cast<size_t>(n));
        return true;
      }
      if (n == 0 || (errno != EAGAIN && errno != EINTR)) return false;
    }
  }

  int fd_ = -1;
  std::string buffer_;
};

std::string Post(const std::string& body) {
  return "POST /api/test HTTP/1.1\r\nHost: 127.0.0.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A send test's request with parameter string "&api=load&n=N" in rc4 mode.
std::string TestRequest(int n) {
  return Post(Envelope("rc4", "&api=load&n=" + std::to_string(n), kPassword));
}

Text Echo(int n) {
  return Gbk(R"({"code":0,"msg":"成功","received":{"api":"load","n":")" + std::to_string(n) +
             "\"}}");
}

TEST(MockLoad, TwoHundredRequestsInARowShareOneConnection) {
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  Connection c(mock.port());
  const auto deadline = Clock::now() + kPatience;
  ASSERT_TRUE(c.WaitConnected(deadline));
  for (int n = 1; n <= 200; ++n) {
    Reply r = c.Exchange(TestRequest(n), deadline);
    ASSERT_EQ(r.status, 200) << "request " << n << " got no answer on the same connection";
    ASSERT_FALSE(r.closes) << "the mock closes the connection after request " << n;
    ASSERT_EQ(DecodeReply("rc4", r.body, kPassword), Echo(n)) << "request " << n;
  }
}

// `count` connections open at the same time: every one gets its answer while the others stay
// open, and a second request on each is answered on the same connection.
class ConnectionsAtOnce : public ::testing::TestWithParam<int> {};

TEST_P(ConnectionsAtOnce, AreAllServedAndStayOpen) {
  const int count = GetParam();
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < count; ++i) connections.push_back(std::make_unique<Connection>(mock.port()));
  const auto deadline = Clock::now() + kPatience;
  for (int i = 0; i < count; ++i) {
    ASSERT_TRUE(connections[i]->WaitConnected(deadline)) << "connection " << i;
    ASSERT_TRUE(connections[i]->Send(TestRequest(i), deadline)) << "connection " << i;
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < count; ++i) {
      if (round == 1) {
        ASSERT_TRUE(connections[i]->Send(TestRequest(count + i), deadline));
      }
      Reply r = connections[i]->Read(deadline);
      ASSERT_EQ(r.status, 200) << "connection " << i << " round " << round
                               << ": no answer, or the mock closed it";
      ASSERT_FALSE(r.closes) << "connection " << i << " round " << round;
      ASSERT_EQ(DecodeReply("rc4", r.body, kPassword), Echo(round * count + i));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MockLoad, ConnectionsAtOnce, ::testing::Values(64, 128),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param);
                         });

TEST(MockLoad, ABurstOfConnectionsWaitsInTheBacklogWhileTheMockIsBusy) {
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  // Stopped, the mock accepts nothing: each handshake the kernel completes is a place in the
  // listen backlog.
  ASSERT_EQ(kill(mock.pid(), SIGSTOP), 0);
  constexpr int kBurst = 128;
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kBurst; ++i) connections.push_back(std::make_unique<Connection>(mock.port()));
  const auto deadline = Clock::now() + kPatience;
  int connected = 0;
  for (auto& c : connections) connected += c->WaitConnected(deadline) ? 1 : 0;
  ASSERT_EQ(kill(mock.pid(), SIGCONT), 0);
  ASSERT_EQ(connected, kBurst) << "the listen backlog held only some of the connections";
  for (int i = 0; i < kBurst; ++i) {
    Reply r = connections[i]->Exchange(TestRequest(i), deadline);
    EXPECT_EQ(r.status, 200) << "connection " << i;
  }
}

// Requests framed in every way a client may frame them, sent in one piece; the answers in order
// and whether the mock then closes the connection.
struct Framing {
  const char* name;
  std::string bytes;
  std::vector<int> statuses;
  bool closes;  // the last answer says "Connection: close" and the connection ends
};

std::string Chunk(std::string_view data) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", data.size());
  return std::string(size) + "\r\n" + std::string(data) + "\r\n";
}

const std::string kGet = "GET /drelkapitools/apilist.php HTTP/1.1\r\nHost: x\r\n\r\n";

std::vector<Framing> Framings() {
  const std::string body = Envelope("rc4", "&api=load&n=7", kPassword);
  const std::string chunkedHead =
      "POST /api/test HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  return {
      {"ChunkedBodyInPieces",
       chunkedHead + Chunk(body.substr(0, 10)) + Chunk(body.substr(10)) + "0\r\n\r\n" + kGet,
       {200, 200},
       false},
      {"ChunkedBodyWithExtensionAndTrailer",
       chunkedHead + "5;x=y\r\n" + body.substr(0, 5) + "\r\n" + Chunk(body.substr(5)) +
           "0\r\nX-Trailer: 1\r\n\r\n",
       {200},
       false},
      {"PipelinedRequests", TestRequest(1) + kGet + TestRequest(2), {200, 200, 200}, false},
      {"Http10ClosesAfterItsAnswer",
       "GET /drelkapitools/apilist.php HTTP/1.0\r\n\r\n" + kGet,
       {200},
       true},
      {"ConnectionCloseIsHonoured",
       "GET /drelkapitools/apilist.php HTTP/1.1\r\nConnection: close\r\n\r\n" + kGet,
       {200},
       true},
      {"MalformedRequestLine", "GARBAGE\r\n\r\n", {400}, true},
      {"UnknownHttpVersion", "GET / HTTP/2.0\r\n\r\n", {505}, true},
      {"HeaderLineWithoutColon", "GET / HTTP/1.1\r\nbroken\r\n\r\n", {400}, true},
      {"BodyOverTheLimit",
       "POST /api/test HTTP/1.1\r\nContent-Length: 999999999\r\n\r\n&parameter=",
       {413},
       true},
      {"TwoFramings",
       "POST /api/test HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\n",
       {400},
       true},
      {"BadChunkSize", chunkedHead + "zz\r\nabc\r\n0\r\n\r\n", {400}, true},
      {"ContentLengthThatIsNotANumber",
       "POST /api/test HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       {400},
       true},
  };
}

class EveryFraming : public ::testing::TestWithParam<Framing> {};

TEST_P(EveryFraming, IsAnsweredInOrderAndClosedOnlyWhenItShouldBe) {
  const Framing& f = GetParam();
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  Connection c(mock.port());
  const auto deadline = Clock::now() + kPatience;
  ASSERT_TRUE(c.WaitConnected(deadline));
  ASSERT_TRUE(c.Send(f.bytes, deadline));
  Reply last;
  for (size_t i = 0; i < f.statuses.size(); ++i) {
    last = c.Read(deadline);
    ASSERT_EQ(last.status, f.statuses[i]) << "answer " << i;
    if (i + 1 < f.statuses.size()) {
      EXPECT_FALSE(last.closes) << "answer " << i;
    }
  }
  EXPECT_EQ(last.closes, f.closes);
  if (f.closes) {
    EXPECT_TRUE(c.AtEnd(deadline)) << "more bytes after the closing answer";
  } else {
    EXPECT_EQ(c.Exchange(kGet, deadline).status, 200) << "the connection did not stay usable";
  }
}

INSTANTIATE_TEST_SUITE_P(MockLoad, EveryFraming, ::testing::ValuesIn(Framings()),
                         [](const ::testing::TestParamInfo<Framing>& p) { return p.param.name; });

TEST(MockLoad, ChunkedBodyArrivesWholeAtTheTestApi) {
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  Connection c(mock.port());
  const auto deadline = Clock::now() + kPatience;
  ASSERT_TRUE(c.WaitConnected(deadline));
  const std::string body = Envelope("rc4", "&api=load&n=9", kPassword);
  std::string request = "POST /api/test HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < body.size(); at += 7) request += Chunk(body.substr(at, 7));
  Reply r = c.Exchange(request + "0\r\n\r\n", deadline);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(DecodeReply("rc4", r.body, kPassword), Echo(9));
}

TEST(MockLoad, ExpectContinueGetsTheInterimAnswerBeforeTheBodyIsSent) {
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  Connection c(mock.port());
  const auto deadline = Clock::now() + kPatience;
  ASSERT_TRUE(c.WaitConnected(deadline));
  const std::string body = Envelope("rc4", "&api=load&n=3", kPassword);
  ASSERT_TRUE(c.Send("POST /api/test HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\n\r\n",
                     deadline));
  EXPECT_EQ(c.Read(deadline, true).status, 100);
  Reply r = c.Exchange(body, deadline);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(DecodeReply("rc4", r.body, kPassword), Echo(3));
}

TEST(MockLoad, HeadGetsTheHeadAloneAndTheConnectionGoesOn) {
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  Connection c(mock.port());
  const auto deadline = Clock::now() + kPatience;
  ASSERT_TRUE(c.WaitConnected(deadline));
  ASSERT_TRUE(c.Send("HEAD /drelkapitools/apilist.php HTTP/1.1\r\n\r\n", deadline));
  EXPECT_EQ(c.Read(deadline, true).status, 200);
  Reply r = c.Exchange(TestRequest(4), deadline);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(DecodeReply("rc4", r.body, kPassword), Echo(4));
}

TEST(MockLoad, AClientThatHasFinishedSendingStillGetsItsAnswer) {
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  Connection c(mock.port());
  const auto deadline = Clock::now() + kPatience;
  ASSERT_TRUE(c.WaitConnected(deadline));
  ASSERT_TRUE(c.Send(TestRequest(5), deadline));
  c.ShutdownWrite();
  Reply r = c.Read(deadline);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(DecodeReply("rc4", r.body, kPassword), Echo(5));
  EXPECT_TRUE(c.AtEnd(deadline));
}

TEST(MockProcess, PrintsWhatItServedDecodedAndRefusedWhenStopped) {
  struct Request {
    const char* what;
    std::string bytes;
  };
  const std::vector<Request> decoded = {
      {"rc4 request", TestRequest(1)},
      {"rc4 request with a Chinese value", Post(Envelope("rc4", Gbk("&api=用户登录"), kPassword))},
      {"rc4 request by GET",
       "GET /api/test?" + Envelope("rc4", "&api=get", kPassword) + " HTTP/1.1\r\nHost: x\r\n\r\n"},
  };
  const std::vector<Request> refused = {
      {"no parameter field", Post("&param=1")},
      {"a value that is not base64", Post("&parameter=%25%25%25")},
      {"the wrong password", Post(Envelope("rc4", "&api=load&n=1&user=someone", "not-it"))},
  };
  const std::vector<Request> others = {
      {"the catalogue list", "GET /drelkapitools/apilist.php HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"a malformed request line", "NOT HTTP\r\n\r\n"},
  };
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  const auto deadline = Clock::now() + kPatience;
  for (const auto* group : {&decoded, &refused, &others}) {
    for (const Request& request : *group) {
      Connection c(mock.port());
      ASSERT_TRUE(c.WaitConnected(deadline)) << request.what;
      EXPECT_NE(c.Exchange(request.bytes, deadline).status, 0) << request.what << " not answered";
    }
  }
  const int status = mock.Stop();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string err = mock.Stderr();
  ASSERT_FALSE(err.empty());
  const std::string last = err.substr(err.rfind('\n', err.size() - 2) + 1);
  EXPECT_EQ(last, "served 8, decoded 3, refused 3\n") << err;
  // Each refused value is named in the request's block.
  const std::string out = mock.Stdout();
  EXPECT_NE(out.find("no parameter field"), std::string::npos) << out;
  size_t notDecoded = 0;
  for (size_t at = out.find("  not decoded: "); at != std::string::npos;
       at = out.find("  not decoded: ", at + 1))
    ++notDecoded;
  EXPECT_EQ(notDecoded, 2u) << out;
}

TEST(MockProcess, SigintStopsItWithTheCountsLineToo) {
  MockProcess mock;
  ASSERT_GT(mock.port(), 0) << mock.Stderr();
  {
    Connection c(mock.port());
    const auto deadline = Clock::now() + kPatience;
    ASSERT_TRUE(c.WaitConnected(deadline));
    ASSERT_EQ(c.Exchange(TestRequest(1), deadline).status, 200);
    ASSERT_EQ(c.Exchange(Post("&param=1"), deadline).status, 400);
  }
  const int status = mock.Stop(SIGINT);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(mock.Stderr(), "served 2, decoded 1, refused 1\n");
}

}  // namespace
}  // namespace drelk::test
