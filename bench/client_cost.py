#!/usr/bin/env python3
"""Measures what the whole running client costs: all its processes, Qt
WebEngine's included. Two phases of equal length: fed by the simulator (its
default feed: a latitude and a longitude datagram every 500 ms, one position
a tick around a circle of 150 m at 5 m/s, so the map refreshes every 5.5 s),
then idle with the last map page shown. Prints CPU seconds, in all and by
process (the program, its renderer, Qt WebEngine's other processes), and
the peak and final resident memory of the process tree for each phase.

Run it ONLY inside the test namespace, for example:
  tests/netns-run.sh python3 bench/client_cost.py build/tabletmap build/tools/sim/tabletmap-sim
Options: --warm-up S (seconds of feed before the fed phase is measured, so
that it leaves out the first map), --no-idle, --sim-arg ARG (repeated: more
arguments for the simulator, for example --sim-arg=--speed --sim-arg=0 for a
tablet that stands still).
"""
import argparse
import os
import subprocess
import sys
import time

import proctree


def sample(root):
    """(CPU seconds by process, resident bytes) summed over the tree, dead
    children included; the processes by proctree.role (program, renderer,
    zygote, ...)."""
    cpu, rss = {}, 0
    for pid in proctree.tree(root):
        name = proctree.role(pid, root)
        cpu[name] = cpu.get(name, 0) + proctree.cpu_seconds(pid, reaped=True)
        rss += proctree.resident_bytes(pid)
    return cpu, rss


def phase(name, root, seconds):
    start_cpu, _ = sample(root)
    peak = 0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        _, rss = sample(root)
        peak = max(peak, rss)
        time.sleep(0.2)
    cpu, rss = sample(root)
    used = {role: cpu[role] - start_cpu.get(role, 0) for role in sorted(cpu)}
    roles = ", ".join(f"{role} {value:.2f} s" for role, value in used.items())
    print(f"{name:>6}: {seconds} s, CPU {sum(used.values()):6.2f} s ({roles}), "
          f"peak RSS {peak / 2**20:7.1f} MiB, final RSS {rss / 2**20:7.1f} MiB", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("client")
    parser.add_argument("sim")
    parser.add_argument("seconds", type=int, nargs="?", default=60)
    parser.add_argument("--warm-up", type=float, default=0,
                        help="seconds of feed before the fed phase is measured")
    parser.add_argument("--no-idle", action="store_true", help="leave the idle phase out")
    parser.add_argument("--sim-arg", action="append", default=[],
                        help="one more argument for the simulator (--sim-arg=--speed --sim-arg=0)")
    args = parser.parse_args()
    env = dict(os.environ)
    print(f"load average at the start: {os.getloadavg()[0]:.2f}", flush=True)
    client_proc = subprocess.Popen([args.client], env=env)
    time.sleep(5)  # window and browser up
    feed = subprocess.Popen([args.sim, "--quiet", "--no-echo"] + args.sim_arg, env=env)
    try:
        time.sleep(args.warm_up)
        phase("fed", client_proc.pid, args.seconds)
    finally:
        feed.terminate()
        feed.wait()
    if not args.no_idle:
        phase("idle", client_proc.pid, args.seconds)
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")
    client_proc.terminate()
    client_proc.wait()


if __name__ == "__main__":
    main()
