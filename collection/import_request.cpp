#include "collection/import_request.h"

#include <algorithm>
#include <array>

#include "codec/charset.h"
#include "net/http_exchange.h"
#include "pipeline/detect_mode.h"

namespace drelk {

namespace {

constexpr size_t kHeaderRows = 3;
constexpr size_t kOwnRows = 12;

// Lines the HTTP routine writes itself on every request (and the transport's Host and
// User-Agent): a captured copy of them is not a header row.
constexpr std::array<std::string_view, 9> kRoutineLines = {
    "Host",         "User-Agent",   "Accept",        "MAXOROR", "Referer", "Accept-Language",
    "Accept-tovqa", "Content-Type", "Content-Length"};

// Lines a browser adds of itself, which say nothing the service reads: rows for them come last.
constexpr std::array<std::string_view, 11> kBrowserLines = {
    "Origin", "Priority",      "Accept-Encoding",           "Connection", "DNT",        "TE",
    "Pragma", "Cache-Control", "Upgrade-Insecure-Requests", "Sec-GPC",    "Sec-Purpose"};

bool IsOneOf(std::string_view name, auto& names) {
  return std::any_of(names.begin(), names.end(),
                     [&](std::string_view n) { return EqualsIgnoreCaseAscii(name, n); });
}

bool IsBrowserLine(std::string_view name) {
  return IsOneOf(name, kBrowserLines) ||
         (name.size() > 4 && EqualsIgnoreCaseAscii(name.substr(0, 4), "sec-"));
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : "、") + n;
  return out;
}

// A value as a test file holds it: "{{" is written "{{{{", so nothing captured reads as a
// variable.
void EscapeBraces(std::string& value) {
  for (size_t at = value.find("{{"); at != std::string::npos; at = value.find("{{", at + 4))
    value.replace(at, 2, "{{{{");
}

// Whether `line` ("Name: value") is one the routine sends for `url` with `body` anyway, so that
// dropping it loses nothing.
bool RoutineSendsIt(std::string_view name, std::string_view value, const RequestPlan* plan) {
  if (!plan) return false;
  if (EqualsIgnoreCaseAscii(name, "Content-Length")) return true;  // worked out anew
  if (EqualsIgnoreCaseAscii(name, "User-Agent")) return value == plan->userAgent;
  if (EqualsIgnoreCaseAscii(name, "Host")) {
    std::string_view authority = plan->url;
    authority.remove_prefix(std::min(authority.find("://") + 3, authority.size()));
    if (authority.ends_with('/')) authority.remove_suffix(1);
    return EqualsIgnoreCaseAscii(value, authority);
  }
  for (const std::string& line : plan->headerList) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string_view own = std::string_view(line).substr(colon + 1);
    if (!own.empty() && own.front() == ' ') own.remove_prefix(1);
    if (EqualsIgnoreCaseAscii(std::string_view(line).substr(0, colon), name) && own == value)
      return true;
  }
  return false;
}

struct FoundParameter {
  std::string value;  // as on the wire, percent-encoded
  std::string url;    // the address without the field
  bool inBody = false;
  bool otherFields = false;  // the body held other fields too
};

// The "parameter" field: in the body (the last one); else the last one in the address that
// follows "?" or "&", the address then given back without it.
std::optional<FoundParameter> FindParameter(const std::string& url,
                                            const std::optional<std::string>& body) {
  constexpr std::string_view kField = "parameter=";
  FoundParameter found;
  found.url = url;
  if (body) {
    bool any = false;
    size_t fields = 0;
    for (const Text& member : Split(*body, "&")) {
      if (member.empty()) continue;
      ++fields;
      if (member.starts_with(kField)) {
        found.value = member.substr(kField.size());
        any = true;
      }
    }
    if (any) {
      found.inBody = true;
      found.otherFields = fields > 1;
      return found;
    }
  }
  size_t at = url.rfind(kField);
  while (at != std::string::npos && at > 0 && url[at - 1] != '&' && url[at - 1] != '?')
    at = at == 0 ? std::string::npos : url.rfind(kField, at - 1);
  if (at == std::string::npos || at == 0) return std::nullopt;
  size_t end = url.find_first_of("&#", at);
  if (end == std::string::npos) end = url.size();
  found.value = url.substr(at + kField.size(), end - at - kField.size());
  if (url[at - 1] == '&') {
    found.url = url.substr(0, at - 1) + url.substr(end);
  } else {
    // "?parameter=…&more": the other fields stay behind the "?".
    const size_t after = end < url.size() && url[end] == '&' ? end + 1 : end;
    found.url = url.substr(0, at) + url.substr(after);
  }
  return found;
}

// The header rows of the request, with notes for the lines left out.
void TakeHeaders(const CapturedRequest& request, const ImportOptions& options,
                 const RequestPlan* plan, ImportResult& result) {
  std::vector<std::string> dropped;
  struct Candidate {
    size_t order;
    bool browser;
    TestRow row;
  };
  std::vector<Candidate> candidates;
  for (const auto& [rawName, rawValue] : request.headers) {
    const std::string name = Utf8OfCaptured(rawName), value = Utf8OfCaptured(rawValue);
    if (name.empty() || name.front() == ':') continue;  // HTTP/2 pseudo-headers
    if (IsOneOf(name, kRoutineLines)) {
      if (!RoutineSendsIt(rawName, rawValue, plan)) dropped.push_back(name);
      continue;
    }
    candidates.push_back({candidates.size(), IsBrowserLine(name), {name, value}});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.browser < b.browser; });
  std::vector<Candidate> kept;
  std::vector<std::string> leftOut;
  for (Candidate& c : candidates) {
    if (kept.size() < kHeaderRows)
      kept.push_back(std::move(c));
    else
      leftOut.push_back(c.row.name);
  }
  std::sort(kept.begin(), kept.end(),
            [](const Candidate& a, const Candidate& b) { return a.order < b.order; });
  for (Candidate& c : kept) {
    EscapeBraces(c.row.value);
    if (options.credentialVariables && (EqualsIgnoreCaseAscii(c.row.name, "Authorization") ||
                                        EqualsIgnoreCaseAscii(c.row.name, "Cookie"))) {
      const std::string variable = Utf8(ToLowerAscii(c.row.name));
      result.variables.push_back({variable, c.row.value});
      c.row.value = "{{" + variable + "}}";
    }
    result.test.headers.push_back(std::move(c.row));
  }
  if (!dropped.empty())
    result.notes.push_back("已去掉程序发送时自己写的协议头（值与程序的不同）：" + Joined(dropped));
  if (!leftOut.empty()) result.notes.push_back("协议头最多 3 行，未导入：" + Joined(leftOut));
}

// The decoded parameter string's pairs into the fixed rows (by name) and the own rows (in
// order).
void TakeRows(const Text& parameters, const FixedRowNames& names, ImportResult& result) {
  SendTest& test = result.test;
  std::array<bool, 7> filled{};
  std::vector<std::string> extra, automatic;
  bool unnamed = false, noEquals = false, secondKey = false;
  const std::array<const std::string*, 7> rowNames = {
      &names.api,     &names.date,    &names.md5,   &names.mutualkey,
      &names.session, &names.maxoror, &names.fixed7};
  const std::vector<Text> pairs = Split(parameters, "&");
  for (size_t p = 1; p < pairs.size(); ++p) {  // the string begins with "&"
    const Text& pair = pairs[p];
    const size_t eq = pair.find('=');
    if (eq == Text::npos) noEquals = true;
    const std::string name = Utf8(pair.substr(0, eq));
    const std::string value = eq == Text::npos ? std::string() : Utf8(pair.substr(eq + 1));
    if (name.empty()) {
      unnamed = true;
      continue;
    }
    // A second mutualkey pair is a credential all the same: it never becomes an own row.
    if (filled[3] && name == names.mutualkey) {
      secondKey = true;
      continue;
    }
    size_t row = 0;
    while (row < 7 && (filled[row] || rowNames[row]->empty() || *rowNames[row] != name)) ++row;
    if (row < 7) {
      filled[row] = true;
      switch (row) {
        case 0:
          test.api = value;
          break;
        case 3:
          result.mutualkey = value;
          break;
        case 4:
          test.session = value;
          break;
        case 6:
          test.fixed7 = value;
          break;
        default:
          automatic.push_back(name);  // date, md5, maxoror: made anew at each send
      }
      continue;
    }
    if (test.params.size() < kOwnRows)
      test.params.push_back({name, value});
    else
      extra.push_back(name);
  }
  if (!automatic.empty()) result.notes.push_back(Joined(automatic) + " 的值未导入：发送时自动生成");
  if (!extra.empty()) result.notes.push_back("自有参数最多 12 行，未导入：" + Joined(extra));
  if (secondKey)
    result.notes.push_back("参数串里又一个 " + names.mutualkey + " 未导入（凭据不写进测试文件）");
  if (unnamed) result.notes.push_back("参数串里没有名称的项未导入");
  if (noEquals) result.notes.push_back("参数串里没有“=”的项导入为空值，发送时会带上“=”");
}

void EscapeValues(ImportResult& result) {
  SendTest& test = result.test;
  for (std::string* value : {&test.url, &test.api, &test.session, &test.fixed7})
    EscapeBraces(*value);
  for (TestRow& row : test.params) EscapeBraces(row.value);
}

}  // namespace

std::string Utf8OfCaptured(std::string_view bytes) {
  if (AllAscii(bytes) || FindInvalidUtf8(bytes) == std::string_view::npos)
    return std::string(bytes);
  return Utf8(bytes);
}

ImportResult ImportCapturedRequest(const CapturedRequest& request, const ImportOptions& options) {
  ImportResult result;
  SendTest& test = result.test;
  test.names = options.names;
  test.method = request.method.empty() ? "GET" : ToUpperAscii(request.method);
  if (test.method != "POST" && test.method != "GET") {
    result.notes.push_back("方法 " + Utf8OfCaptured(request.method) + " 不能用：按 " +
                           (request.body ? "POST" : "GET") + " 导入");
    test.method = request.body ? "POST" : "GET";
  }
  const std::optional<FoundParameter> found = FindParameter(request.url, request.body);
  test.url = Utf8OfCaptured(found ? found->url : request.url);

  // What the routine itself sends for this address, to tell a copied line of its own.
  Text planHeaders;
  const std::optional<RequestPlan> plan =
      PlanExchange(request.url, test.method, "", planHeaders,
                   test.method == "POST" ? std::string_view("&parameter=") : std::string_view());
  TakeHeaders(request, options, plan ? &*plan : nullptr, result);

  if (!found) {
    EscapeValues(result);
    result.refusal = "请求里没有 parameter 字段（请求体或地址里的 &parameter=）";
    result.noParameter = true;
    return result;
  }
  if (found->otherFields) result.notes.push_back("请求体里 parameter 以外的字段未导入");
  if (found->inBody && test.method == "GET")
    result.notes.push_back("GET 请求体里的 parameter 按 GET 接在地址后发送");
  if (!found->inBody && test.method == "POST")
    result.notes.push_back("地址里的 parameter 按 POST 放进请求体发送");

  Text parameters;
  if (options.mode) {
    parameters = DecodeParameterValue(found->value, *options.mode, options.password);
    if (!LooksLikeParameterString(parameters)) {
      result.refusal = std::string("parameter 的值按 ") + CipherModeName(*options.mode) +
                       " 方式解不出参数串（" +
                       (*options.mode == CipherMode::Rc4 || *options.mode == CipherMode::Des
                            ? "密码是否正确？"
                            : "方式是否正确？") +
                       "）";
      return result;
    }
    test.mode = *options.mode;
  } else {
    std::optional<DetectedMode> detected = DetectMode(found->value, options.password);
    if (!detected) {
      result.refusal =
          "parameter 的值按四种方式都解不出参数串（rc4、des 需要正确的密码，或用 --mode 指定）";
      return result;
    }
    test.mode = detected->mode;
    parameters = std::move(detected->parameters);
  }
  TakeRows(parameters, options.names, result);
  EscapeValues(result);
  return result;
}

}  // namespace drelk
