"""Dump listing (LD) of the 999-entry tape against xxd on the same data bytes and against a
bare write of as many bytes to 999 files; E and EN extraction of that tape against cp of
the tape file."""
import glob
import os
import subprocess

from benchlib import make_big_tape, measure, report


def bare_data(tape, path):
    """The data bytes of every entry of tape, back to back, written once and reused."""
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    with open(tape, "rb") as source:
        stored = source.read()
    with open(path, "wb") as out:
        at = 0
        while at + 13 <= len(stored):
            end = stored[at + 8] << 8 | stored[at + 9]
            start = stored[at + 10] << 8 | stored[at + 11]
            data_at = stored.index(b"\0", at + 13) + 1
            size = end - start + 1
            out.write(stored[data_at:data_at + size])
            at = data_at + size


def emptied(folder):
    """A before= hook that removes every file in folder, so no overwrite question is asked."""
    def empty():
        for path in glob.glob(os.path.join(folder, "*")):
            os.remove(path)
    return empty


def bare_writer(work):
    """The bare writer, built once from its source beside this file."""
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.join(here, "bare_write.cpp")
    program = os.path.join(work, "bare_write")
    if not os.path.exists(program) or os.path.getmtime(program) < os.path.getmtime(source):
        subprocess.run(["g++", "-O2", "-o", program, source], check=True)
    return program


def run(binary, work):
    tape = os.path.join(work, "big.tap")
    make_big_tape(tape)
    data = os.path.join(work, "big.data")
    bare_data(tape, data)
    size_mib = os.path.getsize(data) / 1048576.0
    out = os.path.join(work, "dump-out")
    os.makedirs(out, exist_ok=True)
    clean = emptied(out)

    ours = measure([binary, "-ld", tape, "dump"], runs=5, cwd=out, before=clean)
    peer = measure(["xxd", data, "xxd.txt"], runs=5, cwd=out, before=clean)
    report("LD on 999 x 64 KiB (%.1f MiB of data)" % size_mib, ours, peer, "xxd", goal=0.15)

    # Every listing of this tape has the same size, so writing the first one's bytes to
    # 999 files writes exactly what LD writes, without building any of it.
    clean()
    measure([binary, "-ld", tape, "dump"], runs=1, cwd=out)
    first = os.path.join(work, "dump-first.txt")
    os.replace(os.path.join(out, "dump.001"), first)
    peer = measure([bare_writer(work), first, "999", "bare"], runs=5, cwd=out, before=clean)
    report("LD on 999 x 64 KiB against a bare write", ours, peer, "write", goal=1.6)

    # The same work with the page cache out of the way: every listing file is a link to
    # /dev/null (answered "a" at the first overwrite question) and xxd writes to /dev/null.
    sink = os.path.join(work, "dump-null")
    os.makedirs(sink, exist_ok=True)
    for index in range(1, 1000):
        link = os.path.join(sink, "dump.%03d" % index)
        if not os.path.islink(link):
            os.symlink(os.devnull, link)
    ours = measure([binary, "-ld", tape, "dump"], runs=5, cwd=sink, stdin_bytes=b"a")
    peer = measure(["xxd", data, os.devnull], runs=5, cwd=sink)
    report("LD on 999 x 64 KiB, both to /dev/null", ours, peer, "xxd", goal=0.15)

    peer = measure(["cp", tape, "copy.tap"], runs=5, cwd=out, before=clean)
    ours = measure([binary, "-e", tape, "out"], runs=5, cwd=out, before=clean)
    report("E on 999 x 64 KiB", ours, peer, "cp")
    ours = measure([binary, "-en", tape, "out.tap"], runs=5, cwd=out, before=clean)
    report("EN on 999 x 64 KiB", ours, peer, "cp")
    clean()
