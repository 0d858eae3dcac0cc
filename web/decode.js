// What the program prints and writes, as the page shows it: console bytes as a terminal
// leaves them, files as text, V's summary lines as entries, index lists, and the pictures
// of HIRES screens. Nothing here touches the document, so the worker may use it too.
"use strict";
var bandixDecode = (function () {
  // A byte as a console shows it: the control bytes as their pictures, the rest as Latin-1.
  function glyph(byte) {
    if (byte < 0x20) return String.fromCharCode(0x2400 + byte);
    if (byte === 0x7f) return "\u2421";
    if (byte >= 0x80 && byte < 0xa0) return "\ufffd";
    return String.fromCharCode(byte);
  }

  // The screen that bytes leave on a console, and where its cursor stands: a carriage
  // return goes back to the start of the line, a backspace one column back, a tab to the
  // next multiple of eight, a bell shows nothing, and what is written over a column
  // replaces it.
  function consoleScreen(bytes) {
    const lines = [];
    let line = [];
    let column = 0;
    const put = (character) => {
      while (line.length < column) line.push(" ");
      line[column++] = character;
    };
    for (const byte of bytes) {
      if (byte === 10) {
        lines.push(line.join(""));
        line = [];
        column = 0;
      } else if (byte === 13) {
        column = 0;
      } else if (byte === 8) {
        if (column > 0) --column;
      } else if (byte === 7) {
        // nothing to see
      } else if (byte === 9) {
        const next = (Math.floor(column / 8) + 1) * 8;
        while (column < next) put(" ");
      } else {
        put(glyph(byte));
      }
    }
    lines.push(line.join(""));
    return { lines, column };
  }

  function consoleText(bytes) {
    return consoleScreen(bytes).lines.join("\n");
  }

  // A file as text: Latin-1, the control bytes but line ends shown as their pictures. The
  // runs of bytes that are characters as they are go through the decoder whole, the others
  // one at a time: a listing holds few of them.
  const latin1 = new TextDecoder("windows-1252");
  function fileText(bytes) {
    const parts = [];
    let start = 0;
    for (let i = 0; i < bytes.length; ++i) {
      const byte = bytes[i];
      if ((byte < 0x20 && byte !== 10) || (byte >= 0x7f && byte < 0xa0)) {
        if (i > start) parts.push(latin1.decode(bytes.subarray(start, i)));
        parts.push(byte === 13 && bytes[i + 1] === 10 ? "" : glyph(byte));
        start = i + 1;
      }
    }
    if (bytes.length > start) parts.push(latin1.decode(bytes.subarray(start)));
    return parts.join("");
  }

  // --- V's summary lines -------------------------------------------------------------------

  // "001: NAME - BAS AUT - $0501 $054C ($004C=76)": the index in three digits, the name in
  // 35 columns whatever bytes it holds (a line feed among them), the kind and auto-run
  // words, the addresses in four hexadecimal digits and the length in four or five, then
  // in decimal. The line is read where it stands in the output, field by field.
  const kinds = ["BAS", "DAT", "COD", "???"];

  function summaryAt(bytes, at) {
    const text = (from, count) => String.fromCharCode.apply(null, bytes.subarray(from, from + count));
    const digits = (from, count, radix, pattern) => {
      const part = text(from, count);
      return part.length === count && pattern.test(part) ? parseInt(part, radix) : NaN;
    };
    const decimal = /^[0-9]+$/;
    const hex = /^[0-9A-F]+$/;
    const index = digits(at, 3, 10, decimal);
    if (Number.isNaN(index) || text(at + 3, 2) !== ": " || at + 40 > bytes.length) return null;
    const name = text(at + 5, 35).replace(/ +$/, "");
    let p = at + 40;
    if (text(p, 3) !== " - ") return null;
    const kind = text(p + 3, 3);
    const auto = text(p + 7, 3);
    if (!kinds.includes(kind) || text(p + 6, 1) !== " " || (auto !== "AUT" && auto !== "NOT")) return null;
    p += 10;
    if (text(p, 4) !== " - $") return null;
    const start = digits(p + 4, 4, 16, hex);
    const end = digits(p + 10, 4, 16, hex);
    if (Number.isNaN(start) || text(p + 8, 2) !== " $" || Number.isNaN(end) || text(p + 14, 3) !== " ($") return null;
    p += 17;
    let q = p;
    while (q < bytes.length && q - p < 5 && bytes[q] !== 0x3d) ++q;
    if (q - p < 4 || Number.isNaN(digits(p, q - p, 16, hex)) || bytes[q] !== 0x3d) return null;
    let r = q + 1;
    while (r < bytes.length && bytes[r] >= 0x30 && bytes[r] <= 0x39) ++r;
    if (r === q + 1 || text(r, 2) !== ")\n") return null;
    return {
      entry: { index, name, kind, autoRun: auto === "AUT", start, end, length: Number(text(q + 1, r - q - 1)) },
      next: r + 2,
    };
  }

  // The entries of V's standard output, in the order printed.
  function entriesOfSummary(bytes) {
    const entries = [];
    for (let at = 0; at < bytes.length; ) {
      const found = summaryAt(bytes, at);
      if (found) {
        entries.push(found.entry);
        at = found.next;
      } else {
        const end = bytes.indexOf(10, at);
        at = end < 0 ? bytes.length : end + 1;
      }
    }
    return entries;
  }

  function shownName(name) {
    let shown = "";
    for (const character of name) shown += glyph(character.charCodeAt(0));
    return shown;
  }

  function hex4(value) {
    return "$" + value.toString(16).toUpperCase().padStart(4, "0");
  }

  // --- Index lists -----------------------------------------------------------------------

  // The index list of a selection: ":1:3-5".
  function indexList(selected) {
    const sorted = [...selected].sort((a, b) => a - b);
    let list = "";
    for (let i = 0; i < sorted.length; ) {
      let j = i;
      while (j + 1 < sorted.length && sorted[j + 1] === sorted[j] + 1) ++j;
      list += ":" + sorted[i] + (j > i ? "-" + sorted[j] : "");
      i = j + 1;
    }
    return list;
  }

  // The entries an index list names, read as the program reads it: digits make a number,
  // ":" "-" or the end store it (a pending range first), anything else drops it; at most
  // 1000 numbers.
  function selectionOfList(text) {
    const values = [];
    let number = 0;
    let range = false;
    for (let i = 0; i <= text.length && values.length < 1000; ++i) {
      const c = i < text.length ? text[i] : "";
      if (c >= "0" && c <= "9") {
        number = Math.min(number * 10 + Number(c), 65535);
      } else if ((c === ":" || c === "-" || c === "") && number > 0) {
        if (range) {
          const last = values[values.length - 1] || 0;
          for (let v = last + 1; v < number && values.length < 1000; ++v) values.push(v);
          if (values.length >= 1000) break;
        }
        values.push(number);
        number = 0;
        range = c === "-";
      } else {
        number = 0;
      }
    }
    return new Set(values.filter((v) => v >= 1 && v <= 999));
  }

  // --- Pictures ---------------------------------------------------------------------------

  const hiresAddress = 0xa000;
  const hiresSize = 8000;
  const hiresWidth = 240;
  const hiresHeight = 200;
  // Black, red, green, yellow, blue, magenta, cyan, white.
  const palette = [
    [0, 0, 0], [255, 0, 0], [0, 255, 0], [255, 255, 0],
    [0, 0, 255], [255, 0, 255], [0, 255, 255], [255, 255, 255],
  ];

  function isHires(entry) {
    return entry.start === hiresAddress && entry.length >= hiresSize;
  }

  // The colour number of each of the 240 x 200 pixels of a HIRES screen, as the machine
  // shows it: each line starts with white ink on black paper; a byte with bits 6 and 5
  // clear is an attribute, shown as paper (0-7 set the ink, 16-23 the paper, for the rest
  // of the line); any other gives six pixels from bit 5 to bit 0; bit 7 inverts the cell.
  function hiresColours(data) {
    const colours = new Uint8Array(hiresWidth * hiresHeight);
    for (let y = 0; y < hiresHeight; ++y) {
      let ink = 7;
      let paper = 0;
      for (let cell = 0; cell < 40; ++cell) {
        const byte = data[y * 40 + cell] || 0;
        const inverted = (byte & 0x80) !== 0;
        const value = byte & 0x7f;
        const attribute = (value & 0x60) === 0;
        if (attribute) {
          if (value < 8) ink = value;
          else if (value >= 16 && value < 24) paper = value - 16;
        }
        for (let bit = 5; bit >= 0; --bit) {
          let colour = !attribute && (value & (1 << bit)) !== 0 ? ink : paper;
          if (inverted) colour = 7 - colour;
          colours[y * hiresWidth + cell * 6 + (5 - bit)] = colour;
        }
      }
    }
    return colours;
  }

  // The screen's pixels as RGBA, for an ImageData.
  function hiresPixels(data) {
    const colours = hiresColours(data);
    const pixels = new Uint8ClampedArray(colours.length * 4);
    for (let i = 0; i < colours.length; ++i) {
      const [r, g, b] = palette[colours[i]];
      pixels[i * 4] = r;
      pixels[i * 4 + 1] = g;
      pixels[i * 4 + 2] = b;
      pixels[i * 4 + 3] = 255;
    }
    return pixels;
  }

  return {
    glyph, consoleScreen, consoleText, fileText, entriesOfSummary, shownName, hex4, indexList, selectionOfList,
    isHires, hiresColours, hiresPixels, hiresSize, hiresWidth, hiresHeight,
  };
})();
