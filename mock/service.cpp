#include "mock/service.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "codec/charset.h"
#include "codec/des.h"
#include "codec/url_codec.h"
#include "model/files.h"
#include "pipeline/decode_stages.h"

namespace drelk::mock {
namespace {

constexpr std::string_view kListPath = "/drelkapitools/apilist.php";
constexpr std::string_view kInfoPath = "/drelkapitools/apiinfo.php";

void AppendHex(std::string& out, unsigned char c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\x%02X", c);
  out += buf;
}

// GBK -> UTF-8 of a run that holds only printable ASCII and well-formed pairs; nothing when any
// part of it does not convert cleanly.
std::optional<std::string> ConvertRun(std::string_view run) {
  if (AllAscii(run)) return std::string(run);  // the same bytes in UTF-8, no converter needed
  ConvertReport report;
  std::string utf8 = ConvertCharset(run, "gbk", "utf-8", &report);
  if (report.invalidBytes || report.unmappableChars || report.unknownCharset) return std::nullopt;
  return utf8;
}

// ASCII is the same in both, and most names and values are ASCII: no converter for them.
std::string Utf8OfGbk(std::string_view gbk) {
  return AllAscii(gbk) ? std::string(gbk) : ConvertCharset(gbk, "gbk", "utf-8");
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

// Serves one catalogue file when it exists: its bytes, or 500 when it cannot be read. False,
// with `a` untouched, when there is no such file.
bool ServeFileIfAny(const std::string& path, Answer& a) {
  int error = 0;
  if (auto bytes = TryReadWholeFile(path, &error)) {
    a.body = std::move(*bytes);
    a.log += "  file " + path + "\n";
    return true;
  }
  if (error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG) return false;
  a.status = 500;
  a.body.clear();
  a.log += "  cannot read " + path + ": " + std::strerror(error) + "\n";
  return true;
}

// Serves one catalogue file: its bytes, 404 with an empty body when it does not exist.
void ServeFile(const std::string& path, Answer& a) {
  if (ServeFileIfAny(path, a)) return;
  a.status = 404;
  a.log += "  no file " + path + "\n";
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
  const std::vector<Bytes> candidates = InfoNameCandidates(name);
  auto note = [&a, name](const Bytes& found) {
    if (found != name) a.log += "  found as \"" + Readable(found) + "\"\n";
  };
  if (!config.catalogueDir.empty()) {
    // The first candidate with a file of its own; without one, the raw name's 404.
    const std::string dir = config.catalogueDir + "/apiinfo/";
    for (const Bytes& candidate : candidates) {
      if (!ServeFileIfAny(dir + CatalogueKey(candidate), a)) continue;
      note(candidate);
      return;
    }
    return ServeFile(dir + CatalogueKey(name), a);
  }
  if (name.empty()) return;
  for (const Bytes& candidate : candidates) {
    for (const auto& [api, lines] : SampleCatalogue()) {
      if (api != candidate) continue;
      note(candidate);
      for (const Text& line : lines) {
        if (!a.body.empty()) a.body += "\r\n";
        a.body += line;
      }
      return;
    }
  }
  a.status = 404;
  a.log += "  not in the built-in catalogue\n";
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Bytes QueryDecode(std::string_view raw) {
  Bytes out;
  out.reserve(raw.size());
  for (size_t at = 0; at < raw.size(); ++at) {
    if (raw[at] == '+') {
      out += ' ';
    } else if (raw[at] == '%' && at + 2 < raw.size() && HexValue(raw[at + 1]) >= 0 &&
               HexValue(raw[at + 2]) >= 0) {
      out += static_cast<char>(HexValue(raw[at + 1]) * 16 + HexValue(raw[at + 2]));
      at += 2;
    } else {
      out += raw[at];
    }
  }
  return out;
}

void TestApi(const Config& config, std::string_view rawTarget, std::string_view body, Answer& a) {
  std::optional<std::string_view> field;
  if (!body.empty()) field = FormField(body, "parameter");
  if (!field) field = FormField(rawTarget, "parameter");
  if (!field) {
    a.outcome = Answer::Outcome::Refused;
    a.status = 400;
    a.log += "  no parameter field in the body or the address\n";
    a.body =
        PrepareReply(R"({"code":1,"msg":"没有收到 parameter 字段"})", config.mode, config.password);
    return;
  }
  DecodedParameter decoded = DecodeParameter(PercentDecode(*field), config.mode, config.password);
  const Bytes& plain = decoded.plain;
  a.log += std::string("  parameter (") + CipherModeName(config.mode) + ", " +
           std::to_string(plain.size()) + " bytes): " + Readable(plain) + "\n";
  a.outcome = decoded.fault ? Answer::Outcome::Refused : Answer::Outcome::Decoded;
  if (decoded.fault) a.log += "  not decoded: " + *decoded.fault + "\n";
  auto pairs = ParameterPairs(plain);
  for (const auto& [name, value] : pairs)
    a.log += "  " + Readable(name) + "=" + Readable(value) + "\n";
  a.body =
      PrepareReply(config.reply ? *config.reply : EchoJson(pairs), config.mode, config.password);
}

}  // namespace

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

DecodedParameter DecodeParameter(std::string_view data, CipherMode mode,
                                 std::string_view password) {
  DecodedParameter d;
  DesDecryptReport des;
  // DrelkDesDecrypt cuts at a zero byte; its report still tells where one was.
  d.plain = mode == CipherMode::Des ? DrelkDesDecrypt(data, password, nullptr, &des)
                                    : ReverseSendTransform(data, mode, password);
  size_t zeroAt = mode == CipherMode::Des ? des.zeroAt : 0;
  if (size_t zero = d.plain.find('\0'); zero != Bytes::npos) zeroAt = zero + 1;
  if (mode != CipherMode::Plain) {
    if (std::vector<StageProblem> problems = Base64Problems(data); !problems.empty()) {
      d.fault =
          "base64 at byte " + std::to_string(problems.front().at) + ": " + problems.front().what;
      return d;
    }
  }
  if (mode == CipherMode::Des && (des.decodedBytes % 8 != 0 || !des.paddingValid)) {
    d.fault = "DES padding does not check out (wrong password?)";
  } else if (zeroAt) {
    d.fault = "a zero byte at byte " + std::to_string(zeroAt);
  } else if (size_t bad = AllAscii(d.plain) ? std::string_view::npos : FindInvalidGbk(d.plain);
             bad != std::string_view::npos) {
    d.fault = "not GBK text at byte " + std::to_string(bad + 1) + " (wrong password or mode?)";
  }
  return d;
}

Bytes ReverseSendTransform(std::string_view data, CipherMode mode, std::string_view password) {
  return Decrypt(mode, data, password);
}

Bytes PrepareReply(std::string_view plaintext, CipherMode mode, std::string_view password) {
  return EncryptForSend(mode, UrlEncodeText(plaintext), password);
}

std::string EchoJson(const std::vector<std::pair<Bytes, Bytes>>& pairs) {
  std::string out = R"({"code":0,"msg":"成功","received":{)";
  bool first = true;
  for (const auto& [name, value] : pairs) {
    if (!first) out += ',';
    first = false;
    AppendJsonString(out, Utf8OfGbk(name));
    out += ':';
    AppendJsonString(out, Utf8OfGbk(value));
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
      } else if (GbkPairWidth(gbk, j) == 2) {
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
        size_t len = GbkCharWidth(run, k);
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

std::vector<Bytes> InfoNameCandidates(std::string_view raw) {
  std::vector<Bytes> names{Bytes(raw)};
  auto add = [&names](Bytes name) {
    for (const Bytes& known : names)
      if (known == name) return;
    names.push_back(std::move(name));
  };
  Bytes decoded = QueryDecode(raw);
  add(decoded);
  ConvertReport report;
  Bytes gbk = ConvertCharset(decoded, "utf-8", "gbk", &report);
  if (!report.invalidBytes && !report.unmappableChars && !report.unknownCharset)
    add(std::move(gbk));
  return names;
}

std::string CatalogueKey(std::string_view name) {
  // UrlEncodeText never writes "_", so it cannot clash with a real name.
  return name.empty() ? std::string("_") : UrlEncodeText(name);
}

}  // namespace drelk::mock
