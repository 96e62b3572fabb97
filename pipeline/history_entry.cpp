#include "pipeline/history_entry.h"

#include <algorithm>

#include "codec/charset.h"
#include "model/control_names.h"
#include "pipeline/report.h"

namespace drelk {

namespace {

using ctl::kDecryptedPane;
using ctl::kReceivePane;
using ctl::kSendPane;
constexpr std::string_view kModeSelector = ctl::kSendMode;

// The transcript lines that show the password: a title, the mode's name, a label, the
// password, CR LF. Each is appended to its pane as one piece.
struct PasswordLine {
  int pane;
  Text title;
  std::vector<Text> labels;
};

const std::vector<PasswordLine>& PasswordLines() {
  static const std::vector<PasswordLine> lines = {
      {static_cast<int>(HistoryPane::Send),
       Gbk("2.参数包加密:"),
       {Gbk("方式加密-密码:"), Gbk("方式加密-注意密码:")}},
      {static_cast<int>(HistoryPane::Receive), Gbk("封包解密："), {Gbk("*注意密码是否正确*:")}},
  };
  return lines;
}

void AddRows(std::vector<HistoryRow>& out, const FieldModel& model, int rows,
             std::string (*name)(int), std::string (*value)(int)) {
  for (int k = 1; k <= rows; ++k) {
    const Text& n = model.TextRef(name(k));
    if (!n.empty()) out.push_back({k, n, model.TextRef(value(k))});
  }
}

}  // namespace

SendWatch::SendWatch(FieldModel& model, std::function<WallClock::time_point()> now)
    : model_(model), began_(std::chrono::steady_clock::now()) {
  const WallClock::time_point wall = now ? now() : WallClock::now();
  start_.startedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  start_.address = model.GetText(ctl::kAddress);
  start_.method = model.GetText(ctl::kMethod);
  start_.modeIndex = model.GetIndex(kModeSelector);
  start_.modeName = model.GetText(kModeSelector);
  start_.api = model.TextRef(FixedValue(1));
  AddRows(start_.fixedRows, model, 7, FixedName, FixedValue);
  AddRows(start_.ownRows, model, 12, OwnName, OwnValue);
  AddRows(start_.headerRows, model, 3, HeaderName, HeaderValue);
  listener_ = model.AddListener([this](const FieldChange& change) { OnChange(change); });
}

SendWatch::~SendWatch() {
  model_.RemoveListener(listener_);
}

void SendWatch::OnChange(const FieldChange& change) {
  int pane;
  if (change.name == kSendPane)
    pane = static_cast<int>(HistoryPane::Send);
  else if (change.name == kReceivePane)
    pane = static_cast<int>(HistoryPane::Receive);
  else
    return;
  if (change.what == FieldChange::What::Replaced) {
    std::erase_if(shown_, [pane](const Shown& s) { return s.pane == pane; });
    return;
  }
  if (change.what != FieldChange::What::Appended) return;
  const std::string_view piece = change.appended;
  for (const PasswordLine& line : PasswordLines()) {
    if (line.pane != pane || !piece.starts_with(line.title) || !piece.ends_with("\r\n")) continue;
    // The first label after the title ends the mode's name; the password runs to the line end.
    size_t labelAt = std::string_view::npos, from = std::string_view::npos;
    for (const Text& label : line.labels) {
      const size_t at = piece.find(label, line.title.size());
      if (at < labelAt) {
        labelAt = at;
        from = at + label.size();
      }
    }
    if (from == std::string_view::npos || from > piece.size() - 2) continue;
    const size_t base = model_.Pane(change.name).Size() - piece.size();
    shown_.push_back({pane, base + from, piece.size() - 2 - from});
  }
}

std::optional<HistoryEntry> EntryFromRun(const FieldModel& model, const SendResult& result,
                                         const SendWatch& watch, size_t maxPaneBytes,
                                         PaneMaking making) {
  if (result.outcome != SendResult::Outcome::Completed) return std::nullopt;
  HistoryEntry entry = watch.start_;
  entry.runSeconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - watch.began_).count();
  const ExchangeReport& r = result.report;
  entry.lookupSeconds = r.nameLookupSeconds;
  entry.connectSeconds = r.connectSeconds;
  entry.firstByteSeconds = r.firstByteSeconds;
  entry.totalSeconds = r.totalSeconds;
  entry.httpStatus = r.httpStatus;
  entry.replyBytes = r.bytesReceived;
  entry.outcome = r.Answered()                                      ? HistoryOutcome::Answered
                  : r.failure == ExchangeReport::Failure::Cancelled ? HistoryOutcome::Cancelled
                                                                    : HistoryOutcome::Failed;
  entry.reason = Gbk(ExchangeSummary(r));

  // The wire pane shows no password (it never goes over the wire): nothing of it is masked.
  for (HistoryPane pane :
       {HistoryPane::Send, HistoryPane::Receive, HistoryPane::Decrypted, HistoryPane::Wire}) {
    std::string_view field = pane == HistoryPane::Send      ? kSendPane
                             : pane == HistoryPane::Receive ? kReceivePane
                             : pane == HistoryPane::Wire    ? ctl::kWirePane
                                                            : kDecryptedPane;
    // The pane as it is: its own short runs copied, its large stages shared.
    HistoryPaneSource source{model.Pane(field), {}, maxPaneBytes};
    for (const SendWatch::Shown& s : watch.shown_)
      if (s.pane == static_cast<int>(pane)) source.passwords.emplace_back(s.offset, s.bytes);
    entry.sources[static_cast<size_t>(pane)] = std::move(source);
  }
  if (making == PaneMaking::Now) entry.MakePanes();
  return entry;
}

}  // namespace drelk
