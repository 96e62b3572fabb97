#include "pipeline/history_entry.h"

#include "codec/charset.h"
#include "pipeline/report.h"

namespace drelk {

namespace {

template <size_t N>
std::vector<HistoryRow> NamedRows(const std::array<SendRow, N>& rows) {
  std::vector<HistoryRow> out;
  for (size_t i = 0; i < N; ++i)
    if (!rows[i].name.empty())
      out.push_back({static_cast<int>(i) + 1, rows[i].name, rows[i].value});
  return out;
}

}  // namespace

std::optional<HistoryEntry> EntryFromSend(const SendRequest& request,
                                          const SendTranscript& transcript, size_t maxPaneBytes,
                                          PaneMaking making) {
  if (transcript.outcome != SendTranscript::Outcome::Completed) return std::nullopt;
  HistoryEntry entry;
  entry.startedMs = transcript.startedMs;
  entry.runSeconds = transcript.runSeconds;
  entry.address = request.address;
  entry.method = request.method;
  entry.modeIndex = request.sendMode;
  entry.modeName = request.sendModeText;
  entry.api = request.Api();
  entry.fixedRows = NamedRows(request.fixed);
  entry.ownRows = NamedRows(request.own);
  entry.headerRows = NamedRows(request.headers);
  const ExchangeReport& r = transcript.report;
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

  // Drawn with the password masked; the wire pane never shows it (it never goes over the wire).
  static constexpr std::pair<HistoryPane, TranscriptPane> kPanes[] = {
      {HistoryPane::Send, TranscriptPane::Send},
      {HistoryPane::Receive, TranscriptPane::Receive},
      {HistoryPane::Decrypted, TranscriptPane::Decrypted},
      {HistoryPane::Wire, TranscriptPane::Wire}};
  for (const auto& [pane, drawn] : kPanes) {
    HistoryPaneSource source{
        RenderPane(request, transcript, drawn, PasswordView::Masked), {}, maxPaneBytes};
    entry.sources[static_cast<size_t>(pane)] = std::move(source);
  }
  if (making == PaneMaking::Now) entry.MakePanes();
  return entry;
}

}  // namespace drelk
