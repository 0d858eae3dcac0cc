"""Dump listing (LD) of the 999-entry tape against xxd on the same data bytes and against
its floor; E, EC and EN extraction of that tape against cp of the tape file and against
their floors."""
import os

from benchlib import floor_row, fresh_folder, listing_row, make_big_tape, measure, report, side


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


def extract_rows(binary, work, tape):
    import benchlib
    folders = {who: os.path.join(work, "extract-" + who) for who in ("ours", "floor", "peer")}
    hooks = {who: fresh_folder(folder, links={"big.tap": tape}) for who, folder in folders.items()}
    peer = side(["cp", "big.tap", "copy.tap"], folders["peer"], before=hooks["peer"])
    for option, mode, output, goal in (("-e", "extract", "out", 1.05),
                                       ("-ec", "extract-code", "out", 1.05),
                                       ("-en", "extract-new", "out.tap", 1.05)):
        floor_row("%s on 999 x 64 KiB" % option[1:].upper(),
                  side([binary, option, "big.tap", output], folders["ours"], before=hooks["ours"]),
                  side([benchlib.FLOOR, mode, "big.tap", output], folders["floor"],
                       before=hooks["floor"]),
                  goal, peer, "cp", repeats=5)
    for hook in hooks.values():
        hook()


def run(binary, work):
    tape = os.path.join(work, "big.tap")
    make_big_tape(tape)
    data = os.path.join(work, "big.data")
    bare_data(tape, data)
    folder = os.path.join(work, "dump-xxd")
    clean = fresh_folder(folder)
    listing_row(binary, work, "LD on 999 x 64 KiB", "-ld", tape, 1.15,
                side(["xxd", data, "xxd.txt"], folder, before=clean), "xxd", peer_goal=0.15)
    clean()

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

    extract_rows(binary, work, tape)
