#include "pipeline/vectors.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "codec/charset.h"
#include "codec/url_codec.h"
#include "model/files.h"
#include "model/ini.h"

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

TestVectors VectorsOf(const SendRequest& request, const RequestStages& stages,
                      std::string_view reply, bool withPassword) {
  TestVectors v;
  v.mode = request.Mode();
  v.post = stages.post;
  if (withPassword) v.password = Text(request.password.Reveal());
  v.send = {{"parameters", stages.parameters},
            {"encrypted", stages.encrypted},
            {"url-encoded", stages.urlEncoded}};
  if (stages.post) {
    v.send.push_back({"body", stages.body});
  } else {
    v.send.push_back({"url", stages.url});
  }
  const std::string_view password = request.password.Reveal();
  Text gbk = ConvertCharset(reply, "utf-8", "gbk");
  Text decrypted = DecryptReply(request.Mode(), gbk, password);
  Text plaintext = UrlDecodeUtf8(TrimRightBlanks(TrimLeftBlanks(decrypted)));
  v.receive = {{"reply", Bytes(reply)},
               {"gbk", std::move(gbk)},
               {"decrypted", std::move(decrypted)},
               {"plaintext", std::move(plaintext)}};
  return v;
}

}  // namespace

TestVectors BuildTestVectors(const SendRequest& request, const SendTranscript& transcript,
                             bool withPassword) {
  return VectorsOf(request, transcript.request, transcript.Reply(), withPassword);
}

TestVectors BuildTestVectors(const SendRequest& request, bool withPassword) {
  return VectorsOf(request, BuildRequestStages(request), {}, withPassword);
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
