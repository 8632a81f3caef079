// Percentiles of the benches' samples, every one by the same rule: nearest
// rank. The p-th percentile of n samples is the smallest sample that at
// least p·n of them do not exceed, the value at index ceil(p·n) - 1 of the
// sorted samples: the median of an even count is its lower middle, the 95th
// percentile of 20 samples their 19th, p = 1 the largest. bench/percentile.py
// holds the same rule for the scripts.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace tabletmap::bench {

// Index of the p-th percentile (0 < p <= 1) among n > 0 sorted samples.
inline std::size_t PercentileIndex(std::size_t n, double p) {
  // p·n is taken a hair low: 0.55 · 100 comes out as 55.000000000000007 in
  // floating point, whose ceiling would be one rank too high.
  const double rank = std::ceil((p * static_cast<double>(n)) - 1e-9);
  return static_cast<std::size_t>(std::clamp(rank, 1.0, static_cast<double>(n))) - 1;
}

// The p-th percentile of the samples, in any order; NaN when there are none.
inline double Percentile(std::vector<double> samples, double p) {
  if (samples.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const auto at = samples.begin() + static_cast<std::ptrdiff_t>(PercentileIndex(samples.size(), p));
  std::nth_element(samples.begin(), at, samples.end());
  return *at;
}

}  // namespace tabletmap::bench
