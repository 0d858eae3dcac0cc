"""Rewriting: A in place against cp plus sync and against its floor, on 64 KiB and on 4 KiB
entries; MR appending 500 sources against cat and its floor; HF on a plain file."""
import os
import shutil

from benchlib import floor_row, fresh_folder, make_big_tape, measure, report, side, stored_entry


def auto_rows(binary, work, tape, label, goal):
    """A in place on a fresh copy of tape, as bandix, as its floor and as cp plus sync.

    Like for like: each run replaces a file of the tape's bytes that is on disk already,
    with nothing dirty in the page cache, so that none waits for another's writeback. Each
    of bandix and the floor writes a new file beside the tape, syncs it, renames it over the
    tape and syncs the folder; the peer empties its copy and writes it anew (cp), then syncs
    that file (sync FILE). All pay for freeing the blocks of the file replaced.
    """
    import benchlib
    folders = {who: os.path.join(work, "auto-" + who) for who in ("ours", "floor", "peer")}

    def fresh(who, name):
        clean = fresh_folder(folders[who], links={"big.tap": tape})

        def make():
            clean()
            shutil.copyfile(tape, os.path.join(folders[who], name))
            os.sync()
        return make

    peer = side(["sh", "-c", "cp big.tap copy.tap && sync copy.tap"], folders["peer"],
                before=fresh("peer", "copy.tap"))
    floor_row("A in place, " + label, side([binary, "-a", "game.tap"], folders["ours"],
                                           before=fresh("ours", "game.tap")),
              side([benchlib.FLOOR, "auto", "game.tap"], folders["floor"],
                   before=fresh("floor", "game.tap")),
              goal, peer, "cp+sync", peer_goal=1.25, repeats=5,
              memory_goal_mib=os.path.getsize(tape) / 1048576.0 + 8)
    for folder in folders.values():
        fresh_folder(folder)()


def merge_row(binary, work, sources, names):
    import benchlib
    folders = {}
    hooks = {}
    for who in ("ours", "floor", "peer"):
        folders[who] = os.path.join(work, "merge-" + who)
        hooks[who] = fresh_folder(folders[who], links={name: os.path.join(sources, name)
                                                       for name in names})
    floor_row("MR appending 500 sources", side([binary, "-mr", "merged.tap"] + names,
                                                  folders["ours"], before=hooks["ours"]),
              side([benchlib.FLOOR, "merge", "merged.tap"] + names, folders["floor"],
                   before=hooks["floor"]),
              1.10, side(["sh", "-c", "cat s* > merged.cat"], folders["peer"],
                         before=hooks["peer"]), "cat", repeats=7)


def run(binary, work):
    tape = os.path.join(work, "big.tap")
    make_big_tape(tape)

    auto_rows(binary, work, tape, "999 x 64 KiB", 1.10)
    small = os.path.join(work, "big4k.tap")
    make_big_tape(small, size=4096)
    auto_rows(binary, work, small, "999 x 4 KiB", 1.15)

    sources = os.path.join(work, "sources")
    os.makedirs(sources, exist_ok=True)
    names = []
    for i in range(500):
        name = "s%03d" % i
        with open(os.path.join(sources, name), "wb") as out:
            out.write(stored_entry(bytes([i & 0xFF]) * 1024, name=name.encode()))
        names.append(name)

    merge_row(binary, work, sources, names)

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
