#include "proxy/capture_entry.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <memory>

#include "codec/charset.h"
#include "codec/text.h"
#include "pipeline/detect_mode.h"
#include "pipeline/history_entry.h"
#include "pipeline/transcript_texts.h"

namespace drelk::proxy {

namespace {

constexpr const char* kSeparator = "-----------------------------------------\r\n";
constexpr std::string_view kMask = "******";
constexpr std::string_view kField = "parameter=";

// The value of the first "parameter" field of a form text (pairs joined by "&").
std::optional<std::string> FormField(std::string_view form, size_t* at = nullptr) {
  for (size_t from = 0; from <= form.size();) {
    const size_t amp = form.find('&', from);
    const std::string_view pair = form.substr(from, amp - from);
    if (pair.starts_with(kField)) {
      if (at) *at = from;
      return std::string(pair.substr(kField.size()));
    }
    if (amp == std::string_view::npos) break;
    from = amp + 1;
  }
  return std::nullopt;
}

// The fields the send test's HTTP routine writes itself, and the framing: what a header row of
// the form never holds.
bool RoutineField(std::string_view name) {
  static constexpr std::string_view kOwn[] = {
      "Host",    "Content-Length",  "Transfer-Encoding", "User-Agent", "Accept",      "MAXOROR",
      "Referer", "Accept-Language", "Accept-tovqa",      "Expect",     "Content-Type"};
  for (std::string_view own : kOwn)
    if (SameName(name, own)) return true;
  return false;
}

std::shared_ptr<const Bytes> Share(Bytes b) {
  return std::make_shared<const Bytes>(std::move(b));
}

const char* PlaceName(ParameterPlace p) {
  switch (p) {
    case ParameterPlace::Body:
      return "body";
    case ParameterPlace::Query:
      return "query";
    case ParameterPlace::Target:
      return "target";
    case ParameterPlace::None:
      break;
  }
  return "none";
}

std::string FirstProblem(const std::vector<Stage>& stages, const char* side) {
  for (const Stage& s : stages)
    for (const StageProblem& p : s.problems)
      return std::string(side) + " " + s.title + "：" + p.step + " 第 " + std::to_string(p.at) +
             " 字节：" + p.what;
  return {};
}

// The sent head as recorded: credential values masked unless asked otherwise.
std::string RecordedHead(const Capture& c, bool credentials) {
  if (credentials) return c.sentHead;
  Head h = c.request;
  for (Field& f : h.fields) {
    if (!IsCredentialField(f.name)) continue;
    f.value = std::string(kMask);
    f.line = f.name + ": " + f.value;
  }
  return h.Serialize();
}

}  // namespace

bool IsCredentialField(std::string_view name) {
  return SameName(name, "Authorization") || SameName(name, "Cookie") ||
         SameName(name, "Proxy-Authorization");
}

Decoded DecodeCapture(const Capture& c, ModeChoice choice, std::string_view password) {
  Decoded d;
  if (c.tunnel) return d;
  const std::string& target = c.path.empty() ? c.target : c.path;
  if (std::optional<std::string> v = FormField(c.requestBody)) {
    d.place = ParameterPlace::Body;
    d.value = std::move(*v);
  } else if (const size_t q = target.find('?'); q != std::string::npos) {
    size_t at = 0;
    if (std::optional<std::string> qv = FormField(std::string_view(target).substr(q + 1), &at)) {
      d.place = ParameterPlace::Query;
      d.value = std::move(*qv);
      d.fieldAt = q + 1 + at;
    }
  }
  if (d.place == ParameterPlace::None) {
    if (const size_t at = target.rfind("&parameter="); at != std::string::npos) {
      d.place = ParameterPlace::Target;
      d.fieldAt = at;
      const std::string_view rest = std::string_view(target).substr(at + 1 + kField.size());
      d.value = std::string(rest.substr(0, rest.find('&')));
    }
  }
  if (d.place == ParameterPlace::None) {
    d.fault = "请求里没有 parameter 字段";
    return d;
  }
  d.mode = choice.mode;
  d.automatic = choice.automatic;
  if (choice.automatic) {
    if (std::optional<DetectedMode> found = DetectMode(d.value, password)) {
      d.mode = found->mode;
    } else {
      d.mode = CipherMode::Plain;
      d.undetected = true;
    }
  }
  d.request = DecodeStages(StageDirection::Request, d.value, d.mode, password);
  d.reply = DecodeStages(StageDirection::Reply, c.replyBody, d.mode, password);
  if (d.request.size() > 2) d.parameters = d.request[2].text;
  for (const Text& pair : Split(d.parameters, "&"))
    if (pair.starts_with("api=")) {
      d.api = pair.substr(4);
      break;
    }
  d.fault = FirstProblem(d.request, "请求");
  if (d.fault.empty() && d.undetected)
    d.fault = "自动：没有一种方式解出以“&”开头、含 api= 的参数串";
  if (d.fault.empty() && !c.replyBody.empty()) d.fault = FirstProblem(d.reply, "回复");
  return d;
}

HistoryEntry EntryFromCapture(const Capture& c, Decoded&& d, std::string_view password,
                              const EntryOptions& options) {
  const TranscriptTexts& t = TranscriptTextsGbk();
  SendRequest req;
  const std::string& target = c.path.empty() ? c.target : c.path;
  // The address as a send test would be given it: GET without the field it appends.
  std::string address = c.tunnel ? c.origin : c.origin + target;
  if (!c.tunnel && d.fieldAt != std::string::npos && target[d.fieldAt] == '&')
    address = c.origin + target.substr(0, d.fieldAt);
  req.address = address;
  req.method = c.method;
  req.sendMode = CipherModeIndex(d.mode);
  req.sendModeText = CipherModeItemText(d.mode);
  req.receiveMode = req.sendMode;
  req.password = Secret(Text(password));

  // The pairs of the parameter string: the fixed names in their rows, the others in order.
  static constexpr std::array<std::string_view, 7> kFixed = {
      "api", "date", "md5", "mutualkey", "DRelkSeSsL", "maxoror", ""};
  std::vector<HistoryRow> extraOwn, extraHeaders;
  size_t own = 0;
  for (const Text& pair : Split(d.parameters, "&")) {
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    SendRow row{pair.substr(0, eq), eq == Text::npos ? Text() : pair.substr(eq + 1)};
    bool placed = false;
    for (size_t k = 0; k < kFixed.size() && !placed; ++k) {
      if (!kFixed[k].empty() && row.name == kFixed[k] && req.fixed[k].name.empty()) {
        req.fixed[k] = row;
        placed = true;
      }
    }
    if (placed) continue;
    if (own < req.own.size())
      req.own[own] = std::move(row);
    else
      extraOwn.push_back({static_cast<int>(own) + 1, row.name, row.value});
    ++own;
  }
  size_t header = 0;
  for (const Field& f : c.request.fields) {
    if (RoutineField(f.name)) continue;
    SendRow row{Gbk(f.name), options.recordCredentials || !IsCredentialField(f.name) ? Text(f.value)
                                                                                     : Text(kMask)};
    if (header < req.headers.size())
      req.headers[header] = std::move(row);
    else
      extraHeaders.push_back({static_cast<int>(header) + 1, row.name, row.value});
    ++header;
  }

  SendTranscript tr;
  tr.outcome = SendTranscript::Outcome::Completed;
  tr.startedMs = c.startedMs;
  tr.runSeconds = c.upstreamSeconds;
  const Text blankSep = Text("\r\n\r\n") + kSeparator;
  const bool post = c.method == "POST";
  auto stage = [&](std::vector<TranscriptStage>& pane, StageKind kind, Text title, Bytes bytes,
                   bool hasBytes, Text tail, size_t passwordAt = TranscriptStage::kNoPassword) {
    pane.push_back({kind, std::move(title), passwordAt,
                    hasBytes ? Share(std::move(bytes)) : nullptr, std::move(tail)});
  };
  if (!c.tunnel && d.place != ParameterPlace::None) {
    Text encrypted = d.request.size() > 1 ? std::move(d.request[1].text) : Text();
    if (post) {
      stage(tr.send, StageKind::Method, t.postTitle, {}, false, {});
      stage(tr.send, StageKind::Address, t.address + address, {}, false, "\r\n\r\n");
    } else {
      stage(tr.send, StageKind::Method, t.getTitle, {}, false, kSeparator);
      stage(tr.send, StageKind::Address, t.address + address, {}, false, blankSep);
    }
    stage(tr.send, StageKind::Parameters, t.assembled, d.parameters, true, blankSep);
    Text title = t.encrypted + req.sendModeText + (post ? t.postPassword : t.getPassword);
    const size_t passwordAt = title.size();
    title += "\r\n";
    stage(tr.send, StageKind::Encrypted, std::move(title), std::move(encrypted), true, blankSep,
          passwordAt);
    stage(tr.send, StageKind::UrlEncoded, t.urlEncoded, d.value, true, blankSep);
    if (post) {
      stage(tr.send, StageKind::Entry, t.entry, d.value, true, blankSep);
      stage(tr.send, StageKind::Sent, t.sendStep + t.postAddress + address + t.postData, d.value,
            true, blankSep);
    } else {
      stage(tr.send, StageKind::Entry, t.entry, "&parameter=" + d.value, true, blankSep);
      stage(tr.send, StageKind::Sent, t.sendStep + address, "&parameter=" + d.value, true,
            blankSep);
    }
    stage(tr.send, StageKind::SendClosing, t.sdk, {}, false, {});
  }
  if (!c.tunnel && d.reply.size() >= 4) {
    stage(tr.receive, StageKind::Received, t.received, std::move(d.reply[0].text), true, blankSep);
    stage(tr.receive, StageKind::Charset, t.charsetStep, std::move(d.reply[1].text), true,
          blankSep);
    Text title = t.decrypted + req.sendModeText + t.decryptPassword;
    const size_t passwordAt = title.size();
    title += "\r\n";
    stage(tr.receive, StageKind::Decrypted, std::move(title), std::move(d.reply[2].text), true,
          blankSep, passwordAt);
    // The plaintext stage and the decrypted pane share one text.
    tr.decrypted = Share(std::move(d.reply[3].text));
    tr.receive.push_back({StageKind::Plaintext, t.decodedAgain, TranscriptStage::kNoPassword,
                          tr.decrypted, blankSep});
    stage(tr.receive, StageKind::ReceiveClosing, t.sdk + t.contact, {}, false, {});
  }
  ExchangeReport& r = tr.report;
  r.failure = c.end == Capture::End::Complete ? ExchangeReport::Failure::None
                                              : ExchangeReport::Failure::Transport;
  r.httpStatus = c.status;
  r.bytesReceived = c.tunnel ? c.bytesDown : c.replyBytes;
  r.totalSeconds = c.upstreamSeconds;
  r.tls = c.upstreamTls;
  r.error = c.reason;
  if (!c.tunnel) {
    r.wire.sent = RecordedHead(c, options.recordCredentials) + c.requestBody;
    r.wire.received = c.replyHeads;
    r.wire.bodyBytes = c.replyBytes;
  }

  std::optional<HistoryEntry> made =
      EntryFromSend(req, tr, options.maxPaneBytes, PaneMaking::ByTheWriter);
  HistoryEntry e = made ? std::move(*made) : HistoryEntry();
  for (HistoryRow& row : extraOwn) e.ownRows.push_back(std::move(row));
  for (HistoryRow& row : extraHeaders) e.headerRows.push_back(std::move(row));
  e.api = d.api;
  e.source = "proxy";
  e.replyBytes = r.bytesReceived;
  e.outcome = c.end == Capture::End::Complete ? HistoryOutcome::Answered : HistoryOutcome::Failed;
  std::string reason = "代理";
  if (c.tunnel) {
    reason += "隧道 " + c.origin + "：上行 " + std::to_string(c.bytesUp) + " 字节，下行 " +
              std::to_string(c.bytesDown) + " 字节";
  } else {
    reason += c.status ? "：HTTP " + std::to_string(c.status) : std::string("：没有回复");
    reason += "，请求 " + std::to_string(c.requestBytes) + " 字节，回复 " +
              std::to_string(c.replyBytes) + " 字节";
  }
  if (c.end != Capture::End::Complete)
    reason += "；" + std::string(EndName(c.end)) + "：" + c.reason;
  if (!d.fault.empty() && !c.tunnel) reason += "；" + d.fault;
  e.reason = Gbk(reason);
  return e;
}

std::string ExchangeLine(const Capture& c, const Decoded& d) {
  const time_t secs = static_cast<time_t>(c.startedMs / 1000);
  tm local{};
  char clock[16] = "--:--:--";
  if (localtime_r(&secs, &local)) std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(c.startedMs % 1000));
  char took[32];
  std::snprintf(took, sizeof took, "%.1fms", c.upstreamSeconds * 1000);
  std::string line = std::string(clock) + ms + " " + c.method + " ";
  if (c.tunnel) {
    line += c.origin + " - " + std::to_string(c.status) + " up=" + std::to_string(c.bytesUp) +
            " down=" + std::to_string(c.bytesDown) + " " + took + " tunnel";
  } else {
    const std::string& target = c.path.empty() ? c.target : c.path;
    const std::string path = target.substr(0, target.find_first_of("?&"));
    line += (path.empty() ? "/" : path) + " " + (d.api.empty() ? "-" : Utf8(d.api)) + " " +
            (c.status ? std::to_string(c.status) : std::string("-")) +
            " req=" + std::to_string(c.requestBytes) + " reply=" + std::to_string(c.replyBytes) +
            " " + took + " ";
    if (d.place == ParameterPlace::None)
      line += "-";
    else
      line += std::string(d.automatic ? "auto:" : "") + CipherModeName(d.mode) + "@" +
              PlaceName(d.place);
  }
  if (c.end != Capture::End::Complete)
    line += std::string(" ") + EndName(c.end) + ": " + c.reason;
  else if (!c.tunnel)
    line += d.Ok() ? " ok" : " fault: " + d.fault;
  else
    line += " ok";
  return line;
}

}  // namespace drelk::proxy
