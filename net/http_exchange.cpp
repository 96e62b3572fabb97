#include "net/http_exchange.h"

#include <curl/curl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "codec/charset.h"
#include "net/regular_file.h"
#include "net/url_parts.h"

namespace drelk {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

using Clock = std::chrono::steady_clock;

// The most the reply buffer is sized up front from a Content-Length; past it, it grows as bytes
// arrive. Reserving takes only address space (pages are used as bytes arrive), so a reply within
// the size cap is never copied to grow.
constexpr size_t kMaxReserve = size_t{1} << 30;

// The control bytes (below 0x20), DEL and, for the request line, the blank as %XX, so an
// address can never split the request line or a header line. Every other byte stays: GBK bytes,
// "%" and, in a header value, the blank and the tab (which a header value may hold).
Text EncodeControlBytes(std::string_view text, bool requestLine) {
  static const char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool escaped =
        requestLine ? c <= 0x20 || c == 0x7F : (c < 0x20 && c != '\t') || c == 0x7F;
    if (escaped) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// A host name (letters, digits, "-", "_", dot-separated labels) or an IPv4 literal; nothing
// that libcurl could read as user info, a query or a second address.
bool IsUsableHost(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok || ++label > 63) return false;
  }
  return true;
}

// One line of the block as libcurl must be given it: "Name:" alone would remove a header, so an
// empty value is written "Name;", which libcurl sends as "Name:". Lines libcurl would not send
// as given (no colon) give nothing.
bool CurlHeaderLine(std::string_view line, std::string& out) {
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  size_t value = line.find_first_not_of(" \t\v\f", colon + 1);
  if (value == std::string_view::npos) {
    out.assign(line.substr(0, colon));
    out += ';';
  } else {
    out.assign(line);
  }
  return true;
}

// True when the block holds a line named `name` (the text before its first ":", blanks and tabs
// around it aside, letter case aside).
bool HoldsHeaderNamed(std::string_view block, std::string_view name) {
  size_t begin = 0;
  while (begin < block.size()) {
    size_t end = block.find("\r\n", begin);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(begin, end - begin);
    begin = end + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view lineName = line.substr(0, colon);
    while (!lineName.empty() && (lineName.front() == ' ' || lineName.front() == '\t'))
      lineName.remove_prefix(1);
    while (!lineName.empty() && (lineName.back() == ' ' || lineName.back() == '\t'))
      lineName.remove_suffix(1);
    if (EqualsIgnoreCaseAscii(lineName, name)) return true;
  }
  return false;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Append(Slist& list, const std::string& line) {
  curl_slist* next = curl_slist_append(list.get(), line.c_str());
  if (!next) return false;
  list.release();
  list.reset(next);
  return true;
}

using Failure = ExchangeReport::Failure;
using Cause = ExchangeReport::Cause;

// Maps the pages of a large reply buffer a few megabytes ahead of the bytes received, on a
// thread of its own, so the receiving thread copies into memory that is there instead of taking
// a page fault every 4 KiB. Only pages the announced length covers and the bytes so far nearly
// reach are mapped: a server that claims much and sends little costs a few megabytes at most.
// Mapping a page leaves its bytes as they are, so it never disturbs what is being written.
class PagesAhead {
 public:
  PagesAhead() = default;
  ~PagesAhead() { Stop(); }
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;

  void Start(const char* buffer, size_t capacity) {
    Stop();
    if (capacity < kFrom) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) / page * page;
    const auto end = (reinterpret_cast<uintptr_t>(buffer) + capacity) / page * page;
    if (end <= begin) return;
    base_ = buffer;
    received_ = 0;
    stop_ = false;
    thread_ = std::thread([this, begin, end, page] { Map(begin, end, page); });
  }
  // The buffer at `buffer` holds `received` bytes now; one that moved is no longer followed.
  void Received(const char* buffer, size_t received) {
    if (!thread_.joinable()) return;
    if (buffer != base_) {
      Stop();
      return;
    }
    received_.store(received, std::memory_order_relaxed);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  static constexpr size_t kFrom = size_t{8} << 20;    // smaller replies: not worth a thread
  static constexpr size_t kAhead = size_t{16} << 20;  // how far ahead of the bytes received
  static constexpr size_t kStep = size_t{2} << 20;

  void Map(uintptr_t begin, uintptr_t end, uintptr_t page) {
    const auto origin = reinterpret_cast<uintptr_t>(base_);
    uintptr_t mapped = begin;
    while (!stop_.load(std::memory_order_relaxed) && mapped < end) {
      const uintptr_t want = std::min<uintptr_t>(
          end, (origin + received_.load(std::memory_order_relaxed) + kAhead) / page * page);
      if (mapped + kStep > want && want < end) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const uintptr_t to = std::min<uintptr_t>(want, mapped + kStep);
#ifdef MADV_POPULATE_WRITE
      // A kernel without it says so at once, and the receiving thread takes its faults as usual.
      if (madvise(reinterpret_cast<void*>(mapped), to - mapped, MADV_POPULATE_WRITE) != 0) return;
#else
      return;
#endif
      mapped = to;
    }
  }

  const char* base_ = nullptr;
  std::atomic<size_t> received_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the callbacks share with the transfer loop. No exception leaves a callback: a failure
// inside one is kept here and the callback returns libcurl's abort value.
struct Transfer {
  Bytes reply;
  Text rawHeaders;
  WireCapture wire;
  size_t cap = 0;
  bool tooLarge = false;
  // The final response's head has ended (its blank line came); a 1xx head does not count.
  bool headEnded = false;
  bool interimHead = false;
  const char* failedCallback = nullptr;  // the callback that could not do its work
  const ExchangeOptions* options = nullptr;
  Clock::time_point lastByte;
  PagesAhead pagesAhead;  // of `reply`, declared after it: stopped before the buffer goes

  Clock::time_point Now() const { return options->now ? options->now() : Clock::now(); }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    size_t n = size * count;
    t->lastByte = t->Now();
    if (n > t->cap - t->reply.size()) {
      t->reply.append(data, t->cap - t->reply.size());
      t->tooLarge = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->reply.append(data, n);
    t->pagesAhead.Received(t->reply.data(), t->reply.size());
    if (t->options->body) t->options->body(std::string_view(data, n));
    return n;
  } catch (...) {
    t->failedCallback = "CURLOPT_WRITEFUNCTION";
    return CURL_WRITEFUNC_ERROR;
  }
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  try {
    size_t n = size * count;
    t->lastByte = t->Now();
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // Each status line starts a new response (after a 100 Continue): keep the final one only.
    if (line.substr(0, 5) == "HTTP/") {
      t->rawHeaders.clear();
      const size_t code = line.find(' ');
      t->interimHead = code != std::string_view::npos && line.substr(code + 1, 1) == "1";
    }
    if (line.empty()) {
      if (!t->interimHead) t->headEnded = true;
      return n;
    }
    t->rawHeaders.append(line);
    t->rawHeaders += "\r\n";
    if (line.size() > 15 && EqualsIgnoreCaseAscii(line.substr(0, 15), "content-length:")) {
      int64_t length = TextToInt(line.substr(15));
      // The announced length is only a hint: a server may claim much and send nothing.
      if (length > 0) {
        size_t want = std::min({static_cast<uint64_t>(length), static_cast<uint64_t>(t->cap),
                                static_cast<uint64_t>(kMaxReserve)});
        if (want > t->reply.capacity()) {
          t->reply.reserve(want);
          t->pagesAhead.Start(t->reply.data(), t->reply.capacity());
        }
      }
    }
    return n;
  } catch (...) {
    t->failedCallback = "CURLOPT_HEADERFUNCTION";
    return CURL_WRITEFUNC_ERROR;
  }
}

// Keeps what libcurl writes to the socket and the response heads it reads from it (after TLS:
// the plain HTTP). Body bytes coming in are only counted, at the end. libcurl takes no result
// from this callback, so a piece that cannot be kept only marks the record incomplete.
int OnDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) noexcept {
  auto* wire = static_cast<WireCapture*>(user);
  try {
    if (type == CURLINFO_HEADER_OUT || type == CURLINFO_DATA_OUT) {
      wire->sent.append(data, size);
    } else if (type == CURLINFO_HEADER_IN) {
      // libcurl does not pass on the blank line that ends an interim (1xx) head: it is put back
      // before the next status line, as it came over the wire.
      Bytes& in = wire->received;
      std::string_view line(data, size);
      if (line.substr(0, 5) == "HTTP/" && !in.empty() && in.back() == '\n' &&
          !(in.size() >= 2 && in[in.size() - 2] == '\n') &&
          !(in.size() >= 3 && in.compare(in.size() - 3, 3, "\n\r\n") == 0)) {
        in += in.size() >= 2 && in[in.size() - 2] == '\r' ? "\r\n" : "\n";
      }
      in.append(line);
    }
  } catch (...) {
    wire->complete = false;
  }
  return 0;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

bool GlobalInit() {
  static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ok;
}

// Sets easy options in turn. The first option libcurl refuses is kept with its code, and no
// option after it is set: the exchange must end rather than send a request other than the one
// asked for.
class OptionSetter {
 public:
  explicit OptionSetter(CURL* easy) : easy_(easy) {}

  template <typename T>
  void Set(CURLoption option, const char* name, T value) {
    if (refused_) return;
    CURLcode code = curl_easy_setopt(easy_, option, value);
    if (code != CURLE_OK) {
      refused_ = name;
      code_ = code;
    }
  }

  const char* refused() const { return refused_; }
  CURLcode code() const { return code_; }

 private:
  CURL* easy_;
  const char* refused_ = nullptr;
  CURLcode code_ = CURLE_OK;
};

// The option's own name goes with it, so a refusal names the option.
#define DRELK_SETOPT(setter, option, value) (setter).Set(option, #option, value)
#define DRELK_GETINFO(info, out) GetInfo(info, #info, out)

// One exchange from the address check to the report. A step that returns false has ended the
// exchange, with the failure in the report; the first failure recorded is the one reported.
class Exchange {
 public:
  Exchange(const ExchangeOptions& options, ExchangeReport& report)
      : options_(options), report_(report) {
    transfer_.options = &options;
    transfer_.cap = options.maxReplyBytes;
  }

  ~Exchange() {
    // Only reached with the handle still added when a step threw; nothing is left to report.
    if (added_) (void)curl_multi_remove_handle(multi_.get(), easy_.get());
  }

  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Bytes Run(std::string_view url, std::string_view method, std::string_view proxy, Text& headers,
            std::string_view body, Text& rawHeaders) {
    if (!CheckAddress(url) || !Initialise()) return {};
    if (!AppendHeaderLines(url, method, body, headers)) return {};
    if (!BuildHeaderList(headers) || !SetOptions(method, proxy, body) || !AddToMulti()) return {};
    RunTransfer();
    transfer_.pagesAhead.Stop();
    Finish();
    rawHeaders = std::move(transfer_.rawHeaders);
    return std::move(transfer_.reply);
  }

  // The steps of Run that decide what goes out, without libcurl's handles or a connection.
  std::optional<RequestPlan> Plan(std::string_view url, std::string_view method,
                                  std::string_view proxy, Text& headers, std::string_view body) {
    if (!CheckAddress(url) || !AppendHeaderLines(url, method, body, headers) ||
        !BuildHeaderList(headers)) {
      return std::nullopt;
    }
    ComputeTargets(method, proxy);
    RequestPlan plan;
    plan.https = https_;
    plan.url = target_;
    plan.requestTarget = requestTarget_;
    plan.method = methodText_;
    plan.post = post_;
    plan.userAgent = kUserAgent;
    for (const curl_slist* line = list_.get(); line; line = line->next) {
      plan.headerList.emplace_back(line->data);
    }
    plan.proxy = proxyText_;
    plan.tls = options_.tls;
    if (post_) plan.body = body;
    return plan;
  }

 private:
  // Records the first failure; later ones are consequences of it.
  bool Fail(Failure failure, Cause cause) {
    if (report_.failure != Failure::None) return false;
    report_.failure = failure;
    report_.cause = cause;
    return false;
  }

  bool FailCurl(Failure failure, Cause cause, const char* call, int code, const char* error) {
    if (report_.failure != Failure::None) return false;
    Fail(failure, cause);
    report_.subject = call;
    report_.curlCode = code;
    report_.error = error ? error : "";
    return false;
  }

  bool FailMulti(Cause cause, const char* call, CURLMcode code) {
    return FailCurl(Failure::Transport, cause, call, code, curl_multi_strerror(code));
  }

  template <typename T>
  bool GetInfo(CURLINFO info, const char* name, T* out) {
    CURLcode code = curl_easy_getinfo(easy_.get(), info, out);
    if (code == CURLE_OK) return true;
    return FailCurl(Failure::Transport, Cause::CurlCallFailed, name, code,
                    curl_easy_strerror(code));
  }

  static double Seconds(curl_off_t us) { return static_cast<double>(us) / 1e6; }

  Clock::time_point Now() const { return transfer_.Now(); }

  // The scheme must be http or https, and the host and port ones libcurl reads as nothing but a
  // host and a port.
  bool CheckAddress(std::string_view url) {
    if (StartsWithForeignScheme(url)) return Fail(Failure::BadAddress, Cause::ForeignScheme);
    AddressParts parts = SplitAddress(url);
    https_ = parts.scheme == UrlScheme::Https;
    objectPath_ = EncodeControlBytes(parts.objectPath, true);
    host_ = std::move(parts.host);
    port_ = parts.port;
    if (port_ == 0) port_ = DefaultPort(parts.scheme);
    if (!IsUsableHost(host_)) {
      Fail(Failure::BadAddress, Cause::InvalidHost);
      report_.subject = host_;
      return false;
    }
    if (port_ < 0 || port_ > 65535) {
      Fail(Failure::BadAddress, Cause::InvalidPort);
      report_.figure = port_;
      return false;
    }
    return true;
  }

  bool Initialise() {
    if (!GlobalInit()) return Fail(Failure::Transport, Cause::CurlUnavailable);
    easy_.reset(curl_easy_init());
    multi_.reset(curl_multi_init());
    if (!easy_ || !multi_) return Fail(Failure::Transport, Cause::CurlUnavailable);
    return true;
  }

  // The routine's own lines go after the caller's, before the method is looked at, so a refused
  // method still leaves them in `headers`.
  bool AppendHeaderLines(std::string_view url, std::string_view method, std::string_view body,
                         Text& headers) {
    const bool callerTransferEncoding = HoldsHeaderNamed(headers, "Transfer-Encoding");
    headers += kAcceptLine;
    headers += "\r\nMAXOROR: drelk\r\nReferer: ";
    headers += EncodeControlBytes(url, false);
    headers += "\r\nAccept-Language: zh-cn\r\nAccept-tovqa: utf8\r\n";

    Text upper = ToUpperAscii(method);
    post_ = upper == "POST";
    if (!post_ && !upper.empty() && upper != "GET") {
      Fail(Failure::RefusedMethod, Cause::UnknownMethod);
      report_.subject = method;
      return false;
    }
    if (post_ && !body.empty()) {
      if (Find(headers, "Content-Type: ", 1, true) < 0) {
        headers += "Content-Type: application/x-www-form-urlencoded\r\n";
      }
      AppendContentLength(body.size(), callerTransferEncoding, headers);
    }
    return true;
  }

  // A caller's Transfer-Encoding line makes libcurl frame the body itself; a Content-Length line
  // beside it would make the request ambiguous (and open to smuggling behind a proxy), so ours
  // is then left out and the report says so.
  void AppendContentLength(size_t length, bool callerTransferEncoding, Text& headers) {
    if (callerTransferEncoding) {
      report_.contentLengthLeftOut = true;
      return;
    }
    headers += "Content-Length: " + std::to_string(length) + "\r\n";
  }

  // The lines of `headers` (CR LF separated) for libcurl; a line holding a bare CR or LF is
  // dropped, so no caller text can start a header line of its own, and so is a line without a
  // name; the report lists both. libcurl's own Expect and, for POST, its own Content-Type never
  // go out; ours stand.
  bool BuildHeaderList(std::string_view headers) {
    bool ok = true;
    size_t begin = 0;
    while (begin < headers.size()) {
      size_t end = headers.find("\r\n", begin);
      if (end == std::string_view::npos) end = headers.size();
      std::string_view line = headers.substr(begin, end - begin);
      begin = end + 2;
      if (line.empty()) continue;
      std::string curlLine;
      if (line.find_first_of("\r\n") != std::string_view::npos || !CurlHeaderLine(line, curlLine)) {
        report_.droppedHeaderLines.emplace_back(line);
        continue;
      }
      if (!Append(list_, curlLine)) ok = false;
    }
    ok = ok && Append(list_, "Expect:");
    if (post_) ok = ok && Append(list_, "Content-Type:");
    // Nor libcurl's own Content-Length beside the caller's Transfer-Encoding line.
    if (report_.contentLengthLeftOut) ok = ok && Append(list_, "Content-Length:");
    if (!ok) return Fail(Failure::Transport, Cause::OutOfMemory);
    return true;
  }

  // The address libcurl is given (scheme, host, the port unless it is the scheme's default),
  // the request line's target and the proxy.
  void ComputeTargets(std::string_view method, std::string_view proxy) {
    const UrlScheme scheme = https_ ? UrlScheme::Https : UrlScheme::Http;
    std::string authority =
        port_ == DefaultPort(scheme) ? host_ : host_ + ":" + std::to_string(port_);
    std::string origin = (https_ ? "https://" : "http://") + authority;
    target_ = origin + "/";
    bool viaProxy = !IsBlank(proxy);
    proxyText_ = viaProxy ? TrimBlanks(proxy) : std::string();
    // Through a proxy a plain request line carries the absolute address; https goes through a
    // tunnel, where the request is the same as without a proxy.
    requestTarget_ = viaProxy && !https_ ? origin + objectPath_ : objectPath_;
    methodText_ = method;
  }

  bool SetOptions(std::string_view method, std::string_view proxy, std::string_view body) {
    ComputeTargets(method, proxy);
    bool viaProxy = !proxyText_.empty();

    OptionSetter set(easy_.get());
    DRELK_SETOPT(set, CURLOPT_ERRORBUFFER, errorText_);
    DRELK_SETOPT(set, CURLOPT_URL, target_.c_str());
    DRELK_SETOPT(set, CURLOPT_PROTOCOLS_STR, https_ ? "https" : "http");
    DRELK_SETOPT(set, CURLOPT_REQUEST_TARGET, requestTarget_.c_str());
    DRELK_SETOPT(set, CURLOPT_HTTP_VERSION, long{CURL_HTTP_VERSION_1_1});
    DRELK_SETOPT(set, CURLOPT_USERAGENT, kUserAgent);
    DRELK_SETOPT(set, CURLOPT_HTTPHEADER, list_.get());
    DRELK_SETOPT(set, CURLOPT_PROXY, proxyText_.c_str());
    if (viaProxy) {
      DRELK_SETOPT(set, CURLOPT_NOPROXY, "");
      DRELK_SETOPT(set, CURLOPT_PROXYTYPE, long{CURLPROXY_HTTP});
    }
    DRELK_SETOPT(set, CURLOPT_FOLLOWLOCATION, 0L);
    DRELK_SETOPT(set, CURLOPT_NOSIGNAL, 1L);
    DRELK_SETOPT(set, CURLOPT_FORBID_REUSE, 1L);
    DRELK_SETOPT(set, CURLOPT_CONNECTTIMEOUT_MS, options_.connectTimeoutMs);
    DRELK_SETOPT(set, CURLOPT_BUFFERSIZE, 64L * 1024);
    DRELK_SETOPT(set, CURLOPT_WRITEFUNCTION, OnBody);
    DRELK_SETOPT(set, CURLOPT_WRITEDATA, static_cast<void*>(&transfer_));
    DRELK_SETOPT(set, CURLOPT_HEADERFUNCTION, OnHeader);
    DRELK_SETOPT(set, CURLOPT_HEADERDATA, static_cast<void*>(&transfer_));
    if (post_) {
      DRELK_SETOPT(set, CURLOPT_POST, 1L);
      DRELK_SETOPT(set, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
      // Never a null pointer: libcurl would then read the body from standard input.
      DRELK_SETOPT(set, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
    } else {
      DRELK_SETOPT(set, CURLOPT_HTTPGET, 1L);
    }
    if (!method.empty()) DRELK_SETOPT(set, CURLOPT_CUSTOMREQUEST, methodText_.c_str());
    if (https_ && !SetTlsOptions(set)) return false;
    if (options_.captureWire) SetWireOptions(set);
    if (set.refused()) {
      return FailCurl(Failure::Transport, Cause::CurlCallFailed, set.refused(), set.code(),
                      curl_easy_strerror(set.code()));
    }
    return true;
  }

  // Verification of the certificate chain and the host name, unless switched off. An extra CA
  // file goes in one PEM blob with the system store: libcurl's CA file option would replace the
  // store rather than add to it.
  bool SetTlsOptions(OptionSetter& set) {
    const TlsOptions& tls = options_.tls;
    DRELK_SETOPT(set, CURLOPT_SSL_VERIFYPEER, tls.insecure ? 0L : 1L);
    DRELK_SETOPT(set, CURLOPT_SSL_VERIFYHOST, tls.insecure ? 0L : 2L);
    if (tls.insecure || tls.caFile.empty()) return true;
    std::string extra;
    int64_t size = 0;
    const int unreadable = ReadRegularFileInto(tls.caFile, extra, kMaxCaFileBytes, &size);
    if (unreadable == EFBIG) {
      Fail(Failure::Transport, Cause::CaFileTooLarge);
      report_.subject = tls.caFile;
      report_.figure = size;
      return false;
    }
    if (unreadable != 0 || extra.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
      Fail(Failure::Transport, Cause::CaFileUnusable);
      report_.subject = tls.caFile;
      report_.figure = unreadable;
      return false;
    }
    char* systemStore = nullptr;
    if (!DRELK_GETINFO(CURLINFO_CAINFO, &systemStore)) return false;
    caBundle_.clear();
    // Without a readable system store the extra file is trusted alone.
    if (systemStore && ReadRegularFileInto(systemStore, caBundle_, SIZE_MAX) != 0) {
      caBundle_.clear();
    }
    caBundle_ += "\n";
    caBundle_ += extra;
    curl_blob blob{caBundle_.data(), caBundle_.size(), CURL_BLOB_COPY};
    DRELK_SETOPT(set, CURLOPT_CAINFO_BLOB, &blob);
    return true;
  }

  // The debug callback sees every byte of the request and of the response heads.
  void SetWireOptions(OptionSetter& set) {
    DRELK_SETOPT(set, CURLOPT_DEBUGFUNCTION, OnDebug);
    DRELK_SETOPT(set, CURLOPT_DEBUGDATA, static_cast<void*>(&transfer_.wire));
    DRELK_SETOPT(set, CURLOPT_VERBOSE, 1L);
  }

  // A TLS failure by its kind: an untrusted certificate (the chain's verification result is
  // kept), a certificate for another host, an unusable CA file, or any other failure of the
  // handshake. False for a failure of another kind. An untrusted chain fails the handshake with
  // OpenSSL's verification result; libcurl checks the host name after a chain that verified,
  // with the result still at its placeholder (0 or 1, which no real chain error uses).
  bool ClassifyTls(CURLcode result, const char* curlText) {
    if (!https_ || report_.failure != Failure::None) return false;
    switch (result) {
      case CURLE_PEER_FAILED_VERIFICATION: {
        long verify = 0;
        if (!DRELK_GETINFO(CURLINFO_SSL_VERIFYRESULT, &verify)) return true;
        if (verify > 1) {
          FailCurl(Failure::Transport, Cause::CertificateUntrusted, "", result, curlText);
          report_.figure = verify;
        } else {
          FailCurl(Failure::Transport, Cause::CertificateHostMismatch, "", result, curlText);
          report_.subject = host_;
        }
        return true;
      }
      case CURLE_SSL_CACERT_BADFILE:
        FailCurl(Failure::Transport, Cause::CaFileUnusable, "", result, curlText);
        report_.subject = options_.tls.caFile;
        return true;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_SSL_CERTPROBLEM:
      case CURLE_SSL_CIPHER:
      case CURLE_SSL_ENGINE_NOTFOUND:
      case CURLE_SSL_ENGINE_SETFAILED:
      case CURLE_SSL_ENGINE_INITFAILED:
      case CURLE_SSL_SHUTDOWN_FAILED:
      case CURLE_SSL_CRL_BADFILE:
      case CURLE_SSL_ISSUER_ERROR:
      case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
      case CURLE_SSL_INVALIDCERTSTATUS:
      case CURLE_SSL_CLIENTCERT:
        FailCurl(Failure::Transport, Cause::TlsFailed, "", result, curlText);
        return true;
      default:
        return false;
    }
  }

  bool AddToMulti() {
    CURLMcode mc = curl_multi_add_handle(multi_.get(), easy_.get());
    if (mc != CURLM_OK) return FailMulti(Cause::CurlUnavailable, "curl_multi_add_handle", mc);
    added_ = true;
    return true;
  }

  // Runs libcurl until the transfer is done or the exchange ends it: a failed call, the cancel
  // flag, or no byte in either direction for idleTimeoutMs once connected. Between turns the
  // event pump runs and the progress callback hears of new body bytes.
  void RunTransfer() {
    start_ = Now();
    transfer_.lastByte = start_;
    curl_off_t lastUploaded = 0;
    for (;;) {
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_.get(), &running);
      if (mc != CURLM_OK) {
        FailMulti(Cause::CurlError, "curl_multi_perform", mc);
        return;
      }
      if (running == 0) {
        CURLcode result = CURLE_OK;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
          if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        }
        ClassifyResult(result);
        return;
      }
      ReportProgress();
      if (options_.cancel && options_.cancel->load()) {
        Fail(Failure::Cancelled, Cause::None);
        return;
      }
      curl_off_t connectUs = 0, uploaded = 0;
      if (!DRELK_GETINFO(CURLINFO_CONNECT_TIME_T, &connectUs) ||
          !DRELK_GETINFO(CURLINFO_SIZE_UPLOAD_T, &uploaded)) {
        return;
      }
      auto now = Now();
      if (PastMaxTime(now)) return;
      if (uploaded != lastUploaded) {
        lastUploaded = uploaded;
        transfer_.lastByte = now;
      }
      // The idle clock runs once connected: before that the connect time-out governs.
      if (connectUs > 0) {
        auto connected = start_ + std::chrono::microseconds(connectUs);
        auto since = now - std::max(connected, transfer_.lastByte);
        if (since >= std::chrono::milliseconds(options_.idleTimeoutMs)) {
          Fail(Failure::Timeout, Cause::IdleTimeout);
          report_.figure = options_.idleTimeoutMs;
          return;
        }
      }
      if (options_.pump) options_.pump->Poll();
      mc = curl_multi_poll(multi_.get(), nullptr, 0, 10, nullptr);
      if (mc != CURLM_OK) {
        FailMulti(Cause::CurlCallFailed, "curl_multi_poll", mc);
        return;
      }
    }
  }

  // The whole-exchange limit, on the exchange's clock; false while it has not passed.
  bool PastMaxTime(Clock::time_point now) {
    if (options_.maxTimeMs <= 0 || now - start_ < std::chrono::milliseconds(options_.maxTimeMs))
      return false;
    Fail(Failure::Timeout, Cause::MaxTime);
    report_.figure = options_.maxTimeMs;
    return true;
  }

  // The transfer's own end: what the callbacks met first, then libcurl's result.
  void ClassifyResult(CURLcode result) {
    const char* curlText = errorText_[0] ? errorText_ : curl_easy_strerror(result);
    if (transfer_.tooLarge) {
      Fail(Failure::TooLarge, Cause::ReplyCap);
      report_.figure = static_cast<long long>(transfer_.cap);
    } else if (transfer_.failedCallback) {
      FailCurl(Failure::Transport, Cause::CallbackFailed, transfer_.failedCallback, result,
               curlText);
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      FailCurl(Failure::Timeout, Cause::CurlError, "", result, curlText);
    } else if (result != CURLE_OK && !ClassifyHeadCap(result, curlText) &&
               !ClassifyTls(result, curlText)) {
      FailCurl(Failure::Transport, Cause::CurlError, "", result, curlText);
    }
  }

  // A response head past libcurl's caps, by its kind: one line (status or header line, with its
  // line end) that does not fit libcurl's line buffer, which libcurl reports as out of memory, or
  // a whole head past libcurl's total, which it reports as a receive error in words of its own
  // (the total is taken from them). False for anything else, and once the head has ended.
  bool ClassifyHeadCap(CURLcode result, const char* curlText) {
    if (transfer_.headEnded) return false;
    bool lineCap = result == CURLE_OUT_OF_MEMORY;
#if LIBCURL_VERSION_NUM >= 0x080600
    lineCap = lineCap || result == CURLE_TOO_LARGE;
#endif
    if (lineCap) {
      FailCurl(Failure::Transport, Cause::HeadLineTooLong, "", result, curlText);
      // libcurl's buffer holds the line, its line end and a terminating zero.
      report_.figure = CURL_MAX_HTTP_HEADER - 1;
      return true;
    }
    constexpr std::string_view kTotal = "Too large response headers: ";
    const std::string_view text(curlText);
    const size_t over = text.find(" > ");
    if (result != CURLE_RECV_ERROR || !text.starts_with(kTotal) || over == std::string_view::npos)
      return false;
    FailCurl(Failure::Transport, Cause::HeadTooLarge, "", result, curlText);
    report_.figure = TextToInt(text.substr(over + 3));
    return true;
  }

  void ReportProgress() {
    if (options_.progress && transfer_.reply.size() != lastReported_) {
      lastReported_ = transfer_.reply.size();
      options_.progress(lastReported_);
    }
  }

  // The figures of the report, and the handle out of the multi handle.
  void Finish() {
    long status = 0;
    if (DRELK_GETINFO(CURLINFO_RESPONSE_CODE, &status)) report_.httpStatus = status;
    report_.bytesReceived = transfer_.reply.size();
    curl_off_t lookupUs = 0, connectUs = 0, firstByteUs = 0;
    if (DRELK_GETINFO(CURLINFO_NAMELOOKUP_TIME_T, &lookupUs)) {
      report_.nameLookupSeconds = Seconds(lookupUs);
    }
    if (DRELK_GETINFO(CURLINFO_CONNECT_TIME_T, &connectUs)) {
      report_.connectSeconds = Seconds(connectUs);
    }
    if (DRELK_GETINFO(CURLINFO_STARTTRANSFER_TIME_T, &firstByteUs)) {
      report_.firstByteSeconds = Seconds(firstByteUs);
    }
    report_.totalSeconds = std::chrono::duration<double>(Now() - start_).count();
    report_.tls = https_;
    report_.unverified = https_ && options_.tls.insecure;
    if (options_.captureWire) {
      transfer_.wire.bodyBytes = transfer_.reply.size();
      report_.wire = std::move(transfer_.wire);
    }
    ReportProgress();
    CURLMcode mc = curl_multi_remove_handle(multi_.get(), easy_.get());
    added_ = false;
    if (mc != CURLM_OK) FailMulti(Cause::CurlCallFailed, "curl_multi_remove_handle", mc);
  }

  const ExchangeOptions& options_;
  ExchangeReport& report_;
  Text host_, objectPath_;
  int64_t port_ = 0;
  bool https_ = false;
  bool post_ = false;
  Slist list_;
  std::unique_ptr<CURL, EasyDeleter> easy_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  bool added_ = false;
  Transfer transfer_;
  char errorText_[CURL_ERROR_SIZE] = {};
  std::string target_, requestTarget_, proxyText_, methodText_;
  std::string caBundle_;
  Clock::time_point start_;
  size_t lastReported_ = 0;
};

#undef DRELK_SETOPT
#undef DRELK_GETINFO

}  // namespace

Bytes HttpExchange(std::string_view url, std::string_view method, std::string_view proxy,
                   Text& headers, std::string_view body, Text& rawHeaders,
                   const ExchangeOptions& options, ExchangeReport* reportOut) {
  ExchangeReport localReport;
  ExchangeReport& report = reportOut ? *reportOut : localReport;
  report = ExchangeReport{};
  return Exchange(options, report).Run(url, method, proxy, headers, body, rawHeaders);
}

std::optional<RequestPlan> PlanExchange(std::string_view url, std::string_view method,
                                        std::string_view proxy, Text& headers,
                                        std::string_view body, const ExchangeOptions& options,
                                        ExchangeReport* reportOut) {
  ExchangeReport localReport;
  ExchangeReport& report = reportOut ? *reportOut : localReport;
  report = ExchangeReport{};
  return Exchange(options, report).Plan(url, method, proxy, headers, body);
}

Text HttpExchangeText(std::string_view url, std::string_view method, std::string_view proxy,
                      Text& headers, std::string_view body, Text& rawHeaders,
                      const ExchangeOptions& options, ExchangeReport* report) {
  return TextOf(HttpExchange(url, method, proxy, headers, body, rawHeaders, options, report));
}

}  // namespace drelk
