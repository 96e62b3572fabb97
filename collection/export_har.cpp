#include "collection/export_har.h"

#include <ctime>
#include <nlohmann/json.hpp>

#include "codec/charset.h"
#include "pipeline/cipher_mode.h"
#include "pipeline/request_assembly.h"
#include "pipeline/wire_pane.h"

namespace drelk {

namespace {

using nlohmann::ordered_json;

// "2024-05-01T10:22:33.123Z".
std::string IsoTime(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm)) return "1970-01-01T00:00:00.000Z";
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(ms % 1000));
  return buf + std::string(millis);
}

double Ms(double seconds) {
  return seconds > 0 ? static_cast<double>(static_cast<int64_t>(seconds * 1e6)) / 1e3 : 0;
}

ordered_json Pair(const std::string& name, const std::string& value) {
  return ordered_json{{"name", name}, {"value", value}};
}

// The header lines as libcurl was given them, in HAR's name/value form: an empty value written
// "Name;" is "Name" with "", a removal ("Name:" alone) sent nothing.
ordered_json Headers(const RequestPlan& plan) {
  ordered_json headers = ordered_json::array();
  std::string_view authority = plan.url;
  authority.remove_prefix(std::min(authority.find("://") + 3, authority.size()));
  if (authority.ends_with('/')) authority.remove_suffix(1);
  headers.push_back(Pair("Host", std::string(authority)));
  headers.push_back(Pair("User-Agent", plan.userAgent));
  for (const std::string& line : plan.headerList) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) {
      if (line.ends_with(';')) headers.push_back(Pair(Utf8(line.substr(0, line.size() - 1)), ""));
      continue;
    }
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    if (value.empty()) continue;
    headers.push_back(Pair(Utf8(line.substr(0, colon)), Utf8(value)));
  }
  return headers;
}

ordered_json QueryString(std::string_view url) {
  ordered_json query = ordered_json::array();
  const size_t mark = url.find('?');
  if (mark == std::string_view::npos) return query;
  for (const Text& member : Split(url.substr(mark + 1), "&")) {
    if (member.empty()) continue;
    const size_t eq = member.find('=');
    query.push_back(Pair(Utf8(member.substr(0, eq)),
                         eq == Text::npos ? std::string() : Utf8(member.substr(eq + 1))));
  }
  return query;
}

}  // namespace

std::optional<std::string> HistoryEntriesToHar(const std::vector<HistoryEntry>& entries,
                                               std::string* whyNot) {
  ordered_json list = ordered_json::array();
  for (const HistoryEntry& e : entries) {
    const std::string name = "历史记录 #" + std::to_string(e.id);
    auto refuse = [&](const std::string& reason) -> std::optional<std::string> {
      if (whyNot) *whyNot = name + "：" + reason;
      return std::nullopt;
    };
    const HistoryPaneBytes& wire = e.Pane(HistoryPane::Wire);
    if (wire.Cut()) return refuse("原始报文在记录时被截断（history_max_reply），无法还原请求");
    SendRequest rows;
    for (const HistoryRow& row : e.headerRows)
      if (row.row >= 1 && row.row <= 3)
        rows.headers[static_cast<size_t>(row.row - 1)] = {row.name, row.value};
    std::string reason;
    std::optional<RequestStages> stages =
        StagesOfWirePane(wire.bytes, e.address, e.method, BuildHeaderBlock(rows), &reason);
    if (!stages) return refuse(reason);
    Text headers = stages->headers;
    ExchangeReport report;
    std::optional<RequestPlan> plan =
        PlanExchange(stages->url, stages->Method(), "", headers,
                     stages->post ? stages->body : Text(), {}, &report);
    if (!plan) return refuse("地址无法使用");

    ordered_json request{{"method", stages->Method()}, {"url", Utf8(stages->url)},
                         {"httpVersion", "HTTP/1.1"},  {"cookies", ordered_json::array()},
                         {"headers", Headers(*plan)},  {"queryString", QueryString(stages->url)}};
    if (stages->post)
      request["postData"] = {{"mimeType", "application/x-www-form-urlencoded"},
                             {"text", Utf8(stages->body)}};
    request["headersSize"] = -1;
    request["bodySize"] = stages->post ? static_cast<int64_t>(stages->body.size()) : 0;

    const bool answered = e.outcome == HistoryOutcome::Answered;
    ordered_json response{{"status", answered ? e.httpStatus : 0},
                          {"statusText", ""},
                          {"httpVersion", "HTTP/1.1"},
                          {"cookies", ordered_json::array()},
                          {"headers", ordered_json::array()},
                          {"content", {{"size", e.replyBytes}, {"mimeType", ""}}},
                          {"redirectURL", ""},
                          {"headersSize", -1},
                          {"bodySize", answered ? static_cast<int64_t>(e.replyBytes) : -1}};
    const double dns = Ms(e.lookupSeconds), connect = Ms(e.connectSeconds - e.lookupSeconds);
    const double wait = Ms(e.firstByteSeconds - e.connectSeconds);
    const double receive = Ms(e.totalSeconds - e.firstByteSeconds);
    ordered_json entry{{"startedDateTime", IsoTime(e.startedMs)},
                       {"time", Ms(e.totalSeconds)},
                       {"request", std::move(request)},
                       {"response", std::move(response)},
                       {"cache", ordered_json::object()},
                       {"timings",
                        {{"blocked", -1},
                         {"dns", dns},
                         {"connect", connect},
                         {"send", 0},
                         {"wait", wait},
                         {"receive", receive},
                         {"ssl", -1}}},
                       {"comment", name},
                       {"_drelkMode", CipherModeName(CipherModeAt(e.modeIndex))}};
    list.push_back(std::move(entry));
  }
  ordered_json doc{{"log",
                    {{"version", "1.2"},
                     {"creator", {{"name", "drelk-cli"}, {"version", DRELK_VERSION}}},
                     {"entries", std::move(list)}}}};
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace drelk
