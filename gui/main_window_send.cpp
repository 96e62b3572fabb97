// The window's send test and what it offers about the request that went out: copy as curl, the
// test vectors.
#include <malloc.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "codec/charset.h"
#include "gui/collection_dock.h"
#include "gui/gbk_qt.h"
#include "gui/history_panel.h"
#include "gui/main_form.h"
#include "gui/main_window.h"
#include "gui/message_box.h"
#include "gui/palette_colours.h"
#include "gui/transcript_pane.h"
#include "model/control_names.h"
#include "pipeline/curl_command.h"
#include "pipeline/history_entry.h"
#include "pipeline/report.h"
#include "pipeline/startup.h"
#include "pipeline/vectors.h"
#include "pipeline/wire_pane.h"

namespace drelk::gui {

namespace {

// The send's worker hands a large stage over only once the window has shown the ones before:
// showing one takes the window a moment (its bytes are indexed), so that they come one per turn of
// the event loop. Small stages go at once.
class StagePacing {
 public:
  static constexpr size_t kLargeStage = size_t{1} << 20;

  // For a large stage, waits until every stage handed over is shown, or `cancel` is set (the
  // window may be going).
  void WaitTurn(const TranscriptStage& stage, const std::atomic<bool>& cancel) {
    std::unique_lock lock(mutex_);
    const bool large = stage.bytes && stage.bytes->size() >= kLargeStage;
    while (large && shown_ < posted_ && !cancel.load())
      shownOne_.wait_for(lock, std::chrono::milliseconds(10));
    ++posted_;
  }
  void Shown() {
    {
      std::lock_guard lock(mutex_);
      ++shown_;
    }
    shownOne_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable shownOne_;
  uint64_t posted_ = 0, shown_ = 0;
};

}  // namespace

void MainWindow::OnSendClicked() {
  // The credentials the store gives at start, if it has not answered yet (bounded).
  WaitForCredentials();
  if (busy_) return;
  // The form as it stands now is the request: what the user types while the exchange runs
  // changes neither what is sent nor what the history and the vectors record.
  auto request = std::make_shared<SendRequest>(SendRequestFromFields(model_));
  ExchangeOptions limits;
  ApplyLimits(limits, limits.connectTimeoutMs);
  request->limits = LimitsOf(limits);
  request->tls = limits.tls;
  // While a collection is open its variables (and a loaded test's credentials) come in first.
  if (collection_ && collection_->IsOpen()) {
    PrepareCollectionSend(std::move(request));
    return;
  }
  StartSend(std::move(request));
}

void MainWindow::StartSend(std::shared_ptr<SendRequest> request) {
  // A refusal shows its box, and leaves its message in the status bar and the focus in the field
  // it names; nothing else changes.
  if (!CheckSendInputs(*request, [this](const Text& message) {
        ShowStatus(FromGbk(message));
        ShowMessage(this, FromGbk(message));
      })) {
    FocusRefusedField(FirstRefusedInput(*request));
    return;
  }
  ReturnToLivePanes();  // the send test writes the live panes: they are in view
  // The panes keep the previous result in view, marked as such, until the new one comes.
  if (lastTranscript_) MarkPreviousResults(this, true);
  BeginExchange();
  // The previous reply goes with the previous panes, before the new one arrives.
  lastRequest_.reset();
  lastTranscript_.reset();
  sendDisplaySeconds_ = 0;
  for (std::string_view pane : {ctl::kSendPane, ctl::kReceivePane, ctl::kDecryptedPane})
    model_.Clear(pane);
  form_->SendButton()->setText(U("发送中…"));
  ShowStatus(U("正在发送…"));
  // A loaded test's address is the test's, not one of the form's own.
  if (!loaded_) {
    history_.Record(request->address);
    form_->SetAddressHistory(history_.Entries());
  }

  // The send runs on a worker; what it reports comes back to this thread as queued calls, in
  // the order it was made, the result last.
  std::shared_ptr<const SendRequest> sending = std::move(request);
  SendEnv env;
  env.exchange.cancel = &cancel_;
  env.keepReply = true;
  // One status update waits at a time, with the latest count.
  auto received = std::make_shared<std::atomic<size_t>>(0);
  auto waiting = std::make_shared<std::atomic<bool>>(false);
  env.exchange.progress = [this, received, waiting](size_t bytes) {
    received->store(bytes);
    if (waiting->exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this, received, waiting] {
          waiting->store(false);
          ShowStatus(U("正在接收… %1 字节").arg(received->load()));
        },
        Qt::QueuedConnection);
  };
  env.decoding = [this] {
    QMetaObject::invokeMethod(
        this, [this] { ShowStatus(U("正在解码…")); }, Qt::QueuedConnection);
  };
  // A large stage waits for the ones before to be shown, so that the window's own events (a
  // timer, a paint) run between the stages of a large reply rather than after all of them.
  auto pacing = std::make_shared<StagePacing>();
  env.stageMade = [this, sending, pacing](drelk::TranscriptPane pane,
                                          const TranscriptStage& stage) {
    pacing->WaitTurn(stage, cancel_);
    QMetaObject::invokeMethod(
        this,
        [this, sending, pane, stage, pacing] {
          ShowStage(*sending, pane, stage);
          pacing->Shown();
        },
        Qt::QueuedConnection);
  };
  sendWorker_ = std::jthread([this, sending, env = std::move(env)](std::stop_token stop) {
    std::stop_callback cancelOnStop(stop, [this] { cancel_ = true; });
    auto transcript = std::make_shared<SendTranscript>(RunSendTest(*sending, env));
    QMetaObject::invokeMethod(
        this, [this, sending, transcript] { FinishSend(sending, transcript); },
        Qt::QueuedConnection);
  });
}

void MainWindow::ShowStage(const SendRequest& request, drelk::TranscriptPane pane,
                           const TranscriptStage& stage) {
  const auto start = std::chrono::steady_clock::now();
  PaneText piece;
  RenderStage(stage, ShownPassword(request, PasswordView::AsRequested), piece);
  const std::string_view name =
      pane == drelk::TranscriptPane::Send ? ctl::kSendPane : ctl::kReceivePane;
  for (const PaneText::Piece& part : piece.Pieces()) {
    if (part.Shared())
      model_.AppendShared(name, part.Shared());
    else
      model_.Append(name, part.View());
  }
  sendDisplaySeconds_ +=
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MainWindow::FinishSend(std::shared_ptr<const SendRequest> request,
                            std::shared_ptr<SendTranscript> result) {
  // Its last act was to hand over the result.
  if (sendWorker_.joinable()) sendWorker_.join();
  const auto start = std::chrono::steady_clock::now();
  // Shared, so that marking it as the previous result later copies nothing.
  model_.SetShared(ctl::kWirePane, std::make_shared<const Bytes>(WirePaneText(result->report)));
  model_.SetShared(ctl::kDecryptedPane, result->decrypted);
  MarkPreviousResults(this, false);
  result->displaySeconds +=
      sendDisplaySeconds_ +
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::shared_ptr<const SendTranscript> transcript = std::move(result);
  ShowSendStatus(*transcript);
  ShowTrustWarning(TrustWarning(transcript->report));
  RecordSendTest(*request, *transcript);
  lastRequest_ = std::move(request);
  lastTranscript_ = std::move(transcript);
  EndExchange();
#ifdef __GLIBC__
  // The stages of a large reply were freed in pieces: hand the free memory back to the system,
  // so an idle window does not keep the largest reply's worth of it.
  malloc_trim(0);
#endif
}

// The field a refusal names, on its page: each tab control that holds it shows that page first.
void MainWindow::FocusRefusedField(RefusedInput refused) {
  std::string name;
  switch (refused) {
    case RefusedInput::None:
      return;
    case RefusedInput::Address:
      name = ctl::kAddress;
      break;
    case RefusedInput::Password:
      name = ctl::kPassword;
      break;
    case RefusedInput::Mutualkey:
      name = FixedValue(4);
      break;
    case RefusedInput::Api:
      name = ctl::kApiChooser;
      break;
  }
  QWidget* field = findChild<QWidget*>(U(name));
  if (!field) return;
  for (QWidget* w = field; w && w != this; w = w->parentWidget()) {
    auto* tabs =
        qobject_cast<QTabWidget*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr);
    if (tabs && tabs->indexOf(w) >= 0) tabs->setCurrentWidget(w);
  }
  activateWindow();
  field->setFocus(Qt::OtherFocusReason);
}

namespace {

// A certificate the exchange did not trust, or a CA file it could not use: the setting that
// fixes it.
bool CaFileFixes(const ExchangeReport& r) {
  using Cause = ExchangeReport::Cause;
  return r.cause == Cause::CertificateUntrusted || r.cause == Cause::CaFileUnusable ||
         r.cause == Cause::CaFileTooLarge;
}

}  // namespace

void MainWindow::ShowSendStatus(const SendTranscript& result) {
  const ExchangeReport& report = result.report;
  // What happened, then (for a certificate) the setting that fixes it, then the timing.
  QString outcome = QString::fromStdString(SendTimingSummary(result));
  QString timing;
  const bool failed = !report.Answered() && report.failure != ExchangeReport::Failure::Cancelled;
  if (failed) {
    const QString what = QString::fromStdString(ExchangeSummary(report));
    if (outcome.startsWith(what)) {
      timing = outcome.mid(what.size());
      outcome = what;
    }
    if (CaFileFixes(report)) outcome += U("（可在“设置… → CA 文件”中指定签发它的 CA 证书）");
  }
  // What went out other than the fields asked comes after the summary.
  QString rest = timing;
  for (const std::string& notice : result.notices) rest += U("；") + QString::fromStdString(notice);
  const std::vector<std::string> warnings = ReplyWarnings(result.facts);
  const bool badStatus = report.Answered() && !HttpStatusIsSuccess(report);
  if (!badStatus && !failed && warnings.empty()) {
    ShowStatus(outcome + rest);
    return;
  }
  // A failed exchange, the leading "HTTP NNN" of a status that is not 2xx, and each warning, in
  // the one warning colour.
  const QString colour = CssColour(WarningText(form_->Status()->palette()));
  auto warn = [&colour](const QString& text) {
    return QStringLiteral("<span style=\"color:%1\">%2</span>").arg(colour, text.toHtmlEscaped());
  };
  QString html = (outcome + rest).toHtmlEscaped();
  if (failed) {
    html = warn(outcome) + rest.toHtmlEscaped();
  } else if (badStatus) {
    const QString code = QStringLiteral("HTTP %1").arg(report.httpStatus);
    if (outcome.startsWith(code))
      html = warn(code) + (outcome.mid(code.size()) + rest).toHtmlEscaped();
  }
  for (const std::string& w : warnings) html += U("；") + warn(QString::fromStdString(w));
  form_->Status()->setTextFormat(Qt::RichText);
  form_->Status()->setText(html);
}

void MainWindow::AddSendPaneEntries() {
  auto* pane = findChild<TranscriptPane*>(U(ctl::kSendPane));
  if (!pane) return;
  auto* curl = new QAction(U("复制为 curl 命令"), pane);
  curl->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_U));
  connect(curl, &QAction::triggered, this, [this] { CopySendAsCurl(false); });
  auto* curlDecrypt = new QAction(U("复制为 curl 命令（含解密）"), pane);
  curlDecrypt->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U));
  connect(curlDecrypt, &QAction::triggered, this, [this] { CopySendAsCurl(true); });
  auto* vectors = new QAction(U("导出测试向量…"), pane);
  vectors->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_E));
  connect(vectors, &QAction::triggered, this, &MainWindow::ExportTestVectors);
  pane->AddExtraActions({curl, curlDecrypt, vectors});
}

// Every pane's "保存到文件…" opens in the folder last saved to and names the file in the status
// bar; the folder is kept in [tester] save_folder.
void MainWindow::SetUpPaneSaving() {
  static constexpr std::pair<std::string_view, const char*> kPanes[] = {
      {ctl::kSendPane, "发送协议"},
      {ctl::kReceivePane, "接收到密文"},
      {ctl::kDecryptedPane, "解密后数据"},
      {ctl::kWirePane, "原始报文"}};
  for (const auto& [name, caption] : kPanes) {
    auto* pane = findChild<TranscriptPane*>(U(name));
    if (!pane) continue;
    pane->SetSaving(
        U(caption), [this] { return FromGbk(tester_.saveFolder); },
        [this](const QString& path) {
          const QString folder = QFileInfo(path).absolutePath();
          // A folder GBK cannot name is not remembered: it would come back as another one.
          if (const Text gbk = ToGbk(folder); FromGbk(gbk) == folder) tester_.saveFolder = gbk;
          ShowStatus(U("已保存到文件“%1”").arg(path));
        });
  }
}

void MainWindow::CopySendAsCurl(bool decrypt) {
  WaitForCredentials();
  CurlCommandOutcome outcome;
  CipherMode receiveMode = CipherMode::Plain;
  QString source;
  if (ShowsHistoryEntry()) {
    // The entry's own request, from the wire record it keeps.
    const HistoryEntry& shown = historyPanel_->Shown();
    const PaneText& wire = historyPanel_->ShownPane(HistoryPane::Wire);
    const size_t kept = wire.Pieces().empty() ? 0 : wire.Pieces().front().View().size();
    receiveMode = CipherModeAt(shown.modeIndex);
    source = U("历史记录 #%1 的请求").arg(shown.id);
    if (shown.Pane(HistoryPane::Wire).fullBytes > kept) {
      outcome.reason = "历史记录 #" + std::to_string(shown.id) +
                       " 的原始报文在记录时被截断（history_max_reply），无法还原请求";
    } else {
      // The header rows as the entry keeps them make the same block the send made.
      SendRequest rows;
      for (const HistoryRow& row : shown.headerRows)
        if (row.row >= 1 && row.row <= 3)
          rows.headers[static_cast<size_t>(row.row - 1)] = {row.name, row.value};
      const std::string_view record =
          wire.Pieces().empty() ? std::string_view() : wire.Pieces().front().View();
      if (std::optional<RequestStages> stages = StagesOfWirePane(
              record, shown.address, shown.method, BuildHeaderBlock(rows), &outcome.reason))
        outcome = CurlCommandForStages(*stages, TrustOfSettings(tester_, folders_.settingsDir));
    }
  } else if (lastTranscript_) {
    // The request that went out, byte for byte: its date, its parameter, its length.
    outcome = CurlCommandForStages(lastTranscript_->request, lastRequest_->tls);
    receiveMode = lastRequest_->ReceiveMode();
    source = U("上一次发送测试的请求");
  } else {
    SendRequest request = SendRequestFromFields(model_);
    request.tls = TrustOfSettings(tester_, folders_.settingsDir);
    outcome = CurlCommandForSend(
        request, [this](const Text& message) { ShowMessage(this, FromGbk(message)); });
    receiveMode = request.ReceiveMode();
    source = U("尚未发送，按表单当前内容");
  }
  if (outcome.refused) return;
  if (outcome.command.empty()) {
    ShowMessage(this, U("未能生成 curl 命令：") + QString::fromStdString(outcome.reason));
    return;
  }
  if (decrypt) outcome.command = PipeIntoDecrypt(std::move(outcome.command), receiveMode);
  QApplication::clipboard()->setText(QString::fromStdString(outcome.command));
  ShowStatus(U("curl 命令已复制到剪贴板（%1）").arg(source));
}

void MainWindow::ExportTestVectors() {
  WaitForCredentials();
  const bool withPassword = model_.ShowPassword();
  TestVectors vectors;
  QString source;
  if (ShowsHistoryEntry()) {
    // The entry's own send test, from the panes it keeps; it keeps no password, so the reply is
    // decrypted with the form's.
    const HistoryEntry& shown = historyPanel_->Shown();
    auto kept = [this](HistoryPane pane) {
      const PaneText& text = historyPanel_->ShownPane(pane);
      return text.Pieces().empty() ? std::string_view() : text.Pieces().front().View();
    };
    const SendRequest form = SendRequestFromFields(model_);
    std::string reason;
    std::optional<TestVectors> entry =
        BuildTestVectors(shown, kept(HistoryPane::Send), kept(HistoryPane::Receive),
                         kept(HistoryPane::Wire), form.password.Reveal(), withPassword, &reason);
    if (!entry) {
      ShowMessage(this, U("未能导出测试向量：") + QString::fromStdString(reason));
      return;
    }
    vectors = std::move(*entry);
    source = U("历史记录 #%1").arg(shown.id);
  } else if (lastTranscript_) {
    // The exchange that went out, its request paired with its own reply.
    vectors = BuildTestVectors(*lastRequest_, *lastTranscript_, withPassword);
    source = U("上一次发送测试");
  } else {
    vectors = BuildTestVectors(SendRequestFromFields(model_), withPassword);
    source = U("尚未发送，按表单当前内容");
  }
  // Asked only once there is something to write.
  const QString path = QFileDialog::getSaveFileName(
      this, U("导出测试向量"), U("drelk-vectors.json"), U("JSON 文件 (*.json);;所有文件 (*)"));
  if (path.isEmpty()) return;
  std::string error;
  const std::string file = QFile::encodeName(path).toStdString();
  if (!WriteTestVectors(file, vectors, &error)) {
    ShowMessage(this, U("未能写入测试向量“%1”：%2").arg(path, QString::fromStdString(error)));
    return;
  }
  ShowStatus(U("测试向量已写入 %1（%2，%3）")
                 .arg(path, source, withPassword ? U("含密码") : U("不含密码")));
}

void MainWindow::RecordSendTest(const SendRequest& request, const SendTranscript& transcript) {
  if (!recorder_) return;
  std::optional<HistoryEntry> entry = EntryFromSend(
      request, transcript, HistoryLimitsOf(tester_).maxPaneBytes, PaneMaking::ByTheWriter);
  if (entry) recorder_->Record(std::move(*entry));
}

}  // namespace drelk::gui
