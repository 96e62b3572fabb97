// drelk-cli proxy: the recording proxy in front of the user's own client.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/commands.h"
#include "cli/common.h"
#include "model/history.h"
#include "model/secret_store.h"
#include "pipeline/send_request.h"
#include "pipeline/startup.h"
#include "proxy/proxy_server.h"
#include "proxy/recording.h"

namespace drelk::cli {

namespace {

struct ProxyCliOptions {
  std::string listen;
  std::string upstream;
  std::string mode = "auto";
  std::string settingsDir;
  PasswordOptions password;
  std::string tlsCert, tlsKey, cacert;
  bool insecure = false;
  size_t maxHeaderBytes = size_t{64} << 10;
  int maxConnections = 256;
  double idleTimeout = 30;
  bool listenAny = false, noRecord = false, recordCredentials = false, quiet = false;
};

// "HOST:PORT" or "[V6]:PORT"; false when it is neither.
bool SplitListen(const std::string& text, std::string& host, int& port) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 >= text.size() || colon == 0) return false;
  host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.back() != ']') return false;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string::npos) {
    return false;
  }
  const std::string digits = text.substr(colon + 1);
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
    return false;
  port = std::stoi(digits);
  return port <= 65535 && !host.empty();
}

// The folder the window calls its run directory: absolute, links resolved.
std::string RunDirOf(const std::string& dir) {
  std::error_code ec;
  std::filesystem::path path =
      std::filesystem::weakly_canonical(std::filesystem::absolute(dir, ec), ec);
  std::string out = ec ? dir : path.string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

int RunProxy(const ProxyCliOptions& o) {
  proxy::ProxyOptions options;
  if (!SplitListen(o.listen, options.listenHost, options.listenPort)) {
    PrintError("--listen: give ADDRESS:PORT, e.g. 127.0.0.1:8080 (port 0 takes a free one)");
    return kExitUsage;
  }
  if (o.maxConnections < 1 || o.maxHeaderBytes < 1024 || o.idleTimeout <= 0) {
    PrintError(
        "--max-connections must be at least 1, --max-header-bytes at least 1024 and "
        "--idle-timeout above 0");
    return kExitUsage;
  }
  proxy::ModeChoice mode;
  if (o.mode != "auto") {
    std::optional<CipherMode> m = CipherModeFromName(o.mode);
    if (!m) {
      PrintError("--mode: auto, plain, base64, rc4 or des");
      return kExitUsage;
    }
    mode.automatic = false;
    mode.mode = *m;
  }
  if (o.tlsCert.empty() != o.tlsKey.empty()) {
    PrintError("--tls-cert and --tls-key go together");
    return kExitUsage;
  }
  for (const auto& [option, file] :
       {std::pair{"--tls-cert", &o.tlsCert}, std::pair{"--tls-key", &o.tlsKey},
        std::pair{"--cacert", &o.cacert}}) {
    if (file->empty() || access(file->c_str(), R_OK) == 0) continue;
    PrintError(std::string(option) + " " + *file + ": " + std::strerror(errno));
    return kExitInput;
  }
  bool given = false;
  ExitStatus unresolved = kExitUsage;
  std::optional<Text> password = ResolvePasswordOrSay(o.password, &given, &unresolved);
  if (!password) return unresolved;

  // The settings folder gives the password the window keeps for it and the history's limits.
  HistoryLimits limits;
  if (!o.settingsDir.empty()) {
    const std::string runDir = RunDirOf(o.settingsDir);
    FieldModel model;
    std::unique_ptr<SecretStore> secrets = MakeDefaultSecretStore();
    TesterSettings tester;
    StartupEnv startup{runDir, secrets.get()};
    startup.tester = &tester;
    PrepareFields(model, startup);
    if (!given) password = Text(SendRequestFromFields(model).password.Reveal());
    limits = HistoryLimitsOf(tester);
  }

  options.upstream = o.upstream;
  options.listenAny = o.listenAny;
  options.tlsCert = o.tlsCert;
  options.tlsKey = o.tlsKey;
  options.upstreamTls.caFile = o.cacert;
  options.upstreamTls.insecure = o.insecure;
  options.maxHeaderBytes = o.maxHeaderBytes;
  options.maxConnections = o.maxConnections;
  options.idleTimeoutMs = static_cast<int>(o.idleTimeout * 1000);
  options.copyBytes = limits.maxPaneBytes;

  // SIGINT and SIGTERM are taken by one thread of our own: every thread started from here
  // inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    PrintError("cannot take SIGINT and SIGTERM");
    return kExitListen;
  }

  proxy::RecordingOptions recording;
  recording.mode = mode;
  recording.password = *password;
  recording.entry.maxPaneBytes = limits.maxPaneBytes;
  recording.entry.recordCredentials = o.recordCredentials;
  recording.record = !o.noRecord && limits.record;
  recording.limits = limits;
  const bool quiet = o.quiet;
  proxy::CaptureRecorder recorder(
      recording,
      [quiet](const proxy::Capture& c, const proxy::Decoded& d) {
        if (!quiet) (void)WriteStdout(proxy::ExchangeLine(c, d) + "\n");
      },
      [](const HistoryProblems& problems) {
        for (const HistoryProblem& p : problems)
          PrintError("history: " + (p.detail.empty() ? p.path : p.path + ": " + p.detail));
      });
  proxy::ProxyServer server(options,
                            [&recorder](proxy::Capture c) { recorder.Take(std::move(c)); });
  std::string error;
  bool usage = false;
  if (!server.Listen(error, &usage)) {
    PrintError(error);
    return usage ? kExitUsage : kExitListen;
  }
  std::cerr << "drelk-cli proxy: listening on " << (o.tlsCert.empty() ? "http://" : "https://")
            << server.BoundAddress() << " ("
            << (o.upstream.empty() ? std::string("forward mode")
                                   : "reverse mode, upstream " + o.upstream)
            << ", mode " << o.mode << (recording.record ? "" : ", not recorded") << ")"
            << std::endl;
  if (!proxy::IsLoopback(options.listenHost))
    std::cerr << "drelk-cli proxy: warning: " << options.listenHost
              << " is not a loopback address: anyone who can reach it can send through this "
                 "proxy and read what it records"
              << std::endl;

  std::thread waiter([&server, stopSignals] {
    int signal = 0;
    // sigwait fails only for an invalid set; the stop comes either way.
    (void)sigwait(&stopSignals, &signal);
    server.Stop();
  });
  server.Run();
  waiter.join();
  recorder.Flush();
  std::cerr << "drelk-cli proxy: stopped; exchanges: " << recorder.Taken() << std::endl;
  return OkUnlessOutputFailed();
}

}  // namespace

void AddProxyCommand(CLI::App& app, std::vector<Command>& out) {
  auto o = std::make_shared<ProxyCliOptions>();
  CLI::App* p = app.add_subcommand(
      "proxy",
      "A recording proxy: forwards your own client's requests, decodes both ways and records "
      "each exchange in the history");
  p->footer(
      "Reverse mode with --upstream (point your client's base address at the proxy), forward "
      "mode without (an HTTP proxy; CONNECT is tunnelled, not decoded). One line per exchange on "
      "stdout. Exit status: 0 after SIGINT or SIGTERM, 2 bad usage, 6 a password, certificate, "
      "key or CA file that cannot be read, 7 the address cannot be listened on.");
  p->add_option("--listen", o->listen, "ADDRESS:PORT to listen on (port 0: a free one)")
      ->required();
  p->add_option("--upstream", o->upstream,
                "http://HOST[:PORT] or https://… to forward to (reverse mode)");
  p->add_option("--mode", o->mode, "auto, plain, base64, rc4 or des (default auto)");
  AddPasswordOptions(p, o->password);
  p->add_option("--settings", o->settingsDir,
                "The window's folder: its password (credential store) and history limits");
  p->add_option("--tls-cert", o->tlsCert, "Listen with https: the certificate (PEM)");
  p->add_option("--tls-key", o->tlsKey, "... and its key (PEM)");
  p->add_option("--cacert", o->cacert, "Trust the CA certificates in FILE for an https upstream");
  p->add_flag("--insecure", o->insecure, "Do not check the https upstream's certificate");
  p->add_option("--max-header-bytes", o->maxHeaderBytes, "Largest request head (default 65536)");
  p->add_option("--max-connections", o->maxConnections, "Client connections at once (default 256)");
  p->add_option("--idle-timeout", o->idleTimeout,
                "Seconds without a byte before a connection or exchange ends (default 30)");
  p->add_flag("--listen-any", o->listenAny,
              "Allow a listen address other than loopback (reverse mode only)");
  p->add_flag("--no-record", o->noRecord, "Do not record the exchanges in the history");
  p->add_flag("--record-credentials", o->recordCredentials,
              "Record Authorization, Cookie and Proxy-Authorization values (default ******)");
  p->add_flag("--quiet", o->quiet, "No line per exchange on stdout");
  out.push_back({p, [o] { return RunProxy(*o); }});
}

}  // namespace drelk::cli
