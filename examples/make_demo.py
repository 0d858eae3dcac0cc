#!/usr/bin/env python3
"""Writes demo.tap: a BASIC program, the machine code it calls and a block of data."""
import os


def stored_entry(name, file_type, auto_run, start, data):
    end = start + len(data) - 1
    header = bytes([0x00, 0x00, file_type, auto_run, end >> 8, end & 0xFF,
                    start >> 8, start & 0xFF, 0x00])
    return b"\x16\x16\x16\x24" + header + name + b"\x00" + data


def basic_program(lines, start=0x0501):
    """Lines of (number, token bytes) laid out with their links, then the zero link."""
    out = bytearray()
    address = start
    for number, text in lines:
        size = 2 + 2 + len(text) + 1
        address += size
        out += bytes([address & 0xFF, address >> 8, number & 0xFF, number >> 8]) + text + b"\x00"
    return bytes(out + b"\x00\x00\x00")


CLS, PRINT, CALL, END, FOR, TO, NEXT, REM = 0x94, 0xBA, 0xBF, 0x80, 0x8D, 0xC3, 0x90, 0x9D
program = basic_program([
    (10, bytes([REM]) + b" DEMO TAPE"),
    (20, bytes([CLS])),
    (30, bytes([FOR]) + b"I=1" + bytes([TO]) + b"3"),
    (40, bytes([PRINT]) + b"\"HELLO ORIC\""),
    (50, bytes([NEXT])),
    (60, bytes([CALL]) + b"#600"),
    (70, bytes([END])),
])

# Prints the text behind the code through the ROM's character output, then returns.
code = bytes([
    0xA2, 0x00,        # LDX #$00
    0xBD, 0x10, 0x06,  # LDA $0610,X
    0xF0, 0x06,        # BEQ $060D
    0x20, 0x2A, 0xF7,  # JSR $F72A
    0xE8,              # INX
    0xD0, 0xF5,        # BNE $0602
    0x60,              # RTS
    0xEA, 0xEA,        # NOP NOP
]) + b"BANDIX\x0D\x0A\x00"

data = bytes((i * 7 + 3) & 0xFF for i in range(64))

tape = (stored_entry(b"DEMO", 0x00, 0x80, 0x0501, program)
        + stored_entry(b"PRINTER", 0x80, 0x00, 0x0600, code)
        + stored_entry(b"TABLE", 0x40, 0x00, 0xA000, data))
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "demo.tap"), "wb") as out:
    out.write(tape)
