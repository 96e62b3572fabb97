// The exchange's steps that decide what goes out: the address, the header lines, the targets.
#include <optional>
#include <string>

#include "net/exchange.h"
#include "net/request_lines.h"
#include "net/url_parts.h"

namespace drelk::net_detail {

// The steps of Run that decide what goes out, without libcurl's handles or a connection.
std::optional<RequestPlan> Exchange::Plan(std::string_view url, std::string_view method,
                                          std::string_view proxy, Text& headers,
                                          std::string_view body) {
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

// The scheme must be http or https, and the host and port ones libcurl reads as nothing but a
// host and a port.
bool Exchange::CheckAddress(std::string_view url) {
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

// The routine's own lines go after the caller's, before the method is looked at, so a refused
// method still leaves them in `headers`.
bool Exchange::AppendHeaderLines(std::string_view url, std::string_view method,
                                 std::string_view body, Text& headers) {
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
void Exchange::AppendContentLength(size_t length, bool callerTransferEncoding, Text& headers) {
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
bool Exchange::BuildHeaderList(std::string_view headers) {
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
void Exchange::ComputeTargets(std::string_view method, std::string_view proxy) {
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

}  // namespace drelk::net_detail
