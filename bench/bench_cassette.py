"""bandix-cassette: decoding a 48 KiB fast recording (44.1 kHz, 16-bit) against a floor that
reads the same WAV and finds its rising edges; encoding that tape against writing the same
WAV bytes from memory; and the peak memory of decoding a 40-minute slow recording."""
import os
import random
import statistics
import subprocess

import benchlib
from benchlib import floor_row, fresh_folder, measure, paired, pairing_ratio, side, stored_entry


def run(binary, work):
    cassette = os.path.join(os.path.dirname(binary), "bandix-cassette")
    floor = os.path.join(work, "cassette_floor")
    benchlib.compile_static(os.path.join(benchlib.HERE, "cassette_floor.cpp"), floor)
    tape = os.path.join(work, "cassette48k.tap")
    rng = random.Random(48)
    with open(tape, "wb") as out:
        out.write(stored_entry(bytes(rng.getrandbits(8) for _ in range(48 * 1024))))
    fast = os.path.join(work, "cassette-fast.wav")
    slow = os.path.join(work, "cassette-slow.wav")
    subprocess.run([cassette, "write", tape, fast], check=True)
    subprocess.run([cassette, "write", "--slow", tape, slow], check=True)

    # Decoding: the K7 file is written over each time (--force), the map is not printed.
    folders = {who: os.path.join(work, "cassette-" + who) for who in ("ours", "floor")}
    for folder in folders.values():
        fresh_folder(folder)
    ours = side([cassette, "read", "-qf", fast, "out.k7"], folders["ours"])
    edges = side([floor, "edges", fast], folders["floor"])
    check = subprocess.run([cassette, "read", "-qf", fast, os.path.join(folders["ours"], "out.k7")])
    with open(tape, "rb") as a, open(os.path.join(folders["ours"], "out.k7"), "rb") as b:
        if check.returncode != 0 or a.read() != b.read():
            print("!!! bandix-cassette did not read its own recording back exactly")
            benchlib.MISMATCHES.append("cassette decode")
    medians, peaks = paired([ours, edges], 5)
    ratio, low, high = pairing_ratio(medians[0], medians[1])
    print("%-32s to floor %5.2fx [%4.2f-%4.2f] goal <= %.2f %-6s" % (
        "decode 48 KiB fast, 44.1 kHz", ratio, low, high, 3.0, "met" if ratio <= 3.0 else "MISSED"))
    print("    bandix-cassette %8.4f s %6.1f MiB | rising edges %8.4f s %6.1f MiB" % (
        statistics.median(medians[0]), peaks[0] / 1024.0, statistics.median(medians[1]),
        peaks[1] / 1024.0))

    # Encoding: both write signal.wav, made new each time, through a temporary name.
    for who in ("ours", "floor"):
        folders[who] = os.path.join(work, "cassette-write-" + who)
    empty_ours = fresh_folder(folders["ours"])
    empty_floor = fresh_folder(folders["floor"])
    floor_row("encode 48 KiB fast, 44.1 kHz",
              side([cassette, "write", tape, "signal.wav"], folders["ours"], before=empty_ours),
              side([floor, "write", fast, "signal.wav"], folders["floor"], before=empty_floor),
              1.5, floor_extra=[side([floor, "hold", fast], folders["floor"]),
                                side([floor], folders["floor"])])

    # Peak memory of a 40-minute slow recording, streamed.
    seconds, peak = measure([cassette, "read", "-qf", slow, os.path.join(work, "slow.k7")], runs=1)
    minutes = (os.path.getsize(slow) - 44) / 2 / 44100 / 60
    print("%-32s peak %6.1f MiB goal <= 64 %s  (%.1f min of signal, %.0f MB, %.2f s)" % (
        "decode slow recording", peak / 1024.0, "met" if peak <= 64 * 1024 else "MISSED",
        minutes, os.path.getsize(slow) / 1e6, seconds))
    for path in (fast, slow, os.path.join(work, "slow.k7")):
        os.remove(path)
