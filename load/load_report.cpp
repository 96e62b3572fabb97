#include "load/load_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "collection/run_report.h"

namespace drelk {

namespace {

double Ms(uint64_t ns) {
  return static_cast<double>(ns) / 1e6;
}

std::string Fixed(double v, int digits) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", digits, v);
  return buf;
}

// Latency in words: µs below a millisecond, else ms.
std::string Latency(uint64_t ns) {
  if (ns < 1000000) return Fixed(static_cast<double>(ns) / 1e3, 0) + " µs";
  return Fixed(Ms(ns), Ms(ns) < 100 ? 2 : 1) + " ms";
}

std::string ByteCount(uint64_t n) {
  if (n < 10 * 1024) return std::to_string(n) + " B";
  if (n < 10ull * 1024 * 1024) return Fixed(static_cast<double>(n) / 1024, 1) + " KiB";
  return Fixed(static_cast<double>(n) / (1024.0 * 1024), 1) + " MiB";
}

const char* const kErrorWords[kLoadErrorKinds] = {"connect", "time-out", "HTTP status",
                                                  "decoding fault", "failed check"};

struct Percentiles {
  uint64_t p50, p90, p99, p999, max;
};

Percentiles Read(const LatencyHistogram& h) {
  return {h.Percentile(50), h.Percentile(90), h.Percentile(99), h.Percentile(99.9), h.Max()};
}

// Text for the HTML page, as the JUnit report escapes it (XML 1.0 can hold the page).
std::string Escape(std::string_view text) {
  return XmlText(text);
}

// A line chart of one or more series over the run's seconds.
struct Series {
  std::string name, colour;
  std::vector<double> values;
};

std::string LineChart(const std::string& title, const std::string& unit,
                      const std::vector<Series>& series) {
  const double w = 720, h = 240, left = 60, right = 20, top = 30, bottom = 40;
  size_t n = 0;
  double top_value = 0;
  for (const auto& s : series) {
    n = std::max(n, s.values.size());
    for (double v : s.values) top_value = std::max(top_value, v);
  }
  if (top_value <= 0) top_value = 1;
  top_value *= 1.1;
  const double span = n > 1 ? static_cast<double>(n - 1) : 1;
  auto x = [&](size_t i) { return left + (w - left - right) * static_cast<double>(i) / span; };
  auto y = [&](double v) { return top + (h - top - bottom) * (1 - v / top_value); };
  std::string svg = "<svg width=\"" + Fixed(w, 0) + "\" height=\"" + Fixed(h, 0) +
                    "\" viewBox=\"0 0 " + Fixed(w, 0) + " " + Fixed(h, 0) +
                    "\" role=\"img\"><title>" + Escape(title) + "</title>";
  svg += "<text x=\"" + Fixed(left, 0) + "\" y=\"18\" class=\"t\">" + Escape(title) + "</text>";
  for (int g = 0; g <= 4; ++g) {
    const double v = top_value * g / 4;
    svg += "<line x1=\"" + Fixed(left, 1) + "\" x2=\"" + Fixed(w - right, 1) + "\" y1=\"" +
           Fixed(y(v), 1) + "\" y2=\"" + Fixed(y(v), 1) + "\" class=\"g\"/>";
    svg += "<text x=\"" + Fixed(left - 6, 1) + "\" y=\"" + Fixed(y(v) + 4, 1) +
           "\" class=\"a\" text-anchor=\"end\">" + Fixed(v, v < 10 ? 2 : 0) + "</text>";
  }
  svg += "<text x=\"" + Fixed(w - right, 0) + "\" y=\"" + Fixed(h - 8, 0) +
         "\" class=\"a\" text-anchor=\"end\">s (" + std::to_string(n) + ")</text>";
  svg += "<text x=\"12\" y=\"" + Fixed(top - 8, 0) + "\" class=\"a\">" + Escape(unit) + "</text>";
  double legendX = left + 200;
  for (const auto& s : series) {
    std::string points;
    // Appended piece by piece: GCC 12 at -O3 takes `"" + std::string` for an overlapping copy
    // (-Wrestrict) and the release build stops there.
    for (size_t i = 0; i < s.values.size(); ++i) {
      if (i) points += ' ';
      points += Fixed(x(i), 1);
      points += ',';
      points += Fixed(y(s.values[i]), 1);
    }
    if (s.values.size() == 1) points += " " + Fixed(x(0) + 4, 1) + "," + Fixed(y(s.values[0]), 1);
    svg += "<polyline fill=\"none\" stroke=\"" + s.colour + "\" stroke-width=\"2\" points=\"" +
           points + "\"/>";
    svg += "<text x=\"" + Fixed(legendX, 0) + "\" y=\"18\" class=\"a\" fill=\"" + s.colour +
           "\">■ " + Escape(s.name) + "</text>";
    legendX += 90;
  }
  return svg + "</svg>";
}

// The distribution: the share of exchanges in each bucket, buckets merged onto a log scale.
std::string DistributionChart(const LatencyHistogram& h) {
  const double w = 720, hgt = 240, left = 60, right = 20, top = 30, bottom = 40;
  std::string svg =
      "<svg width=\"720\" height=\"240\" viewBox=\"0 0 720 240\" role=\"img\">"
      "<title>latency distribution</title>"
      "<text x=\"60\" y=\"18\" class=\"t\">latency distribution</text>";
  const auto buckets = h.Buckets();
  if (buckets.empty() || h.Count() == 0) return svg + "</svg>";
  const double lo = std::log10(static_cast<double>(std::max<uint64_t>(1, buckets.front().low)));
  const double hi = std::log10(static_cast<double>(std::max<uint64_t>(2, buckets.back().high + 1)));
  const double span = std::max(hi - lo, 0.01);
  constexpr int kBars = 60;
  std::vector<uint64_t> bars(kBars, 0);
  for (const auto& b : buckets) {
    const double at = (std::log10(static_cast<double>(std::max<uint64_t>(1, b.low))) - lo) / span;
    bars[static_cast<size_t>(std::clamp(static_cast<int>(at * kBars), 0, kBars - 1))] += b.count;
  }
  const uint64_t most = *std::max_element(bars.begin(), bars.end());
  const double bw = (w - left - right) / kBars;
  for (int i = 0; i < kBars; ++i) {
    if (!bars[static_cast<size_t>(i)]) continue;
    const double share =
        static_cast<double>(bars[static_cast<size_t>(i)]) / static_cast<double>(most);
    const double bh = (hgt - top - bottom) * share;
    svg += "<rect x=\"" + Fixed(left + bw * i, 1) + "\" y=\"" + Fixed(hgt - bottom - bh, 1) +
           "\" width=\"" + Fixed(bw - 1, 1) + "\" height=\"" + Fixed(bh, 1) +
           "\" fill=\"#4a7ab5\"/>";
  }
  for (int t = 0; t <= 4; ++t) {
    const double v = std::pow(10.0, lo + span * t / 4);
    svg += "<text x=\"" + Fixed(left + (w - left - right) * t / 4, 1) + "\" y=\"" +
           Fixed(hgt - bottom + 16, 1) + "\" class=\"a\" text-anchor=\"middle\">" +
           Escape(Latency(static_cast<uint64_t>(v))) + "</text>";
  }
  return svg + "</svg>";
}

}  // namespace

std::vector<LoadSecond> WholeSeconds(const LoadResult& r) {
  std::vector<LoadSecond> seconds = r.seconds;
  const auto whole = static_cast<size_t>(r.elapsedSeconds);
  if (seconds.size() > 1 && seconds.size() > whole) seconds.resize(std::max<size_t>(whole, 1));
  return seconds;
}

double LoadRate(const LoadResult& r) {
  return r.elapsedSeconds > 0 ? static_cast<double>(r.totals.requests) / r.elapsedSeconds : 0;
}

std::string LoadSummary(const LoadReportInfo& info, const LoadResult& r) {
  const Percentiles p = Read(r.latency);
  std::string s;
  if (r.interrupted) s += "interrupted: the figures so far\n";
  if (!r.stoppedBy.empty()) s += "stopped: " + r.stoppedBy + "\n";
  s += "requests     " + std::to_string(r.totals.requests) + " in " + Fixed(r.elapsedSeconds, 2) +
       " s, " + Fixed(LoadRate(r), 1) + "/s, " + std::to_string(info.plan.concurrency) +
       " connections, " + std::to_string(r.threads) + " threads\n";
  if (info.plan.verifyEvery > 1)
    s += "checked      " + std::to_string(r.totals.verified) + ": one reply in " +
         std::to_string(info.plan.verifyEvery) + " decoded and checked (--verify-every)\n";
  else
    s +=
        "checked      " + std::to_string(r.totals.verified) + ": every reply decoded and checked\n";
  s += "latency      p50 " + Latency(p.p50) + ", p90 " + Latency(p.p90) + ", p99 " +
       Latency(p.p99) + ", p99.9 " + Latency(p.p999) + ", max " + Latency(p.max) + "\n";
  s += "errors       " + std::to_string(r.totals.Errors());
  for (size_t k = 0; k < kLoadErrorKinds; ++k)
    s += (k ? ", " : ": ") + std::string(kErrorWords[k]) + " " + std::to_string(r.totals.errors[k]);
  s += "\n";
  for (size_t k = 0; k < kLoadErrorKinds; ++k)
    if (!r.firstError[k].empty())
      s += "  first " + std::string(kErrorWords[k]) + ": " + r.firstError[k] + "\n";
  s += "bytes        sent " + ByteCount(r.totals.bytesSent) + ", received " +
       ByteCount(r.totals.bytesReceived) + ", " + std::to_string(r.totals.connections) +
       " connections opened\n";
  return s;
}

std::string LoadJson(const LoadReportInfo& info, const LoadResult& r) {
  using json = nlohmann::ordered_json;
  const Percentiles p = Read(r.latency);
  json errors = json::object(), first = json::object();
  for (size_t k = 0; k < kLoadErrorKinds; ++k) {
    errors[LoadErrorKey(static_cast<LoadError>(k))] = r.totals.errors[k];
    if (!r.firstError[k].empty()) first[LoadErrorKey(static_cast<LoadError>(k))] = r.firstError[k];
  }
  json buckets = json::array();
  for (const auto& b : r.latency.Buckets()) buckets.push_back({b.low, b.high, b.count});
  json seconds = json::array();
  for (size_t i = 0; i < r.seconds.size(); ++i)
    seconds.push_back({{"second", i},
                       {"requests", r.seconds[i].requests},
                       {"errors", r.seconds[i].errors},
                       {"p50_ms", Ms(r.seconds[i].p50)},
                       {"p99_ms", Ms(r.seconds[i].p99)}});
  json thresholds = {{"max_errors", info.maxErrors}, {"passed", info.passed}};
  thresholds["max_p99_ms"] = info.maxP99Ms ? json(*info.maxP99Ms) : json(nullptr);
  json doc = {
      {"format", "drelk-load"},
      {"version", 1},
      {"test", info.test},
      {"url", info.url},
      {"started", info.started},
      {"plan",
       {{"concurrency", info.plan.concurrency},
        {"rate", info.plan.rate},
        {"ramp_s", info.plan.rampSeconds},
        {"duration_s", info.plan.durationSeconds},
        {"requests", info.plan.requests},
        {"verify_every", info.plan.verifyEvery},
        {"new_connection", info.plan.newConnection},
        {"threads", r.threads}}},
      {"elapsed_s", r.elapsedSeconds},
      {"interrupted", r.interrupted},
      {"requests", r.totals.requests},
      {"verified", r.totals.verified},
      {"rate", LoadRate(r)},
      {"latency_ms",
       {{"min", Ms(r.latency.Min())},
        {"mean", r.latency.Mean() / 1e6},
        {"p50", Ms(p.p50)},
        {"p90", Ms(p.p90)},
        {"p99", Ms(p.p99)},
        {"p99_9", Ms(p.p999)},
        {"max", Ms(p.max)}}},
      {"errors", errors},
      {"first_errors", first},
      {"bytes", {{"sent", r.totals.bytesSent}, {"received", r.totals.bytesReceived}}},
      {"connections", r.totals.connections},
      {"thresholds", thresholds},
      {"histogram", {{"unit", "ns"}, {"buckets", buckets}}},
      {"seconds", seconds},
  };
  if (!r.stoppedBy.empty()) doc["stopped_by"] = r.stoppedBy;
  return doc.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string LoadHtml(const LoadReportInfo& info, const LoadResult& r) {
  std::vector<double> rate, p50, p99;
  for (const LoadSecond& s : WholeSeconds(r)) {
    rate.push_back(static_cast<double>(s.requests));
    p50.push_back(Ms(s.p50));
    p99.push_back(Ms(s.p99));
  }
  std::string page =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"/>"
      "<title>drelk load: " +
      Escape(info.test) +
      "</title><style>"
      "body{font-family:sans-serif;margin:2em;color:#222}"
      "pre{background:#f4f4f4;padding:1em}"
      "svg{display:block;margin:1em 0;background:#fcfcfc;border:1px solid #ddd}"
      ".t{font-size:14px;font-weight:bold}.a{font-size:11px}.g{stroke:#e4e4e4}"
      "</style></head><body>";
  page += "<h1>drelk load</h1><p>" + Escape(info.test) + " → " + Escape(info.url) + "<br/>" +
          Escape(info.started) + (info.passed ? "" : " — <strong>thresholds broken</strong>") +
          "</p>";
  page += "<pre>" + Escape(LoadSummary(info, r)) + "</pre>";
  page += LineChart("rate", "requests/s", {{"requests", "#2b7a2b", rate}});
  page += LineChart("latency", "ms", {{"p50", "#4a7ab5", p50}, {"p99", "#c0392b", p99}});
  page += DistributionChart(r.latency);
  page += "</body></html>\n";
  return page;
}

}  // namespace drelk
