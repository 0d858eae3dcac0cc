"""Rewriting: A in place against cp plus sync; MR appending 500 sources; HF on a plain file."""
import os
import shutil

from benchlib import make_big_tape, measure, report, stored_entry


def run(binary, work):
    tape = os.path.join(work, "big.tap")
    make_big_tape(tape)
    size_mib = os.path.getsize(tape) / 1048576.0
    game = os.path.join(work, "game.tap")
    copy = os.path.join(work, "copy.tap")

    # Like for like: each run replaces a file of the tape's bytes that is on disk already,
    # with nothing dirty in the page cache, so that neither waits for the other's writeback.
    # Ours writes a new file beside the tape, syncs it, renames it over the tape and syncs
    # the folder; the peer empties its copy and writes it anew (cp), then syncs that file
    # (sync FILE). Both pay for freeing the blocks of the file replaced.
    def fresh(path):
        def make():
            shutil.copyfile(tape, path)
            os.sync()
        return make

    ours = measure([binary, "-a", "game.tap"], runs=5, cwd=work, before=fresh(game))
    peer = measure(["sh", "-c", "cp big.tap copy.tap && sync copy.tap"], runs=5, cwd=work,
                   before=fresh(copy))
    report("A in place, 999 x 64 KiB", ours, peer, "cp+sync", goal=1.25)
    print("    peak memory %.1f MiB; goal at most file size + 8 MiB = %.1f MiB: %s" % (
        ours[1] / 1024.0, size_mib + 8, "met" if ours[1] / 1024.0 <= size_mib + 8 else "MISSED"))
    for path in (game, copy):
        if os.path.exists(path):
            os.remove(path)

    sources = os.path.join(work, "sources")
    os.makedirs(sources, exist_ok=True)
    names = []
    for i in range(500):
        name = "s%03d" % i
        with open(os.path.join(sources, name), "wb") as out:
            out.write(stored_entry(bytes([i & 0xFF]) * 1024, name=name.encode()))
        names.append(name)

    def no_tape():
        for leftover in ("merged.tap", "merged.TMP"):
            if os.path.exists(os.path.join(sources, leftover)):
                os.remove(os.path.join(sources, leftover))

    ours = measure([binary, "-mr", "merged.tap"] + names, runs=5, cwd=sources, before=no_tape)
    peer = measure(["sh", "-c", "cat s* > merged.cat"], runs=5, cwd=sources)
    report("MR appending 500 one-entry sources", ours, peer, "cat")

    plain = os.path.join(work, "plain.bin")
    with open(plain, "wb") as out:
        out.write(os.urandom(65535))

    def no_output():
        if os.path.exists(os.path.join(work, "wrapped.tap")):
            os.remove(os.path.join(work, "wrapped.tap"))

    ours = measure([binary, "-hf", "plain.bin", "wrapped.tap"], runs=7, cwd=work,
                   stdin_bytes=b"PLAIN\x1b[F\x1b[D\x1b[D\x1b[D0600\r", before=no_output)
    peer = measure(["cp", "plain.bin", "wrapped.cp"], runs=7, cwd=work)
    report("HF on a 65,535-byte plain file", ours, peer, "cp")
