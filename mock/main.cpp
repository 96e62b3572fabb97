// drelk-mock: a local Drelk service for trying the tester and for end-to-end tests. It serves the
// catalogue endpoints and a test API that decodes what it receives and answers in the same mode.
#include <httplib.h>
#include <pthread.h>

// Debian's cpp-httplib is built with OpenSSL; its pkg-config flags define this for us.
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "drelk-mock needs cpp-httplib with OpenSSL support (CPPHTTPLIB_OPENSSL_SUPPORT) for https"
#endif
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "mock/http_server.h"
#include "mock/service.h"
#include "model/files.h"
#include "pipeline/password_source.h"

namespace {

using drelk::mock::Answer;
using drelk::mock::Config;

constexpr const char* kFooter = R"(Endpoints
  GET /drelkapitools/apilist.php
      The API names joined by "|".
  GET /drelkapitools/apiinfo.php?api=NAME
      The API's parameter lines "name|value" joined by CR LF. NAME is everything after
      "api=" in the request target. It is looked up as the raw bytes exactly as received
      (the tester sends GBK unescaped), then decoded as a web server decodes a query ("+" a
      space, "%XX" the byte XX), then, when those bytes are UTF-8, as their GBK form; so an
      escaped name from curl, a browser or Python is found too.
  Any other path: the test API.

Catalogue directory (--catalogue DIR), every file served byte for byte:
  DIR/apilist       the reply of apilist.php
  DIR/apiinfo/KEY   the reply of apiinfo.php for the api name whose bytes (raw, or
                    decoded as above, the first with a file), percent-encoded (every byte
                    but 0-9 A-Z a-z as %XX, upper-case hex), give KEY; the empty name has
                    KEY "_".
  A missing file is answered with 404 and an empty body. Without --catalogue a built-in
  sample catalogue is served. Replies are GBK bytes.

Test API
  The field "parameter" is taken from the request body, else from the query, else from
  "&parameter=" anywhere in the request target (a GET address without "?" carries it in the
  path). Its value is percent-decoded and the mode is reversed:
    plain   as is
    base64  Drelk_base64 decoding
    rc4     Drelk_base64 decoding, then RC4 under the password
    des     Drelk_Des decryption under the password
  The name=value pairs are printed on stdout. The answer's plaintext P is a small UTF-8 JSON
  text {"code":0,"msg":"成功","received":{...}} echoing the pairs, or the bytes of
  --reply FILE. The reply body (Content-Type text/plain) is prepared as
    D = P percent-encoded (every byte but 0-9 A-Z a-z as %XX, upper-case hex), then
    plain   D
    base64  Drelk_base64(D)
    rc4     Drelk_base64(RC4(D, password))
    des     Drelk_Des encryption of D under the password
  so that a client that converts the reply from UTF-8 to GBK, reverses the mode, trims and
  percent-decodes it from UTF-8 gets P. A request without the field is answered with 400 and
  an error JSON prepared the same way.

Password: --password-file FILE (one trailing line break dropped), else --password, else the
environment variable DRELK_PASSWORD; taken as UTF-8 and used as its GBK bytes. Empty when
none is given.

https: with --tls-cert FILE and --tls-key FILE (PEM) the service speaks TLS on the same port
and the first line says https://. Without them it is plain http.

Output: the first line on stdout is "drelk-mock listening on http://ADDR:PORT/". Every
request then prints a block that starts with "> METHOD TARGET" (the target's raw bytes) and
ends with "< STATUS, N bytes"; a test API request whose value does not decode (base64 that
is not strict, DES padding that does not check out, or no GBK text: a wrong password or mode)
has a line "  not decoded: WHY" and is still answered with the echo.

Load: every connection is kept alive (up to 5 s idle) for as many requests as it sends;
the listen backlog holds 1024 connections. Plain http runs on one event loop thread and
writes each answer (head and body) with one send, without Nagle's algorithm; https runs a
thread per open connection (--threads, default 256).

SIGTERM or SIGINT stops the service: it closes the open connections (https: lets them
finish, at most the 5 s idle time), prints "served N, decoded D, refused R" on stderr as
its last line and exits 0. N counts every answer written whole, any status, also those for
a request that could not be read (400, 413, ...); D the test API requests whose parameter
value decoded; R the test API requests without the field (400) or whose value did not
decode. Catalogue requests count in N only.)";

// Every answer the service wrote, and of the test API's requests those whose parameter value
// decoded and those refused or not decoded.
struct Counts {
  std::atomic<unsigned long long> served{0}, decoded{0}, refused{0};
};

// The packaged cpp-httplib listens with a backlog of 5; a burst of connections needs more room
// before the pool gets to them. Linux takes a second listen() on a listening socket as a new
// backlog.
constexpr int kBacklog = 1024;
constexpr size_t kMaxBody = size_t{64} << 20;
// Requests on one kept-alive connection before it is closed: no limit a client would meet.
constexpr size_t kKeepAliveRequests = 1000000;

template <class Base>
class LoadServer : public Base {
 public:
  using Base::Base;
  bool WidenBacklog() { return ::listen(this->svr_sock_.load(), kBacklog) == 0; }
};

std::mutex outputMutex;
// While set, Print collects and FlushOutput writes: the event loop writes its log once a round.
bool batchOutput = false;
std::string pendingOutput;

void Print(const std::string& text) {
  std::lock_guard lock(outputMutex);
  if (batchOutput) {
    pendingOutput += text;
    return;
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void FlushOutput() {
  std::lock_guard lock(outputMutex);
  if (pendingOutput.empty()) return;
  std::fwrite(pendingOutput.data(), 1, pendingOutput.size(), stdout);
  std::fflush(stdout);
  pendingOutput.clear();
}

void Count(const Answer& a, Counts& counts) {
  if (a.outcome == Answer::Outcome::Decoded) ++counts.decoded;
  if (a.outcome == Answer::Outcome::Refused) ++counts.refused;
}

void PrintCounts(const Counts& counts) {
  std::fprintf(stderr, "served %llu, decoded %llu, refused %llu\n", counts.served.load(),
               counts.decoded.load(), counts.refused.load());
}

std::string ListeningLine(const std::string& scheme, const std::string& listen, int port) {
  std::string host = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  return "drelk-mock listening on " + scheme + "://" + host + ":" + std::to_string(port) + "/\n";
}

// Plain http on the event loop, until SIGTERM or SIGINT.
int ServePlain(const Config& config, const std::string& listen, int port,
               const sigset_t& stopSignals, Counts& counts) {
  // Every open connection is a descriptor: allow as many as the system lets this user have.
  if (rlimit files{}; getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &files) != 0)
      std::cerr << "drelk-mock: cannot raise the open-file limit: " << std::strerror(errno) << "\n";
  }
  drelk::mock::HttpServer server(
      [&](std::string_view method, std::string_view target, std::string_view body) {
        Answer a = drelk::mock::Respond(config, method, target, body);
        Count(a, counts);
        Print(a.log);
        return a;
      },
      FlushOutput, kMaxBody);
  std::string error;
  const int bound = server.Listen(listen, port, error);
  if (bound < 0) {
    std::cerr << "drelk-mock: cannot listen on " << listen << " port " << port << ": " << error
              << "\n";
    return 1;
  }
  Print(ListeningLine("http", listen, bound));
  {
    std::lock_guard lock(outputMutex);
    batchOutput = true;
  }
  std::atomic<bool> done = false;
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    if (!done) server.Stop();
  });
  const bool ok = server.Run();
  done = true;
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  FlushOutput();
  counts.served = server.Served();
  PrintCounts(counts);
  return ok ? 0 : 1;
}

void Send(httplib::Response& res, const Answer& a, Counts& counts) {
  res.status = a.status;
  res.set_content(a.body, a.contentType.c_str());
  Count(a, counts);
  Print(a.log);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"drelk-mock: a local Drelk service (catalogue endpoints and a test API)",
               "drelk-mock"};
  app.set_version_flag("--version", std::string("drelk-mock ") + DRELK_VERSION);
  app.footer(kFooter);
  int port = 17380;
  std::string listen = "127.0.0.1";
  std::string modeName = drelk::CipherModeName(drelk::CipherMode::Plain);
  drelk::PasswordSources password;
  std::string replyFile;
  Config config;
  app.add_option("--port", port, "TCP port; 0 takes a free one")->check(CLI::Range(0, 65535));
  app.add_option("--listen", listen, "Address to bind (default 127.0.0.1)");
  app.add_option("--mode", modeName, "plain, base64, rc4 or des (default plain)")
      ->check(CLI::IsMember(drelk::CipherModeNames()));
  auto* pwFile = app.add_option("--password-file", password.file, "File holding the password");
  app.add_option("--password", password.text,
                 "The password (visible to other users; prefer a file)")
      ->excludes(pwFile);
  app.add_option("--reply", replyFile, "File whose bytes are the plaintext answer of the test API");
  app.add_option("--catalogue", config.catalogueDir, "Directory of catalogue replies");
  std::string tlsCert, tlsKey;
  auto* certOption =
      app.add_option("--tls-cert", tlsCert, "Serve https with this certificate (PEM, the chain)")
          ->check(CLI::ExistingFile);
  auto* keyOption = app.add_option("--tls-key", tlsKey, "The certificate's private key (PEM)")
                        ->check(CLI::ExistingFile);
  certOption->needs(keyOption);
  keyOption->needs(certOption);
  // An https connection holds one thread until it closes: room for many kept-alive clients.
  size_t threads = 256;
  app.add_option("--threads", threads,
                 "https: connections served at once, one thread each (default 256); more wait "
                 "their turn")
      ->check(CLI::Range(1, 4096));
  CLI11_PARSE(app, argc, argv);

  config.mode = *drelk::CipherModeFromName(modeName);
  std::string error;
  auto gbk = drelk::ResolvePassword(password, error, nullptr, drelk::PasswordCheck::Strict);
  if (!gbk) {
    std::cerr << "drelk-mock: " << error << "\n";
    return 2;
  }
  config.password = *gbk;
  if (!replyFile.empty()) {
    config.reply = drelk::TryReadWholeFile(replyFile);
    if (!config.reply) {
      std::cerr << "drelk-mock: cannot read the reply file " << replyFile << "\n";
      return 2;
    }
  }

  if (!config.catalogueDir.empty() && !std::filesystem::is_directory(config.catalogueDir))
    std::cerr << "drelk-mock: " << config.catalogueDir
              << " is not a directory; every catalogue request will get 404\n";

  // Signals go to one thread that stops the server; every other thread has them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  Counts counts;
  const bool tls = !tlsCert.empty();
  if (!tls) return ServePlain(config, listen, port, stopSignals, counts);

  // https: cpp-httplib's TLS server, a thread per connection.
  std::unique_ptr<httplib::Server> serverOwner;
  std::function<bool()> widenBacklog;
  if (tls) {
    auto ssl = std::make_unique<LoadServer<httplib::SSLServer>>(tlsCert.c_str(), tlsKey.c_str());
    if (!ssl->is_valid()) {
      std::cerr << "drelk-mock: cannot use the certificate " << tlsCert << " with the key "
                << tlsKey << "\n";
      return 2;
    }
    widenBacklog = [s = ssl.get()] { return s->WidenBacklog(); };
    serverOwner = std::move(ssl);
  } else {
    auto plain = std::make_unique<LoadServer<httplib::Server>>();
    widenBacklog = [s = plain.get()] { return s->WidenBacklog(); };
    serverOwner = std::move(plain);
  }
  httplib::Server& server = *serverOwner;
  server.set_payload_max_length(kMaxBody);
  // An answer is written as its head and then its body: without Nagle's algorithm the body goes
  // out at once instead of waiting for the client's delayed ACK of the head (about 40 ms on a
  // kept-alive connection). Accepted sockets inherit the option from the listening one.
  server.set_tcp_nodelay(true);
  server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server.set_keep_alive_max_count(kKeepAliveRequests);
  server.set_keep_alive_timeout(5);
  // Called once each answer is written, also those the HTTP layer makes itself (a malformed
  // request, a body over the limit).
  server.set_logger(
      [&counts](const httplib::Request&, const httplib::Response&) { ++counts.served; });
  // Requests without a body are answered before routing, so no path pattern ever runs over the
  // (decoded, possibly long) path. Methods that carry a body go to the reader handlers below.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
        req.method == "DELETE")
      return httplib::Server::HandlerResponse::Unhandled;
    Send(res, drelk::mock::Respond(config, req.method, req.target, {}), counts);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto withBody = [&](const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader& reader) {
    std::string body;
    auto append = [&](const char* data, size_t n) {
      body.append(data, n);
      return true;
    };
    if (req.is_multipart_form_data()) {
      reader([](const httplib::MultipartFormData&) { return true; }, append);
    } else {
      reader(append);
    }
    Send(res, drelk::mock::Respond(config, req.method, req.target, body), counts);
  };
  const char* any = "[\\s\\S]*";
  server.Post(any, withBody);
  server.Put(any, withBody);
  server.Patch(any, withBody);
  server.Delete(any, withBody);

  int bound = port == 0                           ? server.bind_to_any_port(listen)
              : server.bind_to_port(listen, port) ? port
                                                  : -1;
  if (bound < 0) {
    std::cerr << "drelk-mock: cannot listen on " << listen << " port " << port << "\n";
    return 1;
  }
  if (!widenBacklog())
    std::cerr << "drelk-mock: cannot widen the listen backlog: " << std::strerror(errno) << "\n";
  Print(ListeningLine("https", listen, bound));

  std::atomic<bool> done = false;
  std::thread stopper([&] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    // A stop before the accept loop runs would be lost: wait until it does.
    while (!done && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!done) server.stop();
  });
  bool ok = server.listen_after_bind();
  done = true;
  pthread_kill(stopper.native_handle(), SIGTERM);
  stopper.join();
  // The pool has finished every connection by now, so the counts are final.
  PrintCounts(counts);
  return ok ? 0 : 1;
}
