// The reports of a load run: the JSON read back, the HTML page parsed as XML and self-contained.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "load/load_report.h"
#include "tests/support/cli_runner.h"
#include "tests/support/temp_dir.h"

namespace drelk {
namespace {

LoadResult SampleResult() {
  LoadResult r;
  for (uint64_t i = 1; i <= 1000; ++i) r.latency.Record(i * 1000000);  // 1..1000 ms
  r.totals.requests = 1000;
  r.totals.verified = 100;
  r.totals.errors[static_cast<size_t>(LoadError::HttpStatus)] = 3;
  r.totals.errors[static_cast<size_t>(LoadError::Check)] = 1;
  r.firstError[static_cast<size_t>(LoadError::Check)] = "contains: expected \"ok\" <&>, got \"\"";
  r.totals.bytesSent = 123456;
  r.totals.bytesReceived = 654321;
  r.totals.connections = 8;
  r.elapsedSeconds = 2.5;
  r.threads = 2;
  r.seconds = {{400, 1, 3000000, 9000000}, {600, 3, 2000000, 7000000}};
  return r;
}

LoadReportInfo SampleInfo() {
  LoadReportInfo info;
  info.test = "tests/登录 <a&b>.drelk.toml";
  info.url = "http://127.0.0.1:17380/api.php";
  info.started = "2026-12-31 18:00:00";
  info.plan.concurrency = 8;
  info.plan.verifyEvery = 10;
  info.plan.requests = 1000;
  info.maxP99Ms = 500;
  info.maxErrors = 10;
  info.passed = false;
  return info;
}

TEST(LoadJson, ReadsBackWithEveryFigureAndTheHistogram) {
  const LoadResult r = SampleResult();
  const nlohmann::json doc = nlohmann::json::parse(LoadJson(SampleInfo(), r));
  EXPECT_EQ(doc["format"], "drelk-load");
  EXPECT_EQ(doc["version"], 1);
  EXPECT_EQ(doc["test"], SampleInfo().test);
  EXPECT_EQ(doc["requests"], 1000);
  EXPECT_EQ(doc["verified"], 100);
  EXPECT_DOUBLE_EQ(doc["rate"].get<double>(), 400.0);
  EXPECT_EQ(doc["plan"]["verify_every"], 10);
  EXPECT_EQ(doc["plan"]["threads"], 2);
  EXPECT_EQ(doc["errors"]["http_status"], 3);
  EXPECT_EQ(doc["errors"]["check"], 1);
  EXPECT_EQ(doc["errors"]["connect"], 0);
  EXPECT_EQ(doc["first_errors"]["check"], r.firstError[static_cast<size_t>(LoadError::Check)]);
  EXPECT_EQ(doc["bytes"]["sent"], 123456);
  EXPECT_EQ(doc["thresholds"]["max_p99_ms"], 500.0);
  EXPECT_EQ(doc["thresholds"]["passed"], false);
  EXPECT_NEAR(doc["latency_ms"]["p99"].get<double>(), 990, 990 * 0.01);
  EXPECT_NEAR(doc["latency_ms"]["max"].get<double>(), 1000, 1e-9);
  ASSERT_EQ(doc["seconds"].size(), 2u);
  EXPECT_EQ(doc["seconds"][1]["requests"], 600);
  EXPECT_DOUBLE_EQ(doc["seconds"][1]["p99_ms"].get<double>(), 7.0);
  // The histogram's buckets give the count back, and a histogram refilled from them reads the
  // same percentiles.
  EXPECT_EQ(doc["histogram"]["unit"], "ns");
  uint64_t total = 0;
  LatencyHistogram again;
  for (const auto& b : doc["histogram"]["buckets"]) {
    const uint64_t low = b[0], high = b[1], count = b[2];
    ASSERT_LE(low, high);
    total += count;
    for (uint64_t k = 0; k < count; ++k) again.Record(low);
  }
  EXPECT_EQ(total, 1000u);
  EXPECT_EQ(again.Percentile(50) / 1000000, r.latency.Percentile(50) / 1000000);
}

TEST(LoadHtml, IsOneWellFormedPageWithNothingFromOutside) {
  test::TempDir tmp;
  const std::filesystem::path dir = tmp.path();
  const std::string page = LoadHtml(SampleInfo(), SampleResult());
  std::ofstream(dir / "report.html", std::ios::binary) << page;
  // Parsed as XML by Python's own parser: every element closed, every entity known.
  test::CliRun parse = test::RunBash(
      dir,
      "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; "
      "t = E.fromstring(open(sys.argv[1], encoding=\"utf-8\").read().split(\"\\n\", 1)[1]); "
      "print(len(t.findall(\".//svg\")), "
      "len(t.findall(\".//polyline\")), len(t.findall(\".//rect\")))' " +
          test::ShellQuote((dir / "report.html").string()));
  ASSERT_EQ(parse.status, 0) << parse.err;
  std::istringstream counts(parse.out);
  int svgs = 0, lines = 0, bars = 0;
  counts >> svgs >> lines >> bars;
  EXPECT_EQ(svgs, 3) << "rate, latency, distribution";
  EXPECT_EQ(lines, 3) << "the rate, p50 and p99";
  EXPECT_GT(bars, 0) << "the distribution has bars";
  // Nothing is fetched from elsewhere: no script, link, image, import or url().
  for (const char* banned :
       {"<script", "<link", "<img", "<iframe", "@import", "url(", " src=", " href="})
    EXPECT_EQ(page.find(banned), std::string::npos) << banned;
  // The names the user gave are escaped, not markup.
  EXPECT_NE(page.find("登录 &lt;a&amp;b&gt;"), std::string::npos);
}

}  // namespace
}  // namespace drelk

namespace drelk {
namespace {

// The charts leave out a last second the run ended in the middle of; the JSON keeps it.
TEST(LoadCharts, LeaveOutTheLastSecondWhenTheRunEndedInsideIt) {
  LoadResult r = SampleResult();
  r.seconds.push_back({12, 0, 1000000, 2000000});  // 2.0 .. 2.5 s
  ASSERT_EQ(WholeSeconds(r).size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(LoadJson(SampleInfo(), r))["seconds"].size(), 3u);
  r.elapsedSeconds = 3.0;
  EXPECT_EQ(WholeSeconds(r).size(), 3u);
  r.seconds = {{5, 0, 1, 1}};
  r.elapsedSeconds = 0.3;  // a run shorter than a second keeps its one
  EXPECT_EQ(WholeSeconds(r).size(), 1u);
}

}  // namespace
}  // namespace drelk
