"""Timing helpers for the benchmarks: whole-process medians and peak memory."""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

DEVNULL = open(os.devnull, "wb")


TIME = "/usr/bin/time"


def run_once(cmd, stdin_bytes=None, stdout=None, cwd=None):
    """Runs cmd once; returns (seconds, peak resident KiB, exit status).

    The peak is read by /usr/bin/time, whose child starts small: a child forked from this
    Python process would count Python's own pages as its peak.
    """
    fd, stats = tempfile.mkstemp(prefix="bench-rss-")
    os.close(fd)
    wrapped = [TIME, "-f", "%M", "-o", stats] + list(cmd)
    start = time.perf_counter()
    proc = subprocess.Popen(wrapped, stdin=subprocess.PIPE if stdin_bytes is not None else subprocess.DEVNULL,
                            stdout=stdout or DEVNULL, stderr=DEVNULL, cwd=cwd)
    if stdin_bytes is not None:
        try:
            proc.stdin.write(stdin_bytes)
            proc.stdin.close()
        except BrokenPipeError:
            pass
    status = proc.wait()
    seconds = time.perf_counter() - start
    with open(stats) as f:
        lines = [line for line in f.read().split() if line.isdigit()]
    os.remove(stats)
    return seconds, int(lines[-1]) if lines else 0, status


def measure(cmd, runs=5, stdin_bytes=None, stdout=None, cwd=None, before=None):
    """Median seconds and the largest peak memory (KiB) over runs."""
    times, peaks = [], []
    for _ in range(runs):
        if before:
            before()
        seconds, peak, _ = run_once(cmd, stdin_bytes, stdout, cwd)
        times.append(seconds)
        peaks.append(peak)
    return statistics.median(times), max(peaks)


def report(name, ours, peer, peer_name, goal=None, goal_text=""):
    ratio = ours[0] / peer[0] if peer[0] > 0 else float("inf")
    verdict = ""
    if goal is not None:
        verdict = "  goal %s %.2f: %s" % (goal_text or "<=", goal, "met" if ratio <= goal else "MISSED")
    print("%-44s bandix %8.4fs %8.1f MiB | %-8s %8.4fs %8.1f MiB | ratio %6.3f%s" % (
        name, ours[0], ours[1] / 1024.0, peer_name, peer[0], peer[1] / 1024.0, ratio, verdict))
    sys.stdout.flush()
    return ratio


def stored_entry(data, start=0x0501, name=b"BENCH", file_type=0x80, auto=0):
    end = start + len(data) - 1
    header = bytes([0, 0, file_type, auto, end >> 8, end & 0xFF, start >> 8, start & 0xFF, 0])
    return b"\x16\x16\x16\x24" + header + name + b"\x00" + data


def make_big_tape(path, entries=999, size=65536, seed=1):
    """A tape of `entries` entries of `size` random bytes each, written once and reused."""
    if os.path.exists(path) and os.path.getsize(path) > entries * size:
        return
    rng = random.Random(seed)
    with open(path, "wb") as out:
        for i in range(entries):
            out.write(stored_entry(rng.randbytes(size), start=0x0000 if size == 65536 else 0x0501,
                                   name=b"ENTRY%03d" % (i + 1)))
