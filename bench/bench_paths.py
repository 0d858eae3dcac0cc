"""The listings' faster ways against each other, each chosen in turn within one process
(speed_paths, built beside bandix by `make bench`): LD on the 999-entry tape, and LA on 100
entries of 64 KiB of random bytes and of generated code. A way that gains less than 3% on
the way before it misses its goal."""
import os
import subprocess

from benchlib import SCALE, make_big_tape


def run(binary, work):
    import bench_asm
    program = os.path.join(os.path.dirname(binary), "speed_paths")
    if not os.path.exists(program):
        print("bench_paths: skipped, no %s (make bench builds it)" % program)
        return
    tape = os.path.join(work, "big.tap")
    make_big_tape(tape)
    rows = [("LD on 999 x 64 KiB", "-ld", tape, 7)]
    for kind in ("random", "code"):
        rows.append(("LA on 100 x 64 KiB %s" % kind, "-la", bench_asm.la_tape(work, kind, 100), 15))
    for name, option, path, repeats in rows:
        subprocess.run([program, name, option, path, str(repeats * SCALE)], check=True)
