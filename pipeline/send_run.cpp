#include "pipeline/send_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/charset.h"
#include "codec/heartbeat.h"
#include "codec/text.h"
#include "codec/url_codec.h"
#include "model/control_names.h"
#include "pipeline/rc4_ahead.h"
#include "pipeline/report.h"
#include "pipeline/transcript_texts.h"
#include "pipeline/wire_pane.h"

namespace drelk {

namespace {

constexpr const char* kSeparator = "-----------------------------------------\r\n";

const TranscriptTexts& T() {
  return TranscriptTextsGbk();
}

using Shared = std::shared_ptr<const Bytes>;
using Clock = std::chrono::steady_clock;

// Every stage is made as a mutable object and handed round as const: a stage no pane holds
// (Sole) may then be worked on in place.
Shared Share(Bytes bytes) {
  return std::make_shared<Bytes>(std::move(bytes));
}

// The stage's bytes when nothing else holds them.
Bytes* Sole(const Shared& stage) {
  return stage && stage.use_count() == 1 ? const_cast<Bytes*>(stage.get()) : nullptr;
}

// Blanks (0x20, A1 A1) at both ends left out, as a view: the common reply has none and is not
// copied. Only whole characters count as blanks, as in TrimBlanks.
std::string_view TrimmedView(std::string_view text) {
  auto fullWidthAt = [&text](size_t at) {
    return at + 1 < text.size() && static_cast<unsigned char>(text[at]) == 0xA1 &&
           static_cast<unsigned char>(text[at + 1]) == 0xA1;
  };
  while (!text.empty()) {
    if (text.front() == ' ') {
      text.remove_prefix(1);
    } else if (fullWidthAt(0)) {
      text.remove_prefix(2);
    } else {
      break;
    }
  }
  // A character always starts after a byte below 0x80 (a character of its own or a trail byte),
  // so the walk over whole characters starts after the last such byte that is not a blank.
  size_t from = text.size();
  while (from > 0) {
    const auto c = static_cast<unsigned char>(text[from - 1]);
    if (c < 0x80 && c != ' ') break;
    --from;
  }
  size_t end = from;
  for (size_t at = from; at < text.size();) {
    if (text[at] == ' ') {
      at += 1;
    } else if (fullWidthAt(at)) {
      at += 2;
    } else {
      at += GbkCharWidth(text, at);
      end = at;
    }
  }
  return text.substr(0, end);
}

// Adds the time `work` takes to `seconds`, and gives its result.
template <typename Work>
auto Timed(double& seconds, Work&& work) {
  struct Add {
    double& seconds;
    Clock::time_point start = Clock::now();
    ~Add() { seconds += std::chrono::duration<double>(Clock::now() - start).count(); }
  } add{seconds};
  return work();
}

// One send test in the making: what it reads and what it has made so far.
struct Making {
  const SendRequest& request;
  const SendEnv& env;
  SendTranscript& t;
  Shared encoded;  // the percent-encoded data, shared by the stages that show it
  std::unique_ptr<Rc4WhileReceiving> ahead;

  void SendStage(StageKind kind, Text title, Shared bytes, Text tail,
                 size_t passwordAt = TranscriptStage::kNoPassword) {
    t.send.push_back({kind, std::move(title), passwordAt, std::move(bytes), std::move(tail)});
    if (env.stageMade) env.stageMade(TranscriptPane::Send, t.send.back());
  }
  // A stage of the reply: kept only for a receive pane.
  void ReceiveStage(StageKind kind, Text title, const Shared& bytes,
                    size_t passwordAt = TranscriptStage::kNoPassword) {
    if (!t.panes.receive) return;
    t.receive.push_back({kind, std::move(title), passwordAt, bytes, Text("\r\n\r\n") + kSeparator});
    if (env.stageMade) env.stageMade(TranscriptPane::Receive, t.receive.back());
  }
};

// The method, the address, the parameter string, its transform, its percent-encoding and the
// envelope: the request's stages and the send pane's first seven.
void MakeSendSide(Making& m) {
  const TranscriptTexts& t = T();
  const SendRequest& req = m.request;
  RequestStages& r = m.t.request;
  r.post = req.Post();
  std::vector<DroppedHeaderRow> droppedRows;
  r.headers = BuildHeaderBlock(req, &droppedRows);
  for (const DroppedHeaderRow& row : droppedRows) m.t.notices.push_back(HeaderRowNotice(row));
  r.parameters = BuildParameterString(req);
  const Text blankAndSeparator = Text("\r\n\r\n") + kSeparator;
  if (r.post) {
    m.SendStage(StageKind::Method, t.postTitle, nullptr, {});
    m.SendStage(StageKind::Address, t.address + req.address, nullptr, "\r\n\r\n");
  } else {
    m.SendStage(StageKind::Method, t.getTitle, nullptr, kSeparator);
    m.SendStage(StageKind::Address, t.address + req.address, nullptr, blankAndSeparator);
  }
  m.SendStage(StageKind::Parameters, t.assembled, Share(r.parameters), blankAndSeparator);

  // The request's transform by the chosen mode and password.
  Text title = t.encrypted + req.sendModeText + (r.post ? t.postPassword : t.getPassword);
  const size_t passwordAt = title.size();
  title += "\r\n";
  r.encrypted = Timed(m.t.decodingSeconds, [&] {
    return EncryptForSend(req.Mode(), r.parameters, req.password.Reveal());
  });
  m.SendStage(StageKind::Encrypted, std::move(title), Share(r.encrypted), blankAndSeparator,
              passwordAt);

  // Percent-encoding for the wire, and the envelope.
  m.encoded = Share(Timed(m.t.decodingSeconds, [&] { return UrlEncodeText(r.encrypted); }));
  r.urlEncoded = *m.encoded;
  m.SendStage(StageKind::UrlEncoded, t.urlEncoded, m.encoded, blankAndSeparator);
  if (r.post) {
    r.url = req.address;
    r.body = "&parameter=" + r.urlEncoded;
    m.SendStage(StageKind::Entry, t.entry, m.encoded, blankAndSeparator);
    m.SendStage(StageKind::Sent, t.sendStep + t.postAddress + req.address + t.postData, m.encoded,
                blankAndSeparator);
  } else {
    const Shared field = Share("&parameter=" + r.urlEncoded);
    r.url = req.address + *field;
    m.SendStage(StageKind::Entry, t.entry, field, blankAndSeparator);
    m.SendStage(StageKind::Sent, t.sendStep + req.address, field, blankAndSeparator);
  }
}

// The exchange of the request's stages, with a reply in Drelk_rc4 deciphered meanwhile; the
// reply's bytes, whatever had arrived.
Bytes Exchange(Making& m) {
  const RequestStages& r = m.t.request;
  if (m.request.Mode() == CipherMode::Rc4 && (m.t.panes.receive || m.t.panes.decrypted))
    m.ahead = std::make_unique<Rc4WhileReceiving>(m.request.password.Reveal(),
                                                  m.request.limits.maxReplyBytes);
  ExchangeOptions exchange = m.env.exchange;
  ApplyLimits(m.request.limits, exchange);
  exchange.tls = m.request.tls;
  exchange.captureWire = true;
  if (m.ahead) exchange.body = [&m](std::string_view piece) { m.ahead->Feed(piece); };
  Text raw;
  Text headers = r.headers;  // the exchange appends its own lines
  Bytes bytes = Timed(m.t.networkSeconds, [&] {
    return HttpExchange(r.url, r.Method(), "", headers, r.post ? r.body : Text(), raw, exchange,
                        &m.t.report);
  });
  for (std::string& notice : ExchangeNotices(m.t.report)) m.t.notices.push_back(std::move(notice));
  m.SendStage(StageKind::SendClosing, T().sdk, nullptr, {});
  return bytes;
}

// The reply's decoding under a pump of its own: it lets the caller's pump run, and the cancel
// flag stops it (an exchange that failed has nothing to stop).
class DecodePump {
 public:
  DecodePump(const ExchangeOptions& exchange, bool answered) {
    if (!exchange.heartbeat && !exchange.cancel) return;
    Heartbeat* outer = exchange.heartbeat;
    pump_.emplace(
        [outer] {
          if (outer) outer->Poll();
        },
        std::chrono::milliseconds(0));
    if (answered) pump_->SetStop(exchange.cancel);
  }
  Heartbeat* get() { return pump_ ? &*pump_ : nullptr; }

 private:
  std::optional<Heartbeat> pump_;
};

// The reverse transform of the charset-converted stage: Drelk_rc4 mostly done while the reply
// arrived (`received` the bytes fed to it), the other modes now. Null when the pump said stop.
Shared Decrypt(Making& m, const Shared& stage, const Bytes* received, Heartbeat* pump,
               DecryptFacts& facts) {
  const CipherMode mode = m.request.Mode();
  const std::string_view password = m.request.password.Reveal();
  if (mode != CipherMode::Rc4 || stage.get() != received) m.ahead.reset();
  if (mode == CipherMode::Plain) return stage;
  if (!m.ahead) return Share(DecryptReply(mode, *stage, password, pump, &facts));
  bool stopped = false;
  std::optional<Bytes> decrypted = m.ahead->Finish(*stage, pump, stopped);
  if (stopped) return Shared();
  if (!decrypted) return Share(DecryptReply(mode, *stage, password, pump, &facts));
  Bytes plain = std::move(*decrypted);
  if (size_t zero = plain.find('\0'); zero != Bytes::npos) {
    facts.zeroAt = zero + 1;
    plain.resize(zero);
  }
  return Share(std::move(plain));
}

// Trimmed and percent-decoded: the decrypted reply. A text with nothing to trim, no "%" and only
// ASCII comes out as it went in, and is shared.
Shared UrlDecodeStage(const Shared& stage, Heartbeat* pump, ConvertReport& converted) {
  const std::string_view trimmed = TrimmedView(*stage);
  const bool same = trimmed.size() == stage->size() &&
                    trimmed.find('%') == std::string_view::npos && AllAscii(trimmed);
  if (same) return stage;
  // No pane shows the stage before: it is decoded over its own bytes.
  if (Bytes* own = Sole(stage)) {
    const size_t from = static_cast<size_t>(trimmed.data() - own->data());
    own->resize(from + trimmed.size());
    own->erase(0, from);
    Bytes mine = std::move(*own);
    return Share(UrlDecodeUtf8InPlace(std::move(mine), pump, &converted));
  }
  return Share(UrlDecodeUtf8(trimmed, pump, &converted));
}

// The receive side: the raw reply, its conversion from UTF-8, the reverse transform and the
// percent-decoding, each a stage; the decrypted reply last.
void MakeReceiveSide(Making& m, Bytes bytes) {
  const TranscriptTexts& t = T();
  SendTranscript& out = m.t;
  // A failed exchange gives the empty reply, whatever had arrived; an answer is cut at its first
  // zero in place rather than copied.
  const bool answered = out.report.Answered();
  if (!answered) {
    Bytes().swap(bytes);
    m.ahead.reset();
  }
  if (size_t zero = bytes.find('\0'); zero != Bytes::npos) {
    out.facts.replyZeroAt = zero + 1;
    bytes.resize(zero);
  }
  Shared stage = Share(std::move(bytes));
  if (m.env.keepReply) out.reply = stage;
  // The bytes the decoding ahead was fed; it applies only while the stage is still them.
  const Bytes* const received = stage.get();
  if (!out.panes.receive && !out.panes.decrypted) return;
  if (answered && m.env.decoding) m.env.decoding();

  DecodePump decodePump(m.env.exchange, answered);
  Heartbeat* pump = decodePump.get();
  // One decoding step: false when the cancel flag stopped it. The stage before is let go here
  // unless a pane holds it.
  auto decode = [&](SendTranscript::Step step, auto&& work) -> bool {
    Shared next = Timed(out.decodingSeconds, work);
    if (pump && pump->Stopped()) {
      out.cancelledAt = step;
      return false;
    }
    stage = std::move(next);
    return true;
  };

  // The raw reply and its conversion from UTF-8; ASCII needs none and shares the stage.
  m.ReceiveStage(StageKind::Received, t.received, stage);
  if (!decode(SendTranscript::Step::Charset, [&] {
        return AllAscii(*stage) ? stage
                                : Share(ConvertCharset(*stage, "utf-8", "gbk", nullptr, pump));
      }))
    return;
  m.ReceiveStage(StageKind::Charset, t.charsetStep, stage);

  // The reverse transform; plain shares the stage.
  Text title = t.decrypted + m.request.sendModeText + t.decryptPassword;
  const size_t passwordAt = title.size();
  title += "\r\n";
  DecryptFacts facts;
  if (!decode(SendTranscript::Step::Decrypt,
              [&] { return Decrypt(m, stage, received, pump, facts); }))
    return;
  out.facts.decryptedZeroAt = facts.zeroAt;
  out.facts.desPaddingInvalid = facts.desPaddingInvalid;
  m.ahead.reset();
  m.ReceiveStage(StageKind::Decrypted, std::move(title), stage, passwordAt);

  ConvertReport converted;
  if (!decode(SendTranscript::Step::UrlDecode,
              [&] { return UrlDecodeStage(stage, pump, converted); }))
    return;
  out.facts.invalidUtf8Bytes = converted.invalidBytes;
  m.ReceiveStage(StageKind::Plaintext, t.decodedAgain, stage);
  if (out.panes.receive) {
    out.receive.push_back(
        {StageKind::ReceiveClosing, t.sdk + t.contact, TranscriptStage::kNoPassword, nullptr, {}});
    if (m.env.stageMade) m.env.stageMade(TranscriptPane::Receive, out.receive.back());
  }
  if (out.panes.decrypted) out.decrypted = std::move(stage);
}

// The pieces of `text` at the end of the pane `name`: its own runs copied, its stages shared.
void AppendPane(FieldModel& model, std::string_view name, const PaneText& text) {
  for (const PaneText::Piece& piece : text.Pieces()) {
    if (piece.Shared())
      model.AppendShared(name, piece.Shared());
    else
      model.Append(name, piece.View());
  }
}

// Clears the running flag however Run leaves.
class RunningGuard {
 public:
  explicit RunningGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~RunningGuard() { flag_ = false; }
  RunningGuard(const RunningGuard&) = delete;
  RunningGuard& operator=(const RunningGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace

SendTranscript RunSendTest(const SendRequest& request, const SendEnv& env) {
  const Clock::time_point began = Clock::now();
  SendTranscript transcript;
  if (!CheckSendInputs(request, env.message)) return transcript;
  const auto wall = env.wallClock ? env.wallClock() : std::chrono::system_clock::now();
  transcript.startedMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
  transcript.panes = env.panes;
  if (env.started) env.started();
  Making making{request, env, transcript, nullptr, nullptr};
  MakeSendSide(making);
  MakeReceiveSide(making, Exchange(making));
  transcript.outcome = SendTranscript::Outcome::Completed;
  transcript.runSeconds = std::chrono::duration<double>(Clock::now() - began).count();
  return transcript;
}

SendTranscript DecodeExchange(const SendRequest& request, RequestStages stages,
                              ExchangeReport report, Bytes reply, const SendEnv& env) {
  SendTranscript transcript;
  transcript.panes = env.panes;
  transcript.panes.send = false;
  transcript.request = std::move(stages);
  transcript.report = std::move(report);
  Making making{request, env, transcript, nullptr, nullptr};
  MakeReceiveSide(making, std::move(reply));
  transcript.outcome = SendTranscript::Outcome::Completed;
  return transcript;
}

SendTranscript SendRun::Run(FieldModel& model, const SendEnv& env) {
  SendRequest request = SendRequestFromFields(model);
  request.limits = LimitsOf(env.exchange);
  request.tls = env.exchange.tls;
  return Run(request, model, env);
}

SendTranscript SendRun::Run(const SendRequest& request, FieldModel& model, const SendEnv& env) {
  if (running_) {
    SendTranscript busy;
    busy.outcome = SendTranscript::Outcome::Busy;
    return busy;
  }
  RunningGuard guard(running_);
  double display = 0;
  SendEnv mine = env;
  mine.started = [&] {
    if (env.started) env.started();
    // The previous exchange's reply goes now, before the new one arrives.
    Timed(display, [&] {
      if (env.panes.send) model.Clear(ctl::kSendPane);
      if (env.panes.receive) model.Clear(ctl::kReceivePane);
      if (env.panes.decrypted) model.Clear(ctl::kDecryptedPane);
    });
  };
  const std::string_view password = ShownPassword(request, PasswordView::AsRequested);
  mine.stageMade = [&](TranscriptPane pane, const TranscriptStage& stage) {
    if (env.stageMade) env.stageMade(pane, stage);
    const bool send = pane == TranscriptPane::Send;
    if (!(send ? env.panes.send : env.panes.receive)) return;
    Timed(display, [&] {
      PaneText piece;
      RenderStage(stage, password, piece);
      AppendPane(model, send ? ctl::kSendPane : ctl::kReceivePane, piece);
    });
  };
  SendTranscript transcript = RunSendTest(request, mine);
  if (transcript.outcome != SendTranscript::Outcome::Completed) return transcript;
  Timed(display, [&] {
    model.SetText(ctl::kWirePane, WirePaneText(transcript.report));
    if (env.panes.decrypted) model.SetShared(ctl::kDecryptedPane, transcript.decrypted);
  });
  transcript.displaySeconds += display;
  return transcript;
}

}  // namespace drelk
