// K7 files made in memory for the page's tests and measurements: entries in their stored
// form (signature, nine header bytes, name, NUL, data) and tapes of them back to back.

export const basic = 0x00;
export const code = 0x80;
export const data = 0x40;

const signature = [0x16, 0x16, 0x16, 0x24];

// The stored form of an entry holding bytes from start on; auto_run 0x80 or 0; name a
// string of bytes (each character one byte) or an array of bytes.
export function storedEntry(name, fileType, autoRun, start, bytes, { end } = {}) {
  const last = end ?? start + bytes.length - 1;
  const nameBytes = typeof name === "string" ? [...name].map((c) => c.charCodeAt(0)) : name;
  return Buffer.from([
    ...signature,
    0, 0, fileType, autoRun, last >> 8, last & 0xff, start >> 8, start & 0xff, 0,
    ...nameBytes, 0,
    ...bytes,
  ]);
}

export const tape = (...entries) => Buffer.concat(entries);

// "10 PRINT "HI"", "20 GOTO 10" as the machine stores them from $0501.
export function basicProgram() {
  const lines = [
    [10, [0xba, 0x22, 0x48, 0x49, 0x22]],
    [20, [0x97, 0x20, 0x31, 0x30]],
  ];
  const out = [];
  let address = 0x0501;
  for (const [number, tokens] of lines) {
    const next = address + 4 + tokens.length + 1;
    out.push(next & 0xff, next >> 8, number & 0xff, number >> 8, ...tokens, 0);
    address = next;
  }
  out.push(0, 0);
  return out;
}

// LDA #$00; STA $BB80; LDX #$10; DEX; BNE *-1; JSR $F7E8; RTS
export const codeBytes = [0xa9, 0x00, 0x8d, 0x80, 0xbb, 0xa2, 0x10, 0xca, 0xd0, 0xfd, 0x20, 0xe8, 0xf7, 0x60];

// A HIRES screen of 8,000 bytes: the cells of the lines given ({line: [bytes]}), every
// other byte 0x40 (six pixels of paper).
export function hiresScreen(lines) {
  const screen = Buffer.alloc(8000, 0x40);
  for (const [line, bytes] of Object.entries(lines)) {
    bytes.forEach((byte, cell) => {
      screen[Number(line) * 40 + cell] = byte;
    });
  }
  return screen;
}

// The screen of the picture test: attribute runs, inverse cells, every ink and paper.
export const pictureLines = {
  0: [0x7f, 0x01, 0x7f, 0x12, 0x55, 0xc0, 0xff, 0x2a, 0x09, 0x8a, 0x97],
  1: [0x10, 0x07, 0x7f, 0x40],
  2: [0x11, 0x06, 0x7f, 0x40],
  3: [0x12, 0x05, 0x7f, 0x40],
  4: [0x13, 0x04, 0x7f, 0x40],
  5: [0x14, 0x03, 0x7f, 0x40],
  6: [0x15, 0x02, 0x7f, 0x40],
  7: [0x16, 0x01, 0x7f, 0x40],
  8: [0x17, 0x00, 0x7f, 0x40],
  9: new Array(40).fill(0x7f),
};

export function exampleTapes(exampleBytes) {
  const many = [];
  for (let i = 1; i <= 999; ++i) {
    const name = "E" + String(i).padStart(3, "0");
    const bytes = Array.from({ length: 16 }, (_, j) => (i * 7 + j) & 0xff);
    many.push(storedEntry(name, i % 3 === 0 ? basic : code, i % 5 === 0 ? 0x80 : 0, 0x0500 + i, bytes));
  }
  const screen = hiresScreen(pictureLines);
  return {
    "demo.tap": exampleBytes,
    // An entry whose header claims more data than the file holds, behind a good one, and
    // bytes that are no entry between them.
    "damaged.tap": tape(
      storedEntry("GOOD", code, 0, 0x0600, codeBytes),
      Buffer.from([0x16, 0x16, 0x01, 0x02, 0x03]),
      storedEntry("SHORT", code, 0, 0x0700, [1, 2, 3, 4, 5], { end: 0x07ff }),
    ),
    "many.tap": tape(...many),
    // Names with control bytes (a line feed, a carriage return, Escape, Delete) and high
    // bytes, and a name longer than its column.
    "names.tap": tape(
      storedEntry([0x41, 0x01, 0x0a, 0x42, 0x0d, 0x43], code, 0, 0x0600, codeBytes),
      storedEntry([0x1b, 0x5b, 0x32, 0x4a, 0x7f, 0x9b, 0xe9, 0xff], data, 0, 0x0700, [1, 2, 3]),
      storedEntry("A NAME LONGER THAN THE COLUMN OF THE SUMMARY LINE", basic, 0x80, 0x0501, basicProgram()),
    ),
    "programs.tap": tape(
      storedEntry("HELLO", basic, 0x80, 0x0501, basicProgram()),
      storedEntry("CODE", code, 0, 0x0600, codeBytes),
    ),
    // An entry of the whole 64 KiB, whose length has five digits, and one behind it.
    "full.tap": tape(
      storedEntry("WHOLE", code, 0, 0x0000, Array.from({ length: 65536 }, (_, i) => (i * 131 + (i >> 8)) & 0xff)),
      storedEntry("AFTER", basic, 0x80, 0x0501, basicProgram()),
    ),
    // No tape at all: a plain file, which HF wraps in a header.
    "plain.bin": Buffer.from("hello plain file\n"),
    "screen.tap": tape(
      storedEntry("SCREEN", code, 0, 0xa000, [...screen]),
      storedEntry("LONGER", code, 0, 0xa000, [...screen, 0x11, 0x22, 0x33]),
      storedEntry("SHORTER", data, 0, 0xa000, [...screen.subarray(0, 100)]),
    ),
  };
}
