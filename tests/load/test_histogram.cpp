// The latency histogram against the exact nearest-rank percentiles of the recorded values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "load/histogram.h"

namespace drelk {
namespace {

using Latencies = std::vector<uint64_t>;

struct Distribution {
  std::string name;
  std::function<Latencies(std::mt19937_64&)> make;
};

Latencies Draw(std::mt19937_64& rng, size_t n, const std::function<double(std::mt19937_64&)>& f) {
  Latencies out(n);
  for (auto& v : out) v = static_cast<uint64_t>(std::max(0.0, f(rng)));
  return out;
}

const Distribution kDistributions[] = {
    {"uniform_loopback_micros",
     [](std::mt19937_64& r) {
       std::uniform_real_distribution<double> d(20e3, 400e3);
       return Draw(r, 50000, [&](std::mt19937_64& g) { return d(g); });
     }},
    {"exponential_tail",
     [](std::mt19937_64& r) {
       std::exponential_distribution<double> d(1.0 / 2e6);
       return Draw(r, 50000, [&](std::mt19937_64& g) { return d(g); });
     }},
    {"lognormal_wide",
     [](std::mt19937_64& r) {
       std::lognormal_distribution<double> d(std::log(5e6), 1.5);
       return Draw(r, 50000, [&](std::mt19937_64& g) { return d(g); });
     }},
    {"bimodal_cache_and_disk",
     [](std::mt19937_64& r) {
       std::normal_distribution<double> fast(300e3, 20e3), slow(80e6, 5e6);
       std::bernoulli_distribution pick(0.02);
       return Draw(r, 50000, [&](std::mt19937_64& g) { return pick(g) ? slow(g) : fast(g); });
     }},
    {"tiny_exact_values",
     [](std::mt19937_64& r) {
       std::uniform_int_distribution<int> d(0, 300);
       return Draw(r, 5000, [&](std::mt19937_64& g) { return d(g); });
     }},
    {"one_value", [](std::mt19937_64&) { return Latencies(7, 123456789); }},
    {"few_values",
     [](std::mt19937_64&) {
       return Latencies{5000000, 1000000, 9000000000, 3000, 70000000};
     }},
    {"past_the_range",
     [](std::mt19937_64&) {
       return Latencies{1000, LatencyHistogram::kMaxValue, LatencyHistogram::kMaxValue};
     }},
};

class HistogramPercentiles : public ::testing::TestWithParam<Distribution> {};

uint64_t NearestRank(const Latencies& sorted, double p) {
  auto rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
  rank = std::clamp<size_t>(rank, 1, sorted.size());
  return sorted[rank - 1];
}

TEST_P(HistogramPercentiles, WithinOnePercentOfNearestRank) {
  std::mt19937_64 rng(20261231);
  Latencies values = GetParam().make(rng);
  LatencyHistogram h;
  for (uint64_t v : values) h.Record(v);
  std::sort(values.begin(), values.end());
  ASSERT_EQ(h.Count(), values.size());
  EXPECT_EQ(h.Max(), std::min(values.back(), LatencyHistogram::kMaxValue));
  EXPECT_EQ(h.Min(), values.front());
  for (double p : {0.0, 1.0, 25.0, 50.0, 90.0, 99.0, 99.9, 99.99, 100.0}) {
    const double exact =
        static_cast<double>(std::min(NearestRank(values, p), LatencyHistogram::kMaxValue));
    const double got = static_cast<double>(h.Percentile(p));
    EXPECT_LE(std::abs(got - exact), 0.01 * exact) << "p" << p << " exact " << exact;
  }
}

// Histograms filled by several threads, merged, read the same as one filled with everything.
TEST_P(HistogramPercentiles, MergedPartsReadAsTheWhole) {
  std::mt19937_64 rng(7);
  const Latencies values = GetParam().make(rng);
  LatencyHistogram whole, parts[3], merged;
  for (size_t i = 0; i < values.size(); ++i) {
    whole.Record(values[i]);
    parts[i % 3].Record(values[i]);
  }
  for (const auto& part : parts) merged.Merge(part);
  EXPECT_EQ(merged.Count(), whole.Count());
  EXPECT_EQ(merged.Min(), whole.Min());
  EXPECT_EQ(merged.Max(), whole.Max());
  EXPECT_DOUBLE_EQ(merged.Mean(), whole.Mean());
  for (double p : {50.0, 90.0, 99.0, 99.9}) EXPECT_EQ(merged.Percentile(p), whole.Percentile(p));
}

INSTANTIATE_TEST_SUITE_P(Distributions, HistogramPercentiles, ::testing::ValuesIn(kDistributions),
                         [](const auto& row) { return row.param.name; });

// The buckets tile the range: each starts one past the end of the one before, and every value
// falls in the bucket whose bounds hold it.
TEST(HistogramBuckets, TileTheRangeWithoutGapOrOverlap) {
  const size_t last = LatencyHistogram::IndexOf(LatencyHistogram::kMaxValue);
  for (size_t i = 1; i <= last; ++i) {
    ASSERT_EQ(LatencyHistogram::LowOf(i), LatencyHistogram::HighOf(i - 1) + 1) << i;
    const uint64_t low = LatencyHistogram::LowOf(i), high = LatencyHistogram::HighOf(i);
    ASSERT_EQ(LatencyHistogram::IndexOf(low), i);
    ASSERT_EQ(LatencyHistogram::IndexOf(high), i);
    ASSERT_LE(static_cast<double>(high - low), static_cast<double>(low) / 128.0);
  }
  EXPECT_EQ(LatencyHistogram::HighOf(last), LatencyHistogram::kMaxValue);
}

TEST(HistogramBuckets, AnEmptyHistogramReadsZero) {
  LatencyHistogram h;
  EXPECT_EQ(h.Percentile(99), 0u);
  EXPECT_EQ(h.Max(), 0u);
  EXPECT_TRUE(h.Buckets().empty());
  h.Record(42);
  h.Clear();
  EXPECT_EQ(h.Count(), 0u);
  EXPECT_EQ(h.Percentile(50), 0u);
}

}  // namespace
}  // namespace drelk
