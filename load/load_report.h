// What a load run did, as the summary on the terminal, the JSON report and the HTML page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "load/engine.h"

namespace drelk {

// What the reports say besides the run's figures.
struct LoadReportInfo {
  std::string test;     // the test file, as given (UTF-8)
  std::string url;      // its address (UTF-8)
  std::string started;  // the local start time, "2026-12-31 18:00:00"
  LoadPlan plan;
  std::optional<double> maxP99Ms;
  uint64_t maxErrors = 0;
  bool passed = true;  // within --max-errors and --max-p99
};

// The run's seconds without a last one the run ended in the middle of (its count would read as
// a drop in the rate).
std::vector<LoadSecond> WholeSeconds(const LoadResult& result);

// Requests per second over the run.
double LoadRate(const LoadResult& result);

// The summary lines (UTF-8, each ending in "\n").
std::string LoadSummary(const LoadReportInfo& info, const LoadResult& result);

// {"format":"drelk-load","version":1,...}: see README, "Load runs".
std::string LoadJson(const LoadReportInfo& info, const LoadResult& result);

// One self-contained page: the summary, rate and latency over time and the latency
// distribution, drawn as inline SVG; no script, style sheet, font or image from elsewhere.
std::string LoadHtml(const LoadReportInfo& info, const LoadResult& result);

}  // namespace drelk
