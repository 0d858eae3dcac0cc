"""Start-up cost: the usage screen, answered by end of input, against `true` and against
the floor, a static program that writes the same bytes and exits."""
import os
import shutil

from benchlib import floor_row, fresh_folder, side


def copied(program, path):
    """program copied to path in one piece, as an installed program is had from disk.

    The start of a program costs more while its file's pages are cached as its linker
    wrote them, in small pieces, than once the file has been read or copied whole; the
    program and its floor are timed from copies made alike, so that neither pays for the
    way it was linked."""
    shutil.copyfile(program, path)
    shutil.copymode(program, path)
    return path


def run(binary, work):
    import benchlib
    folders = {}
    for who in ("ours", "floor", "peer"):
        folders[who] = os.path.join(work, "startup-" + who)
        fresh_folder(folders[who])
    ours = copied(binary, os.path.join(work, "startup-bandix"))
    floor = copied(benchlib.FLOOR, os.path.join(work, "startup-floor-program"))
    floor_row("start-up (usage screen)", side([ours], folders["ours"], b""),
              side([floor, "usage"], folders["floor"], b""), 1.10,
              side(["true"], folders["peer"]), "true", peer_goal=1.3, repeats=100)
    for path in (ours, floor):
        os.remove(path)
