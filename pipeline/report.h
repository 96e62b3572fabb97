// The words for an exchange's report and for the history's troubles: what the status bar, the
// history panel and the CLI say.
#pragma once

#include <string>
#include <vector>

#include "codec/json_indent.h"
#include "model/history.h"
#include "net/http_exchange.h"
#include "pipeline/request_assembly.h"
#include "pipeline/send_run.h"

namespace drelk {

// One line in words, UTF-8: "HTTP 200，1234 字节，用时 12 ms" for an answer, otherwise the
// failure with its reason and what had arrived by then.
std::string ExchangeSummary(const ExchangeReport& report);

// Whether an answer's HTTP status is a success (2xx); false when nothing answered.
bool HttpStatusIsSuccess(const ExchangeReport& report);

// The warnings about a reply's decoding, UTF-8, in the order they are shown: the decrypted text is
// doubtful; a zero byte cut the reply; a zero byte cut the decrypted bytes. Empty when all is well.
std::vector<std::string> ReplyWarnings(const ReplyFacts& facts);

// Why a text is not JSON, UTF-8: "第 12 字节：这里不能有这个字符".
std::string JsonFaultSummary(JsonFault fault, size_t at);

// Why the decrypted reply is not shown indented, UTF-8, for the window and `send --pretty`:
// "解密结果不是 JSON（第 12 字节：…）", or "解密结果嵌套过深" for JSON nested too deep to
// indent (its indented form would pass the cap).
std::string JsonViewRefusal(JsonFault fault, size_t at);

// For an https exchange that ran without checking the certificate, the warning to show beside
// the summary (UTF-8); empty otherwise.
std::string TrustWarning(const ExchangeReport& report);

// What went out other than the caller's lines asked, one UTF-8 line each: header lines dropped
// by the transport, our Content-Length line left out beside a Transfer-Encoding line. Empty
// when nothing was changed.
std::vector<std::string> ExchangeNotices(const ExchangeReport& report);

// A header row left out of the block, in words, UTF-8.
std::string HeaderRowNotice(const DroppedHeaderRow& row);

// The status of a whole send test in words, UTF-8, with the time of each phase: for an answer
// "HTTP 200，19912508 字节，网络 196 ms，解码 80 ms，显示 300 ms"; for a decoding that the cancel
// flag stopped "已取消：停在“封包解密”一步（HTTP 200，… 字节，网络 … ms，解码 … ms，显示 … ms）";
// for a failed exchange its ExchangeSummary, then "；" and the phases.
std::string SendSummary(const SendResult& result);

// SendSummary with the whole timing of the exchange instead of its network time: name lookup,
// connect, TLS (https only), first byte (the server's wait), transfer, then decoding and display;
// a phase the exchange did not reach is left out.
std::string SendTimingSummary(const SendResult& result);
// The timing alone, "解析 1 ms，连接 2 ms，…，显示 7 ms".
std::string SendTiming(const SendResult& result);

// The history's trouble in words, UTF-8, one line: each problem as "历史记录不可用：…" (the
// folder made private as "历史记录文件夹 … 已改为仅本人可用（0700）"), the next ones after "；",
// a second "历史记录不可用：" left out. Empty for none.
std::string HistoryProblemText(const HistoryProblems& problems);

}  // namespace drelk
