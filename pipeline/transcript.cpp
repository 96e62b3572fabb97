#include "pipeline/transcript.h"

#include "pipeline/wire_pane.h"

namespace drelk {

namespace {

constexpr std::string_view kPasswordMask = "******";

void AddStages(PaneText& out, const std::vector<TranscriptStage>& stages,
               std::string_view password) {
  for (const TranscriptStage& stage : stages) RenderStage(stage, password, out);
}

}  // namespace

std::string_view ShownPassword(const SendRequest& request, PasswordView view) {
  return request.showPassword && view == PasswordView::AsRequested ? request.password.Reveal()
                                                                   : kPasswordMask;
}

void RenderStage(const TranscriptStage& stage, std::string_view password, PaneText& out) {
  const std::string_view title = stage.title;
  if (stage.passwordAt == TranscriptStage::kNoPassword) {
    out.Append(title);
  } else {
    out.Append(title.substr(0, stage.passwordAt));
    out.Append(password);
    out.Append(title.substr(stage.passwordAt));
  }
  out.AppendShared(stage.bytes);
  out.Append(stage.tail);
}

PaneText RenderPane(const SendRequest& request, const SendTranscript& transcript,
                    TranscriptPane pane, PasswordView view) {
  const std::string_view password = ShownPassword(request, view);
  PaneText out;
  switch (pane) {
    case TranscriptPane::Send:
      AddStages(out, transcript.send, password);
      break;
    case TranscriptPane::Receive:
      AddStages(out, transcript.receive, password);
      break;
    case TranscriptPane::Decrypted:
      out.AppendShared(transcript.decrypted);
      break;
    case TranscriptPane::Wire:
      if (transcript.outcome == SendTranscript::Outcome::Completed)
        out.Append(WirePaneText(transcript.report));
      break;
  }
  return out;
}

}  // namespace drelk
