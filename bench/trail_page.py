#!/usr/bin/env python3
"""A page's time from the refresh to drawn, and the footprint, with the
client's trail at its longest (10,000 points), against the Leaflet floor page
given the same line.

Each round runs, one after the other and never two at once:
- the client: `tabletmap_live_bench trail N`, the real window (offscreen):
  N refreshes with a trail of at most 110 points ("short"), then 10,000
  positions fed in bursts ("feed"), then N refreshes with 10,000 points
  ("long"); each refresh timed from its tick to the page's map drawn;
- the floor: `tabletmap_floor leaflet N` and `tabletmap_floor leaflet-trail N`,
  N loads each of the Leaflet page without and with the same line (the path
  of bench/trailpath.h), each timed from the call to the page's map drawn.
Rounds alternate which side goes first. While a program runs, its process
tree is read every 200 ms (bench/proctree.py): the peak PSS and private
dirty pages by the client's phase, and the CPU time of each phase by
process (program, renderer, others).

Prints every round, then the medians of all refreshes or loads and of the
rounds' peaks (bench/percentile.py) and the ratios to the floor.

Run it ONLY inside a private network namespace, for example:
  tests/netns-run.sh python3 bench/trail_page.py build-release --rounds 3
"""
import argparse
import os
import queue
import subprocess
import sys
import threading
import time

import proctree
from percentile import percentile


class Run:
    """A program's output by phase, and its tree's peaks and CPU by phase."""

    def __init__(self, command):
        self.phase = "start"
        self.lines = {}  # phase -> its lines of output
        self.peak = {}  # phase -> (PSS KiB, private dirty KiB, PSS by role)
        self.cpu = {}  # phase -> (seconds, CPU seconds by role)
        self._command = command

    def go(self):
        process = subprocess.Popen(self._command, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        lines = queue.Queue()
        reader = threading.Thread(target=lambda: [lines.put(l) for l in process.stdout],
                                  daemon=True)
        reader.start()
        started, cpu_start = time.monotonic(), proctree.cpu_by_role(process.pid)
        while True:
            ended = process.poll() is not None
            while not lines.empty():
                line = lines.get().rstrip("\n")
                if line.startswith("phase "):
                    # The program waits a second after each such line, so
                    # that its tree is still there to be read.
                    now, cpu_now = time.monotonic(), proctree.cpu_by_role(process.pid)
                    self.cpu[self.phase] = (now - started, subtract(cpu_now, cpu_start))
                    self.phase, started, cpu_start = line[6:], now, cpu_now
                self.lines.setdefault(self.phase, []).append(line)
            if ended:
                break
            self._sample(process.pid)
            time.sleep(0.2)
        reader.join()
        while not lines.empty():
            self.lines.setdefault(self.phase, []).append(lines.get().rstrip("\n"))
        if process.returncode != 0:
            sys.exit(f"{self._command} failed ({process.returncode})")
        return self

    def _sample(self, root):
        pss, dirty, roles = 0, 0, {}
        for pid in proctree.tree(root):
            rollup = proctree.rollup_kib(pid)
            name = proctree.role(pid, root)
            pss += rollup.get("Pss", 0)
            dirty += rollup.get("Private_Dirty", 0)
            roles[name] = roles.get(name, 0) + rollup.get("Pss", 0)
        if pss > self.peak.get(self.phase, (0,))[0]:
            self.peak[self.phase] = (pss, dirty, roles)

    def values(self, phase, prefix):
        """The numbers of the lines of `phase` that start with `prefix`:
        `each:` lists, or one `X ms` a line."""
        found = []
        for line in self.lines.get(phase, []):
            if not line.startswith(prefix):
                continue
            if "each:" in line:
                found += [float(v) for v in line.split("each:")[1].split()]
            else:
                found.append(float(line.split(":")[1].split()[0]))
        return found


def subtract(later, earlier):
    return {name: later.get(name, 0) - earlier.get(name, 0) for name in later}


def mib(kib):
    return kib / 1024


def describe_peak(peak):
    pss, dirty, roles = peak
    parts = ", ".join(f"{name} {mib(kib):.1f}" for name, kib in sorted(roles.items()))
    return f"PSS {mib(pss):.1f} MiB ({parts}), private dirty {mib(dirty):.1f} MiB"


def describe_cpu(cpu):
    seconds, roles = cpu
    parts = ", ".join(f"{name} {value:.2f}" for name, value in sorted(roles.items()))
    return f"{sum(roles.values()):.2f} s of CPU in {seconds:.1f} s ({parts})"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--refreshes", type=int, default=9)
    parser.add_argument("--settle", type=int, default=3,
                        help="refreshes after the feed before the long phase is measured")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    client = [f"{build}/bench/tabletmap_live_bench", "trail", str(args.refreshes),
              str(args.settle)]
    floor = f"{build}/bench/tabletmap_floor"
    plain = [floor, "leaflet", str(args.refreshes)]
    trail = [floor, "leaflet-trail", str(args.refreshes)]

    print(f"load average at the start: {os.getloadavg()[0]:.2f}", flush=True)
    runs = {"client": [], "plain": [], "trail": []}
    for index in range(args.rounds):
        order = [("client", client), ("plain", plain), ("trail", trail)]
        for name, command in order if index % 2 == 0 else reversed(order):
            runs[name].append(Run(command).go())
        mine, bare, drawn = runs["client"][-1], runs["plain"][-1], runs["trail"][-1]
        print(f"round {index + 1}:")
        for phase in ("short", "feed", "settle", "long"):
            print(f"  client {phase}: {describe_peak(mine.peak.get(phase, (0, 0, {})))}; "
                  f"{describe_cpu(mine.cpu.get(phase, (0, {})))}")
            for line in mine.lines.get(phase, [])[1:]:
                print(f"    {line}")
        print(f"  floor plain: {describe_peak(bare.peak['start'])}; loads (ms) "
              f"{' '.join(f'{v:.1f}' for v in bare.values('start', 'load '))}")
        print(f"  floor trail: {describe_peak(drawn.peak['start'])}; loads (ms) "
              f"{' '.join(f'{v:.1f}' for v in drawn.values('start', 'load '))}", flush=True)
    print(f"load average at the end: {os.getloadavg()[0]:.2f}")

    def median_of(values):
        return percentile(values, 0.5) if values else float("nan")

    def pooled(name, phase, prefix):
        return median_of([v for r in runs[name] for v in r.values(phase, prefix)])

    def peak(name, phase, field=0):
        return median_of([mib(r.peak.get(phase, (0, 0))[field]) for r in runs[name]])

    count = args.rounds * args.refreshes
    rows = [
        (f"Refresh to drawn, median of {count}", "ms",
         pooled("client", "short", "refresh to map drawn"), pooled("plain", "start", "load "),
         pooled("client", "long", "refresh to map drawn"), pooled("trail", "start", "load ")),
        (f"Refresh to shown, median of {count}", "ms",
         pooled("client", "short", "refresh to map shown"), None,
         pooled("client", "long", "refresh to map shown"), None),
        (f"Peak PSS of the tree, median of {args.rounds}", "MiB",
         peak("client", "short"), peak("plain", "start"),
         peak("client", "long"), peak("trail", "start")),
        (f"Peak's private dirty pages, median of {args.rounds}", "MiB",
         peak("client", "short", 1), peak("plain", "start", 1),
         peak("client", "long", 1), peak("trail", "start", 1)),
    ]
    print()
    print("| What | client, short trail | floor, no line | ratio | client, 10,000 points "
          "| floor, the same line | ratio |")
    print("|---|---|---|---|---|---|---|")
    for what, unit, short, bare, long_, line in rows:
        cells = [what]
        for mine, floor_value in ((short, bare), (long_, line)):
            cells.append(f"{mine:.1f} {unit}")
            if floor_value is None:
                cells += ["", ""]
            else:
                cells += [f"{floor_value:.1f} {unit}", f"{mine / floor_value:.2f}x"]
        print("| " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
