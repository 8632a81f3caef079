#!/usr/bin/env python3
"""Measures what the whole running client costs: all its processes, Qt
WebEngine's included. Two phases of equal length: fed by the simulator (one
latitude and one longitude datagram per second, so the map refreshes every
11 s), then idle with the last map page shown. Prints CPU seconds and the
peak and final resident memory of the process tree for each phase.

Run it ONLY inside the test namespace, for example:
  tests/netns-run.sh python3 bench/client_cost.py build/tabletmap build/tools/sim/tabletmap-sim
"""
import os
import subprocess
import sys
import time

import proctree


def sample(root):
    """(CPU seconds, resident bytes) summed over the tree, dead children included."""
    pids = proctree.tree(root)
    cpu = sum(proctree.cpu_seconds(pid, reaped=True) for pid in pids)
    return cpu, sum(proctree.resident_bytes(pid) for pid in pids)


def phase(name, root, seconds):
    start_cpu, _ = sample(root)
    peak = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        _, rss = sample(root)
        peak = max(peak, rss)
        time.sleep(0.2)
    cpu, rss = sample(root)
    print(f"{name:>6}: {seconds} s, CPU {cpu - start_cpu:6.2f} s, "
          f"peak RSS {peak / 2**20:7.1f} MiB, final RSS {rss / 2**20:7.1f} MiB")


def main():
    client, sim = sys.argv[1], sys.argv[2]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 60
    env = dict(os.environ)
    client_proc = subprocess.Popen([client], env=env)
    time.sleep(5)  # window and browser up
    feed = subprocess.Popen([sim, "--quiet", "--no-echo"], env=env)
    try:
        phase("fed", client_proc.pid, seconds)
    finally:
        feed.terminate()
        feed.wait()
    phase("idle", client_proc.pid, seconds)
    client_proc.terminate()
    client_proc.wait()


if __name__ == "__main__":
    main()
