"""Viewing a 999-entry tape of 64 KiB entries (V, and VM through its page prompts) against
cat of the same file and against the floor, which reads each header with one pread."""
import os

from benchlib import floor_row, fresh_folder, make_big_tape, side

FLOOR_GOAL = 1.5
MEMORY_GOAL_MIB = 16.0


def run(binary, work):
    import benchlib
    tape = os.path.join(work, "big.tap")
    make_big_tape(tape)
    size_mib = os.path.getsize(tape) / 1048576.0
    folders = {}
    for who in ("ours", "floor", "peer"):
        folders[who] = os.path.join(work, "view-" + who)
        fresh_folder(folders[who], links={"big.tap": tape})
    keys = b" " * 100  # more than the page prompts of 999 entries ask for
    peer = side(["cat", "big.tap"], folders["peer"])
    for option, mode, stdin in (("-v", "view", None), ("-vm", "view-more", keys)):
        floor_row("%s on 999 x 64 KiB (%.1f MiB)" % (option[1:].upper(), size_mib),
                  side([binary, option, "big.tap"], folders["ours"], stdin),
                  side([benchlib.FLOOR, mode, "big.tap"], folders["floor"], stdin),
                  FLOOR_GOAL, peer, "cat", peer_goal=1.5, repeats=7,
                  memory_goal_mib=MEMORY_GOAL_MIB)
