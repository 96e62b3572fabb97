#include "pipeline/wire_pane.h"

#include "codec/charset.h"
#include "pipeline/report.h"

namespace drelk {

Bytes WirePaneText(const ExchangeReport& report) {
  const WireCapture& wire = report.wire;
  Bytes out;
  out.reserve(wire.sent.size() + wire.received.size() + 512);
  if (report.tls) out += Gbk("连接：TLS（以下是加密前和解密后的内容）\r\n");
  if (wire.sent.empty()) {
    out += Gbk("请求：未发送\r\n");
  } else {
    out += Gbk("请求（" + std::to_string(wire.sent.size()) + " 字节）：\r\n");
    out += wire.sent;
    if (wire.sent.back() != '\n') out += "\r\n";
  }
  out += "\r\n";
  if (wire.received.empty()) {
    out += Gbk("回复：没有收到\r\n");
  } else {
    out += Gbk("回复：\r\n");
    out += wire.received;
    if (wire.received.back() != '\n') out += "\r\n";
    out += Gbk("正文：" + std::to_string(wire.bodyBytes) + " 字节\r\n");
  }
  if (!wire.complete) out += Gbk("（记录不完整：内存不足）\r\n");
  out += "\r\n";
  out += Gbk("结果：" + ExchangeSummary(report) + "\r\n");
  if (std::string warning = TrustWarning(report); !warning.empty()) out += Gbk(warning + "\r\n");
  return out;
}

std::optional<RequestStages> StagesOfWirePane(std::string_view pane, const Text& address,
                                              const Text& method, const Text& headers,
                                              std::string* whyNot) {
  auto refuse = [whyNot](const char* reason) -> std::optional<RequestStages> {
    if (whyNot) *whyNot = reason;
    return std::nullopt;
  };
  const Text tlsLine = Gbk("连接：TLS（以下是加密前和解密后的内容）\r\n");
  if (pane.starts_with(tlsLine)) pane.remove_prefix(tlsLine.size());
  const Text heading = Gbk("请求（"), headingEnd = Gbk(" 字节）：\r\n");
  if (!pane.starts_with(heading)) return refuse("记录里没有发出的请求");
  pane.remove_prefix(heading.size());
  size_t bytes = 0, digits = 0;
  while (digits < pane.size() && digits < 18 && pane[digits] >= '0' && pane[digits] <= '9')
    bytes = bytes * 10 + static_cast<size_t>(pane[digits++] - '0');
  pane.remove_prefix(digits);
  if (digits == 0 || !pane.starts_with(headingEnd)) return refuse("记录里没有发出的请求");
  pane.remove_prefix(headingEnd.size());
  if (pane.size() < bytes) return refuse("记录的请求不完整");
  const std::string_view sent = pane.substr(0, bytes);
  const size_t headEnd = sent.find("\r\n\r\n");
  if (headEnd == std::string_view::npos) return refuse("记录的请求不完整");

  RequestStages stages;
  stages.post = method == "POST";
  stages.headers = headers;
  if (stages.post) {
    stages.url = address;
    stages.body = Bytes(sent.substr(headEnd + 4));
    return stages;
  }
  // The request target ends in the field the address was given.
  const std::string_view requestLine = sent.substr(0, sent.find("\r\n"));
  const size_t targetEnd = requestLine.rfind(' ');
  const size_t field = requestLine.substr(0, targetEnd).rfind("&parameter=");
  if (targetEnd == std::string_view::npos || field == std::string_view::npos)
    return refuse("记录的请求行里没有 parameter 字段");
  stages.url = address + Text(requestLine.substr(field, targetEnd - field));
  return stages;
}

WireBytesPlace WireBytesOfPane(std::string_view pane) {
  WireBytesPlace place;
  const Text tlsLine = Gbk("连接：TLS（以下是加密前和解密后的内容）\r\n");
  const Text heading = Gbk("请求（"), headingEnd = Gbk(" 字节）：\r\n");
  size_t at = pane.starts_with(tlsLine) ? tlsLine.size() : 0;
  if (pane.substr(at).starts_with(heading)) {
    at += heading.size();
    size_t bytes = 0, digits = 0;
    while (at + digits < pane.size() && digits < 18 && pane[at + digits] >= '0' &&
           pane[at + digits] <= '9')
      bytes = bytes * 10 + static_cast<size_t>(pane[at + digits++] - '0');
    if (digits > 0 && pane.substr(at + digits).starts_with(headingEnd)) {
      at += digits + headingEnd.size();
      place.sentAt = at;
      place.sentSize = std::min(bytes, pane.size() - at);
      at += place.sentSize;
      if (place.sentSize > 0 && pane[at - 1] != '\n' && pane.substr(at).starts_with("\r\n"))
        at += 2;
    }
  }
  // The response heads: after the blank line and "回复：", up to the line of the body's size.
  const Text replyLine = Gbk("\r\n回复：\r\n");
  const size_t reply = pane.find(replyLine, at);
  if (reply == std::string_view::npos) return place;
  const size_t from = reply + replyLine.size();
  const Text bodyLine = Gbk("\n正文：");
  for (size_t body = pane.find(bodyLine, from); body != std::string_view::npos;
       body = pane.find(bodyLine, body + 1)) {
    size_t digits = body + bodyLine.size();
    while (digits < pane.size() && pane[digits] >= '0' && pane[digits] <= '9') ++digits;
    if (digits > body + bodyLine.size() && pane.substr(digits).starts_with(Gbk(" 字节\r\n"))) {
      place.receivedAt = from;
      place.receivedSize = body + 1 - from;
      break;
    }
  }
  return place;
}

}  // namespace drelk
