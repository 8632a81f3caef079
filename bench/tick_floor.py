#!/usr/bin/env python3
"""What one position a tick costs Qt WebEngine itself: the CPU of the Leaflet
floor page (bench/floor.cpp) called every 500 ms for a minute, once moving a
dot like the client's live position a point a call ("moving") and once
making the same call with nothing to change ("still"), in turn. The
difference is the cost of drawing the moved dot at each tick on a bare view,
the least any client that shows each position on the map can pay.

Prints every run's CPU seconds by process (program, renderer, others) over
the calls, then the medians and the difference.

Run it ONLY inside a private network namespace, for example:
  tests/netns-run.sh python3 bench/tick_floor.py build-release --rounds 3
"""
import argparse
import os
import subprocess
import sys

import proctree
from percentile import percentile


def run(floor, seconds, mode):
    """The tree's CPU seconds by role from "ticking" to "ticked"."""
    process = subprocess.Popen([floor, "ticks", str(seconds), mode], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
    start = None
    used = None
    for line in process.stdout:
        if line.startswith("ticking"):
            start = proctree.cpu_by_role(process.pid)
        elif line.startswith("ticked") and start is not None:
            end = proctree.cpu_by_role(process.pid)
            used = {role: end.get(role, 0) - start.get(role, 0) for role in end}
    process.wait()
    if process.returncode != 0 or used is None:
        sys.exit(f"{floor} ticks {seconds} {mode} failed ({process.returncode})")
    return used


def line(used):
    roles = ", ".join(f"{role} {value:.2f}" for role, value in sorted(used.items()))
    return f"{sum(used.values()):.2f} s ({roles})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    floor = os.path.join(args.build, "bench", "tabletmap_floor")
    print(f"load average at the start: {os.getloadavg()[0]:.2f}", flush=True)
    totals = {"still": [], "moving": []}
    for number in range(1, args.rounds + 1):
        modes = ["still", "moving"] if number % 2 else ["moving", "still"]
        for mode in modes:
            used = run(floor, args.seconds, mode)
            totals[mode].append(sum(used.values()))
            print(f"round {number}, {mode}: {line(used)}", flush=True)
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")
    still = percentile(totals["still"], 0.5)
    moving = percentile(totals["moving"], 0.5)
    print(f"median of {args.rounds}: still {still:.2f} s, moving {moving:.2f} s, "
          f"the moves {moving - still:.2f} s over {args.seconds} s")


if __name__ == "__main__":
    main()
