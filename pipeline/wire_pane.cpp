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

}  // namespace drelk
