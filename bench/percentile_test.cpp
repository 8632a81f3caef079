// The benches' percentile rule: nearest rank, over samples in any order.
#include "percentile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace tabletmap::bench {
namespace {

// The values n, n-1, ..., 1: the sample of rank r (from the smallest) is r.
std::vector<double> Descending(std::size_t n) {
  std::vector<double> samples;
  for (std::size_t i = n; i > 0; --i) {
    samples.push_back(static_cast<double>(i));
  }
  return samples;
}

TEST(Percentile, IsTheSampleOfNearestRank) {
  struct Case {
    std::size_t n;
    double p;
    double rank;
  };
  const Case cases[] = {
      // One sample is every percentile.
      {1, 0.5, 1},
      {1, 0.99, 1},
      // An even count's median is its lower middle.
      {4, 0.5, 2},
      {50, 0.5, 25},
      {50, 0.95, 48},
      {20, 0.95, 19},
      {100, 0.99, 99},
      {200, 0.99, 198},
      // Fewer than 100 samples: the 99th percentile is the largest.
      {30, 0.99, 30},
      // 0.55 * 100 is a hair over 55 in floating point.
      {100, 0.55, 55},
      {7, 1.0, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Percentile(Descending(c.n), c.p), c.rank) << "n " << c.n << ", p " << c.p;
  }
}

TEST(Percentile, OfNoSamplesIsNotANumber) { EXPECT_TRUE(std::isnan(Percentile({}, 0.5))); }

}  // namespace
}  // namespace tabletmap::bench
