"""Percentiles of the benches' samples, every one by the same rule as the C++
benches' (bench/percentile.h): nearest rank. The p-th percentile of n samples
is the value at index ceil(p * n) - 1 of the sorted samples: the median of an
even count is its lower middle, p = 1 the largest."""
import math


def percentile(samples, p):
    """The p-th percentile (0 < p <= 1) of the samples, in any order."""
    ordered = sorted(samples)
    if not ordered:
        raise ValueError("no samples")
    # p * n is taken a hair low: 0.55 * 100 comes out as 55.000000000000007
    # in floating point, whose ceiling would be one rank too high.
    rank = math.ceil(p * len(ordered) - 1e-9)
    return ordered[min(max(rank, 1), len(ordered)) - 1]
