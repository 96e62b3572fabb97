// A log-linear latency histogram: exact below 256 ns, then 128 buckets per power of two, so a
// value read back is within 0.4 % of a recorded one. Histograms of several threads merge.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace drelk {

class LatencyHistogram {
 public:
  static constexpr int kSubBits = 7;                            // 128 buckets per power of two
  static constexpr uint64_t kLinear = uint64_t{2} << kSubBits;  // values below this are exact
  static constexpr int kMaxBits = 44;                           // about 4.9 hours in nanoseconds
  static constexpr uint64_t kMaxValue = (uint64_t{1} << kMaxBits) - 1;

  LatencyHistogram();

  // One latency in nanoseconds; a value past kMaxValue counts as kMaxValue.
  void Record(uint64_t ns);
  void Merge(const LatencyHistogram& other);
  void Clear();

  uint64_t Count() const { return count_; }
  uint64_t Min() const { return count_ ? min_ : 0; }
  uint64_t Max() const { return max_; }
  double Mean() const {
    return count_ ? static_cast<double>(sum_) / static_cast<double>(count_) : 0;
  }

  // The nearest-rank percentile: the value of rank ceil(p/100 * count) (at least 1) in the
  // sorted latencies, as the middle of its bucket held within the recorded minimum and maximum.
  // 0 for an empty histogram; p is held within 0..100.
  uint64_t Percentile(double p) const;

  // The buckets that hold a value, in order: the lowest value a bucket holds and its count.
  struct Bucket {
    uint64_t low = 0, high = 0;  // the bucket holds low..high
    uint64_t count = 0;
  };
  std::vector<Bucket> Buckets() const;

  static size_t IndexOf(uint64_t ns);
  static uint64_t LowOf(size_t index);
  static uint64_t HighOf(size_t index);

 private:
  std::vector<uint64_t> counts_;
  uint64_t count_ = 0, min_ = 0, max_ = 0;
  uint64_t sum_ = 0;  // 2^64 ns is 584 years of latency in all
};

}  // namespace drelk
