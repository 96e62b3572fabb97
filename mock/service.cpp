#include "mock/service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/base64.h"
#include "codec/charset.h"
#include "codec/des.h"
#include "codec/rc4.h"
#include "codec/url_codec.h"

namespace drelk::mock {
namespace {

constexpr std::string_view kListPath = "/drelkapitools/apilist.php";
constexpr std::string_view kInfoPath = "/drelkapitools/apiinfo.php";

void AppendHex(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  out += buf;
}

bool IsGbkPair(unsigned char lead, unsigned char trail) {
  return lead >= 0x81 && lead <= 0xFE && trail >= 0x40 && trail <= 0xFE && trail != 0x7F;
}

// GBK -> UTF-8 of a run that holds only printable ASCII and well-formed pairs; nothing when any
// part of it does not convert cleanly.
std::optional<std::string> ConvertRun(std::string_view run) {
  ConvertReport report;
  std::string utf8 = ConvertCharset(run, "gbk", "utf-8", &report);
  if (report.invalidBytes || report.unmappableChars || report.unknownCharset) return std::nullopt;
  return utf8;
}

void AppendJsonString(std::string& out, std::string_view utf8) {
  out += '"';
  for (unsigned char c : utf8) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

std::string Status(const Answer& a) {
  return "< " + std::to_string(a.status) + ", " + std::to_string(a.body.size()) + " bytes\n";
}

enum class FileResult { Read, Missing, Failed };

FileResult ReadWholeFile(const std::string& path, Bytes* out, std::string* reason) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *reason = std::strerror(errno);
    return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? FileResult::Missing
                                                                        : FileResult::Failed;
  }
  out->clear();
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
  bool failed = std::ferror(f);
  if (failed) *reason = std::strerror(errno);
  std::fclose(f);
  return failed ? FileResult::Failed : FileResult::Read;
}

// Serves one catalogue file: its bytes, 404 with an empty body when it does not exist.
void ServeFile(const std::string& path, Answer& a) {
  std::string reason;
  switch (ReadWholeFile(path, &a.body, &reason)) {
    case FileResult::Read:
      a.log += "  file " + path + "\n";
      return;
    case FileResult::Missing:
      a.status = 404;
      a.body.clear();
      a.log += "  no file " + path + "\n";
      return;
    case FileResult::Failed:
      a.status = 500;
      a.body.clear();
      a.log += "  cannot read " + path + ": " + reason + "\n";
      return;
  }
}

void CatalogueList(const Config& config, Answer& a) {
  a.contentType = "text/plain; charset=gbk";
  if (!config.catalogueDir.empty()) return ServeFile(config.catalogueDir + "/apilist", a);
  for (const auto& [name, lines] : SampleCatalogue()) {
    if (!a.body.empty()) a.body += '|';
    a.body += name;
  }
  a.log += "  catalogue list (built-in)\n";
}

void CatalogueInfo(const Config& config, std::string_view rawTarget, Answer& a) {
  a.contentType = "text/plain; charset=gbk";
  // The client appends the name as it stands, so everything after "api=" is the name.
  std::string_view name;
  if (auto q = rawTarget.find('?'); q != std::string_view::npos) {
    std::string_view query = rawTarget.substr(q + 1);
    if (auto v = FormField(query, "api")) name = query.substr(v->data() - query.data());
  }
  a.log += "  catalogue info for \"" + Readable(name) + "\"\n";
  if (!config.catalogueDir.empty())
    return ServeFile(config.catalogueDir + "/apiinfo/" + CatalogueKey(name), a);
  if (name.empty()) return;
  for (const auto& [api, lines] : SampleCatalogue()) {
    if (api != name) continue;
    for (const Text& line : lines) {
      if (!a.body.empty()) a.body += "\r\n";
      a.body += line;
    }
    return;
  }
  a.status = 404;
  a.log += "  not in the built-in catalogue\n";
}

void TestApi(const Config& config, std::string_view rawTarget, std::string_view body, Answer& a) {
  std::optional<std::string_view> field;
  if (!body.empty()) field = FormField(body, "parameter");
  if (!field) field = FormField(rawTarget, "parameter");
  if (!field) {
    a.status = 400;
    a.log += "  no parameter field in the body or the address\n";
    a.body =
        PrepareReply(R"({"code":1,"msg":"没有收到 parameter 字段"})", config.mode, config.password);
    return;
  }
  Bytes plain = ReverseSendTransform(PercentDecode(*field), config.mode, config.password);
  a.log += std::string("  parameter (") + ModeName(config.mode) + ", " +
           std::to_string(plain.size()) + " bytes): " + Readable(plain) + "\n";
  auto pairs = ParameterPairs(plain);
  for (const auto& [name, value] : pairs)
    a.log += "  " + Readable(name) + "=" + Readable(value) + "\n";
  a.body =
      PrepareReply(config.reply ? *config.reply : EchoJson(pairs), config.mode, config.password);
}

}  // namespace

std::optional<Mode> ModeFromName(std::string_view name) {
  if (name == "plain") return Mode::Plain;
  if (name == "base64") return Mode::Base64;
  if (name == "rc4") return Mode::Rc4;
  if (name == "des") return Mode::Des;
  return std::nullopt;
}

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Plain:
      return "plain";
    case Mode::Base64:
      return "base64";
    case Mode::Rc4:
      return "rc4";
    case Mode::Des:
      return "des";
  }
  return "plain";
}

std::optional<std::string_view> FormField(std::string_view text, std::string_view name) {
  std::string key = std::string(name) + "=";
  for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    if (at != 0 && text[at - 1] != '&' && text[at - 1] != '?') continue;
    size_t start = at + key.size();
    size_t end = text.find('&', start);
    return text.substr(start, end == std::string_view::npos ? end : end - start);
  }
  return std::nullopt;
}

std::vector<std::pair<Bytes, Bytes>> ParameterPairs(std::string_view parameterString) {
  std::vector<std::pair<Bytes, Bytes>> pairs;
  size_t at = 0;
  while (at <= parameterString.size()) {
    size_t end = parameterString.find('&', at);
    if (end == std::string_view::npos) end = parameterString.size();
    std::string_view member = parameterString.substr(at, end - at);
    if (!member.empty()) {
      size_t eq = member.find('=');
      if (eq == std::string_view::npos)
        pairs.emplace_back(Bytes(member), Bytes());
      else
        pairs.emplace_back(Bytes(member.substr(0, eq)), Bytes(member.substr(eq + 1)));
    }
    at = end + 1;
  }
  return pairs;
}

Bytes ReverseSendTransform(std::string_view data, Mode mode, std::string_view password) {
  switch (mode) {
    case Mode::Plain:
      return Bytes(data);
    case Mode::Base64:
      return DrelkBase64Decode(data);
    case Mode::Rc4:
      return DrelkRc4Decrypt(DrelkBase64Decode(data), password);
    case Mode::Des:
      return DrelkDesDecrypt(data, password);
  }
  return Bytes(data);
}

Bytes PrepareReply(std::string_view plaintext, Mode mode, std::string_view password) {
  Text encoded = UrlEncodeText(plaintext);
  switch (mode) {
    case Mode::Plain:
      return encoded;
    case Mode::Base64:
      return DrelkBase64Encode(encoded);
    case Mode::Rc4:
      return DrelkBase64Encode(DrelkRc4Encrypt(encoded, password));
    case Mode::Des:
      return DrelkDesEncrypt(encoded, password);
  }
  return encoded;
}

std::string EchoJson(const std::vector<std::pair<Bytes, Bytes>>& pairs) {
  std::string out = R"({"code":0,"msg":"成功","received":{)";
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, ConvertCharset(name, "gbk", "utf-8"));
    out += ':';
    AppendJsonString(out, ConvertCharset(value, "gbk", "utf-8"));
  }
  out += "}}";
  return out;
}

std::string Readable(std::string_view gbk) {
  std::string out;
  size_t i = 0;
  while (i < gbk.size()) {
    size_t j = i;
    while (j < gbk.size()) {
      auto c = static_cast<unsigned char>(gbk[j]);
      if (c >= 0x20 && c < 0x7F) {
        ++j;
      } else if (j + 1 < gbk.size() && IsGbkPair(c, static_cast<unsigned char>(gbk[j + 1]))) {
        j += 2;
      } else {
        break;
      }
    }
    std::string_view run = gbk.substr(i, j - i);
    if (auto utf8 = ConvertRun(run)) {
      out += *utf8;
    } else {
      // Some pair has no Unicode form: convert character by character.
      for (size_t k = 0; k < run.size();) {
        size_t len = static_cast<unsigned char>(run[k]) < 0x80 ? 1 : 2;
        if (auto one = ConvertRun(run.substr(k, len)); one && !one->empty()) {
          out += *one;
        } else {
          for (size_t b = 0; b < len; ++b) AppendHex(out, static_cast<unsigned char>(run[k + b]));
        }
        k += len;
      }
    }
    i = j;
    if (i < gbk.size()) AppendHex(out, static_cast<unsigned char>(gbk[i++]));
  }
  return out;
}

Answer Respond(const Config& config, std::string_view method, std::string_view rawTarget,
               std::string_view body) {
  Answer a;
  a.log = "> " + std::string(method) + " " + std::string(rawTarget) + "\n";
  std::string_view path = rawTarget.substr(0, rawTarget.find('?'));
  if (path == kListPath) {
    CatalogueList(config, a);
  } else if (path == kInfoPath) {
    CatalogueInfo(config, rawTarget, a);
  } else {
    TestApi(config, rawTarget, body, a);
  }
  a.log += Status(a);
  return a;
}

const std::vector<std::pair<Text, std::vector<Text>>>& SampleCatalogue() {
  static const std::vector<std::pair<Text, std::vector<Text>>> catalogue = [] {
    const std::vector<std::pair<const char*, std::vector<const char*>>> utf8 = {
        {"用户登录", {"user|test001", "pwd|123456", "ver|1.0.0", "mac|00-16-3E-2A-5B-7C"}},
        {"用户注册",
         {"user|test002", "pwd|123456", "email|test002@example.com", "qq|10001", "推荐人|test001"}},
        {"充值卡充值", {"user|test001", "card|ABCD1234EFGH5678"}},
        {"心跳验证", {"user|test001", "token|0"}},
        {"获取公告", {"type|1"}},
        {"user.info", {"uid|10001", "fields|nick,level,expire"}},
    };
    std::vector<std::pair<Text, std::vector<Text>>> gbk;
    for (const auto& [name, lines] : utf8) {
      std::vector<Text> converted;
      for (const char* line : lines) converted.push_back(Gbk(line));
      gbk.emplace_back(Gbk(name), std::move(converted));
    }
    return gbk;
  }();
  return catalogue;
}

std::string CatalogueKey(std::string_view name) {
  // UrlEncodeText never writes "_", so it cannot clash with a real name.
  return name.empty() ? std::string("_") : UrlEncodeText(name);
}

}  // namespace drelk::mock
