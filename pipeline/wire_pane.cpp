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

}  // namespace drelk
