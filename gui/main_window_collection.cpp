// The window's side of the "集合" dock: a test loaded into the form and saved from it, a send
// while a collection is open (its variables, a loaded test's credentials), the runs and their
// results in the panes.
#include <QAction>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QStatusBar>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>

#include "codec/charset.h"
#include "collection/environment.h"
#include "collection/test_file.h"
#include "gui/async_task.h"
#include "gui/capture_dock.h"
#include "gui/collection_dock.h"
#include "gui/gbk_qt.h"
#include "gui/history_panel.h"
#include "gui/main_form.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/test_form.h"
#include "gui/transcript_pane.h"
#include "model/collection_secrets.h"
#include "model/control_names.h"
#include "pipeline/send_run.h"

namespace drelk::gui {

namespace fs = std::filesystem;

namespace {

QString PathText(const fs::path& p) {
  return QString::fromStdString(p.string());
}

// The environment a send or a run of `folder` uses: the chosen one (which must be there), else
// the default one when there is one. Nothing, without an error, when none is chosen and there is
// no default.
std::optional<Environment> EnvironmentFor(const fs::path& root, const fs::path& folder,
                                          const std::string& chosen, std::string* error) {
  const std::string name = chosen.empty() ? std::string(kDefaultEnvironment) : chosen;
  if (chosen.empty() && !FindEnvironmentFile(root, folder, name)) return std::nullopt;
  return LoadEnvironment(root, folder, name, error);
}

// What a send of the form needs from the open collection, made on a worker.
struct CollectionSend {
  fs::path root, folder;
  std::string environment;
  bool testCredentials = false;  // a test is loaded: the environment's credentials are its
  Variables captures;
  BuiltinValues builtins;
  std::string secretFolder;
};

struct PreparedSend {
  std::shared_ptr<SendRequest> request;
  std::string error;  // why the send cannot go (UTF-8)
};

PreparedSend PrepareSend(std::shared_ptr<SendRequest> request, const CollectionSend& with) {
  PreparedSend out;
  std::string error;
  std::optional<Environment> env = EnvironmentFor(with.root, with.folder, with.environment, &error);
  if (!env && !error.empty()) {
    out.error = error;
    return out;
  }
  Variables vars = env ? env->vars : Variables();
  for (const auto& [name, value] : with.captures) vars[name] = value;
  if (!ExpandRequestVariables(*request, vars, with.builtins, &error)) {
    out.error = error;
    return out;
  }
  if (with.testCredentials && env) {
    CollectionSecrets store(with.secretFolder);
    CollectionSecretLookup secrets = [&store](const std::string& root, const std::string& name) {
      return store.Lookup(root, name);
    };
    if (env->password) {
      std::optional<Secret> password =
          ResolveCredential(*env->password, with.root, secrets, &error);
      if (!password) {
        out.error = "password: " + error;
        return out;
      }
      request->password = std::move(*password);
    }
    if (env->mutualkey) {
      std::optional<Secret> key = ResolveCredential(*env->mutualkey, with.root, secrets, &error);
      if (!key) {
        out.error = "mutualkey: " + error;
        return out;
      }
      request->fixed[3].value = Text(key->Reveal());
    }
  }
  out.request = std::move(request);
  return out;
}

// The lines of a run's result for the send pane (GBK): the test, its outcome, each failed check
// with what it expected and found, the warnings.
Text ResultSummary(const TestResult& result) {
  std::string text = "测试：" + result.path + "\r\n";
  switch (result.outcome) {
    case TestOutcome::Passed:
      text += "结果：通过\r\n";
      break;
    case TestOutcome::Failed:
      text += "结果：失败\r\n";
      break;
    case TestOutcome::Refused:
      text += "结果：未运行（" + result.reason + "）\r\n";
      break;
    case TestOutcome::NotRun:
      text += "结果：未运行\r\n";
      break;
  }
  if (result.httpStatus) text += "HTTP 状态：" + std::to_string(result.httpStatus) + "\r\n";
  text += "用时：" + std::to_string(static_cast<long>(result.seconds * 1000)) + " ms\r\n";
  for (const CheckFailure& f : result.failures)
    text += "检查 " + f.check + "：期望 " + f.expected + "，实际 " + f.actual + "\r\n";
  for (const std::string& w : result.warnings) text += "注意：" + w + "\r\n";
  return Gbk(text);
}

// A result's outcome for the marker line, with the reason of one that did not pass.
QString ResultWords(const TestResult& result) {
  const QString reason = QString::fromStdString(result.reason);
  switch (result.outcome) {
    case TestOutcome::Passed:
      return U("通过");
    case TestOutcome::Failed:
      return U("失败：") + reason;
    case TestOutcome::Refused:
    case TestOutcome::NotRun:
      return reason.isEmpty() ? U("未运行") : U("未运行：") + reason;
  }
  return {};
}

}  // namespace

void MainWindow::SetUpCollection() {
  collection_ = new CollectionDock(this);
  AddDock(collection_, QSize(640, 680));
  connect(collection_, &CollectionDock::loadRequested, this, &MainWindow::LoadTestFile);
  connect(collection_, &CollectionDock::saveRequested, this, &MainWindow::SaveTestToFile);
  connect(collection_, &CollectionDock::saveAsRequested, this, &MainWindow::SaveTestAs);
  connect(collection_, &CollectionDock::runRequested, this, &MainWindow::RunCollectionTests);
  connect(collection_, &CollectionDock::stopRequested, this, [this] { runWorker_.request_stop(); });
  connect(historyPanel_, &HistoryPanel::saveAsTestRequested, this,
          &MainWindow::SaveHistoryEntryAsTest);
  connect(collection_, &CollectionDock::resultPicked, this, &MainWindow::ShowRunResult);
  connect(collection_, &CollectionDock::storeSecretRequested, this,
          &MainWindow::StoreCollectionSecret);
  collection_->OfferSecretField();
  connect(collection_, &CollectionDock::opened, this, [this] {
    if (loaded_) collection_->SetLoaded(loaded_->file);
  });

  saveAction_ = new QAction(U("保存测试文件"), this);
  saveAction_->setObjectName(U(fill::kSave));
  saveAction_->setShortcut(QKeySequence::Save);
  saveAction_->setShortcutContext(Qt::WindowShortcut);
  connect(saveAction_, &QAction::triggered, this, &MainWindow::SaveTestToFile);
  addAction(saveAction_);
  saveAsAction_ = new QAction(U("另存为…"), this);
  saveAsAction_->setObjectName(U(fill::kSaveAs));
  connect(saveAsAction_, &QAction::triggered, this, &MainWindow::SaveTestAs);
  formMenu_->addSeparator();
  formMenu_->addAction(saveAction_);
  formMenu_->addAction(saveAsAction_);

  AddDockToggle(collection_, coll::kToggle, "集合", "测试文件的集合：打开文件夹、载入、保存、运行");
}

void MainWindow::SaveHistoryEntryAsTest(const HistoryEntry& entry) {
  const std::string api = entry.api.empty() ? std::string("test") : Utf8(entry.api);
  const fs::path folder = collection_->IsOpen() ? collection_->Root() : fs::path();
  const QString start = PathText(folder / (api + std::string(kSendTestSuffix)));
  QString path = QFileDialog::getSaveFileName(this, U("保存为测试文件"), start,
                                              U("测试文件 (*.drelk.toml);;所有文件 (*)"));
  if (path.isEmpty()) return;
  const QString suffix = QString::fromUtf8(kSendTestSuffix.data(), kSendTestSuffix.size());
  if (!path.endsWith(suffix)) path += suffix;
  const fs::path file(path.toStdString());
  const int64_t id = entry.id;
  RunThenCallback(
      this,
      [file, test = TestFromHistoryEntry(entry)] {
        std::string error;
        const bool ok = SaveSendTest(file, test, &error);
        return std::make_pair(ok, error);
      },
      [this, file, id](std::pair<bool, std::string> saved) {
        if (!saved.first) {
          ShowMessage(this, U("未能保存测试文件“%1”：%2")
                                .arg(PathText(file), QString::fromStdString(saved.second)));
          return;
        }
        collection_->FileSaved(file);
        ShowStatus(U("已将历史记录 #%1 保存为测试文件 %2").arg(id).arg(PathText(file)));
      });
}

void MainWindow::LoadTestFile(const fs::path& file) {
  if (busy_) return;
  RunThenCallback(
      this, [file] { return LoadSendTest(file); },
      [this, file](ParsedSendTest parsed) { OnTestRead(file, std::move(parsed)); });
}

void MainWindow::OnTestRead(const fs::path& file, ParsedSendTest parsed) {
  if (busy_) return;
  if (!parsed.Ok()) {
    ShowMessage(
        this,
        U("未能载入测试文件“%1”：%2").arg(PathText(file), QString::fromStdString(parsed.error)));
    return;
  }
  ReturnToLivePanes();
  const FormState before = FormState::Of(model_);
  std::string error;
  if (!LoadTestIntoForm(model_, *parsed.test, automatic_, &error)) {
    ShowMessage(this,
                U("未能载入测试文件“%1”：%2").arg(PathText(file), QString::fromStdString(error)));
    return;
  }
  // The close-time save keeps the form as it was before the first test came in.
  if (!loaded_) formBeforeLoad_ = before;
  const uint64_t step = KeepUndoStep(before);
  if (step) loadSteps_.emplace_back(step, loaded_);
  loaded_ = LoadedTest{file, *parsed.test};
  collection_->SetLoaded(file);
  QString status = U("已载入测试文件 %1").arg(PathText(file.filename()));
  for (const std::string& warning : parsed.warnings)
    status += U("；") + QString::fromStdString(warning);
  ShowStatus(status);
}

void MainWindow::OnFillUndone() {
  // Undoing a test's load brings back what was loaded before it.
  while (!loadSteps_.empty() && loadSteps_.back().first > undo_.Latest()) {
    loaded_ = std::move(loadSteps_.back().second);
    loadSteps_.pop_back();
  }
  if (!loaded_) formBeforeLoad_.reset();
  collection_->SetLoaded(loaded_ ? loaded_->file : fs::path());
}

void MainWindow::SaveTestToFile() {
  if (!loaded_) {
    SaveTestAs();
    return;
  }
  WriteTest(loaded_->file, TestFromForm(model_, loaded_->test));
}

void MainWindow::SaveTestAs() {
  const QString start = loaded_                 ? PathText(loaded_->file)
                        : collection_->IsOpen() ? PathText(collection_->Root() / "new.drelk.toml")
                                                : U("new.drelk.toml");
  QString path = QFileDialog::getSaveFileName(this, U("另存为测试文件"), start,
                                              U("测试文件 (*.drelk.toml);;所有文件 (*)"));
  if (path.isEmpty()) return;
  if (!path.endsWith(QString::fromUtf8(kSendTestSuffix.data(), kSendTestSuffix.size())))
    path += QString::fromUtf8(kSendTestSuffix.data(), kSendTestSuffix.size());
  const fs::path file(path.toStdString());
  SendTest test = TestFromForm(model_, loaded_ ? loaded_->test : SendTest());
  WriteTest(file, std::move(test));
}

void MainWindow::WriteTest(const fs::path& file, SendTest test) {
  RunThenCallback(
      this,
      [file, test] {
        std::string error;
        const bool ok = SaveSendTest(file, test, &error);
        return std::make_pair(ok, error);
      },
      [this, file, test](std::pair<bool, std::string> saved) {
        if (!saved.first) {
          ShowMessage(this, U("未能保存测试文件“%1”：%2")
                                .arg(PathText(file), QString::fromStdString(saved.second)));
          return;
        }
        // The form is that test from now on (a save as made a new one of it).
        if (!loaded_) formBeforeLoad_ = FormState::Of(model_);
        loaded_ = LoadedTest{file, test};
        collection_->SetLoaded(file);
        collection_->FileSaved(file);
        ShowStatus(U("已保存测试文件 %1").arg(PathText(file)));
      });
}

void MainWindow::PrepareCollectionSend(std::shared_ptr<SendRequest> request) {
  CollectionSend with;
  with.root = collection_->Root();
  with.folder = loaded_ ? loaded_->file.parent_path() : with.root;
  with.environment = collection_->Environment();
  with.testCredentials = loaded_.has_value();
  with.captures = captures_;
  with.builtins.seq = ++collectionSends_;
  with.builtins.now = Utf8(model_.GetText(FixedValue(2)));
  with.secretFolder = collectionSecretFolder_;
  BeginExchange();
  ShowStatus(U("正在代入变量…"));
  RunThenCallback(
      this, [request, with] { return PrepareSend(request, with); },
      [this](PreparedSend prepared) {
        const bool closing = closePending_;
        EndExchange();
        if (closing || closingStarted_) return;
        if (!prepared.request) {
          ShowStatus({});
          ShowMessage(this, U("未能发送：") + QString::fromStdString(prepared.error));
          return;
        }
        StartSend(std::move(prepared.request));
      });
}

void MainWindow::StoreCollectionSecret(const std::string& name, const std::string& value) {
  if (!collection_->IsOpen()) {
    collection_->ShowInfo(U("请先打开集合：密钥按集合的文件夹存放"));
    return;
  }
  const std::string root = collection_->Root().string();
  RunThenCallback(
      this,
      [root, name, value, folder = collectionSecretFolder_] {
        return CollectionSecrets(folder).Store(root, name, value);
      },
      [this, name](bool stored) {
        const QString shown = QString::fromStdString(name);
        collection_->ShowInfo(stored ? U("已保存密钥 secret:%1").arg(shown)
                                     : U("密钥 %1 未能保存到密码存储").arg(shown));
      });
}

void MainWindow::RunCollectionTests() {
  if (running_ || !collection_->IsOpen()) return;
  const std::vector<fs::path> files = collection_->TestsToRun();
  if (files.empty()) {
    collection_->ShowInfo(U("没有可运行的测试"));
    return;
  }
  collection_->BeginRun(files);
  collection_->SetRunning(true);
  collection_->ShowInfo(U("正在运行 %1 个测试…").arg(files.size()));
  running_ = true;

  const fs::path root = collection_->Root();
  RunOptions options;
  options.environment = collection_->Environment();
  ExchangeOptions limits;
  ApplyLimits(limits, limits.connectTimeoutMs);
  options.limits = LimitsOf(limits);
  options.tls = limits.tls;
  // The results list shows each test's panes as the history does.
  options.keepEntries = true;
  options.entryPaneBytes = HistoryLimitsOf(tester_).maxPaneBytes;
  auto secrets = std::make_shared<CollectionSecrets>(collectionSecretFolder_);
  options.secrets = [secrets](const std::string& at, const std::string& name) {
    return secrets->Lookup(at, name);
  };
  QPointer<CollectionDock> dock(collection_);
  runWorker_ = std::jthread([this, root, files, options](std::stop_token stop) mutable {
    options.stop = stop;
    // Each folder's captures stay in it; a subfolder starts with its parent's.
    std::map<fs::path, Variables> captured;
    auto varsFor = [&](const fs::path& folder) {
      std::vector<fs::path> chain;
      for (fs::path at = folder;; at = at.parent_path()) {
        chain.push_back(at);
        if (at == root || at == at.parent_path()) break;
      }
      Variables vars;
      for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const auto& [name, value] : captured[*it]) vars[name] = value;
      return vars;
    };
    long seq = 0;
    size_t passed = 0, failed = 0;
    for (const fs::path& file : files) {
      if (stop.stop_requested()) break;
      Variables got;
      TestResult result =
          RunTestFile(root, file, varsFor(file.parent_path()), ++seq, options, &got);
      (result.outcome == TestOutcome::Passed ? passed : failed) += 1;
      for (auto& [name, value] : got) captured[file.parent_path()][name] = value;
      QMetaObject::invokeMethod(
          this, [this, result = std::move(result)] { collection_->SetResult(result); },
          Qt::QueuedConnection);
    }
    QMetaObject::invokeMethod(
        this, [this, passed, failed, vars = varsFor(root)] { FinishRun(passed, failed, vars); },
        Qt::QueuedConnection);
  });
}

void MainWindow::FinishRun(size_t passed, size_t failed, const Variables& rootCaptures) {
  if (runWorker_.joinable()) runWorker_.join();
  running_ = false;
  // The root's captures feed the sends of the form afterwards, as they fed the run.
  for (const auto& [name, value] : rootCaptures) captures_[name] = value;
  collection_->SetRunning(false);
  collection_->ShowInfo(U("%1 个通过，%2 个失败").arg(passed).arg(failed));
}

void MainWindow::ShowRunResult(int row) {
  const TestResult* result = collection_->ResultAt(row);
  if (!result) return;
  historyPanel_->StopShowing();
  if (captureDock_) captureDock_->StopShowing();
  if (result->entry) {
    // The panes of the send as the history shows them.
    ShareEntryPanes(result->entry, resultPanes_);
  } else {
    // Nothing went out: what there is to say is the test's summary.
    resultPanes_[static_cast<int>(HistoryPane::Send)] = PaneText(ResultSummary(*result));
    resultPanes_[static_cast<int>(HistoryPane::Receive)] = PaneText();
    resultPanes_[static_cast<int>(HistoryPane::Decrypted)] = PaneText(Gbk(result->replyUtf8));
    resultPanes_[static_cast<int>(HistoryPane::Wire)] = PaneText();
  }
  static constexpr std::string_view kPanes[kHistoryPaneCount] = {
      ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane};
  for (int p = 0; p < kHistoryPaneCount; ++p) {
    auto* pane = findChild<TranscriptPane*>(U(kPanes[p]));
    if (!pane) continue;
    pane->ShowInstead([this, p]() -> const PaneText& { return resultPanes_[p]; });
  }
  resultShown_ = true;
  historyShownText_->setText(U("正在查看运行结果：%1（%2），窗格只读")
                                 .arg(QString::fromStdString(result->path), ResultWords(*result)));
  historyShown_->show();
}

void MainWindow::StopShowingResult() {
  if (!resultShown_) return;
  resultShown_ = false;
  static constexpr std::string_view kPanes[kHistoryPaneCount] = {
      ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane, ctl::kWirePane};
  for (std::string_view name : kPanes)
    if (auto* pane = findChild<TranscriptPane*>(U(name))) pane->ShowFieldText();
  for (PaneText& pane : resultPanes_) pane.Clear();
  historyShown_->hide();
}

}  // namespace drelk::gui
