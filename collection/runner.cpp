#include "collection/runner.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <semaphore>
#include <thread>

#include "codec/charset.h"
#include "collection/resolve.h"
#include "collection/test_file.h"
#include "pipeline/history_entry.h"
#include "pipeline/send_run.h"

namespace drelk {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

double SecondsSince(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

// The environment of one folder, its credentials resolved once.
struct FolderEnvironment {
  std::optional<Secret> password, mutualkey;
  std::string missing;  // why there are no credentials
  Variables vars;
};

FolderEnvironment ResolveEnvironment(const fs::path& root, const fs::path& folder,
                                     const RunOptions& options) {
  FolderEnvironment out;
  const std::string name =
      options.environment.empty() ? std::string(kDefaultEnvironment) : options.environment;
  if (options.environment.empty() && !FindEnvironmentFile(root, folder, name)) {
    out.missing =
        "no environment chosen and none named \"default\" (environments/default.toml): the "
        "test needs its password and mutualkey";
    return out;
  }
  std::string error;
  std::optional<Environment> env = LoadEnvironment(root, folder, name, &error);
  if (!env) {
    out.missing = error;
    return out;
  }
  out.vars = env->vars;
  auto credential = [&](const std::optional<CredentialRef>& ref, const char* key,
                        std::optional<Secret>& into) {
    if (!out.missing.empty()) return;
    if (!ref) {
      out.missing =
          "the environment \"" + name + "\" (" + env->file.string() + ") has no `" + key + "`";
      return;
    }
    std::string why;
    into = ResolveCredential(*ref, root, options.secrets, &why);
    if (!into) out.missing = "the environment \"" + name + "\": `" + key + "`: " + why;
  };
  credential(env->password, "password", out.password);
  credential(env->mutualkey, "mutualkey", out.mutualkey);
  if (!out.missing.empty()) out.password.reset(), out.mutualkey.reset();
  return out;
}

const Text& Digest() {
  static const Text digest = AutomaticDigest();
  return digest;
}

const Text& MachineCode() {
  static const Text code = AutomaticMachineCode();
  return code;
}

std::string RelativeUtf8(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  fs::path rel = fs::relative(path, root, ec);
  if (ec || rel == ".") return {};
  return rel.generic_string();
}

std::string TestName(const fs::path& file) {
  std::string name = file.filename().string();
  if (name.ends_with(kSendTestSuffix)) name.resize(name.size() - kSendTestSuffix.size());
  return name;
}

void Describe(TestResult& r) {
  if (r.failures.empty()) return;
  const CheckFailure& f = r.failures.front();
  r.reason = f.check + ": expected " + f.expected + ", got " + f.actual;
}

TestResult RunResolved(const fs::path& root, const fs::path& file, const Variables& captures,
                       long seq, const RunOptions& options, const FolderEnvironment& env,
                       Variables* captured) {
  TestResult r;
  r.file = file;
  r.path = RelativeUtf8(root, file);
  r.folder = RelativeUtf8(root, file.parent_path());
  r.name = TestName(file);
  r.outcome = TestOutcome::Refused;
  const auto start = SteadyClock::now();
  ParsedSendTest parsed = LoadSendTest(file);
  r.warnings = parsed.warnings;
  if (!parsed.Ok()) {
    r.reason = parsed.error;
    return r;
  }
  SendTest& test = *parsed.test;
  Variables vars = env.vars;
  for (const auto& [k, v] : options.initial) vars[k] = v;
  for (const auto& [k, v] : captures) vars[k] = v;
  ResolveInputs in;
  in.vars = &vars;
  in.builtins.seq = seq;
  in.password = env.password;
  in.mutualkey = env.mutualkey;
  in.missingCredentials = env.missing;
  in.md5 = Digest();
  in.maxoror = MachineCode();
  in.limits = options.limits;
  in.tls = options.tls;
  std::string error;
  std::optional<SendRequest> request = ResolveSendTest(test, in, &error);
  if (!request) {
    r.reason = error;
    return r;
  }
  std::optional<Expectation> expect = ResolveExpectation(test.expect, vars, in.builtins, &error);
  if (!expect) {
    r.reason = error;
    return r;
  }
  test.expect = std::move(*expect);
  if (std::string problem = CheckProblems(test); !problem.empty()) {
    r.reason = problem;
    return r;
  }
  std::atomic<bool> cancel{false};
  std::stop_callback onStop(options.stop, [&cancel] { cancel = true; });
  SendEnv send;
  std::string refusal;
  send.message = [&refusal](const Text& message) { refusal = Utf8(message); };
  send.panes = {options.keepEntries, options.keepEntries, true};
  send.keepReply = test.expect.noFault;
  send.exchange.cancel = &cancel;
  SendTranscript transcript = RunSendTest(*request, send);
  r.seconds = transcript.runSeconds > 0 ? transcript.runSeconds : SecondsSince(start);
  r.httpStatus = transcript.report.httpStatus;
  r.warnings.insert(r.warnings.end(), transcript.notices.begin(), transcript.notices.end());
  if (options.keepEntries)
    if (std::optional<HistoryEntry> entry =
            EntryFromSend(*request, transcript, options.entryPaneBytes))
      r.entry = std::make_shared<const HistoryEntry>(std::move(*entry));
  if (transcript.outcome != SendTranscript::Outcome::Completed) {
    r.reason = refusal.empty() ? "the send was refused" : refusal;
    return r;
  }
  if (transcript.Cancelled()) {
    r.outcome = TestOutcome::NotRun;
    r.reason = "stopped";
    return r;
  }
  CheckResult checks = CheckTranscript(test, *request, transcript);
  r.replyUtf8 = std::move(checks.replyUtf8);
  r.failures = std::move(checks.failures);
  r.outcome = r.failures.empty() ? TestOutcome::Passed : TestOutcome::Failed;
  Describe(r);
  if (captured && r.outcome == TestOutcome::Passed) *captured = std::move(checks.captured);
  return r;
}

bool HasCaptures(const fs::path& file) {
  ParsedSendTest parsed = LoadSendTest(file);
  return parsed.Ok() && !parsed.test->captures.empty();
}

// One run of a collection: the folders, their results, the environments, the shared counters.
class CollectionRunner {
 public:
  CollectionRunner(fs::path root, std::vector<CollectionFolder> folders, const RunOptions& options)
      : root_(std::move(root)), folders_(std::move(folders)), options_(options) {
    results_.resize(folders_.size());
    for (size_t i = 0; i < folders_.size(); ++i) {
      results_[i].folder = folders_[i].relative;
      results_[i].tests.resize(folders_[i].tests.size());
      for (size_t t = 0; t < folders_[i].tests.size(); ++t) {
        TestResult& r = results_[i].tests[t];
        r.file = folders_[i].tests[t];
        r.path = RelativeUtf8(root_, r.file);
        r.folder = folders_[i].relative;
        r.name = TestName(r.file);
        r.reason = "not run";
      }
    }
  }

  std::vector<FolderResult> Run() {
    if (folders_.empty()) return {};
    const int jobs = std::max(1, options_.jobs);
    if (jobs == 1) {
      RunFolderInOrder(0, {});
    } else {
      workers_ = static_cast<size_t>(jobs);
      Post([this] { StartFolder(0, {}); });
      std::vector<std::jthread> threads;
      for (size_t i = 0; i < workers_; ++i) threads.emplace_back([this] { Work(); });
    }
    return std::move(results_);
  }

 private:
  bool Stopping() const { return halted_ || options_.stop.stop_requested(); }

  const FolderEnvironment& EnvironmentOf(size_t folder) {
    std::lock_guard lock(envMutex_);
    auto it = environments_.find(folder);
    if (it == environments_.end())
      it = environments_.emplace(folder, ResolveEnvironment(root_, folders_[folder].dir, options_))
               .first;
    return it->second;
  }

  // Runs test `t` of `folder` unless the run is stopping; its captures into `captured`.
  void RunTest(size_t folder, size_t t, const Variables& captures, Variables* captured) {
    if (Stopping()) return;
    const auto start = SteadyClock::now();
    TestResult r = RunResolved(root_, folders_[folder].tests[t], captures, ++seq_, options_,
                               EnvironmentOf(folder), captured);
    results_[folder].tests[t] = std::move(r);
    {
      std::lock_guard lock(reportMutex_);
      results_[folder].seconds += SecondsSince(start);
      const TestResult& done = results_[folder].tests[t];
      if (done.outcome == TestOutcome::Failed || done.outcome == TestOutcome::Refused)
        if (options_.bail) halted_ = true;
      if (options_.finished) options_.finished(done);
    }
  }

  void RunFolderInOrder(size_t folder, Variables captures) {
    for (size_t t = 0; t < folders_[folder].tests.size(); ++t) {
      Variables got;
      RunTest(folder, t, captures, &got);
      for (auto& [k, v] : got) captures[k] = std::move(v);
    }
    for (size_t child : folders_[folder].children) RunFolderInOrder(child, captures);
  }

  // The parallel run: a folder whose tests capture nothing runs them all at once; otherwise one
  // after the other. Its subfolders start, each with a copy of its captures, when it is done.
  void StartFolder(size_t folder, Variables captures) {
    const std::vector<fs::path>& tests = folders_[folder].tests;
    const bool chained =
        std::any_of(tests.begin(), tests.end(), [](const fs::path& f) { return HasCaptures(f); });
    if (tests.empty()) return FinishFolder(folder, std::move(captures));
    if (chained) return Chain(folder, 0, std::move(captures));
    auto left = std::make_shared<std::atomic<size_t>>(tests.size());
    auto shared = std::make_shared<const Variables>(std::move(captures));
    for (size_t t = 0; t < tests.size(); ++t) {
      Post([this, folder, t, left, shared] {
        RunTest(folder, t, *shared, nullptr);
        if (--*left == 0) FinishFolder(folder, *shared);
      });
    }
  }

  void Chain(size_t folder, size_t t, Variables captures) {
    if (t == folders_[folder].tests.size()) return FinishFolder(folder, std::move(captures));
    Post([this, folder, t, captures = std::move(captures)]() mutable {
      Variables got;
      RunTest(folder, t, captures, &got);
      for (auto& [k, v] : got) captures[k] = std::move(v);
      Chain(folder, t + 1, std::move(captures));
    });
  }

  void FinishFolder(size_t folder, Variables captures) {
    for (size_t child : folders_[folder].children)
      Post([this, child, captures] { StartFolder(child, captures); });
  }

  void Post(std::function<void()> task) {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(task));
    ++pending_;
    queueChanged_.notify_one();
  }

  // Takes tasks until none is queued and none is running.
  void Work() {
    std::unique_lock lock(queueMutex_);
    while (true) {
      queueChanged_.wait(lock, [this] { return !queue_.empty() || pending_ == 0; });
      if (queue_.empty()) return;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      lock.lock();
      if (--pending_ == 0) queueChanged_.notify_all();
    }
  }

  const fs::path root_;
  const std::vector<CollectionFolder> folders_;
  const RunOptions& options_;
  std::vector<FolderResult> results_;
  std::atomic<long> seq_{0};
  std::atomic<bool> halted_{false};
  std::mutex envMutex_, reportMutex_, queueMutex_;
  std::map<size_t, FolderEnvironment> environments_;
  std::deque<std::function<void()>> queue_;
  std::condition_variable queueChanged_;
  size_t pending_ = 0, workers_ = 1;
};

void ListFolder(const fs::path& dir, const std::string& relative,
                std::vector<CollectionFolder>& out, std::string* error, bool& ok) {
  const size_t self = out.size();
  out.push_back({dir, relative, {}, {}});
  std::error_code ec;
  std::vector<fs::path> files, subfolders;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (error) *error = "cannot read " + dir.string() + ": " + ec.message();
    ok = false;
    return;
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const std::string name = path.filename().string();
    if (name.starts_with('.')) continue;
    std::error_code kind;
    if (it->is_symlink(kind) && it->is_directory(kind)) continue;  // no loops through links
    if (it->is_directory(kind)) {
      if (name != "environments") subfolders.push_back(path);
    } else if (name.ends_with(kSendTestSuffix) && name.size() > kSendTestSuffix.size()) {
      files.push_back(path);
    }
  }
  if (ec) {
    if (error) *error = "cannot read " + dir.string() + ": " + ec.message();
    ok = false;
    return;
  }
  auto byName = [](const fs::path& a, const fs::path& b) {
    return a.filename().string() < b.filename().string();
  };
  std::sort(files.begin(), files.end(), byName);
  std::sort(subfolders.begin(), subfolders.end(), byName);
  out[self].tests = std::move(files);
  for (const fs::path& sub : subfolders) {
    out[self].children.push_back(out.size());
    const std::string name = sub.filename().string();
    ListFolder(sub, relative.empty() ? name : relative + "/" + name, out, error, ok);
    if (!ok) return;
  }
}

}  // namespace

size_t CollectionResult::Count(TestOutcome outcome) const {
  size_t n = 0;
  for (const FolderResult& folder : folders)
    for (const TestResult& test : folder.tests) n += test.outcome == outcome;
  return n;
}

std::optional<std::vector<CollectionFolder>> ListCollection(const fs::path& root,
                                                            std::string* error) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    if (error)
      *error = root.string() + std::string(" is not a folder") + (ec ? ": " + ec.message() : "");
    return std::nullopt;
  }
  std::vector<CollectionFolder> out;
  bool ok = true;
  ListFolder(root, "", out, error, ok);
  if (!ok) return std::nullopt;
  return out;
}

TestResult RunTestFile(const fs::path& root, const fs::path& file, const Variables& vars, long seq,
                       const RunOptions& options, Variables* captured) {
  const FolderEnvironment env = ResolveEnvironment(root, file.parent_path(), options);
  return RunResolved(root, file, vars, seq, options, env, captured);
}

ResolveInputs PrepareInputs(const fs::path& root, const fs::path& folder, const RunOptions& options,
                            Variables* vars) {
  const FolderEnvironment env = ResolveEnvironment(root, folder, options);
  *vars = env.vars;
  for (const auto& [k, v] : options.initial) (*vars)[k] = v;
  ResolveInputs in;
  in.vars = vars;
  in.password = env.password;
  in.mutualkey = env.mutualkey;
  in.missingCredentials = env.missing;
  in.md5 = Digest();
  in.maxoror = MachineCode();
  in.limits = options.limits;
  in.tls = options.tls;
  return in;
}

CollectionResult RunCollection(const fs::path& path, const RunOptions& options) {
  CollectionResult out;
  const auto start = SteadyClock::now();
  std::error_code ec;
  fs::path given = fs::weakly_canonical(fs::absolute(path, ec), ec);
  if (ec) given = path;
  out.root = given;
  std::vector<CollectionFolder> folders;
  if (fs::is_regular_file(given, ec)) {
    // One test file: its folder is the root, the file its only test.
    out.root = given.parent_path();
    folders.push_back({out.root, "", {given}, {}});
  } else {
    std::optional<std::vector<CollectionFolder>> listed = ListCollection(given, &out.error);
    if (!listed) return out;
    folders = std::move(*listed);
  }
  if (!options.filter.empty()) {
    for (CollectionFolder& folder : folders)
      std::erase_if(folder.tests, [&](const fs::path& f) {
        return RelativeUtf8(out.root, f).find(options.filter) == std::string::npos;
      });
  }
  out.folders = CollectionRunner(out.root, std::move(folders), options).Run();
  // Folders without tests say nothing in a report.
  std::erase_if(out.folders, [](const FolderResult& f) { return f.tests.empty(); });
  out.seconds = SecondsSince(start);
  return out;
}

}  // namespace drelk
