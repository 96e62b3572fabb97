#include "load/histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace drelk {

namespace {

constexpr size_t kBuckets =
    static_cast<size_t>(LatencyHistogram::kMaxBits - LatencyHistogram::kSubBits + 1) *
    (size_t{1} << LatencyHistogram::kSubBits);

}  // namespace

LatencyHistogram::LatencyHistogram() : counts_(kBuckets, 0) {}

size_t LatencyHistogram::IndexOf(uint64_t ns) {
  if (ns < kLinear) return static_cast<size_t>(ns);
  const int e = std::bit_width(ns) - 1;  // ns lies in [2^e, 2^(e+1)), e > kSubBits
  const int shift = e - kSubBits;
  return static_cast<size_t>(shift) * (size_t{1} << kSubBits) + static_cast<size_t>(ns >> shift);
}

uint64_t LatencyHistogram::LowOf(size_t index) {
  if (index < kLinear) return index;
  const size_t per = size_t{1} << kSubBits;
  const int shift = static_cast<int>(index / per) - 1;
  return static_cast<uint64_t>(index % per + per) << shift;
}

uint64_t LatencyHistogram::HighOf(size_t index) {
  if (index < kLinear) return index;
  const int shift = static_cast<int>(index / (size_t{1} << kSubBits)) - 1;
  return LowOf(index) + (uint64_t{1} << shift) - 1;
}

void LatencyHistogram::Record(uint64_t ns) {
  ns = std::min(ns, kMaxValue);
  ++counts_[IndexOf(ns)];
  min_ = count_ ? std::min(min_, ns) : ns;
  max_ = std::max(max_, ns);
  ++count_;
  sum_ += ns;
}

void LatencyHistogram::Merge(const LatencyHistogram& other) {
  if (!other.count_) return;
  for (size_t i = 0; i < counts_.size(); ++i) counts_[i] += other.counts_[i];
  min_ = count_ ? std::min(min_, other.min_) : other.min_;
  max_ = std::max(max_, other.max_);
  count_ += other.count_;
  sum_ += other.sum_;
}

void LatencyHistogram::Clear() {
  std::fill(counts_.begin(), counts_.end(), 0);
  count_ = min_ = max_ = 0;
  sum_ = 0;
}

uint64_t LatencyHistogram::Percentile(double p) const {
  if (!count_) return 0;
  p = std::clamp(p, 0.0, 100.0);
  uint64_t rank = static_cast<uint64_t>(std::ceil(p / 100.0 * static_cast<double>(count_) - 1e-9));
  rank = std::clamp<uint64_t>(rank, 1, count_);
  uint64_t seen = 0;
  for (size_t i = 0; i < counts_.size(); ++i) {
    seen += counts_[i];
    if (seen >= rank) {
      const uint64_t low = LowOf(i), high = HighOf(i);
      return std::clamp(low + (high - low) / 2, min_, max_);
    }
  }
  return max_;
}

std::vector<LatencyHistogram::Bucket> LatencyHistogram::Buckets() const {
  std::vector<Bucket> out;
  for (size_t i = 0; i < counts_.size(); ++i)
    if (counts_[i]) out.push_back({LowOf(i), HighOf(i), counts_[i]});
  return out;
}

}  // namespace drelk
