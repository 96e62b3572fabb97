#include "pipeline/curl_command.h"

#include <vector>

#include "codec/base64.h"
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

// Linux refuses a single argument of 128 KiB (MAX_ARG_STRLEN); a value above this limit goes to
// curl another way or not at all. The whole list stays inside ARG_MAX (2 MiB with the usual
// stack) by itself: libcurl sends at most 1 MiB of request head.
constexpr size_t kArgumentLimit = 100 * 1024;

constexpr const char* kZeroByte = "请求中含有零字节，无法写成命令行";

// Why a value that can only be an argument of curl's is refused for its length. curl 7.88 has no
// other way to take an address unchanged: a config file line stops short of 100 KiB, and
// -G/--url-query rewrite its %XX escapes in lower case.
std::string TooLong(const char* what, size_t bytes) {
  return std::string(what) + "长 " + std::to_string(bytes) +
         " 字节，超过命令行一个参数的上限（100 KiB），curl 也无法从文件原样读入";
}

// `bytes` in base64, 76 characters to a line, each line ending in LF. A line of it is never
// "EOF": every line but the last has 76 characters, and the last a multiple of four.
std::string Base64Lines(std::string_view bytes) {
  const Text encoded = DrelkBase64Encode(bytes);
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 76 + 1);
  for (size_t at = 0; at < encoded.size(); at += 76) {
    out.append(encoded, at, 76);
    out += '\n';
  }
  return out;
}

// The words of a curl command as bash reads them, each argument within the limit. The first value
// that cannot be written down makes the refusal.
class CommandWords {
 public:
  // `value` as one argument; `what` names it when it is too long for one.
  void Argument(std::string_view value, const char* what = "参数") {
    Push(value);
    if (value.size() > kArgumentLimit) Refuse(TooLong(what, value.size()));
  }
  void Option(const char* name, std::string_view value, const char* what = "参数") {
    Flag(name);
    Argument(value, what);
  }
  // A word that needs no quotes.
  void Flag(std::string_view word) { words_.emplace_back(word); }

  // A header line as -H LINE, or from a header file where -H cannot carry it: curl reads a file
  // for "-H @NAME" and takes each line of that file as it stands, however long.
  void Header(std::string_view line) {
    if (line.empty() || (line.front() != '@' && line.size() <= kArgumentLimit)) {
      Option("-H", line);
      return;
    }
    Flag("-H");
    words_.push_back("@<(printf '%s\\n' " + Quote(line) + ")");
  }

  // The body as --data-binary BODY, or from standard input, fed by base64 from a here-document,
  // where it is too long for an argument.
  void Body(std::string_view body) {
    if (body.size() > kArgumentLimit && body.find('\0') == std::string_view::npos) {
      pipedFrom_ = "base64 -d <<'EOF' | ";
      hereDocument_ = "\n" + Base64Lines(body) + "EOF";
      Flag("--data-binary");
      Flag("@-");
      return;
    }
    // --data-binary would read a file for a body that starts with "@".
    Option(!body.empty() && body.front() == '@' ? "--data-raw" : "--data-binary", body);
  }

  std::optional<std::string> Finish(std::string* whyNot) {
    if (!refusal_.empty()) {
      if (whyNot) *whyNot = std::move(refusal_);
      return std::nullopt;
    }
    std::string command = pipedFrom_;
    for (size_t i = 0; i < words_.size(); ++i) {
      if (i > 0) command += ' ';
      command += words_[i];
    }
    return command + hereDocument_;
  }

 private:
  void Refuse(std::string reason) {
    if (refusal_.empty()) refusal_ = std::move(reason);
  }

  std::string Quote(std::string_view value) {
    std::optional<std::string> quoted = BashQuote(value);
    if (!quoted) Refuse(kZeroByte);
    return quoted.value_or("");
  }

  void Push(std::string_view value) { words_.push_back(Quote(value)); }

  std::vector<std::string> words_ = {"curl", "-q", "--http1.1"};
  std::string pipedFrom_;  // what standard input comes from, with its "|"
  std::string hereDocument_;
  std::string refusal_;
};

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

std::optional<std::string> CurlCommand(const RequestPlan& plan, std::string* whyNot) {
  CommandWords command;
  // curl infers POST from a body and GET without one; any other spelling is named.
  const bool inferred = plan.method.empty() || plan.method == (plan.post ? "POST" : "GET");
  if (!inferred) command.Option("-X", plan.method, "请求方法");
  // Through a plain proxy the target is already absolute: only --request-target keeps it.
  std::string origin = plan.url.substr(0, plan.url.size() - 1);
  if (plan.proxy.empty() && AddressCarries(plan.requestTarget)) {
    command.Argument(origin + plan.requestTarget, "地址");
  } else {
    command.Argument(plan.url, "地址");
    command.Option("--request-target", plan.requestTarget, "地址");
  }
  if (plan.proxy.empty()) {
    command.Option("--noproxy", "*");
  } else {
    command.Option("--proxy", plan.proxy, "代理");
    command.Option("--noproxy", "");
  }
  command.Option("-A", plan.userAgent);
  for (const std::string& line : plan.headerList) command.Header(line);
  if (plan.post) command.Body(plan.body);
  if (plan.https) {
    if (plan.tls.insecure) {
      command.Flag("--insecure");
    } else if (!plan.tls.caFile.empty()) {
      command.Option("--cacert", plan.tls.caFile, "CA 文件路径");
    }
  }
  return command.Finish(whyNot);
}

CurlCommandOutcome CurlCommandForStages(const RequestStages& stages, const TlsOptions& tls) {
  CurlCommandOutcome outcome;
  ExchangeOptions options;
  options.tls = tls;
  ExchangeReport report;
  Text headers = stages.headers;
  std::optional<RequestPlan> plan =
      PlanExchange(stages.url, stages.Method(), "", headers, stages.post ? stages.body : Text(),
                   options, &report);
  if (!plan) {
    outcome.reason = ExchangeSummary(report);
    return outcome;
  }
  std::optional<std::string> command = CurlCommand(*plan, &outcome.reason);
  if (!command) return outcome;
  outcome.command = std::move(*command);
  return outcome;
}

CurlCommandOutcome CurlCommandForSend(const SendRequest& request, const MessageSink& sink) {
  if (!CheckSendInputs(request, sink)) {
    CurlCommandOutcome outcome;
    outcome.refused = true;
    return outcome;
  }
  return CurlCommandForStages(BuildRequestStages(request), request.tls);
}

CurlCommandOutcome CurlCommandForSend(const FieldModel& model, const TlsOptions& tls,
                                      const MessageSink& sink) {
  SendRequest request = SendRequestFromFields(model);
  request.tls = tls;
  return CurlCommandForSend(request, sink);
}

std::string PipeIntoDecrypt(std::string command, CipherMode mode) {
  const std::string pipe = std::string(" | drelk-cli decrypt --mode ") + CipherModeName(mode);
  const size_t lineEnd = command.find('\n');
  command.insert(lineEnd == std::string::npos ? command.size() : lineEnd, pipe);
  return command;
}

}  // namespace drelk
