// drelk-cli fetch: one raw exchange, for checking a catalogue server or an endpoint by hand.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/common.h"
#include "codec/charset.h"
#include "net/http_exchange.h"

namespace drelk::cli {

namespace {

struct FetchOptions {
  std::string url;
  std::string method;
  std::vector<std::string> headers;
  std::string bodyFile;
  std::string proxy;
};

std::string Milliseconds(double seconds) {
  return std::to_string(static_cast<long long>(seconds * 1000 + 0.5)) + " ms";
}

int RunFetch(const FetchOptions& o) {
  Bytes body;
  if (!o.bodyFile.empty()) {
    if (o.bodyFile == "-") {
      body = ReadStdin();
    } else {
      std::ifstream in(o.bodyFile, std::ios::binary);
      if (!in) {
        PrintError("cannot read the body file " + o.bodyFile);
        return kExitUsage;
      }
      body.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  Text headers;
  for (const std::string& line : o.headers) headers += TextOf(Gbk(line)) + "\r\n";
  Text rawHeaders;
  ExchangeReport report;
  Bytes reply = HttpExchange(TextOf(Gbk(o.url)), TextOf(Gbk(o.method)), TextOf(Gbk(o.proxy)),
                             headers, body, rawHeaders, {}, &report);
  WriteStdout(reply);
  std::string times = "名称解析 " + Milliseconds(report.nameLookupSeconds) + "，连接 " +
                      Milliseconds(report.connectSeconds) + "，首字节 " +
                      Milliseconds(report.firstByteSeconds);
  std::fprintf(stderr, "%s\n%s\n", report.Summary().c_str(), times.c_str());
  return report.Answered() ? kExitOk : kExitTransport;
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
  out.push_back({sub, [options] { return RunFetch(*options); }});
}

}  // namespace drelk::cli
