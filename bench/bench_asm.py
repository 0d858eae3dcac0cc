"""Mixed listing (LA) of one 64 KiB entry against da65 on the same bytes, for random bytes
and for real code; LA on data made to be hard for the tracer against random bytes; and
alternating RTS and an undefined opcode, a run of one byte each, by time per byte written
against random bytes."""
import os
import random

from benchlib import measure, report, stored_entry

SIZE = 65536
HERE = os.path.dirname(os.path.abspath(__file__))


def cc65_code():
    """The data bytes of the cc65-built test tape, repeated to 64 KiB."""
    with open(os.path.join(HERE, "..", "tests", "fixtures", "cc65", "prog.tap"), "rb") as source:
        stored = source.read()
    end = stored[8] << 8 | stored[9]
    start = stored[10] << 8 | stored[11]
    data_at = stored.index(b"\0", 13) + 1
    code = stored[data_at:data_at + end - start + 1]
    return (code * (SIZE // len(code) + 1))[:SIZE]


def jump_chain():
    """JMP after JMP, each to the next: one chain of 21,845 traces."""
    data = bytearray(SIZE)
    for at in range(0, SIZE - 2, 3):
        target = at + 3 if at + 3 < SIZE - 2 else 0
        data[at:at + 3] = bytes([0x4C, target & 0xFF, target >> 8])
    return bytes(data)


def long_loops():
    """Loops of 120 NOPs closed by BNE back to their start, and one whole-entry loop of
    NOPs closed by JMP $0000."""
    data = bytearray(SIZE)
    half = SIZE // 2
    for block in range(0, half - 122, 122):
        data[block:block + 120] = b"\xEA" * 120
        data[block + 120:block + 122] = bytes([0xD0, (-122) & 0xFF])
    data[half:SIZE - 3] = b"\xEA" * (SIZE - 3 - half)
    data[SIZE - 3:SIZE] = b"\x4C\x00\x80"
    return bytes(data)


def write_case(work, name, data):
    tape = os.path.join(work, name + ".tap")
    with open(tape, "wb") as out:
        out.write(stored_entry(data, start=0x0000, name=name.upper().encode()))
    bare = os.path.join(work, name + ".bin")
    with open(bare, "wb") as out:
        out.write(data)
    return tape, bare


def run(binary, work):
    out = os.path.join(work, "asm-out")
    os.makedirs(out, exist_ok=True)
    listing = os.path.join(out, "listing.001")

    def clean():
        if os.path.exists(listing):
            os.remove(listing)

    def la(tape):
        return measure([binary, "-la", tape, "listing"], runs=21, cwd=out, before=clean)

    def da65(bare):
        return measure(["da65", "--cpu", "6502", "-S", "0", "-o", "da65.s", bare], runs=11, cwd=out)

    random_tape, random_bare = write_case(work, "random64k", random.Random(7).randbytes(SIZE))
    random_time = la(random_tape)
    random_bytes = os.path.getsize(listing)
    report("LA on 64 KiB of random bytes", random_time, da65(random_bare), "da65", goal=0.25)
    code_tape, code_bare = write_case(work, "code64k", cc65_code())
    report("LA on 64 KiB of cc65 code", la(code_tape), da65(code_bare), "da65", goal=0.25)

    for name, data in (("jumpchain", jump_chain()), ("loops", long_loops()),
                       ("all55", b"\x55" * SIZE)):
        tape, _ = write_case(work, name, data)
        report("LA on 64 KiB %s vs random" % name, la(tape), random_time, "random", goal=2.0)

    tape, _ = write_case(work, "rts02", b"\x60\x02" * (SIZE // 2))
    rts_time = la(tape)
    rts_bytes = os.path.getsize(listing)
    report("LA on 64 KiB of 60 02 vs random", rts_time, random_time, "random")
    per_byte = (rts_time[0] / rts_bytes) / (random_time[0] / random_bytes)
    print("    per byte written: 60 02 %.2f ns (%d bytes), random %.2f ns (%d bytes): "
          "ratio %.3f  goal <= 1.20: %s" % (
              rts_time[0] / rts_bytes * 1e9, rts_bytes, random_time[0] / random_bytes * 1e9,
              random_bytes, per_byte, "met" if per_byte <= 1.2 else "MISSED"))
    clean()
