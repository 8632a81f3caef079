#!/usr/bin/env python3
"""Footprint and start-up of the client against its floors, in one run.

Builds the client, the simulator and the floors (bench/floor.cpp) in the
given build directory (configured with -DTABLETMAP_BENCH=ON), starts its own
Xvfb and its own D-Bus session bus, as a desktop session has one, and runs
every program on them with Qt's xcb platform:

- start-up: from starting the process to the X server mapping its first
  top-level window, for the client and a bare Qt WebEngine view of the same
  size (`tabletmap_floor bare`), taken in turn, and the CPU time the
  process tree had used by then; the median of the rounds;
- footprint: the peak over SECONDS of the summed PSS of the process and all
  its descendants (Qt WebEngine's zygote, renderer and helpers), sampled
  every 100 ms, for the client fed by tabletmap-sim from its start (so the
  map draws at the first longitude) and for a bare view showing a Leaflet
  page of the client's map size with a marker, a popup and two tile layers
  (`tabletmap_floor leaflet`), taken in turn; the median of the rounds.

With --first-map, every program of the start-up rounds is started beside a
`tabletmap-sim --period 50` (so that the client has a position waiting at
its first tick; the floor's run has the same simulator beside it, talking to
no one), and for the client the time to its first map is taken too: from
starting the process to two points of the map area, off the marker, the
bubble and the controls, first showing Leaflet's empty grey in the X
server (tiles cannot load in the namespace), read every 10 ms. With
--against PATH, a second build of the client (an earlier commit's, say)
takes its turn in the start-up rounds beside the first, and its medians and
the ratios to it are printed too; --client PATH runs another client than
the build directory's.

Prints every round, the medians (by bench/percentile.py's rule: the lower
middle of an even count) and the ratios to the floors.

Run it ONLY inside a private network namespace, for example:
  tests/netns-run.sh python3 bench/footprint_startup.py build-bench
Options: --rounds N (footprint, default 3; 0 leaves it out), --seconds S
(default 12), --startups N (start-up rounds, default 9), --first-map,
--client PATH, --against PATH, --no-build, --no-session-bus,
--data-home DIR (the XDG data home every program runs with, where the
client finds its map packages; `tabletmap_mappackage_bench hostile CASE DIR`
writes hostile ones there).

Without a session bus, the first accessibility event of a program (Qt
starts its accessibility bridge then) makes libdbus try to start a bus
itself: it forks the program and looks for dbus-launch along PATH, about
15 ms here. The client's window raises that event while it is built (its
labels' texts), the bare view only once its window is shown, after the map
request; --no-session-bus measures that case.
"""
import argparse
import ctypes
import os
import select
import signal
import subprocess
import sys
import time

import proctree
from percentile import percentile
from proctree import tree

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19
Z_PIXMAP = 2
ALL_PLANES = 0xFFFFFFFF

# Two points of the client's window inside its map, off the page's marker,
# bubble, trail and controls wherever the first map shows the tablet, and
# the colour of Leaflet's empty map there.
MAP_PROBES = ((560, 250), (420, 300))
EMPTY_MAP = 0xDDDDDD


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


class RootWatch:
    """Reports the X server mapping top-level windows (no window manager runs)."""

    def __init__(self):
        self.x = ctypes.cdll.LoadLibrary("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.x.XGetImage.restype = ctypes.c_void_p
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                     ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetPixel.restype = ctypes.c_ulong
        self.x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
        self.x.XDestroyImage.argtypes = [ctypes.c_void_p]
        # A window that goes away while it is read is no reason to end.
        self._ignore = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(
            lambda display, error: 0)
        self.x.XSetErrorHandler(self._ignore)
        self.window = 0
        self.display = self.x.XOpenDisplay(None)
        if not self.display:
            sys.exit("cannot open the X display")
        self.root = self.x.XDefaultRootWindow(self.display)
        self.x.XSelectInput(self.display, self.root, SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.display, 0)
        self.fd = self.x.XConnectionNumber(self.display)

    def drain(self):
        """Forgets the events that have come so far."""
        self.x.XSync(self.display, 0)
        event = XEvent()
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))

    def read_maps(self):
        """Reads the events that have come; true when one of them mapped a
        top-level window, which is then `self.window`."""
        event = XEvent()
        mapped = False
        while self.x.XPending(self.display):
            self.x.XNextEvent(self.display, ctypes.byref(event))
            if (event.type == MAP_NOTIFY and event.xmap.event == self.root
                    and not event.xmap.override_redirect):
                self.window = event.xmap.window
                mapped = True
        return mapped

    def wait_map(self, timeout):
        """Time of the next top-level window mapped, or None after `timeout` s."""
        end = time.monotonic() + timeout
        while True:
            if self.read_maps():
                return time.monotonic()
            left = end - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)


def pixel(watch, x, y):
    """The colour at (x, y) of the window mapped last, or None. The client's
    first window mapped is soon replaced by another (seen with xwininfo), so
    the windows mapped since are looked for first."""
    watch.read_maps()
    image = watch.x.XGetImage(watch.display, watch.window, x, y, 1, 1, ALL_PLANES, Z_PIXMAP)
    if not image:
        return None
    value = watch.x.XGetPixel(image, 0, 0) & 0xFFFFFF
    watch.x.XDestroyImage(image)
    return value


def wait_first_map(watch, timeout):
    """Time at which the window last mapped first shows an empty map at
    MAP_PROBES, or None after `timeout` s."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if all(pixel(watch, x, y) == EMPTY_MAP for x, y in MAP_PROBES):
            return time.monotonic()
        time.sleep(0.01)
    return None


def stop(process):
    """Ends the program and every process it started."""
    pids = tree(process.pid)
    for pid in reversed(pids):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        for pid in tree(process.pid):
            os.kill(pid, signal.SIGKILL)
        process.wait()
    # Chromium's helpers end when their parent has gone; wait for them too.
    end = time.monotonic() + 10
    while time.monotonic() < end and any(os.path.exists(f"/proc/{p}") for p in pids[1:]):
        time.sleep(0.05)


def footprint(command, feed, seconds):
    """Peak PSS (MiB) of the tree over `seconds`: the total and by role."""
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sim = None
    if feed:
        sim = subprocess.Popen(feed, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak_total, peak_roles = 0, {}
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        roles = {}
        for pid in tree(process.pid):
            name = proctree.role(pid, process.pid)
            roles[name] = roles.get(name, 0) + proctree.rollup_kib(pid).get("Pss", 0)
        peak_total = max(peak_total, sum(roles.values()))
        for name, kib in roles.items():
            peak_roles[name] = max(peak_roles.get(name, 0), kib)
        time.sleep(0.1)
    if sim:
        sim.send_signal(signal.SIGINT)
        sim.wait()
    stop(process)
    return peak_total / 1024, {name: kib / 1024 for name, kib in peak_roles.items()}


def startup(command, watch, feed=None, first_map=False):
    """Seconds from starting the program to its first window mapped, and the
    CPU time its processes had taken by then (steadier on a busy machine);
    with `first_map`, the seconds to its first map and the CPU time by then
    too (else None). `feed` starts beside it."""
    watch.drain()
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    sim = None
    if feed:
        sim = subprocess.Popen(feed, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    mapped = watch.wait_map(60)
    cpu = sum(proctree.cpu_seconds(pid) for pid in tree(process.pid))
    drawn, map_cpu = None, None
    if first_map and mapped is not None:
        drawn = wait_first_map(watch, 30)
        map_cpu = sum(proctree.cpu_seconds(pid) for pid in tree(process.pid))
    if sim:
        sim.send_signal(signal.SIGINT)
        sim.wait()
    stop(process)
    if mapped is None:
        sys.exit(f"{command[0]} showed no window within 60 s")
    if first_map and drawn is None:
        sys.exit(f"{command[0]} showed no map within 30 s of its window")
    return mapped - start, cpu, drawn - start if drawn else None, map_cpu


def start_server(name, arguments):
    """Starts a server that writes one line to the descriptor given in its
    arguments as {fd} (its display or address); returns it and the line."""
    read, write = os.pipe()
    server = subprocess.Popen([name] + [a.format(fd=write) for a in arguments],
                              pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    line = b""
    while not line.endswith(b"\n"):
        chunk = os.read(read, 256)
        if not chunk:
            sys.exit(f"{name} did not start")
        line += chunk
    os.close(read)
    return server, line.decode().strip()


def start_xvfb():
    xvfb, number = start_server("Xvfb", ["-displayfd", "{fd}", "-nolisten", "tcp", "-screen", "0",
                                         "1280x1024x24"])
    os.environ["DISPLAY"] = ":" + number
    return xvfb


def start_session_bus():
    """A private session bus, its address in DBUS_SESSION_BUS_ADDRESS."""
    bus, address = start_server("dbus-daemon", ["--session", "--nofork", "--print-address={fd}"])
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    return bus


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=12)
    parser.add_argument("--startups", type=int, default=9)
    parser.add_argument("--no-build", action="store_true")
    parser.add_argument("--no-session-bus", action="store_true")
    parser.add_argument("--data-home")
    parser.add_argument("--first-map", action="store_true")
    parser.add_argument("--client")
    parser.add_argument("--against")
    args = parser.parse_args()
    if args.data_home:
        os.environ["XDG_DATA_HOME"] = os.path.abspath(args.data_home)
    build = os.path.abspath(args.build)
    if not args.no_build:
        subprocess.run(["cmake", "--build", build, "--target", "tabletmap", "tabletmap-sim",
                        "tabletmap_floor"], check=True, stdout=subprocess.DEVNULL)
    client = [os.path.abspath(args.client) if args.client else f"{build}/tabletmap"]
    sim = [f"{build}/tools/sim/tabletmap-sim"]
    beside = sim + ["--quiet", "--no-echo", "--period", "50"] if args.first_map else None
    bare = [f"{build}/bench/tabletmap_floor", "bare"]
    leaflet = [f"{build}/bench/tabletmap_floor", "leaflet"]

    os.environ["QT_QPA_PLATFORM"] = "xcb"
    os.environ.pop("DBUS_SESSION_BUS_ADDRESS", None)
    xvfb = start_xvfb()
    bus = None if args.no_session_bus else start_session_bus()
    try:
        print(f"load average at the start: {os.getloadavg()[0]:.2f}; session bus: "
              f"{'none' if bus is None else 'private'}")
        watch = RootWatch()
        order = [("client", client), ("bare", bare)]
        if args.against:
            order.insert(1, ("against", [os.path.abspath(args.against)]))
        times = {name: [] for name, _ in order}
        cpus = {name: [] for name, _ in order}
        maps = {name: [] for name, _ in order}
        map_cpus = {name: [] for name, _ in order}
        for index in range(args.startups):
            # Taken in turn, each one first in its turn of the rounds.
            shift = index % len(order)
            for name, command in order[shift:] + order[:shift]:
                wall, cpu, drawn, map_cpu = startup(command, watch, beside,
                                                    args.first_map and name != "bare")
                times[name].append(wall)
                cpus[name].append(cpu)
                if drawn is not None:
                    maps[name].append(drawn)
                    map_cpus[name].append(map_cpu)
            print(f"start-up round {index + 1}: " + ", ".join(
                f"{name} {times[name][-1] * 1000:.0f} ms (CPU {cpus[name][-1] * 1000:.0f} ms)"
                + (f", first map {maps[name][-1] * 1000:.0f} ms (CPU "
                   f"{map_cpus[name][-1] * 1000:.0f} ms)" if maps[name] else "")
                for name, _ in order), flush=True)

        peaks = {"client": [], "leaflet": []}
        roles = {"client": [], "leaflet": []}
        for index in range(args.rounds):
            order = [("client", client, sim), ("leaflet", leaflet, None)]
            for name, command, feed in order if index % 2 == 0 else reversed(order):
                total, by_role = footprint(command, feed, args.seconds)
                peaks[name].append(total)
                roles[name].append(by_role)
            print(f"footprint round {index + 1}: client {peaks['client'][-1]:.1f} MiB "
                  f"({describe(roles['client'][-1])}), Leaflet page "
                  f"{peaks['leaflet'][-1]:.1f} MiB ({describe(roles['leaflet'][-1])})", flush=True)
        print(f"load average at the end: {os.getloadavg()[0]:.2f}")
    finally:
        for server in (bus, xvfb):
            if server is not None:
                server.terminate()
                server.wait()

    client_start = percentile(times["client"], 0.5)
    bare_start = percentile(times["bare"], 0.5)
    print()
    print("| What | tabletmap | Floor | Ratio |")
    print("|---|---|---|---|")
    if args.rounds > 0:
        client_peak = percentile(peaks["client"], 0.5)
        floor_peak = percentile(peaks["leaflet"], 0.5)
        print(f"| Footprint, peak PSS of the tree (median of {args.rounds}) | "
              f"{client_peak:.1f} MiB | {floor_peak:.1f} MiB (Leaflet page) | "
              f"{client_peak / floor_peak:.2f}x |")
        for name in ("program", "renderer"):
            mine = percentile([r.get(name, 0) for r in roles["client"]], 0.5)
            floor = percentile([r.get(name, 0) for r in roles["leaflet"]], 0.5)
            print(f"| - {name} process, its peak | {mine:.1f} MiB | {floor:.1f} MiB | "
                  f"{mine / floor:.2f}x |")
    print(f"| Start to the first window mapped (median of {args.startups}) | "
          f"{client_start * 1000:.0f} ms | {bare_start * 1000:.0f} ms (bare view) | "
          f"{client_start / bare_start:.2f}x |")
    client_cpu = percentile(cpus["client"], 0.5)
    bare_cpu = percentile(cpus["bare"], 0.5)
    print(f"| CPU time of the tree until then (median of {args.startups}) | "
          f"{client_cpu * 1000:.0f} ms | {bare_cpu * 1000:.0f} ms (bare view) | "
          f"{client_cpu / bare_cpu:.2f}x |")
    if args.first_map:
        print(f"| Start to the first map (median of {args.startups}) | "
              f"{percentile(maps['client'], 0.5) * 1000:.0f} ms | | |")
        print(f"| CPU time of the tree until then (median of {args.startups}) | "
              f"{percentile(map_cpus['client'], 0.5) * 1000:.0f} ms | | |")
    if args.against:
        rows = [("Start to the first window mapped", times), ("CPU time of the tree until then", cpus)]
        if args.first_map:
            rows += [("Start to the first map", maps), ("CPU time of the tree until then", map_cpus)]
        print()
        print(f"| What | tabletmap | {args.against} | Ratio |")
        print("|---|---|---|---|")
        for what, values in rows:
            mine = percentile(values["client"], 0.5)
            other = percentile(values["against"], 0.5)
            print(f"| {what} (median of {args.startups}) | {mine * 1000:.0f} ms | "
                  f"{other * 1000:.0f} ms | {mine / other:.2f}x |")


def describe(by_role):
    return ", ".join(f"{name} {mib:.1f}" for name, mib in sorted(by_role.items()))


if __name__ == "__main__":
    main()
