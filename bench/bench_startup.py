"""Start-up cost: the usage screen, answered by end of input, against `true` and against
the floor, a static program that writes the same bytes and exits."""
import os

from benchlib import floor_row, fresh_folder, side


def run(binary, work):
    import benchlib
    folders = {}
    for who in ("ours", "floor", "peer"):
        folders[who] = os.path.join(work, "startup-" + who)
        fresh_folder(folders[who])
    floor_row("start-up (usage screen)", side([binary], folders["ours"], b""),
              side([benchlib.FLOOR, "usage"], folders["floor"], b""), 1.10,
              side(["true"], folders["peer"]), "true", peer_goal=1.3, repeats=100)
