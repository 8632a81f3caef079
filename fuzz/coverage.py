#!/usr/bin/env python3
"""Sums the edge coverage that libFuzzer's -print_coverage=1 prints at the end
of a run, by source file of the project (the fuzz targets themselves left out):
all edges of the file, and the edges of the functions the run reached at all
(a file also holds code no target can reach, such as the socket calls).

  fuzz/coverage.py run.log
"""
import re
import sys
from collections import defaultdict

LINE = re.compile(r"^(?:UN)?COVERED_FUNC: hits: (\d+) edges: (\d+)/(\d+) .* (/\S+?):\d+$")


def main():
    covered, total, reached = defaultdict(int), defaultdict(int), defaultdict(int)
    with open(sys.argv[1], errors="replace") as log:
        for line in log:
            match = LINE.match(line.strip())
            if not match or "/fuzz/" in match.group(4):
                continue
            source = re.sub(r"^.*?/(net|core|tools|map|ui)/", r"\1/", match.group(4))
            if source.startswith("/"):
                continue  # not the project's: the C++ library, Qt headers
            hits, edges, of = (int(match.group(i)) for i in (1, 2, 3))
            covered[source] += edges
            total[source] += of
            if hits > 0:
                reached[source] += of
    for source in sorted(total):
        line = f"{source}: {covered[source]}/{total[source]} edges"
        if reached[source]:
            line += (f", {covered[source]}/{reached[source]} "
                     f"({100.0 * covered[source] / reached[source]:.0f}%) in the functions reached")
        print(line)


if __name__ == "__main__":
    main()
