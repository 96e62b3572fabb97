#include "net/http_exchange.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "codec/charset.h"
#include "net/url_parts.h"

namespace drelk {

namespace {

constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
constexpr std::string_view kAcceptLine =
    "Accept: image/gif, image/x-xbitmap, image/jpeg, image/pjpeg, application/x-shockwave-flash, "
    "application/vnd.ms-excel, application/vnd.ms-powerpoint, application/msword, */*";

using Clock = std::chrono::steady_clock;

// The most the reply buffer is sized up front from a Content-Length; past it, it grows as bytes
// arrive.
constexpr size_t kMaxReserve = size_t{64} << 20;

// Bytes below 0x21 and 0x7F as %XX, so an address can never split the request line or a header.
Text EncodeControlBytes(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  Text out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (c < 0x21 || c == 0x7F) {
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

// The lines of `block` (CR LF separated) for libcurl; a line holding a bare CR or LF is dropped,
// so no caller text can start a header line of its own.
Slist BuildHeaderList(std::string_view block, bool& ok) {
  Slist list;
  ok = true;
  size_t begin = 0;
  while (begin < block.size()) {
    size_t end = block.find("\r\n", begin);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(begin, end - begin);
    begin = end + 2;
    if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos) continue;
    std::string curlLine;
    if (!CurlHeaderLine(line, curlLine)) continue;
    if (!Append(list, curlLine)) ok = false;
  }
  return list;
}

struct Transfer {
  Bytes reply;
  Text rawHeaders;
  size_t cap = 0;
  bool tooLarge = false;
  Clock::time_point lastByte;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastByte = Clock::now();
  if (n > t->cap - t->reply.size()) {
    t->reply.append(data, t->cap - t->reply.size());
    t->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  t->reply.append(data, n);
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastByte = Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  // Each status line starts a new response (after a 100 Continue): keep the final one only.
  if (line.substr(0, 5) == "HTTP/") t->rawHeaders.clear();
  if (line.empty()) return n;
  t->rawHeaders.append(line);
  t->rawHeaders += "\r\n";
  if (line.size() > 15 && EqualsIgnoreCaseAscii(line.substr(0, 15), "content-length:")) {
    int64_t length = TextToInt(line.substr(15));
    // The announced length is only a hint: a server may claim much and send nothing.
    if (length > 0) {
      size_t want = std::min({static_cast<uint64_t>(length), static_cast<uint64_t>(t->cap),
                              static_cast<uint64_t>(kMaxReserve)});
      if (want > t->reply.capacity()) t->reply.reserve(want);
    }
  }
  return n;
}

double Seconds(CURL* easy, CURLINFO info) {
  curl_off_t us = 0;
  if (curl_easy_getinfo(easy, info, &us) != CURLE_OK) return 0;
  return static_cast<double>(us) / 1e6;
}

void Fail(ExchangeReport& report, ExchangeReport::Failure failure, std::string error) {
  report.failure = failure;
  report.error = std::move(error);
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

}  // namespace

std::string ExchangeReport::Summary() const {
  std::string bytes = std::to_string(bytesReceived) + " 字节";
  std::string ms = std::to_string(static_cast<long long>(totalSeconds * 1000 + 0.5)) + " ms";
  std::string status = httpStatus ? "HTTP " + std::to_string(httpStatus) + "，" : "";
  switch (failure) {
    case Failure::None:
      return "HTTP " + std::to_string(httpStatus) + "，" + bytes + "，用时 " + ms;
    case Failure::BadAddress:
      return "地址无法使用：" + error;
    case Failure::RefusedMethod:
      return "请求方法不被支持，未发送：" + error;
    case Failure::Transport:
      if (httpStatus == 0 && bytesReceived == 0) return "连接失败：" + error;
      return "接收中断：" + error + "（" + status + "已收到 " + bytes + "）";
    case Failure::Timeout:
      return "超时：" + error + "（" + status + "已收到 " + bytes + "）";
    case Failure::Cancelled:
      return "已取消（" + status + "已收到 " + bytes + "，用时 " + ms + "）";
    case Failure::TooLarge:
      return "回复过大：" + error + "（" + status + "已收到 " + bytes + "）";
  }
  return error;
}

Bytes HttpExchange(std::string_view url, std::string_view method, std::string_view proxy,
                   Text& headers, std::string_view body, Text& rawHeaders,
                   const ExchangeOptions& options, ExchangeReport* reportOut) {
  ExchangeReport localReport;
  ExchangeReport& report = reportOut ? *reportOut : localReport;
  report = ExchangeReport{};
  using F = ExchangeReport::Failure;

  Text objectPath = EncodeControlBytes(UrlObjectPath(url));
  Text host = UrlHostPart(url);

  if (!GlobalInit()) {
    Fail(report, F::Transport, "libcurl 无法初始化");
    return {};
  }
  std::unique_ptr<CURL, EasyDeleter> easyOwner(curl_easy_init());
  CURL* easy = easyOwner.get();
  if (!easy) {
    Fail(report, F::Transport, "libcurl 无法初始化");
    return {};
  }

  int64_t port = UrlPort(url);
  if (port == 0) port = 80;
  if (!IsUsableHost(host)) {
    Fail(report, F::BadAddress, "主机名无效：“" + Utf8(host) + "”");
    return {};
  }
  if (port < 0 || port > 65535) {
    Fail(report, F::BadAddress, "端口无效：" + std::to_string(port));
    return {};
  }

  headers += kAcceptLine;
  headers += "\r\nMAXOROR: drelk\r\nReferer: ";
  headers += EncodeControlBytes(url);
  headers += "\r\nAccept-Language: zh-cn\r\nAccept-tovqa: utf8\r\n";

  Text upper = ToUpperAscii(method);
  bool post = upper == "POST";
  if (!post && !upper.empty() && upper != "GET") {
    Fail(report, F::RefusedMethod, "“" + Utf8(method) + "”");
    return {};
  }
  if (post && !body.empty()) {
    if (Find(headers, "Content-Type: ", 1, true) < 0) {
      headers += "Content-Type: application/x-www-form-urlencoded\r\n";
    }
    headers += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }

  bool listOk = true;
  Slist list = BuildHeaderList(headers, listOk);
  // libcurl's own Expect and, for POST, its own Content-Type never go out; ours stand.
  listOk = listOk && Append(list, "Expect:");
  if (post) listOk = listOk && Append(list, "Content-Type:");
  if (!listOk) {
    Fail(report, F::Transport, "内存不足");
    return {};
  }

  Transfer transfer;
  transfer.cap = options.maxReplyBytes;
  char errorText[CURL_ERROR_SIZE] = {};
  std::string authority = port == 80 ? host : host + ":" + std::to_string(port);
  std::string target = "http://" + authority + "/";
  bool viaProxy = !IsBlank(proxy);
  std::string proxyText = viaProxy ? TrimBlanks(proxy) : std::string();
  // Through a proxy the request line carries the absolute address.
  std::string requestTarget = viaProxy ? "http://" + authority + objectPath : objectPath;

  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(easy, CURLOPT_REQUEST_TARGET, requestTarget.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list.get());
  curl_easy_setopt(easy, CURLOPT_PROXY, proxyText.c_str());
  if (viaProxy) {
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "");
    curl_easy_setopt(easy, CURLOPT_PROXYTYPE, CURLPROXY_HTTP);
  }
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 64L * 1024);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  if (post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // Never a null pointer: libcurl would then read the body from standard input.
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }
  Text methodText(method);
  if (!method.empty()) curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, methodText.c_str());

  std::unique_ptr<CURLM, MultiDeleter> multiOwner(curl_multi_init());
  CURLM* multi = multiOwner.get();
  if (!multi || curl_multi_add_handle(multi, easy) != CURLM_OK) {
    Fail(report, F::Transport, "libcurl 无法初始化");
    return {};
  }

  const auto start = Clock::now();
  transfer.lastByte = start;
  curl_off_t lastUploaded = 0;
  size_t lastReported = 0;
  CURLcode result = CURLE_OK;
  bool done = false;
  while (!done) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      Fail(report, F::Transport, curl_multi_strerror(mc));
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) result = msg->data.result;
      }
      done = true;
      break;
    }
    if (options.progress && transfer.reply.size() != lastReported) {
      lastReported = transfer.reply.size();
      options.progress(lastReported);
    }
    if (options.cancel && options.cancel->load()) {
      Fail(report, F::Cancelled, "已取消");
      break;
    }
    // The idle clock runs once connected: before that the connect time-out governs.
    curl_off_t connectUs = 0, uploaded = 0;
    curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connectUs);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    auto now = Clock::now();
    if (uploaded != lastUploaded) {
      lastUploaded = uploaded;
      transfer.lastByte = now;
    }
    if (connectUs > 0) {
      auto connected = start + std::chrono::microseconds(connectUs);
      auto since = now - std::max(connected, transfer.lastByte);
      if (since >= std::chrono::milliseconds(options.idleTimeoutMs)) {
        Fail(report, F::Timeout, std::to_string(options.idleTimeoutMs) + " ms 内没有收到任何数据");
        break;
      }
    }
    if (options.pump) options.pump->Poll();
    curl_multi_poll(multi, nullptr, 0, 10, nullptr);
  }

  if (done) {
    if (transfer.tooLarge) {
      Fail(report, F::TooLarge, "超过上限 " + std::to_string(transfer.cap) + " 字节");
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
      Fail(report, F::Timeout, errorText[0] ? errorText : curl_easy_strerror(result));
    } else if (result != CURLE_OK) {
      Fail(report, F::Transport, errorText[0] ? errorText : curl_easy_strerror(result));
    }
  }
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  report.httpStatus = status;
  report.bytesReceived = transfer.reply.size();
  report.nameLookupSeconds = Seconds(easy, CURLINFO_NAMELOOKUP_TIME_T);
  report.connectSeconds = Seconds(easy, CURLINFO_CONNECT_TIME_T);
  report.firstByteSeconds = Seconds(easy, CURLINFO_STARTTRANSFER_TIME_T);
  report.totalSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (options.progress && transfer.reply.size() != lastReported) {
    options.progress(transfer.reply.size());
  }
  curl_multi_remove_handle(multi, easy);
  rawHeaders = std::move(transfer.rawHeaders);
  return std::move(transfer.reply);
}

Text HttpExchangeText(std::string_view url, std::string_view method, std::string_view proxy,
                      Text& headers, std::string_view body, Text& rawHeaders,
                      const ExchangeOptions& options, ExchangeReport* report) {
  return TextOf(HttpExchange(url, method, proxy, headers, body, rawHeaders, options, report));
}

}  // namespace drelk
