#include "collection/resolve.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "codec/charset.h"
#include "model/auto_values.h"
#include "pipeline/cipher_mode.h"

namespace drelk {

namespace {

// Expands and converts values, keeping the first refusal.
class Resolver {
 public:
  Resolver(const ResolveInputs& in, std::string* error) : in_(in), error_(error) {}

  bool failed = false;

  Text Value(std::string_view what, const std::string& utf8) {
    if (failed) return {};
    static const Variables kNone;
    std::string why;
    std::optional<std::string> expanded =
        ExpandVariables(utf8, in_.vars ? *in_.vars : kNone, in_.builtins, &why);
    if (!expanded) return Fail(std::string(what) + ": " + why);
    return Convert(what, *expanded);
  }

  Text Convert(std::string_view what, const std::string& utf8) {
    if (failed) return {};
    if (FindInvalidUtf8(utf8) != std::string::npos) return Fail(std::string(what) + ": not UTF-8");
    ConvertReport report;
    Text gbk = ConvertCharset(utf8, "utf-8", "gbk", &report);
    if (report.unmappableChars) return Fail(std::string(what) + ": a character GBK cannot hold");
    if (gbk.find('\0') != std::string::npos) return Fail(std::string(what) + ": a zero byte");
    return gbk;
  }

 private:
  Text Fail(std::string why) {
    if (!failed && error_) *error_ = std::move(why);
    failed = true;
    return {};
  }
  const ResolveInputs& in_;
  std::string* error_;
};

// Expands the strings inside `value`, keys left as they are.
bool ExpandJson(nlohmann::json& value, const Variables& vars, const BuiltinValues& builtins,
                std::string* error) {
  if (value.is_string()) {
    std::optional<std::string> text =
        ExpandVariables(value.get<std::string>(), vars, builtins, error);
    if (!text) return false;
    value = std::move(*text);
  } else if (value.is_structured()) {
    for (nlohmann::json& item : value)
      if (!ExpandJson(item, vars, builtins, error)) return false;
  }
  return true;
}

}  // namespace

std::optional<Expectation> ResolveExpectation(const Expectation& expect, const Variables& vars,
                                              const BuiltinValues& builtins, std::string* error) {
  Expectation out = expect;
  std::string why;
  for (auto [what, text] :
       {std::pair{"decrypted", &out.decrypted}, std::pair{"contains", &out.contains},
        std::pair{"matches", &out.matches}}) {
    if (!*text) continue;
    std::optional<std::string> expanded = ExpandVariables(**text, vars, builtins, &why);
    if (!expanded) {
      if (error) *error = std::string("expect.") + what + ": " + why;
      return std::nullopt;
    }
    *text = std::move(*expanded);
  }
  for (auto& [pointer, value] : out.json) {
    if (value.find("{{") == std::string::npos) continue;
    nlohmann::json parsed = nlohmann::json::parse(value, nullptr, false);
    if (parsed.is_discarded()) continue;  // CheckProblems names it
    if (!ExpandJson(parsed, vars, builtins, &why)) {
      if (error) *error = "expect.json " + pointer + ": " + why;
      return std::nullopt;
    }
    value = parsed.dump();
  }
  return out;
}

Text AutomaticDigest() {
  return ComputeExecutableDigest();
}

Text AutomaticMachineCode() {
  return ComputeMachineCode();
}

std::optional<SendRequest> ResolveSendTest(const SendTest& test, const ResolveInputs& in,
                                           std::string* error) {
  if (!in.password || !in.mutualkey) {
    if (error)
      *error = in.missingCredentials.empty() ? "no credentials: choose an environment"
                                             : in.missingCredentials;
    return std::nullopt;
  }
  ResolveInputs filled = in;
  if (filled.builtins.now.empty()) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    filled.builtins.now = FormatClockText(local);
  }
  Resolver r(filled, error);
  SendRequest request;
  request.address = r.Value("url", test.url);
  request.method = test.method;
  request.sendMode = request.receiveMode = CipherModeIndex(test.mode);
  request.sendModeText = CipherModeItemText(test.mode);
  request.password = *in.password;
  const FixedRowNames& n = test.names;
  const std::string date = test.date.value_or(filled.builtins.now);
  request.fixed[0] = {r.Convert("names.api", n.api), r.Value("api", test.api)};
  request.fixed[1] = {r.Convert("names.date", n.date), r.Value("date", date)};
  request.fixed[2] = {r.Convert("names.md5", n.md5), test.md5 ? r.Value("md5", *test.md5) : in.md5};
  request.fixed[3] = {r.Convert("names.mutualkey", n.mutualkey), Text(in.mutualkey->Reveal())};
  request.fixed[4] = {r.Convert("names.session", n.session), r.Value("session", test.session)};
  request.fixed[5] = {r.Convert("names.maxoror", n.maxoror),
                      test.maxoror ? r.Value("maxoror", *test.maxoror) : in.maxoror};
  request.fixed[6] = {r.Convert("names.fixed7", n.fixed7), r.Value("fixed7", test.fixed7)};
  for (size_t i = 0; i < test.params.size() && i < request.own.size(); ++i) {
    const std::string what = std::string("own row ") + std::to_string(i + 1);
    request.own[i] = {r.Convert(what + " name", test.params[i].name),
                      r.Value(what + " value", test.params[i].value)};
  }
  for (size_t i = 0; i < test.headers.size() && i < request.headers.size(); ++i) {
    const std::string what = std::string("header row ") + std::to_string(i + 1);
    request.headers[i] = {r.Convert(what + " name", test.headers[i].name),
                          r.Value(what + " value", test.headers[i].value)};
  }
  request.limits = in.limits;
  request.tls = in.tls;
  if (r.failed) return std::nullopt;
  return request;
}

}  // namespace drelk
