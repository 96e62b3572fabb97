// drelk-cli load: one send test file sent by many connections at once, every reply checked.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.h"
#include "cli/common.h"
#include "codec/charset.h"
#include "collection/checks.h"
#include "collection/environment.h"
#include "collection/resolve.h"
#include "collection/runner.h"
#include "collection/test_file.h"
#include "load/csv.h"
#include "load/engine.h"
#include "load/load_report.h"
#include "load/locust_export.h"
#include "load/test_work.h"
#include "model/collection_secrets.h"
#include "model/files.h"

namespace drelk::cli {

namespace {

struct LoadOptions {
  std::string test;
  std::string env;
  std::optional<std::string> duration, ramp;
  std::optional<uint64_t> requests;
  int concurrency = 8;
  std::optional<double> rate;
  std::optional<std::string> data, setup;
  uint64_t verifyEvery = 1;
  bool newConnection = false;
  std::optional<double> maxP99;
  uint64_t maxErrors = 0;
  std::optional<std::string> json, html;
  std::optional<std::string> exportLocust;
};

std::atomic<bool> g_interrupted{false};

extern "C" void OnInterrupt(int) {
  g_interrupted.store(true);
}

// "30s", "2m", "1h", "500ms" or a number of seconds; nothing for anything else.
std::optional<double> ParseDuration(const std::string& text) {
  size_t end = 0;
  double v = 0;
  try {
    v = std::stod(text, &end);
  } catch (...) {
    return std::nullopt;
  }
  const std::string unit = text.substr(end);
  double scale = 0;
  if (unit.empty() || unit == "s")
    scale = 1;
  else if (unit == "ms")
    scale = 1e-3;
  else if (unit == "m")
    scale = 60;
  else if (unit == "h")
    scale = 3600;
  if (scale == 0 || !std::isfinite(v) || v < 0) return std::nullopt;
  return v * scale;
}

// The collection a test file belongs to: the nearest folder above it (itself included) that
// holds an environments folder, else the test's own folder.
std::filesystem::path CollectionRootOf(const std::filesystem::path& testFile) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(testFile, ec).parent_path();
  for (std::filesystem::path p = dir; !p.empty(); p = p.parent_path()) {
    if (std::filesystem::is_directory(p / "environments", ec)) return p;
    if (p == p.root_path()) break;
  }
  return dir;
}

std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char buf[32] = {};
  if (localtime_r(&now, &local)) std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
  return buf;
}

std::string Ms(uint64_t ns) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(ns) / 1e6);
  return buf;
}

// The progress line: rewritten in place on a terminal, a plain line otherwise.
void ShowProgress(const LoadProgress& p, bool terminal) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%6.1f s  %llu requests  %.1f/s  p50 %s ms  p99 %s ms  %llu errors",
                p.elapsedSeconds, static_cast<unsigned long long>(p.requests),
                p.elapsedSeconds > 0 ? static_cast<double>(p.requests) / p.elapsedSeconds : 0.0,
                Ms(p.p50).c_str(), Ms(p.p99).c_str(), static_cast<unsigned long long>(p.errors));
  if (terminal)
    std::fprintf(stderr, "\r\033[K%s", line);
  else
    std::fprintf(stderr, "%s\n", line);
  std::fflush(stderr);
}

// Environment, credentials and automatic rows for the tests of `testFile`, as drelk-cli run
// resolves them; false with the reason on stderr when the environment chosen cannot be read.
bool MakeInputs(const LoadOptions& o, const RunOptions& options, const std::filesystem::path& root,
                const std::filesystem::path& testFile, ResolveInputs& in, Variables& vars) {
  const std::filesystem::path folder = std::filesystem::absolute(testFile).parent_path();
  if (!o.env.empty()) {
    std::string error;
    if (!LoadEnvironment(root, folder, o.env, &error)) {
      PrintError(error);
      return false;
    }
  }
  in = PrepareInputs(root, folder, options, &vars);
  return true;
}

// --export-locust DIR: the locustfile instead of a run.
int ExportLocustFile(const LoadOptions& o) {
  std::string error;
  bool unreadable = false;
  if (!ExportLocust(o.test, CollectionRootOf(o.test), o.env, *o.exportLocust, &error,
                    &unreadable)) {
    PrintError(error);
    return unreadable ? kExitInput : kExitIo;
  }
  std::cout << (std::filesystem::path(*o.exportLocust) / "locustfile.py").string() << "\n";
  return kExitOk;
}

int RunLoadCommand(const LoadOptions& o) {
  if (o.exportLocust) return ExportLocustFile(o);
  if (o.duration.has_value() == o.requests.has_value()) {
    PrintError("load: give one of --duration and --requests");
    return kExitUsage;
  }
  LoadPlan plan;
  plan.concurrency = o.concurrency;
  plan.verifyEvery = o.verifyEvery;
  plan.newConnection = o.newConnection;
  if (o.rate) plan.rate = *o.rate;
  if (o.requests) plan.requests = *o.requests;
  if (o.duration) {
    std::optional<double> seconds = ParseDuration(*o.duration);
    if (!seconds || *seconds <= 0) {
      PrintError("--duration: not a time (30s, 2m, 500ms): " + *o.duration);
      return kExitUsage;
    }
    plan.durationSeconds = *seconds;
  }
  if (o.ramp) {
    std::optional<double> seconds = ParseDuration(*o.ramp);
    if (!seconds) {
      PrintError("--ramp: not a time (10s, 1m, 500ms): " + *o.ramp);
      return kExitUsage;
    }
    plan.rampSeconds = *seconds;
  }

  const std::filesystem::path testFile = o.test;
  ParsedSendTest parsed = LoadSendTest(testFile);
  if (!parsed.Ok()) {
    PrintError(parsed.error);
    return kExitInput;
  }
  for (const std::string& warning : parsed.warnings) std::cerr << "drelk-cli: " << warning << "\n";
  SendTest test = std::move(*parsed.test);
  if (std::string problems = CheckProblems(test); !problems.empty()) {
    PrintError(o.test + ": " + problems);
    return kExitInput;
  }
  std::optional<CsvTable> rows;
  if (o.data) {
    std::string error;
    rows = LoadCsv(*o.data, &error);
    if (!rows) {
      PrintError("--data: " + error);
      return kExitInput;
    }
  }

  const std::filesystem::path root = CollectionRootOf(testFile);
  CollectionSecrets secrets;
  RunOptions options;
  options.environment = o.env;
  options.secrets = [&secrets](const std::string& at, const std::string& name) {
    return secrets.Lookup(at, name);
  };
  ResolveInputs inputs;
  Variables vars;
  if (!MakeInputs(o, options, root, testFile, inputs, vars)) return kExitInput;
  inputs.limits.connectTimeoutMs = plan.connectTimeoutMs;

  if (o.setup) {
    Variables captured;
    TestResult setup =
        RunTestFile(root, std::filesystem::absolute(*o.setup), vars, 1, options, &captured);
    if (setup.outcome != TestOutcome::Passed) {
      PrintError("--setup " + *o.setup + ": " +
                 (setup.reason.empty() ? std::string("did not pass") : setup.reason));
      return setup.outcome == TestOutcome::Refused ? kExitInput : kExitRefused;
    }
    for (auto& [name, value] : captured) vars[name] = value;
  }

  TestLoadWork work(test, inputs, vars, rows);
  {
    // The first request built before any is sent: a test that cannot be resolved is refused
    // here, not once per request.
    std::string why;
    if (!work.Build(0, why)) {
      PrintError(o.test + ": " + why);
      return kExitRefused;
    }
  }

  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  if (sigaction(SIGINT, &action, &previous) != 0) {
    PrintError(std::string("sigaction: ") + std::strerror(errno));
    return kExitIo;
  }
  const bool terminal = isatty(STDERR_FILENO) == 1;
  LoadReportInfo info;
  info.test = o.test;
  info.url = test.url;
  info.started = LocalTimeText();
  info.plan = plan;
  info.maxP99Ms = o.maxP99;
  info.maxErrors = o.maxErrors;
  LoadResult result = RunLoad(
      plan, work, &g_interrupted,
      [terminal](const LoadProgress& p) {
        static double lastPlain = 0;
        if (!terminal) {
          if (p.elapsedSeconds - lastPlain < 5) return;
          lastPlain = p.elapsedSeconds;
        }
        ShowProgress(p, terminal);
      },
      std::chrono::milliseconds(250));
  (void)sigaction(SIGINT, &previous, nullptr);
  if (terminal) std::fprintf(stderr, "\r\033[K");
  info.plan.threads = result.threads;

  const double p99Ms = static_cast<double>(result.latency.Percentile(99)) / 1e6;
  const bool tooManyErrors = result.totals.Errors() > o.maxErrors;
  const bool tooSlow = o.maxP99 && p99Ms > *o.maxP99;
  info.passed = !tooManyErrors && !tooSlow && result.stoppedBy.empty();
  std::cout << LoadSummary(info, result);
  if (tooManyErrors)
    std::cout << "errors " << result.totals.Errors() << " > --max-errors " << o.maxErrors << "\n";
  if (tooSlow)
    std::cout << "p99 " << Ms(result.latency.Percentile(99)) << " ms > --max-p99 " << *o.maxP99
              << " ms\n";
  std::cout.flush();

  int status = kExitOk;
  for (auto [file, text] : {std::pair{&o.json, o.json ? LoadJson(info, result) : std::string()},
                            std::pair{&o.html, o.html ? LoadHtml(info, result) : std::string()}}) {
    if (!*file) continue;
    if (!WriteFileAtomically(**file, text)) {
      PrintError(**file + ": " + std::strerror(errno));
      status = kExitIo;
    }
  }
  if (!FlushStdio()) status = kExitIo;
  if (result.interrupted) return kExitInterrupted;
  if (status != kExitOk) return status;
  return info.passed ? kExitOk : kExitRefused;
}

}  // namespace

void AddLoadCommand(CLI::App& app, std::vector<Command>& out) {
  auto options = std::make_shared<LoadOptions>();
  CLI::App* sub = app.add_subcommand(
      "load", "Send one test file from many connections at once; every reply decoded and checked");
  sub->add_option("test", options->test, "The send test file (NAME.drelk.toml)")->required();
  sub->add_option("--env", options->env,
                  "The environment (environments/NAME.toml); default: default");
  sub->add_option("--duration", options->duration, "How long to send: 30s, 2m, 500ms");
  sub->add_option("--requests", options->requests, "How many requests in all")
      ->check(CLI::PositiveNumber);
  sub->add_option("--concurrency", options->concurrency, "Connections (default 8)")
      ->check(CLI::Range(1, 100000));
  sub->add_option("--rate", options->rate,
                  "Requests per second in all, on a schedule (latency from the planned time)")
      ->check(CLI::PositiveNumber);
  sub->add_option("--ramp", options->ramp, "Connections start one after another over this time");
  sub->add_option("--data", options->data,
                  "CSV file (UTF-8, a header row naming the variables): one row per request");
  sub->add_option("--setup", options->setup,
                  "A test run once before; its captures feed every request");
  sub->add_option("--verify-every", options->verifyEvery,
                  "Decode and check one reply in N (default 1)")
      ->check(CLI::PositiveNumber);
  sub->add_flag("--new-connection", options->newConnection, "A new connection for each exchange");
  sub->add_option("--max-p99", options->maxP99, "Exit 1 when p99 latency passes this (ms)")
      ->check(CLI::PositiveNumber);
  sub->add_option("--max-errors", options->maxErrors, "Errors allowed before exit 1 (default 0)");
  sub->add_option("--json", options->json, "Write the JSON report here");
  sub->add_option("--html", options->html, "Write the HTML report here");
  sub->add_option("--export-locust", options->exportLocust,
                  "Write DIR/locustfile.py that runs the test on Locust workers (no run here)");
  out.push_back({sub, [options] { return RunLoadCommand(*options); }});
}

}  // namespace drelk::cli
