// drelk-cli run: the send test files of collections, with their checks, for CI.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "collection/run_report.h"
#include "collection/runner.h"
#include "collection/variables.h"
#include "model/collection_secrets.h"
#include "model/files.h"

namespace drelk::cli {

namespace {

struct RunCommandOptions {
  std::vector<std::string> paths, vars;
  std::string environment, junit, json, filter;
  int jobs = 1;
  bool bail = false;
};

const char* Mark(TestOutcome outcome) {
  switch (outcome) {
    case TestOutcome::Passed:
      return "✓";
    case TestOutcome::Failed:
      return "✗";
    case TestOutcome::Refused:
      return "!";
    case TestOutcome::NotRun:
      return "-";
  }
  return "-";
}

std::string Milliseconds(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f ms", seconds * 1000);
  return buf;
}

// "✗ users/list.drelk.toml  12 ms  status: expected 200, got 500", then each failure's expected
// and actual values on lines of their own.
std::string TestLines(const TestResult& t) {
  std::string out = std::string(Mark(t.outcome)) + " " + t.path + "  " + Milliseconds(t.seconds);
  if (t.outcome == TestOutcome::Refused) out += "  refused: " + t.reason;
  if (t.outcome == TestOutcome::Failed) out += "  " + t.reason;
  out += "\n";
  for (const CheckFailure& f : t.failures)
    out += "    " + f.check + "\n      expected: " + f.expected + "\n      actual:   " + f.actual +
           "\n";
  for (const std::string& w : t.warnings) out += "    warning: " + w + "\n";
  return out;
}

bool WriteReport(const std::string& path, const std::string& text, const char* option) {
  if (path.empty()) return true;
  if (WriteFileAtomically(path, text, 0644)) return true;
  PrintError(std::string(option) + " " + path + ": cannot be written: " + std::strerror(errno));
  return false;
}

int RunRun(const RunCommandOptions& o) {
  CollectionSecrets secrets;
  RunOptions options;
  for (const std::string& var : o.vars) {
    const size_t eq = var.find('=');
    const std::string name = var.substr(0, eq);
    if (eq == std::string::npos || !IsVariableName(name) || IsBuiltinVariable(name)) {
      PrintError("--var wants NAME=VALUE with a variable name that is not a built-in's, got \"" +
                 var + "\"");
      return kExitUsage;
    }
    options.initial[name] = var.substr(eq + 1);
  }
  options.environment = o.environment;
  options.jobs = o.jobs;
  options.bail = o.bail;
  options.filter = o.filter;
  options.secrets = [&secrets](const std::string& root, const std::string& name) {
    return secrets.Lookup(root, name);
  };
  options.finished = [](const TestResult& t) { WriteStdout(TestLines(t)); };
  std::vector<CollectionResult> runs;
  bool unreadable = false, halted = false;
  size_t passed = 0, failed = 0, ran = 0;
  for (const std::string& path : o.paths) {
    if (halted) break;
    CollectionResult run = RunCollection(path, options);
    if (!run.error.empty()) {
      PrintError("collection " + path + ": " + run.error);
      unreadable = true;
    }
    passed += run.Count(TestOutcome::Passed);
    failed += run.Count(TestOutcome::Failed) + run.Count(TestOutcome::Refused);
    ran += run.Count(TestOutcome::Passed) + run.Count(TestOutcome::Failed) +
           run.Count(TestOutcome::Refused);
    halted = o.bail && failed > 0;
    runs.push_back(std::move(run));
  }
  WriteStdout(std::to_string(passed) + std::string(" passed, ") + std::to_string(failed) +
              " failed\n");
  const bool reported = WriteReport(o.junit, JunitReport(runs), "--junit") &
                        WriteReport(o.json, JsonReport(runs), "--json");
  if (unreadable) return kExitInput;
  if (!reported) return kExitIo;
  if (OkUnlessOutputFailed() != kExitOk) return kExitIo;
  if (ran == 0) {
    PrintError(o.filter.empty() ? "no send test files (*.drelk.toml) found"
                                : "no send test file's path holds \"" + o.filter + "\"");
    return kExitRefused;
  }
  return failed > 0 ? kExitRefused : kExitOk;
}

}  // namespace

void AddRunCommand(CLI::App& app, std::vector<Command>& out) {
  auto o = std::make_shared<RunCommandOptions>();
  CLI::App* sub = app.add_subcommand(
      "run",
      "Run the send test files (*.drelk.toml) of each collection folder (or a single file): in "
      "byte order of their names, subfolders after files, captures flowing on within a folder and "
      "into its subfolders. One line per test, then \"N passed, N failed\"");
  sub->add_option("PATH", o->paths, "A collection folder or one test file")->required();
  sub->add_option("--env", o->environment,
                  "The environment environments/NAME.toml (default: default.toml when there is "
                  "one)");
  sub->add_option("--junit", o->junit, "Write a JUnit XML report to FILE");
  sub->add_option("--json", o->json, "Write a drelk-run JSON report to FILE");
  sub->add_option("-j,--jobs", o->jobs,
                  "Run N tests at once: folders in parallel, and the tests of a folder without "
                  "[capture]")
      ->check(CLI::Range(1, 256));
  sub->add_option("--var", o->vars,
                  "NAME=VALUE: a variable for every test, over the environment's [vars]");
  sub->add_flag("--bail", o->bail, "Start no test after the first that fails or is refused");
  sub->add_option("--filter", o->filter,
                  "Only tests whose path relative to the collection holds TEXT");
  out.push_back({sub, [o] { return RunRun(*o); }});
}

}  // namespace drelk::cli
