"""Viewing a 999-entry tape of 64 KiB entries against cat of the same file."""
import os

from benchlib import make_big_tape, measure, report


def run(binary, work):
    tape = os.path.join(work, "big.tap")
    make_big_tape(tape)
    size_mib = os.path.getsize(tape) / 1048576.0
    ours = measure([binary, "-v", tape], runs=7)
    peer = measure(["cat", tape], runs=7)
    report("V on 999 x 64 KiB (%.1f MiB)" % size_mib, ours, peer, "cat", goal=1.5)
    print("    peak memory %.1f MiB; goal at most file size + 8 MiB = %.1f MiB: %s" % (
        ours[1] / 1024.0, size_mib + 8, "met" if ours[1] / 1024.0 <= size_mib + 8 else "MISSED"))
