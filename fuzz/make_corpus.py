#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are small on purpose: fuzz/run fuzzes a copy of each folder, and what the
fuzzer finds stays in build-fuzz.
"""
import os
import shutil

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)


def stored(name, start, data, file_type=0x80, auto_run=0):
    end = start + len(data) - 1
    return (bytes([0x16, 0x16, 0x16, 0x24, 0, 0, file_type, auto_run, end >> 8, end & 0xFF,
                   start >> 8, start & 0xFF, 0]) + name + b"\0" + bytes(data))


# 10 FOR I=1 TO 9 / 20 NEXT, then two bytes of code behind the program.
basic = bytes([0x0C, 0x05, 0x0A, 0x00, 0x8D, 0x49, 0xD4, 0x31, 0xC3, 0x39, 0x00,
               0x13, 0x05, 0x14, 0x00, 0x90, 0x07, 0x00, 0x00, 0x00, 0x00, 0xA9, 0x00, 0x60])
code = bytes([0x4C, 0x07, 0x05, 0x41, 0x42, 0x43, 0x03, 0xA0, 0x00, 0xB9, 0x03, 0x05, 0xF0,
              0x06, 0x20, 0x00, 0xC0, 0xC8, 0xD0, 0xF5, 0x60])
with open(os.path.join(root, "examples", "demo.tap"), "rb") as f:
    demo = f.read()
with open(os.path.join(root, "tests", "fixtures", "cc65", "prog.tap"), "rb") as f:
    prog = f.read()
example_tapes = [demo]
for folder in sorted(os.listdir(os.path.join(root, "tests", "fixtures"))):
    path = os.path.join(root, "tests", "fixtures", folder)
    for name in sorted(os.listdir(path)):
        if name.endswith(".tap"):
            with open(os.path.join(path, name), "rb") as f:
                example_tapes.append(f.read())


def command(word, flags, tape, index_list=b"", keys=b"", size_units=0, source_at=0):
    """An input of run_whole: the option word, flags, the size limit, where src.tap begins,
    the index list, the keys and the K7 file (see the layout in run_whole.cpp)."""
    return (bytes([len(word)]) + word + bytes([flags, size_units, source_at, len(index_list)]) +
            index_list + bytes([len(keys)]) + keys + tape)


# One seed per option word, each on one of the example tapes.
words = [b"V", b"VM", b"A", b"NA", b"E", b"EN", b"EC", b"ED", b"HF", b"MR",
         b"LD", b"LA", b"LB", b"LBD", b"CD", b"CA", b"CB", b"CBD"]
run_whole = {}
for number, word in enumerate(words):
    run_whole["word_" + word.decode().lower()] = command(
        word, 0, example_tapes[number % len(example_tapes)])
run_whole.update({
    "pages": command(b"VM", 0, b"".join(stored(b"E", 0x500, bytes([n, n])) for n in range(30)),
                     keys=b"\r \x1b"),
    "auto_to_new": command(b"A", 0x01, demo, b":2"),
    "same_file": command(b"EN", 0x02 | 0x80, prog, b":1", b"y"),
    "overwrite": command(b"E", 0x80, demo, b":1-3", b"nya"),
    "edit": command(b"HF", 0x00, demo, b":2", b"\x1b[F\x1b[D\x1b[D\x1b[Dc000\rX\r"),
    "wrap": command(b"HF", 0x00, code),
    "merge": command(b"MR", 0x04, demo, b":1:3", source_at=13),
    "merge_new": command(b"MR", 0x04 | 0x40, demo),
    "full_output": command(b"LB", 0x10, prog),
    "size_limit": command(b"A", 0x20, demo, size_units=2),
    "cut": command(b"V", 0x08, demo[:-5]),
    "mixed_case": command(b"lBd", 0x00, prog, b":1"),
})

seeds = {
    "load": {
        "demo.tap": demo,
        "prog.tap": prog,
        "two": stored(b"BAS", 0x0501, basic, 0x00) + stored(b"COD", 0x0500, code, 0x80, 0xC7),
        "long_name": stored(b"N" * 300, 0x1000, b"\x01\x02"),
        "one_byte_at_ffff": stored(b"", 0xFFFF, b"\xEA"),
        "cut": stored(b"CUT", 0x0500, code)[:-3],
    },
    "listings": {
        "basic": b"\x05\x01" + basic,
        # The fixture's start address, then the data behind its name.
        "prog": prog[10:12] + prog[prog.index(b"\0", 13) + 1:],
        "code": b"\x05\x00" + code,
        "to_ffff": b"\xff\xf0" + code[:16],
        "branches": b"\xff\xfe" + bytes([0x10, 0x10]),
        "fill": b"\x20\x00" + b"\x55" * 6 + b"\x60",
    },
    # The same inputs as the listings, and a jump chain and loops that cover every step of
    # a trace.
    "speed_paths": {
        "prog": prog[10:12] + prog[prog.index(b"\0", 13) + 1:],
        "code": b"\x05\x00" + code,
        "to_ffff": b"\xff\xf0" + code[:16],
        "fill": b"\x20\x00" + b"\x55" * 6 + b"\x60",
        "chain": b"\x00\x00" + bytes([0x4C, 0x06, 0x00, 0xEA, 0x4C, 0x00, 0x4C, 0x03, 0x00]),
        "loop": b"\x10\x00" + bytes([0xEA] * 20 + [0xD0, 0xEA, 0x43, 0x55, 0x55, 0xEA]),
    },
    "index_list": {
        "ranges": b":1:3-5:7",
        "odd": b":3-:5:7-3:0-5:12x3",
        "full": b":5:6:1-999",
        "option": b"vm:1:1:1",
        "huge": b":99999-1:70000",
    },
    "keys": {
        "arrows": b"\x1b[A\x1b[B\x1b[C\x1b[D",
        "editing": b"\x1b[H\x1b[F\x1b[3~\x1b[1~\x1b[4~\x1bOH\x1bOF",
        "mixed": b"ab\r\n\x7f\x08\x00\x1b\x1bx\x1b[99;5~\x1b[\r",
        "plain": b"y n a Y N A q",
    },
    "run_whole": run_whole,
    "editor": {
        # flags, number, start, span, name length, name, keys
        "rename": b"\x00\x02\x05\x01\x00\x10\x04GAME" + b"NEWNAME\x1b[F\x1b[D\x1b[D\x1b[Dc000\r",
        "escape": b"\x00\x01\xc0\x00\x3f\xff\x02AB" + b"xyz\x1b[Ffff1\x1b",
        "no_data": b"\x01\x05\x00\x01\x00\x00\x00" + b"\x1b[F0000\r",
        "walk": b"\x00\x09\x00\x00\x00\x00\x01Z" + b"\x1b[C" * 40 + b"\x1b[D" * 40 + b"\x08 \r",
    },
}

for target, files in seeds.items():
    folder = os.path.join(here, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, content in files.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(content)
