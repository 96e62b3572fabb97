#include "pipeline/curl_command.h"

#include <vector>

#include "pipeline/report.h"
#include "pipeline/send_request.h"

namespace drelk {

namespace {

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether curl sends `target` unchanged when it is written into the address: a path of the
// characters an address may hold as they are, "%" only before two hex digits, no fragment, no
// glob brackets, and no dot segment (curl would remove it, "%2e" included to be safe).
bool AddressCarries(std::string_view target) {
  if (target.empty() || target.front() != '/') return false;
  static constexpr std::string_view kPlain = "-._~!$&'()*+,;=:@/?";
  for (size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (alnum || kPlain.find(c) != std::string_view::npos) continue;
    if (c == '%' && i + 2 < target.size() && IsHexDigit(target[i + 1]) &&
        IsHexDigit(target[i + 2])) {
      if (target[i + 1] == '2' && (target[i + 2] == 'e' || target[i + 2] == 'E')) return false;
      continue;
    }
    return false;
  }
  std::string_view path = target.substr(0, target.find('?'));
  for (size_t at = path.find("/."); at != std::string_view::npos; at = path.find("/.", at + 1)) {
    std::string_view rest = path.substr(at + 2);
    if (rest.empty() || rest.front() == '/' ||
        (rest.front() == '.' && (rest.size() == 1 || rest[1] == '/')))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> BashQuote(std::string_view bytes) {
  bool plain = true;
  for (unsigned char c : bytes) {
    if (c == 0) return std::nullopt;
    if (c < 0x20 || c > 0x7E || c == '\'') plain = false;
  }
  if (plain) {
    std::string out = "'";
    out.append(bytes);
    out += '\'';
    return out;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string out = "$'";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c <= 0x7E && c != '\'' && c != '\\' && c != '!') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  out += '\'';
  return out;
}

std::optional<std::string> CurlCommand(const RequestPlan& plan) {
  std::vector<std::string> words = {"curl", "-q", "--http1.1"};
  bool ok = true;
  auto add = [&](std::string_view word) {
    std::optional<std::string> quoted = BashQuote(word);
    if (!quoted) ok = false;
    words.push_back(quoted ? *quoted : std::string());
  };
  auto option = [&](const char* name, std::string_view value) {
    words.emplace_back(name);
    add(value);
  };

  // curl infers POST from a body and GET without one; any other spelling is named.
  const bool inferred = plan.method.empty() || plan.method == (plan.post ? "POST" : "GET");
  if (!inferred) option("-X", plan.method);
  // Through a plain proxy the target is already absolute: only --request-target keeps it.
  std::string origin = plan.url.substr(0, plan.url.size() - 1);
  if (plan.proxy.empty() && AddressCarries(plan.requestTarget)) {
    add(origin + plan.requestTarget);
  } else {
    add(plan.url);
    option("--request-target", plan.requestTarget);
  }
  if (plan.proxy.empty()) {
    option("--noproxy", "*");
  } else {
    option("--proxy", plan.proxy);
    option("--noproxy", "");
  }
  option("-A", plan.userAgent);
  for (const std::string& line : plan.headerList) option("-H", line);
  if (plan.post) {
    // --data-binary would read a file for a body that starts with "@".
    option(!plan.body.empty() && plan.body.front() == '@' ? "--data-raw" : "--data-binary",
           plan.body);
  }
  if (plan.https) {
    if (plan.tls.insecure) {
      words.emplace_back("--insecure");
    } else if (!plan.tls.caFile.empty()) {
      option("--cacert", plan.tls.caFile);
    }
  }
  if (!ok) return std::nullopt;
  std::string command;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    command += word;
  }
  return command;
}

CurlCommandOutcome CurlCommandForSend(const FieldModel& model, const TlsOptions& tls,
                                      const MessageSink& sink) {
  CurlCommandOutcome outcome;
  if (!CheckSendInputs(model, sink)) {
    outcome.refused = true;
    return outcome;
  }
  SendRequest request = BuildSendRequest(model);
  ExchangeOptions options;
  options.tls = tls;
  ExchangeReport report;
  Text headers = request.headers;
  std::optional<RequestPlan> plan =
      PlanExchange(request.url, request.Method(), "", headers, request.body, options, &report);
  if (!plan) {
    outcome.reason = ExchangeSummary(report);
    return outcome;
  }
  std::optional<std::string> command = CurlCommand(*plan);
  if (!command) {
    outcome.reason = "请求中含有零字节，无法写成命令行";
    return outcome;
  }
  outcome.command = std::move(*command);
  return outcome;
}

}  // namespace drelk
