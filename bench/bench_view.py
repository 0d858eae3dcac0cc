"""Viewing a 999-entry tape (V on entries of 1 byte, 4 KiB and 64 KiB, and VM through its page
prompts on 64 KiB) against cat of the same file and against the floor, which reads each
header with one pread."""
import os

from benchlib import floor_row, fresh_folder, make_big_tape, side

V_GOAL = 1.3
VM_GOAL = 1.5
MEMORY_GOAL_MIB = 16.0


def run(binary, work):
    import benchlib
    keys = b" " * 100  # more than the page prompts of 999 entries ask for
    for size, label, options in ((1, "1 B", ("-v",)), (4096, "4 KiB", ("-v",)),
                                 (65536, "64 KiB", ("-v", "-vm"))):
        tape = os.path.join(work, "big.tap" if size == 65536 else "big%d.tap" % size)
        make_big_tape(tape, size=size)
        size_mib = os.path.getsize(tape) / 1048576.0
        folders = {}
        for who in ("ours", "floor", "peer"):
            folders[who] = os.path.join(work, "view-" + who)
            fresh_folder(folders[who], links={"big.tap": tape})
        peer = side(["cat", "big.tap"], folders["peer"])
        for option in options:
            more = option == "-vm"
            floor_row("%s on 999 x %s (%.1f MiB)" % (option[1:].upper(), label, size_mib),
                      side([binary, option, "big.tap"], folders["ours"], keys if more else None),
                      side([benchlib.FLOOR, "view-more" if more else "view", "big.tap"],
                           folders["floor"], keys if more else None),
                      VM_GOAL if more else V_GOAL, peer, "cat", peer_goal=1.5, repeats=7,
                      memory_goal_mib=MEMORY_GOAL_MIB)
