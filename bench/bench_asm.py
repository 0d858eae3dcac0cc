"""Mixed listing (LA) of one 64 KiB entry against da65 on the same bytes, for random bytes
and for real code; LA on 1 and on 100 entries of 64 KiB, random and generated code, against
the floor; LA on data made to be hard for the tracer against random bytes; and alternating
RTS and an undefined opcode, a run of one byte each, by time per byte written against random
bytes."""
import os
import random

from benchlib import fresh_folder, measure, mixed_listing_row, report, side, stored_entry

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


# The documented 6502 instructions by length, branches and jumps apart.
ONE_BYTE = bytes.fromhex("08 0A 18 28 2A 38 40 48 4A 58 68 6A 78 88 8A 98 9A A8 AA B8 BA C8 CA"
                         " D8 E8 EA F8")
TWO_BYTES = bytes.fromhex("09 29 49 69 A0 A2 A9 C0 C9 E0 E9 05 06 24 25 26 45 46 65 66 84 85"
                          " 86 A4 A5 A6 C4 C5 C6 E4 E5 E6 15 16 35 36 55 56 75 76 94 95 B4 B5"
                          " D5 D6 F5 F6 96 B6 01 21 41 61 81 A1 C1 E1 11 31 51 71 91 B1 D1 F1")
THREE_BYTES = bytes.fromhex("0D 0E 2C 2D 2E 4D 4E 6D 6E 8C 8D 8E AC AD AE CC CD CE EC ED EE"
                            " 1D 1E 3D 3E 5D 5E 7D 7E 9D BC BD DD DE FD FE 19 39 59 79 99 B9 BE"
                            " D9 F9")
BRANCHES = bytes.fromhex("10 30 50 70 90 B0 D0 F0")


def generated_code(seed):
    """64 KiB of instructions as a program mixes them, with branches, jumps and calls to
    places all over the entry and a return now and then: no repeated block."""
    rng = random.Random(seed)
    data = bytearray()
    while len(data) < SIZE - 3:
        pick = rng.random()
        if pick < 0.25:
            data.append(rng.choice(ONE_BYTE))
        elif pick < 0.55:
            data += bytes([rng.choice(TWO_BYTES), rng.randrange(256)])
        elif pick < 0.82:
            data += bytes([rng.choice(THREE_BYTES), rng.randrange(256), rng.randrange(256)])
        elif pick < 0.93:
            data += bytes([rng.choice(BRANCHES), rng.randrange(256)])
        elif pick < 0.98:
            target = rng.randrange(SIZE)
            data += bytes([rng.choice(b"\x4C\x20\x6C"), target & 0xFF, target >> 8])
        else:
            data.append(0x60)
    data += b"\x60" * (SIZE - len(data))
    return bytes(data)


def entry_bytes(kind, seed):
    """64 KiB of random bytes or of generated code."""
    return random.Random(seed).randbytes(SIZE) if kind == "random" else generated_code(seed)


def la_tape(work, kind, count):
    """The tape of count entries of the kind given that the LA rows list, written afresh."""
    tape = os.path.join(work, "la-%s%d.tap" % (kind, count))
    with open(tape, "wb") as out:
        for index in range(count):
            out.write(stored_entry(entry_bytes(kind, 100 + index), start=0x0000,
                                   name=b"%s%03d" % (kind.upper().encode(), index + 1)))
    return tape


def floor_rows(binary, work):
    """LA against its floor, the least work of a mixed listing, on 1 and on 100 entries of
    random bytes and of generated code; da65 is the peer of the single entries."""
    for kind in ("random", "code"):
        for count in (1, 100):
            tape = la_tape(work, kind, count)
            peer = None
            if count == 1:
                bare = os.path.join(work, "la-%s.bin" % kind)
                with open(bare, "wb") as out:
                    out.write(entry_bytes(kind, 100))
                folder = os.path.join(work, "la-da65")
                peer = side(["da65", "--cpu", "6502", "-S", "0", "-o", "da65.s", bare], folder,
                            before=fresh_folder(folder))
            goal = 1.75 if (kind, count) == ("random", 100) else 1.25
            mixed_listing_row(binary, work, "LA on %d x 64 KiB %s" % (count, kind), tape, goal,
                              peer, "da65", peer_goal=0.25, repeats=11 if count == 1 else 5)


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

    floor_rows(binary, work)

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
