#include "collection/import_curl.h"

#include <algorithm>
#include <set>

#include "codec/text.h"
#include "collection/shell_words.h"

namespace drelk {

namespace {

// curl's short options that take a value; the others are flags.
constexpr std::string_view kShortWithValue = "AbcCdDeEFHKmoPQrtTuUwxXyYz";

// curl's long options that take a value (the ones that matter for telling a value from a URL).
const std::set<std::string_view> kLongWithValue = {"abstract-unix-socket",
                                                   "alt-svc",
                                                   "aws-sigv4",
                                                   "cacert",
                                                   "capath",
                                                   "cert",
                                                   "cert-type",
                                                   "ciphers",
                                                   "config",
                                                   "connect-timeout",
                                                   "connect-to",
                                                   "continue-at",
                                                   "cookie",
                                                   "cookie-jar",
                                                   "create-file-mode",
                                                   "crlfile",
                                                   "curves",
                                                   "data",
                                                   "data-ascii",
                                                   "data-binary",
                                                   "data-raw",
                                                   "data-urlencode",
                                                   "delegation",
                                                   "dns-servers",
                                                   "doh-url",
                                                   "dump-header",
                                                   "egd-file",
                                                   "engine",
                                                   "etag-compare",
                                                   "etag-save",
                                                   "expect100-timeout",
                                                   "form",
                                                   "form-string",
                                                   "ftp-port",
                                                   "happy-eyeballs-timeout-ms",
                                                   "haproxy-clientip",
                                                   "header",
                                                   "hostpubmd5",
                                                   "hsts",
                                                   "interface",
                                                   "ipfs-gateway",
                                                   "json",
                                                   "keepalive-time",
                                                   "key",
                                                   "key-type",
                                                   "krb",
                                                   "libcurl",
                                                   "limit-rate",
                                                   "local-port",
                                                   "login-options",
                                                   "mail-auth",
                                                   "mail-from",
                                                   "mail-rcpt",
                                                   "max-filesize",
                                                   "max-redirs",
                                                   "max-time",
                                                   "netrc-file",
                                                   "noproxy",
                                                   "oauth2-bearer",
                                                   "output",
                                                   "output-dir",
                                                   "pass",
                                                   "pinnedpubkey",
                                                   "preproxy",
                                                   "proto",
                                                   "proto-default",
                                                   "proto-redir",
                                                   "proxy",
                                                   "proxy-cacert",
                                                   "proxy-cert",
                                                   "proxy-header",
                                                   "proxy-key",
                                                   "proxy-user",
                                                   "proxy1.0",
                                                   "pubkey",
                                                   "quote",
                                                   "random-file",
                                                   "range",
                                                   "rate",
                                                   "referer",
                                                   "request",
                                                   "request-target",
                                                   "resolve",
                                                   "retry",
                                                   "retry-delay",
                                                   "retry-max-time",
                                                   "sasl-authzid",
                                                   "service-name",
                                                   "socks4",
                                                   "socks4a",
                                                   "socks5",
                                                   "socks5-hostname",
                                                   "speed-limit",
                                                   "speed-time",
                                                   "stderr",
                                                   "telnet-option",
                                                   "tftp-blksize",
                                                   "time-cond",
                                                   "tls-max",
                                                   "tls13-ciphers",
                                                   "tlsauthtype",
                                                   "tlspassword",
                                                   "tlsuser",
                                                   "trace",
                                                   "trace-ascii",
                                                   "unix-socket",
                                                   "upload-file",
                                                   "url",
                                                   "url-query",
                                                   "user",
                                                   "user-agent",
                                                   "variable",
                                                   "write-out"};

// The long name of a short option that this import reads.
std::string_view LongName(char c) {
  switch (c) {
    case 'X':
      return "request";
    case 'H':
      return "header";
    case 'd':
      return "data";
    case 'A':
      return "user-agent";
    case 'G':
      return "get";
    case 'e':
      return "referer";
    case 'b':
      return "cookie";
    case 'K':
      return "config";
    case 'q':
      return "disable";
    case 'k':
      return "insecure";
    default:
      return "";
  }
}

// Options of our own copy as curl that change nothing of the request: no note for them.
bool Quiet(std::string_view name, const std::string& value) {
  return name == "disable" || name == "http1.1" || (name == "noproxy" && value == "*");
}

// Percent-encoding as curl's --data-urlencode writes it.
std::string CurlEscape(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// The words of a curl config file ("-K"): one option a line, "--" optional, the value after
// blanks, "=" or ":", in double quotes with backslash escapes or up to the next blank.
std::vector<ShellWord> ConfigWords(std::string_view text) {
  std::vector<ShellWord> words;
  for (const Text& rawLine : Split(text, "\n")) {
    std::string_view line = rawLine;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    size_t end = line.find_first_of(" \t=:");
    std::string name(line.substr(0, end));
    if (!name.starts_with("-")) name = "--" + name;
    words.push_back({name, std::nullopt});
    if (end == std::string_view::npos) continue;
    line.remove_prefix(end);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '=' ||
                             line.front() == ':'))
      line.remove_prefix(1);
    if (line.empty()) continue;
    std::string value;
    if (line.front() == '"') {
      static constexpr std::string_view kFrom = "tnrv", kTo = "\t\n\r\v";
      for (size_t i = 1; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
          const size_t k = kFrom.find(line[++i]);
          value += k == std::string_view::npos ? line[i] : kTo[k];
          continue;
        }
        value += line[i];
      }
    } else {
      value = std::string(line.substr(0, line.find_first_of(" \t")));
    }
    words.push_back({value, std::nullopt});
  }
  return words;
}

class CurlReader {
 public:
  CurlReader(std::optional<std::string> input, ImportResult& result)
      : input_(std::move(input)), result_(result) {}

  void Read(const std::vector<ShellWord>& words, size_t first, int depth = 0) {
    for (size_t i = first; i < words.size(); ++i) {
      const ShellWord& w = words[i];
      const std::string& t = w.text;
      if (endOfOptions_ || t.size() < 2 || t[0] != '-' || w.process) {
        Url(w);
        continue;
      }
      if (t == "--") {
        endOfOptions_ = true;
        continue;
      }
      auto valueAt = [&](size_t k) -> const ShellWord* {
        return k < words.size() ? &words[k] : nullptr;
      };
      if (t.starts_with("--")) {
        std::string name = t.substr(2);
        if (name.starts_with("no-")) name = name.substr(3);  // --no-X switches X off
        if (kLongWithValue.count(name)) {
          const ShellWord* v = valueAt(++i);
          if (!v) return Missing(t);
          Option(name, *v, depth);
        } else {
          Option(name, {}, depth);
        }
        continue;
      }
      // Short options, possibly run together ("-sS", "-XPOST").
      for (size_t k = 1; k < t.size(); ++k) {
        const char c = t[k];
        std::string name(LongName(c));
        if (name.empty()) name = std::string("-") + c;
        if (kShortWithValue.find(c) == std::string_view::npos) {
          Option(name, {}, depth);
          continue;
        }
        if (k + 1 < t.size()) {
          Option(name, {t.substr(k + 1), w.process}, depth);
        } else {
          const ShellWord* v = valueAt(++i);
          if (!v) return Missing(t);
          Option(name, *v, depth);
        }
        break;
      }
    }
  }

  CapturedRequest Request() {
    CapturedRequest request;
    request.headers = std::move(headers_);
    std::string url = url_;
    if (!target_.empty()) {
      const size_t scheme = url.find("://");
      const size_t slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
      url = url.substr(0, slash) + target_;
    }
    if (!data_.empty() && get_) {
      url += (url.find('?') == std::string::npos ? "?" : "&") + Data();
    } else if (!data_.empty()) {
      request.body = Data();
    }
    request.url = std::move(url);
    request.method = method_.empty() ? (request.body ? "POST" : "GET") : method_;
    if (!otherOptions_.empty()) result_.notes.push_back("未导入的 curl 选项：" + Names());
    return request;
  }

  bool HasUrl() const { return !url_.empty(); }

 private:
  void Missing(const std::string& option) {
    result_.notes.push_back("选项 " + option + " 后面缺少值");
  }

  void Url(const ShellWord& w) {
    if (w.process || !url_.empty()) {
      Other(url_.empty() ? "<(…)" : "第二个地址 " + w.text);
      return;
    }
    url_ = w.text;
  }

  void Other(const std::string& what) {
    if (std::find(otherOptions_.begin(), otherOptions_.end(), what) == otherOptions_.end())
      otherOptions_.push_back(what);
  }

  std::string Names() const {
    std::string out;
    for (const std::string& n : otherOptions_) out += (out.empty() ? "" : "、") + n;
    return out;
  }

  // The content of "@NAME": standard input ("-"), or a process substitution's output.
  std::optional<std::string> FileContent(const ShellWord& value, const std::string& option) {
    if (value.process) {
      ShellScript inner = SplitShellScript(*value.process);
      if (inner.pipelines.size() == 1 && inner.pipelines[0].size() == 1)
        if (std::optional<std::string> out = SmallCommandOutput(inner.pipelines[0][0])) return out;
      Other(option + " @<(…)（无法读取）");
      return std::nullopt;
    }
    if (value.text == "@-") {
      if (!input_) Other(option + " @-（没有标准输入）");
      return input_;
    }
    Other(option + " " + value.text + "（不读取文件）");
    return std::nullopt;
  }

  void Header(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // "Name;" sends an empty header; curl takes nothing else without a colon.
      if (line.ends_with(';') && line.size() > 1)
        headers_.push_back({std::string(line.substr(0, line.size() - 1)), ""});
      return;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    // "Name:" alone removes one of curl's own lines: no header of the request.
    if (value.empty()) return;
    headers_.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }

  void Option(const std::string& name, const ShellWord& value, int depth) {
    const std::string& v = value.text;
    if (name == "request") {
      method_ = v;
    } else if (name == "header") {
      if (value.process || v.starts_with("@")) {
        if (std::optional<std::string> text = FileContent(value, "-H"))
          for (const Text& line : Split(*text, "\n")) Header(line);
      } else {
        Header(v);
      }
    } else if (name == "user-agent") {
      headers_.push_back({"User-Agent", v});
    } else if (name == "cookie" && v.find('=') != std::string::npos && !value.process) {
      headers_.push_back({"Cookie", v});
    } else if (name == "data" || name == "data-ascii" || name == "data-binary" ||
               name == "data-raw" || name == "data-urlencode") {
      Data(name, value);
    } else if (name == "url") {
      Url(value);
    } else if (name == "get") {
      get_ = true;
    } else if (name == "request-target") {
      target_ = v;
    } else if (name == "config") {
      std::optional<std::string> text = FileContent(
          value.process || v == "-" ? ShellWord{"@-", value.process} : ShellWord{"@" + v, {}},
          "-K");
      if (text && depth < 4) Read(ConfigWords(*text), 0, depth + 1);
    } else if (name == "referer") {
      Other("-e（Referer 由程序自己写）");
    } else if (!Quiet(name, v)) {
      Other(name.starts_with("-") ? name : "--" + name);
    }
  }

  void Data(const std::string& name, const ShellWord& value) {
    const std::string& v = value.text;
    if (name == "data-raw") {
      data_.push_back(v);
      return;
    }
    if (name == "data-urlencode") {
      const size_t at = v.find_first_of("=@");
      if (at != std::string::npos && v[at] == '@') {
        std::optional<std::string> text = FileContent({v.substr(at), value.process}, "--" + name);
        if (text) data_.push_back((at ? v.substr(0, at) + "=" : "") + CurlEscape(*text));
      } else if (at != std::string::npos) {
        data_.push_back((at ? v.substr(0, at) + "=" : "") + CurlEscape(v.substr(at + 1)));
      } else {
        data_.push_back(CurlEscape(v));
      }
      return;
    }
    if (!value.process && !v.starts_with("@")) {
      data_.push_back(v);
      return;
    }
    std::optional<std::string> text = FileContent(value, "--" + name);
    if (!text) return;
    // --data reads a file without its line ends; --data-binary as it is.
    if (name != "data-binary") std::erase_if(*text, [](char c) { return c == '\r' || c == '\n'; });
    data_.push_back(std::move(*text));
  }

  std::string Data() const {
    std::string out;
    for (size_t i = 0; i < data_.size(); ++i) out += (i ? "&" : "") + data_[i];
    return out;
  }

  std::optional<std::string> input_;
  ImportResult& result_;
  std::string url_, target_, method_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::vector<std::string> data_, otherOptions_;
  bool get_ = false, endOfOptions_ = false;
};

bool IsCurl(const ShellCommand& command) {
  if (command.words.empty()) return false;
  const std::string& name = command.words[0].text;
  return name == "curl" || name.ends_with("/curl");
}

}  // namespace

ImportResult ImportCurlCommand(std::string_view command, const ImportOptions& options) {
  ImportResult result;
  ShellScript script = SplitShellScript(command);
  if (!script.error.empty()) {
    result.refusal = "无法读取这条命令：" + script.error;
    return result;
  }
  const ShellPipeline* pipeline = nullptr;
  size_t at = 0, curls = 0;
  for (const ShellPipeline& p : script.pipelines)
    for (size_t i = 0; i < p.size(); ++i)
      if (IsCurl(p[i]) && curls++ == 0) {
        pipeline = &p;
        at = i;
      }
  if (!pipeline) {
    result.refusal = "这不是 curl 命令";
    return result;
  }
  const ShellCommand& curl = (*pipeline)[at];
  // Standard input: the command's own here-document, else what the command before it writes.
  std::optional<std::string> input = curl.input;
  if (!input && at > 0) input = SmallCommandOutput((*pipeline)[at - 1]);
  std::vector<std::string> notes;
  if (curls > 1) notes.push_back("只导入了第一条 curl 命令");
  CurlReader reader(std::move(input), result);
  reader.Read(curl.words, 1);
  if (!reader.HasUrl()) {
    result.refusal = "curl 命令里没有地址";
    return result;
  }
  CapturedRequest request = reader.Request();
  notes.insert(notes.end(), result.notes.begin(), result.notes.end());
  ImportResult imported = ImportCapturedRequest(request, options);
  notes.insert(notes.end(), imported.notes.begin(), imported.notes.end());
  imported.notes = std::move(notes);
  return imported;
}

}  // namespace drelk
