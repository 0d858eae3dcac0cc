"""BASIC listing (LB, LBD) of one ~64 KiB program against the hex dump (LD) of the same entry."""
import os

from benchlib import measure, report, stored_entry

START = 0x0501
LIMIT = 0xFFFF - START + 1  # the most data an entry at $0501 can hold
TRAILER = bytes(range(256)) * 4  # machine code behind the program, so LBD has a dump to write


def make_program():
    """Many lines that between them use every token, with text, quotes and control bytes."""
    tokens = list(range(0x80, 0xF7))
    data = bytearray()
    number = 0
    room = LIMIT - len(TRAILER) - 3
    while True:
        k = number % len(tokens)
        text = bytes(tokens[k:k + 9]) + b" X=1:PRINT\"HELLO\"" + bytes([0x0D, 0xF7, tokens[-1 - k]])
        line = (number * 10 % 65536).to_bytes(2, "little") + text + b"\x00"
        if len(data) + 2 + len(line) > room:
            break
        link = START + len(data) + 2 + len(line)
        data += link.to_bytes(2, "little") + line
        number += 1
    return bytes(data) + b"\x00\x00\x00" + TRAILER


def run(binary, work):
    tape = os.path.join(work, "basic.tap")
    program = make_program()
    with open(tape, "wb") as out:
        out.write(stored_entry(program, start=START, name=b"BIGBASIC", file_type=0x00))
    listing = os.path.join(work, "out.001")

    def fresh():
        if os.path.exists(listing):
            os.remove(listing)

    def timed(option):
        return measure([binary, option, tape, "out"], runs=21, cwd=work, before=fresh)

    dump = timed("-ld")
    name = "%s on one %d-byte BASIC program"
    report(name % ("LB", len(program)), timed("-lb"), dump, "LD", goal=1.5)
    report(name % ("LBD", len(program)), timed("-lbd"), dump, "LD")
    fresh()
