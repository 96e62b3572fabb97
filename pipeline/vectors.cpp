#include "pipeline/vectors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "model/files.h"
#include "model/ini.h"
#include "pipeline/transcript_texts.h"
#include "pipeline/wire_pane.h"

namespace drelk {

namespace {

std::string Hex(std::string_view bytes) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  }
  return out;
}

// The bytes read as GBK, as UTF-8; nothing when they are not valid GBK.
std::optional<std::string> GbkText(std::string_view bytes) {
  if (bytes.empty()) return std::string();
  ConvertReport report;
  Bytes utf8 = ConvertCharset(bytes, "gbk", "utf-8", &report);
  if (report.invalidBytes || report.unmappableChars || report.unknownCharset) return std::nullopt;
  return utf8;
}

nlohmann::ordered_json Stages(const std::vector<VectorStage>& stages) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const VectorStage& stage : stages) {
    nlohmann::ordered_json one;
    one["stage"] = stage.name;
    one["hex"] = Hex(stage.bytes);
    if (std::optional<std::string> text = GbkText(stage.bytes)) one["text"] = *text;
    list.push_back(std::move(one));
  }
  return list;
}

TestVectors VectorsOf(CipherMode mode, std::string_view password, const RequestStages& stages,
                      std::string_view reply, bool withPassword) {
  TestVectors v;
  v.mode = mode;
  v.post = stages.post;
  if (withPassword) v.password = Text(password);
  v.send = {{"parameters", stages.parameters},
            {"encrypted", stages.encrypted},
            {"url-encoded", stages.urlEncoded}};
  if (stages.post) {
    v.send.push_back({"body", stages.body});
  } else {
    v.send.push_back({"url", stages.url});
  }
  Text gbk = ConvertCharset(reply, "utf-8", "gbk");
  Text decrypted = DecryptReply(mode, gbk, password);
  Text plaintext = UrlDecodeUtf8(TrimRightBlanks(TrimLeftBlanks(decrypted)));
  v.receive = {{"reply", Bytes(reply)},
               {"gbk", std::move(gbk)},
               {"decrypted", std::move(decrypted)},
               {"plaintext", std::move(plaintext)}};
  return v;
}

// The fixed texts of the send and receive panes a history entry keeps, in GBK: the transcript's
// own, the password masked as the history keeps it.
struct PaneTexts {
  Text separator = "-----------------------------------------\r\n";
  Text blank = "\r\n\r\n" + separator;  // the end of most stages
  Text postTitle = TranscriptTextsGbk().postTitle;
  Text getTitle = TranscriptTextsGbk().getTitle;
  Text address = TranscriptTextsGbk().address;
  Text assembled = TranscriptTextsGbk().assembled;
  Text encrypted = TranscriptTextsGbk().encrypted;
  Text postPassword = TranscriptTextsGbk().postPassword + "******\r\n";
  Text getPassword = TranscriptTextsGbk().getPassword + "******\r\n";
  Text urlEncoded = TranscriptTextsGbk().urlEncoded;
  Text received = TranscriptTextsGbk().received;
  Text charsetStep = TranscriptTextsGbk().charsetStep;
};

const PaneTexts& P() {
  static const PaneTexts texts;
  return texts;
}

bool Refuse(std::string* whyNot, const std::string& reason) {
  if (whyNot) *whyNot = reason;
  return false;
}

// The parameter string and its transform from the send pane of a request whose percent-encoded
// data was `urlEncoded`. The stage that holds the transform is the one whose percent-encoding
// gives `urlEncoded`, so a parameter value that looks like a stage's title cannot mislead it.
bool SendStagesOfPane(std::string_view pane, const HistoryEntry& entry, RequestStages& stages,
                      std::string* whyNot) {
  const PaneTexts& t = P();
  const Text start =
      (stages.post ? t.postTitle + t.address + entry.address + "\r\n\r\n"
                   : t.getTitle + t.separator + t.address + entry.address + t.blank) +
      t.assembled;
  if (!pane.starts_with(start)) return Refuse(whyNot, "记录的发送内容不完整");
  pane.remove_prefix(start.size());
  // The data goes out percent-encoded, without a line end: its stage is the last of that title.
  const size_t end = pane.rfind(t.blank + t.urlEncoded + stages.urlEncoded + t.blank);
  if (end == std::string_view::npos) return Refuse(whyNot, "记录的发送内容不完整");
  pane = pane.substr(0, end);
  const Text marker = t.blank + t.encrypted;
  const Text& password = stages.post ? t.postPassword : t.getPassword;
  for (size_t at = pane.find(marker); at != std::string_view::npos;
       at = pane.find(marker, at + 1)) {
    const size_t line = pane.find(password, at + marker.size());
    if (line == std::string_view::npos) break;
    const std::string_view encrypted = pane.substr(line + password.size());
    if (UrlEncodeText(encrypted) == stages.urlEncoded) {
      stages.parameters = Text(pane.substr(0, at));
      stages.encrypted = Text(encrypted);
      return true;
    }
  }
  return Refuse(whyNot, "记录的发送内容不完整");
}

// The raw reply the receive pane's first stage keeps. It ends where the next stage, its
// conversion from UTF-8, begins (or the pane ends), so a reply that holds the stages' separator
// is kept whole.
std::optional<Bytes> ReplyOfPane(std::string_view pane, std::string* whyNot) {
  const PaneTexts& t = P();
  if (!pane.starts_with(t.received)) {
    Refuse(whyNot, "记录里没有收到的回复");
    return std::nullopt;
  }
  pane.remove_prefix(t.received.size());
  for (size_t at = pane.find(t.blank); at != std::string_view::npos;
       at = pane.find(t.blank, at + 1)) {
    const std::string_view reply = pane.substr(0, at), after = pane.substr(at + t.blank.size());
    if (after.empty()) return Bytes(reply);
    if (!after.starts_with(t.charsetStep)) continue;
    if (after.substr(t.charsetStep.size())
            .starts_with(ConvertCharset(reply, "utf-8", "gbk") + t.blank))
      return Bytes(reply);
  }
  Refuse(whyNot, "记录的回复不完整");
  return std::nullopt;
}

}  // namespace

TestVectors BuildTestVectors(const SendRequest& request, const SendTranscript& transcript,
                             bool withPassword) {
  return VectorsOf(request.Mode(), request.password.Reveal(), transcript.request,
                   transcript.Reply(), withPassword);
}

TestVectors BuildTestVectors(const SendRequest& request, bool withPassword) {
  return VectorsOf(request.Mode(), request.password.Reveal(), BuildRequestStages(request), {},
                   withPassword);
}

std::optional<TestVectors> BuildTestVectors(const HistoryEntry& entry, std::string_view sendPane,
                                            std::string_view receivePane, std::string_view wirePane,
                                            std::string_view password, bool withPassword,
                                            std::string* whyNot) {
  const std::string id = "历史记录 #" + std::to_string(entry.id);
  const std::pair<HistoryPane, std::string_view> kept[] = {{HistoryPane::Send, sendPane},
                                                           {HistoryPane::Receive, receivePane},
                                                           {HistoryPane::Wire, wirePane}};
  for (const auto& [pane, bytes] : kept) {
    if (entry.Pane(pane).fullBytes > bytes.size()) {
      Refuse(whyNot, id + " 的" +
                         (pane == HistoryPane::Send      ? "发送内容"
                          : pane == HistoryPane::Receive ? "接收内容"
                                                         : "原始报文") +
                         "在记录时被截断（history_max_reply），无法还原测试向量");
      return std::nullopt;
    }
  }
  std::string reason;
  auto refuse = [&]() -> std::optional<TestVectors> {
    Refuse(whyNot, id + "：" + reason);
    return std::nullopt;
  };
  // The data as it went out, from the wire record; the stages before it from the send pane.
  std::optional<RequestStages> stages =
      StagesOfWirePane(wirePane, entry.address, entry.method, Text(), &reason);
  if (!stages) return refuse();
  const std::string_view field = "&parameter=";
  const std::string_view sent = stages->post
                                    ? std::string_view(stages->body)
                                    : std::string_view(stages->url).substr(entry.address.size());
  if (!sent.starts_with(field)) {
    reason = "记录的请求里没有 parameter 字段";
    return refuse();
  }
  stages->urlEncoded = Text(sent.substr(field.size()));
  if (!SendStagesOfPane(sendPane, entry, *stages, &reason)) return refuse();
  std::optional<Bytes> reply = ReplyOfPane(receivePane, &reason);
  if (!reply) return refuse();
  return VectorsOf(CipherModeAt(entry.modeIndex), password, *stages, *reply, withPassword);
}

std::string TestVectorsJson(const TestVectors& v) {
  nlohmann::ordered_json doc;
  doc["format"] = "drelk-test-vectors";
  doc["version"] = 1;
  doc["generator"] = DRELK_PRODUCT_NAME " " DRELK_VERSION;
  doc["mode"] = CipherModeName(v.mode);
  doc["method"] = v.post ? "POST" : "GET";
  if (v.password) {
    // The key is the password's GBK bytes; its text may not say them exactly.
    doc["password"] = Utf8(*v.password);
    doc["passwordHex"] = Hex(*v.password);
  } else {
    doc["passwordOmitted"] = true;
  }
  doc["send"] = Stages(v.send);
  doc["receive"] = Stages(v.receive);
  return doc.dump(2) + "\n";
}

bool WriteTestVectors(const std::string& path, const TestVectors& vectors, std::string* error) {
  const std::string json = TestVectorsJson(vectors);
  const bool secret = vectors.password.has_value();
  struct stat st;
  if (secret && stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0 &&
      chmod(path.c_str(), S_IRUSR | S_IWUSR) != 0) {
    if (error) *error = "cannot make " + path + " private (0600): " + std::strerror(errno);
    return false;
  }
  if (!WriteFileAtomically(path, json, secret ? 0600 : 0666)) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace drelk
