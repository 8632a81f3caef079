#!/usr/bin/env python3
"""The one reader of a process tree for the benches: a process and all its
descendants (Qt WebEngine's zygotes, renderer and helpers), and each one's
CPU time, memory and descriptors, from /proc.

The scripts import it; `role` tells the processes of a tree apart. The C++
benches run it as a child process:

  proctree.py PID

prints the sums over PID's tree as one line of names and values:

  processes 4 pss_kib 91230 private_dirty_kib 36801 root_descriptors 50 tree_descriptors 105

The reader never counts itself, so a program that starts it as its own child
reads the same tree as it would itself. A process that ends while it is read
counts as nothing.
"""
import os
import sys

TICKS = os.sysconf("SC_CLK_TCK")
PAGE = os.sysconf("SC_PAGE_SIZE")


def _stat(pid):
    """The fields of /proc/PID/stat after the command's name, the state first."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def parent(pid):
    """The parent's pid, or 0 when the process has gone."""
    try:
        return int(_stat(pid)[1])
    except (OSError, IndexError, ValueError):
        return 0


def tree(root):
    """The root pid and all its descendants, the root first; never this reader."""
    me = os.getpid()
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != me:
            children.setdefault(parent(entry), []).append(int(entry))
    pids, todo = [], [root]
    while todo:
        pid = todo.pop()
        pids.append(pid)
        todo.extend(children.get(pid, []))
    return pids


def role(pid, root):
    """What a process of the tree is: the program itself, or Chromium's --type.
    Renderers are forks of a zygote that keep its command line."""
    if pid == root:
        return "program"
    try:
        # Chromium may rewrite its process title as one string of
        # space-separated arguments (it does with a session bus).
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            args = f.read().replace(b"\0", b" ").split()
    except OSError:
        return "other"
    for arg in args:
        if arg.startswith(b"--type="):
            kind = arg[7:].decode()
            if kind == "zygote" and parent(pid) != root:
                return "renderer"
            return kind
    return "other"


def cpu_seconds(pid, reaped=False):
    """User and system CPU time of the process; with `reaped`, that of the
    children it has waited for too (they are no longer in the tree)."""
    try:
        fields = _stat(pid)
    except OSError:
        return 0.0
    # utime, stime, cutime, cstime: fields 14 to 17 of stat, 12 to 15 after the name
    return sum(int(v) for v in fields[11:15 if reaped else 13]) / TICKS


def cpu_by_role(root):
    """The CPU seconds of the tree under `root` by role (program, renderer,
    zygote, ...), the children each process has waited for included."""
    roles = {}
    for pid in tree(root):
        name = role(pid, root)
        roles[name] = roles.get(name, 0) + cpu_seconds(pid, reaped=True)
    return roles


def resident_bytes(pid):
    """The resident set (/proc/PID/statm)."""
    try:
        with open(f"/proc/{pid}/statm") as f:
            return int(f.read().split()[1]) * PAGE
    except (OSError, IndexError, ValueError):
        return 0


def rollup_kib(pid):
    """The sums of /proc/PID/smaps_rollup in KiB by name ("Pss", "Private_Dirty", ...).
    PSS shares each page among the processes on the machine that map it, so it
    moves when other programs start or stop a browser; private dirty pages
    (the heaps, mostly) do not."""
    figures = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                name, _, rest = line.partition(":")
                value = rest.split()
                if len(value) == 2 and value[1] == "kB":
                    figures[name] = int(value[0])
    except (OSError, ValueError):
        pass
    return figures


def descriptors(pid):
    """Entries of /proc/PID/fd."""
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def summary(root):
    """What the C++ benches report of a tree: its processes, summed PSS and
    private dirty pages, and the descriptors of the root and of the tree."""
    figures = {"processes": 0, "pss_kib": 0, "private_dirty_kib": 0,
               "root_descriptors": 0, "tree_descriptors": 0}
    for pid in tree(root):
        rollup = rollup_kib(pid)
        count = descriptors(pid)
        figures["processes"] += 1
        figures["pss_kib"] += rollup.get("Pss", 0)
        figures["private_dirty_kib"] += rollup.get("Private_Dirty", 0)
        figures["tree_descriptors"] += count
        if pid == root:
            figures["root_descriptors"] = count
    return figures


def main():
    if len(sys.argv) != 2 or not sys.argv[1].isdigit():
        sys.exit("usage: proctree.py PID")
    print(" ".join(f"{name} {value}" for name, value in summary(int(sys.argv[1])).items()))


if __name__ == "__main__":
    main()
