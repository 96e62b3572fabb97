// drelk-mock: a local Drelk service for trying the tester and for end-to-end tests. It serves the
// catalogue endpoints and a test API that decodes what it receives and answers in the same mode.
#include <httplib.h>
#include <pthread.h>
#include <signal.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "codec/charset.h"
#include "mock/service.h"

namespace {

using drelk::mock::Answer;
using drelk::mock::Config;

constexpr const char* kFooter = R"(Endpoints
  GET /drelkapitools/apilist.php
      The API names joined by "|".
  GET /drelkapitools/apiinfo.php?api=NAME
      The API's parameter lines "name|value" joined by CR LF. NAME is everything after
      "api=" in the request target, taken as raw bytes exactly as received (not decoded).
  Any other path: the test API.

Catalogue directory (--catalogue DIR), every file served byte for byte:
  DIR/apilist       the reply of apilist.php
  DIR/apiinfo/KEY   the reply of apiinfo.php for the api value whose raw bytes,
                    percent-encoded (every byte but 0-9 A-Z a-z as %XX, upper-case hex),
                    give KEY; the empty name has KEY "_".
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

Output: the first line on stdout is "drelk-mock listening on http://ADDR:PORT/". Every
request then prints a block that starts with "> METHOD TARGET" (the target's raw bytes) and
ends with "< STATUS, N bytes". SIGTERM or SIGINT stops the service.)";

std::mutex outputMutex;

void Print(const std::string& text) {
  std::lock_guard lock(outputMutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool ReadFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return false;
  *out = ss.str();
  return true;
}

// The GBK form of a UTF-8 password; nothing when it is not clean UTF-8 or has no GBK form.
std::optional<drelk::Text> PasswordToGbk(const std::string& utf8) {
  drelk::ConvertReport report;
  drelk::Text gbk = drelk::ConvertCharset(utf8, "utf-8", "gbk", &report);
  if (report.invalidBytes || report.unmappableChars || report.unknownCharset) return std::nullopt;
  if (gbk.find('\0') != std::string::npos) return std::nullopt;
  return gbk;
}

void Send(httplib::Response& res, const Answer& a) {
  res.status = a.status;
  res.set_content(a.body, a.contentType.c_str());
  Print(a.log);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"drelk-mock: a local Drelk service (catalogue endpoints and a test API)"};
  app.footer(kFooter);
  int port = 17380;
  std::string listen = "127.0.0.1";
  std::string modeName = "plain";
  std::string passwordFile, password, replyFile;
  Config config;
  app.add_option("--port", port, "TCP port; 0 takes a free one")->check(CLI::Range(0, 65535));
  app.add_option("--listen", listen, "Address to bind (default 127.0.0.1)");
  app.add_option("--mode", modeName, "plain, base64, rc4 or des (default plain)")
      ->check(CLI::IsMember({"plain", "base64", "rc4", "des"}));
  auto* pwFile = app.add_option("--password-file", passwordFile, "File holding the password");
  app.add_option("--password", password, "The password (visible to other users; prefer a file)")
      ->excludes(pwFile);
  app.add_option("--reply", replyFile, "File whose bytes are the plaintext answer of the test API");
  app.add_option("--catalogue", config.catalogueDir, "Directory of catalogue replies");
  CLI11_PARSE(app, argc, argv);

  config.mode = *drelk::mock::ModeFromName(modeName);
  std::string passwordUtf8;
  if (!passwordFile.empty()) {
    if (!ReadFile(passwordFile, &passwordUtf8)) {
      std::cerr << "drelk-mock: cannot read the password file " << passwordFile << "\n";
      return 2;
    }
    if (passwordUtf8.ends_with('\n')) passwordUtf8.pop_back();
    if (passwordUtf8.ends_with('\r')) passwordUtf8.pop_back();
  } else if (app.count("--password")) {
    passwordUtf8 = password;
  } else if (const char* env = std::getenv("DRELK_PASSWORD")) {
    passwordUtf8 = env;
  }
  auto gbk = PasswordToGbk(passwordUtf8);
  if (!gbk) {
    std::cerr << "drelk-mock: the password is not UTF-8 text that GBK can hold\n";
    return 2;
  }
  config.password = *gbk;
  if (!replyFile.empty()) {
    std::string reply;
    if (!ReadFile(replyFile, &reply)) {
      std::cerr << "drelk-mock: cannot read the reply file " << replyFile << "\n";
      return 2;
    }
    config.reply = std::move(reply);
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

  httplib::Server server;
  server.set_payload_max_length(size_t{64} << 20);
  // Requests without a body are answered before routing, so no path pattern ever runs over the
  // (decoded, possibly long) path. Methods that carry a body go to the reader handlers below.
  server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST" || req.method == "PUT" || req.method == "PATCH" ||
        req.method == "DELETE")
      return httplib::Server::HandlerResponse::Unhandled;
    Send(res, drelk::mock::Respond(config, req.method, req.target, {}));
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
    Send(res, drelk::mock::Respond(config, req.method, req.target, body));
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
  std::string host = listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  Print("drelk-mock listening on http://" + host + ":" + std::to_string(bound) + "/\n");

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
  return ok ? 0 : 1;
}
