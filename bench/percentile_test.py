#!/usr/bin/env python3
"""The scripts' percentile rule: nearest rank, as the C++ benches have it."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from percentile import percentile  # noqa: E402


class PercentileTest(unittest.TestCase):
    def test_is_the_sample_of_nearest_rank(self):
        # (n, p, rank); the samples n..1 in descending order, so rank r is r.
        cases = [
            (1, 0.5, 1), (1, 0.99, 1),
            (4, 0.5, 2),        # an even count's median is its lower middle
            (3, 0.5, 2), (21, 0.5, 11),  # the footprint script's rounds
            (20, 0.95, 19), (100, 0.99, 99), (30, 0.99, 30),
            (100, 0.55, 55),    # 0.55 * 100 is a hair over 55 in floating point
            (7, 1.0, 7),
        ]
        for n, p, rank in cases:
            with self.subTest(n=n, p=p):
                self.assertEqual(percentile(range(n, 0, -1), p), rank)

    def test_no_samples_is_an_error(self):
        with self.assertRaises(ValueError):
            percentile([], 0.5)


if __name__ == "__main__":
    unittest.main()
