// Running a collection: the send tests of a folder tree, in order, with their captures, off any
// window (the window calls it from a worker thread).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "collection/checks.h"
#include "collection/environment.h"
#include "collection/resolve.h"
#include "collection/send_test.h"
#include "collection/variables.h"
#include "model/history.h"
#include "pipeline/send_request.h"

namespace drelk {

enum class TestOutcome { Passed, Failed, Refused, NotRun };

struct TestResult {
  std::filesystem::path file;
  std::string path;    // relative to the collection root, "/" between folders (UTF-8)
  std::string folder;  // the folder's path relative to the root; "" for the root
  std::string name;    // the file name without ".drelk.toml"
  TestOutcome outcome = TestOutcome::NotRun;
  std::string reason;                  // a refusal's reason, or the first failed check in words
  std::vector<CheckFailure> failures;  // every failed check
  std::vector<std::string> warnings;   // of the file and of the send (UTF-8)
  double seconds = 0;                  // the send run's time
  long httpStatus = 0;                 // 0: nothing answered
  std::string replyUtf8;               // the decrypted reply, as the checks read it
  // With RunOptions::keepEntries, the send as a history entry (its four panes made, the password
  // masked) once a request went out; none for a refused test.
  std::shared_ptr<const HistoryEntry> entry;
};

// The tests of one folder, in the order they ran.
struct FolderResult {
  std::string folder;  // relative to the root; "" for the root
  std::vector<TestResult> tests;
  double seconds = 0;
};

struct RunOptions {
  std::string environment;         // empty: "default" when there is one
  int jobs = 1;                    // folders, and the tests of a folder without captures, at once
  bool bail = false;               // no new test starts after the first that does not pass
  std::string filter;              // only tests whose relative path holds this text (UTF-8)
  CollectionSecretLookup secrets;  // "secret:" credentials; none found without it
  SendLimits limits;
  TlsOptions tls;
  // Each sent test's panes kept in TestResult::entry, cut at entryPaneBytes (the window's
  // results list); off, only the decrypted reply is decoded and kept.
  bool keepEntries = false;
  size_t entryPaneBytes = size_t{16} << 20;
  // Called once for each test as it ends (from the thread that ran it, one call at a time).
  std::function<void(const TestResult&)> finished;
  std::stop_token stop;  // no new test starts once stop is requested
  // Variables given for the run (drelk-cli run --var): over the environment's [vars], under the
  // captures.
  Variables initial;
};

struct CollectionResult {
  std::filesystem::path root;
  std::string error;  // why the collection could not be read (then nothing ran)
  std::vector<FolderResult>
      folders;  // in the order folders are listed: a folder, then its subfolders
  double seconds = 0;

  size_t Count(TestOutcome outcome) const;
};

// The folders of the collection at `root` in run order, each with its test files in byte order
// of their names (subfolders after the folder; "environments" and hidden folders skipped).
// Nothing, with the reason in `error`, when `root` cannot be read.
struct CollectionFolder {
  std::filesystem::path dir;
  std::string relative;  // "" for the root
  std::vector<std::filesystem::path> tests;
  std::vector<size_t> children;  // indexes of its subfolders in the list
};
std::optional<std::vector<CollectionFolder>> ListCollection(const std::filesystem::path& root,
                                                            std::string* error);

// One test file of the collection at `root` run: read, resolved with the environment
// options.environment names (looked up from the test's folder) and `vars` (the captures so far,
// over the environment's [vars]), `seq` its request number; sent, checked. `captured` receives
// its captures when it passes.
TestResult RunTestFile(const std::filesystem::path& root, const std::filesystem::path& file,
                       const Variables& vars, long seq, const RunOptions& options,
                       Variables* captured = nullptr);

// What the tests of `folder` (in the collection at `root`) are resolved with, worked out once:
// the credentials of the environment options.environment names (or the default one; when there
// are none, ResolveInputs::missingCredentials says why), its [vars] with options.initial over
// them into `*vars` (which the result points at: keep it alive), the automatic values of rows 3
// and 6, the limits and the trust. For a caller that sends one test many times (the load runner):
// set builtins.seq for each request and call ResolveSendTest.
ResolveInputs PrepareInputs(const std::filesystem::path& root, const std::filesystem::path& folder,
                            const RunOptions& options, Variables* vars);

// Every test of the collection at `root` (a folder, or one test file whose folder is the root).
CollectionResult RunCollection(const std::filesystem::path& root, const RunOptions& options);

}  // namespace drelk
