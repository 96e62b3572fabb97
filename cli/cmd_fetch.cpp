// drelk-cli fetch: one raw exchange, for checking a catalogue server or an endpoint by hand.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "cli/wire_options.h"
#include "codec/charset.h"
#include "net/http_exchange.h"
#include "pipeline/report.h"

namespace drelk::cli {

namespace {

struct FetchOptions {
  std::string url;
  std::string method;
  std::vector<std::string> headers;
  std::string bodyFile;
  std::string proxy;
  FetchWireOptions wire;
  TimeLimitOptions limits;
};

std::string Milliseconds(double seconds) {
  return std::to_string(static_cast<long long>(seconds * 1000 + 0.5)) + " ms";
}

int RunFetch(const FetchOptions& o) {
  std::optional<Text> url = ArgText("url", o.url);
  std::optional<Text> method = url ? ArgText("--method", o.method) : std::nullopt;
  std::optional<Text> proxy = method ? ArgText("--proxy", o.proxy) : std::nullopt;
  std::vector<Text> lines;
  if (!proxy || !ArgTexts("--header", o.headers, lines)) return kExitUsage;
  ByteBuffer body;
  if (o.bodyFile == "-") {
    if (!ReadStdin(body)) return kExitInput;
  } else if (!o.bodyFile.empty()) {
    std::string error;
    if (!ReadFile(o.bodyFile, body, error)) {
      PrintError("cannot read the body file " + o.bodyFile + " (" + error + ")");
      return kExitInput;
    }
  }
  // A line holding a CR or LF would go out as two: it is left out whole, and said so.
  Text headers;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find_first_of("\r\n") != Text::npos) {
      PrintError("--header " + std::to_string(i + 1) +
                 " left out: it holds a CR or LF, which would start a header line of its own");
      continue;
    }
    headers += lines[i] + "\r\n";
  }
  ExchangeOptions options;
  ApplyTimeLimits(o.limits, nullptr, options);
  Text rawHeaders;
  ExchangeReport report;
  options.tls = TrustOf(o.wire.trust);
  options.captureWire = o.wire.include;
  Bytes reply = HttpExchange(*url, *method, *proxy, headers, body, rawHeaders, options, &report);
  if (o.wire.include) reply.insert(0, report.wire.received);
  WriteOutput(reply, o.wire.hex);
  WarnIfUnverified(report);
  for (const std::string& notice : ExchangeNotices(report)) PrintError(notice);
  std::string times = "名称解析 " + Milliseconds(report.nameLookupSeconds) + "，连接 " +
                      Milliseconds(report.connectSeconds) + "，首字节 " +
                      Milliseconds(report.firstByteSeconds);
  std::fprintf(stderr, "%s\n%s\n", ExchangeSummary(report).c_str(), times.c_str());
  return ExchangeExit(report);
}

}  // namespace

void AddFetchCommand(CLI::App& app, std::vector<Command>& out) {
  auto options = std::make_shared<FetchOptions>();
  CLI::App* sub = app.add_subcommand(
      "fetch",
      "One HTTP exchange: the reply body to stdout (every byte), the report to stderr. Exit 0 "
      "when the server answered (any HTTP status), 3 when nothing usable came back");
  sub->add_option("url", options->url, "The address, e.g. http://127.0.0.1:17380/path?q=1")
      ->required();
  sub->add_option("--method", options->method, "GET (the default when empty) or POST");
  sub->add_option("--header", options->headers, "An extra header line \"Name: value\"; repeatable");
  sub->add_option("--body-file", options->bodyFile,
                  "The request body, sent byte for byte with POST; \"-\" reads stdin");
  sub->add_option("--proxy", options->proxy, "An HTTP proxy, HOST:PORT; none by default");
  AddFetchWireOptions(sub, options->wire);
  AddTimeLimitOptions(sub, options->limits);
  out.push_back({sub, [options] { return RunFetch(*options); }});
}

}  // namespace drelk::cli
