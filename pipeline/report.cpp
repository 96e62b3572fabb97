#include "pipeline/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "codec/charset.h"

namespace drelk {

namespace {

using Cause = ExchangeReport::Cause;
using Failure = ExchangeReport::Failure;

// The commonest results of a certificate chain's verification (OpenSSL's X509_V_ERR_ codes).
std::string VerifyResultText(long long code) {
  switch (code) {
    case 2:
      return "找不到签发者的证书";
    case 9:
      return "证书尚未生效";
    case 10:
      return "证书已过期";
    case 18:
      return "服务器使用自签名证书";
    case 19:
      return "证书链的根证书是不受信任的自签名证书";
    case 20:
      return "本机信任的 CA 中找不到签发者";
    case 21:
      return "无法验证证书的签名";
    case 23:
      return "证书已被吊销";
    case 26:
      return "证书的用途不符";
    default:
      return "验证结果 " + std::to_string(code);
  }
}

// Why the CA file of a CaFileUnusable report cannot be used.
std::string CaFileProblem(const ExchangeReport& r) {
  switch (r.figure) {
    case 0:
      return r.error.empty() ? "不含 PEM 格式的证书" : r.error;
    case ENOENT:
      return "文件不存在";
    case EACCES:
      return "没有读取权限";
    case EISDIR:
      return "是文件夹，不是文件";
    case EINVAL:
      return "不是普通文件，而是管道、设备等";
    default:
      return std::strerror(static_cast<int>(r.figure));
  }
}

// Milliseconds as seconds without trailing zeros: "1 s", "1.5 s", "0.25 s".
std::string Seconds(long long ms) {
  std::string text = std::to_string(ms / 1000);
  if (long long rest = ms % 1000) {
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03lld", rest);
    text += fraction;
    while (text.back() == '0') text.pop_back();
  }
  return text + " s";
}

// The reason of a failure in words: ours for the causes the exchange found itself, libcurl's
// own text for what libcurl met.
std::string Reason(const ExchangeReport& r) {
  switch (r.cause) {
    case Cause::None:
      return {};
    case Cause::CurlUnavailable:
      return "libcurl 无法初始化";
    case Cause::OutOfMemory:
      return "内存不足";
    case Cause::ForeignScheme:
      return "地址的协议不是 http 或 https";
    case Cause::InvalidHost:
      return "主机名无效：“" + Utf8(r.subject) + "”";
    case Cause::InvalidPort:
      return "端口无效：" + std::to_string(r.figure);
    case Cause::UnknownMethod:
      return "“" + Utf8(r.subject) + "”";
    case Cause::CurlCallFailed:
      return "libcurl 调用失败（" + r.subject + "）：" + r.error;
    case Cause::CurlError:
      return r.error;
    case Cause::IdleTimeout:
      return std::to_string(r.figure) + " ms 内没有收到任何数据";
    case Cause::MaxTime:
      return "超过总时限 " + Seconds(r.figure);
    case Cause::ReplyCap:
      return "超过上限 " + std::to_string(r.figure) + " 字节";
    case Cause::HeadLineTooLong:
      return "应答头的一行（连同行尾）超过 " + std::to_string(r.figure) + " 字节";
    case Cause::HeadTooLarge:
      return "应答头总共超过 " + std::to_string(r.figure) + " 字节";
    case Cause::CallbackFailed:
      return "处理收到的数据时出错（" + r.subject + "）：" + r.error;
    case Cause::CaFileUnusable:
      return "CA 文件无法使用：“" + r.subject + "”（" + CaFileProblem(r) + "）";
    case Cause::CaFileTooLarge:
      return "CA 文件无法使用：“" + r.subject + "”（" + std::to_string(r.figure) +
             " 字节，超过上限 " + std::to_string(kMaxCaFileBytes >> 20) + " MiB），未读取";
    case Cause::CertificateUntrusted:
      return "证书不受信任：" + VerifyResultText(r.figure) + "（" + r.error + "）";
    case Cause::CertificateHostMismatch:
      return "证书与主机名不符：证书不属于“" + Utf8(r.subject) + "”（" + r.error + "）";
    case Cause::TlsFailed:
      return "TLS 出错：" + r.error;
  }
  return r.error;
}

}  // namespace

std::string ExchangeSummary(const ExchangeReport& r) {
  std::string bytes = std::to_string(r.bytesReceived) + " 字节";
  std::string ms = std::to_string(static_cast<long long>(r.totalSeconds * 1000 + 0.5)) + " ms";
  std::string status = r.httpStatus ? "HTTP " + std::to_string(r.httpStatus) + "，" : "";
  std::string reason = Reason(r);
  switch (r.failure) {
    case Failure::None:
      return "HTTP " + std::to_string(r.httpStatus) + "，" + bytes + "，用时 " + ms;
    case Failure::BadAddress:
      if (r.cause == Cause::ForeignScheme) return reason;
      return "地址无法使用：" + reason;
    case Failure::RefusedMethod:
      return "请求方法不被支持，未发送：" + reason;
    case Failure::Transport:
      // A certificate or CA-file problem is the whole story: no connection problem to speak of.
      if (r.cause == Cause::CertificateUntrusted || r.cause == Cause::CertificateHostMismatch ||
          r.cause == Cause::CaFileUnusable || r.cause == Cause::CaFileTooLarge)
        return reason;
      // A head past the caps came over a connection that worked, even without a status line.
      if (r.httpStatus == 0 && r.bytesReceived == 0 && r.cause != Cause::HeadLineTooLong &&
          r.cause != Cause::HeadTooLarge)
        return "连接失败：" + reason;
      return "接收中断：" + reason + "（" + status + "已收到 " + bytes + "）";
    case Failure::Timeout:
      return "超时：" + reason + "（" + status + "已收到 " + bytes + "）";
    case Failure::Cancelled:
      return "已取消（" + status + "已收到 " + bytes + "，用时 " + ms + "）";
    case Failure::TooLarge:
      return "回复过大：" + reason + "（" + status + "已收到 " + bytes + "）";
  }
  return reason;
}

bool HttpStatusIsSuccess(const ExchangeReport& report) {
  return report.httpStatus >= 200 && report.httpStatus <= 299;
}

std::vector<std::string> ReplyWarnings(const ReplyFacts& facts) {
  std::vector<std::string> out;
  if (facts.DecryptedDoubtful()) out.push_back("解密结果不是有效文本：密码或加密方式可能不对");
  if (facts.replyZeroAt)
    out.push_back("回复在第 " + std::to_string(facts.replyZeroAt) +
                  " 字节处含零字节，之后的内容未显示");
  if (facts.decryptedZeroAt)
    out.push_back("解密结果在第 " + std::to_string(facts.decryptedZeroAt) +
                  " 字节处含零字节，之后的内容未显示");
  return out;
}

std::string JsonFaultSummary(JsonFault fault, size_t at) {
  const char* what = "";
  switch (fault) {
    case JsonFault::None:
    case JsonFault::Stopped:  // a reading given up says nothing of the text
      return {};
    case JsonFault::Empty:
      return "内容为空";
    case JsonFault::UnexpectedEnd:
      what = "内容在值的中间结束";
      break;
    case JsonFault::UnexpectedByte:
      what = "这里不能有这个字符";
      break;
    case JsonFault::BadEscape:
      what = "无效的转义序列";
      break;
    case JsonFault::ControlInString:
      what = "字符串中有未转义的控制字符";
      break;
    case JsonFault::BadNumber:
      what = "数字格式不对";
      break;
    case JsonFault::BadLiteral:
      what = "应为 true、false 或 null";
      break;
    case JsonFault::TrailingData:
      what = "值之后还有内容";
      break;
    case JsonFault::TooLarge:
      return "嵌套过深";
  }
  return "第 " + std::to_string(at) + " 字节：" + what;
}

std::string JsonViewRefusal(JsonFault fault, size_t at) {
  // Only deep nesting makes the indented form outgrow its cap.
  if (fault == JsonFault::TooLarge) return "解密结果嵌套过深";
  return "解密结果不是 JSON（" + JsonFaultSummary(fault, at) + "）";
}

std::string TrustWarning(const ExchangeReport& r) {
  if (!r.unverified) return {};
  return "警告：未验证服务器的证书（已关闭验证），无法确认对方的身份";
}

namespace {

// A GBK line as UTF-8 with CR and LF written \r and \n, so it shows on one status line.
std::string ShownLine(std::string_view gbk) {
  std::string out;
  for (char c : Utf8(gbk)) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::vector<std::string> ExchangeNotices(const ExchangeReport& r) {
  std::vector<std::string> notices;
  for (const Text& line : r.droppedHeaderLines) {
    const bool lineBreak = line.find_first_of("\r\n") != Text::npos;
    notices.push_back("协议头行“" + ShownLine(line) + "”未发送：" +
                      (lineBreak ? "含单独的回车或换行符" : "缺少名称或冒号"));
  }
  if (r.contentLengthLeftOut)
    notices.push_back("请求带有 Transfer-Encoding 行，未发送 Content-Length 行");
  return notices;
}

std::string HeaderRowNotice(const DroppedHeaderRow& row) {
  return "协议头" + std::to_string(row.row) + "“" + ShownLine(row.name) + "”未发送：" +
         (row.inName ? "名称" : "内容") + "含回车或换行符";
}

namespace {

std::string Ms(double seconds) {
  return std::to_string(static_cast<long long>(seconds * 1000 + 0.5)) + " ms";
}

// The title of a decoding step as the receive pane names it.
const char* StepName(SendResult::Step step) {
  switch (step) {
    case SendResult::Step::None:
      break;
    case SendResult::Step::Charset:
      return "封包解码";
    case SendResult::Step::Decrypt:
      return "封包解密";
    case SendResult::Step::UrlDecode:
      return "再次对明文解码";
  }
  return "";
}

}  // namespace

std::string SendSummary(const SendResult& result) {
  const ExchangeReport& r = result.report;
  const std::string phases = "网络 " + Ms(result.networkSeconds) + "，解码 " +
                             Ms(result.decodingSeconds) + "，显示 " + Ms(result.displaySeconds);
  const std::string answer =
      "HTTP " + std::to_string(r.httpStatus) + "，" + std::to_string(r.bytesReceived) + " 字节，";
  if (!r.Answered()) return ExchangeSummary(r) + "；" + phases;
  if (result.cancelledAt != SendResult::Step::None)
    return std::string("已取消：停在“") + StepName(result.cancelledAt) + "”一步（" + answer +
           phases + "）";
  return answer + phases;
}

std::string SendTiming(const SendResult& result) {
  const ExchangeReport& r = result.report;
  std::string out;
  auto add = [&out](const char* name, double seconds) {
    if (!out.empty()) out += "，";
    out += name + std::string(" ") + Ms(std::max(0.0, seconds));
  };
  // libcurl's times run from the start; each phase is what its mark adds to the one before.
  double at = 0;
  auto phase = [&](const char* name, double mark) {
    if (mark <= 0) return;
    add(name, mark - at);
    at = std::max(at, mark);
  };
  phase("解析", r.nameLookupSeconds);
  phase("连接", r.connectSeconds);
  if (r.tls) phase("TLS", r.tlsSeconds);
  phase("首字节", r.firstByteSeconds);
  if (r.firstByteSeconds > 0) add("传输", r.totalSeconds - at);
  if (out.empty()) add("网络", result.networkSeconds);
  add("解码", result.decodingSeconds);
  add("显示", result.displaySeconds);
  return out;
}

std::string SendTimingSummary(const SendResult& result) {
  const ExchangeReport& r = result.report;
  const std::string timing = SendTiming(result);
  const std::string answer =
      "HTTP " + std::to_string(r.httpStatus) + "，" + std::to_string(r.bytesReceived) + " 字节，";
  if (!r.Answered()) return ExchangeSummary(r) + "；" + timing;
  if (result.cancelledAt != SendResult::Step::None)
    return std::string("已取消：停在“") + StepName(result.cancelledAt) + "”一步（" + answer +
           timing + "）";
  return answer + timing;
}

namespace {

constexpr std::string_view kUnavailable = "历史记录不可用：";

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TypeName(HistoryFileType type) {
  switch (type) {
    case HistoryFileType::SymbolicLink:
      return "符号链接";
    case HistoryFileType::Folder:
      return "文件夹";
    case HistoryFileType::Fifo:
      return "管道（FIFO）";
    case HistoryFileType::Socket:
      return "套接字";
    case HistoryFileType::Device:
      return "设备文件";
    case HistoryFileType::Other:
      break;
  }
  return "特殊文件";
}

std::string Owner(const HistoryProblem& p) {
  return p.ownerName + "（uid " + std::to_string(p.owner) + "）";
}

// Why the history could not be used, after "历史记录不可用：".
std::string FaultText(const HistoryProblem& p) {
  std::string what;
  switch (p.fault) {
    case HistoryFault::NoHome:
      return "没有用户数据文件夹（HOME 未设置）";
    case HistoryFault::NoFolder:
      return "无法建立文件夹 " + p.folder + "（" + std::strerror(p.error) + "）";
    case HistoryFault::FolderNotOurs:
      return "文件夹 " + p.folder + " 属于另一个用户 " + Owner(p) + "，本程序不使用它";
    case HistoryFault::NotRegular:
      return p.path + " 是" + TypeName(p.type) + "，不是普通文件";
    case HistoryFault::NotOurs:
      return p.path + " 属于另一个用户 " + Owner(p) + "，本程序不使用也不改动它";
    case HistoryFault::NotPrivate:
      return p.path + " 其他用户可以读取，且无法改为仅本人可读（" + std::strerror(p.error) + "）";
    case HistoryFault::CantOpen:
      return "无法打开 " + p.path + "（" + std::strerror(p.error) + "）";
    case HistoryFault::Replaced:
      return p.path + " 在打开时被另一个文件替换";
    case HistoryFault::TooNew:
      return p.path + " 由更新版本的程序写入，本程序不改动它";
    case HistoryFault::BadPane:
      return "这条记录的窗格内容无法解压";
    case HistoryFault::NoMemory:
      return "内存不足";
    case HistoryFault::PackNoMemory:
      return "内存不足，无法压缩窗格内容";
    case HistoryFault::Busy:
      what = p.path + " 被另一个程序占用";
      break;
    case HistoryFault::ReadOnly:
      what = p.path + " 是只读的";
      break;
    case HistoryFault::CantOpenDb:
      what = "无法打开 " + p.path;
      break;
    case HistoryFault::Full:
      what = "磁盘已满，无法写入 " + p.path;
      break;
    case HistoryFault::IoError:
      what = "读写 " + p.path + " 出错";
      break;
    case HistoryFault::Damaged:
      // A reader leaves it where it lies; the next send test that records sets it aside.
      what = p.path + " 已损坏";
      break;
    case HistoryFault::Other:
      what = p.path + " 出错";
      break;
  }
  return what + "（" + p.detail + "）";
}

// One problem as a line of its own.
std::string ProblemLine(const HistoryProblem& p) {
  const std::string unavailable(kUnavailable);
  switch (p.kind) {
    case HistoryProblem::Kind::Failed:
      return unavailable + FaultText(p);
    case HistoryProblem::Kind::FolderMadePrivate:
      return "历史记录文件夹 " + p.folder + " 原先其他用户也可以写入，已改为仅本人可用（0700）";
    case HistoryProblem::Kind::SetAside:
      return unavailable + BaseName(p.path) + " 已损坏，已另存为 " + BaseName(p.aside) +
             "，新的历史记录从现在开始";
    case HistoryProblem::Kind::CantSetAside:
      return unavailable + BaseName(p.path) + " 已损坏，无法移开（" + std::strerror(p.error) + "）";
    case HistoryProblem::Kind::Dropped:
      return unavailable + "写入跟不上，跳过了 " + std::to_string(p.count) + " 条";
  }
  return unavailable;
}

}  // namespace

std::string HistoryProblemText(const HistoryProblems& problems) {
  std::string text;
  for (const HistoryProblem& p : problems) {
    const std::string line = ProblemLine(p);
    if (text.empty())
      text = line;
    else if (line.rfind(kUnavailable, 0) == 0 && text.rfind(kUnavailable, 0) == 0)
      text += "；" + line.substr(kUnavailable.size());
    else
      text += "；" + line;
  }
  return text;
}

}  // namespace drelk
