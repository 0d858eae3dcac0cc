// The page's script: the program run in the page on a tape the user gives, its console
// shown, the files it writes offered for download, and the loading screens of the tape
// drawn. Every run is a fresh instance of the program, from one compilation.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);

  // --- The program ---------------------------------------------------------------------

  let compiled = null;

  function bytesOfBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // The one-file page carries the program within it; the page of separate files has it
  // beside itself.
  async function compileProgram() {
    let bytes;
    if (typeof bandixProgramBase64 === "string") {
      bytes = bytesOfBase64(bandixProgramBase64);
    } else {
      const response = await fetch("bandix.wasm");
      if (!response.ok) throw new Error("bandix.wasm could not be read: " + response.status);
      bytes = await response.arrayBuffer();
    }
    compiled = await WebAssembly.compile(bytes);
  }

  // Where a run waiting for a key gets it: the keys typed meanwhile, in order, or the next
  // one to come. -1 is the end of the input.
  function makeKeySource(onWait) {
    const typed = [];
    let waiting = null;
    return {
      next() {
        if (typed.length > 0) return Promise.resolve(typed.shift());
        onWait(true);
        return new Promise((resolve) => {
          waiting = resolve;
        });
      },
      give(key) {
        if (waiting) {
          const resolve = waiting;
          waiting = null;
          onWait(false);
          resolve(key);
        } else {
          typed.push(key);
        }
      },
    };
  }

  // The run under way: how its end is told when the program was put aside for a key, as
  // that end then comes through the promise that took the key up again.
  let runEnded = null;

  // A run that was put aside ends by exit() from the promise that resumed it: the program's
  // end goes up through it as ExitStatus, which is no error of the page's. Anything else
  // that goes up there ends the run as a failure.
  window.addEventListener("unhandledrejection", (event) => {
    const reason = event.reason;
    if (reason && reason.name === "ExitStatus") {
      event.preventDefault();
    } else if (runEnded) {
      event.preventDefault();
      runEnded(reason);
    }
  });

  const untouched = -1;

  // Runs the program with args in a folder holding files ({name: bytes}): its standard
  // output and error, both in the order written, the exit status, and the files of the
  // folder afterwards that are new or changed.
  async function runProgram(args, files, options = {}) {
    const stdout = [];
    const stderr = [];
    const both = [];
    const onOutput = options.onOutput || (() => {});
    const keys = options.keys || { next: () => Promise.resolve(-1) };
    let status = null;
    let failure = null;
    let ended;
    const end = new Promise((resolve) => {
      ended = resolve;
    });
    const program = await createBandix({
      noInitialRun: true,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((made) => receive(made));
        return {};
      },
      stdin: () => null,
      stdout(byte) {
        if (byte === null) return;
        stdout.push(byte);
        both.push(byte);
        onOutput(both);
      },
      stderr(byte) {
        if (byte === null) return;
        stderr.push(byte);
        both.push(byte);
        onOutput(both);
      },
      print() {},
      printErr() {},
      nextKey: () => keys.next(),
      // The end of the process: exit(), with the streams flushed, or _exit(), without.
      quit(code, thrown) {
        status = code;
        ended();
        throw thrown;
      },
    });
    const fs = program.FS;
    fs.mkdir("/tape");
    fs.chdir("/tape");
    // Each file given is marked with a time that no write can give it (every write and
    // truncation sets the time to now), so that one the run left alone is known without
    // reading it again: a tape of 62 MiB is not compared byte by byte after its V.
    const given = {};
    for (const [name, bytes] of Object.entries(files)) {
      fs.writeFile(name, bytes);
      given[name] = fs.lookupPath(name).node;
      given[name].timestamp = untouched;
    }
    const all = ["bandix", ...args];
    const argv = program._malloc(4 * (all.length + 1));
    all.forEach((arg, i) => {
      program.HEAP32[(argv >> 2) + i] = program.allocateUTF8(arg);
    });
    program.HEAP32[(argv >> 2) + all.length] = 0;
    runEnded = (reason) => {
      failure = reason;
      ended();
    };
    try {
      // main never returns: it ends by exit(), at once, or later when it was put aside.
      program._main(all.length, argv);
    } catch (thrown) {
      if (!(thrown && thrown.name === "ExitStatus")) failure = thrown;
      ended();
    }
    await end;
    runEnded = null;
    const written = {};
    for (const name of fs.readdir("/tape")) {
      if (name === "." || name === "..") continue;
      const node = fs.lookupPath(name).node;
      if (!fs.isFile(node.mode)) continue;
      const before = files[name];
      if (before && node === given[name] && node.timestamp === untouched && node.usedBytes === before.length) continue;
      const bytes = fs.readFile(name);
      // Let go of the file system's copy at once: a listing of every entry of a large tape
      // is hundreds of megabytes there.
      node.contents = null;
      if (!before || !sameBytes(before, bytes)) written[name] = bytes;
    }
    return {
      stdout: Uint8Array.from(stdout),
      stderr: Uint8Array.from(stderr),
      console: Uint8Array.from(both),
      status,
      failure,
      written,
      memoryBytes: program.HEAP8.length,
    };
  }

  function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }

  // --- Text as a console shows it ------------------------------------------------------

  // A byte as a console shows it: the control bytes as their pictures, the rest as Latin-1.
  function glyph(byte) {
    if (byte < 0x20) return String.fromCharCode(0x2400 + byte);
    if (byte === 0x7f) return "\u2421";
    if (byte >= 0x80 && byte < 0xa0) return "\ufffd";
    return String.fromCharCode(byte);
  }

  // The screen that bytes leave on a console: a carriage return goes back to the start of
  // the line, a backspace one column back, a tab to the next multiple of eight, a bell
  // shows nothing, and what is written over a column replaces it.
  function consoleText(bytes) {
    const lines = [];
    let line = [];
    let column = 0;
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
    return lines.join("\n");

    function put(character) {
      while (line.length < column) line.push(" ");
      line[column++] = character;
    }
  }

  // A file as text: Latin-1, the control bytes but line ends shown as their pictures.
  function fileText(bytes) {
    let text = "";
    const chunk = [];
    for (let i = 0; i < bytes.length; ++i) {
      const byte = bytes[i];
      chunk.push(byte === 10 ? "\n" : byte === 13 && bytes[i + 1] === 10 ? "" : glyph(byte));
      if (chunk.length >= 8192) {
        text += chunk.join("");
        chunk.length = 0;
      }
    }
    return text + chunk.join("");
  }

  function latin1(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    }
    return text;
  }

  // --- The tape's entries ----------------------------------------------------------------

  // The summary lines of V: "001: NAME - BAS AUT - $0501 $054C ($004C=76)", the name in
  // 35 columns, whatever bytes it holds; the length of an entry of 64 KiB has five digits.
  const summaryLine =
    /(?<=^|\n)(\d{3}): ([\s\S]{35}) - (BAS|DAT|COD|\?\?\?) (AUT|NOT) - \$([0-9A-F]{4}) \$([0-9A-F]{4}) \(\$([0-9A-F]{4,5})=(\d+)\)(?=\n)/g;

  function entriesOfSummary(stdout) {
    const entries = [];
    for (const match of latin1(stdout).matchAll(summaryLine)) {
      entries.push({
        index: Number(match[1]),
        name: match[2].replace(/ +$/, ""),
        kind: match[3],
        autoRun: match[4] === "AUT",
        start: parseInt(match[5], 16),
        end: parseInt(match[6], 16),
        length: Number(match[8]),
      });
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

  function hiresCanvas(data, label) {
    const canvas = document.createElement("canvas");
    canvas.width = hiresWidth;
    canvas.height = hiresHeight;
    canvas.className = "hires";
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", label);
    const context = canvas.getContext("2d");
    const image = context.createImageData(hiresWidth, hiresHeight);
    const colours = hiresColours(data);
    for (let i = 0; i < colours.length; ++i) {
      const [r, g, b] = palette[colours[i]];
      image.data[i * 4] = r;
      image.data[i * 4 + 1] = g;
      image.data[i * 4 + 2] = b;
      image.data[i * 4 + 3] = 255;
    }
    context.putImageData(image, 0, 0);
    return canvas;
  }

  function pictureFigure(data, name, fileName) {
    const figure = document.createElement("figure");
    const canvas = hiresCanvas(data, "HIRES screen of " + name);
    const caption = document.createElement("figcaption");
    caption.textContent = name + " ";
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = "Download as PNG";
    button.setAttribute("aria-label", "Download the picture of " + name + " as PNG");
    button.addEventListener("click", () => {
      canvas.toBlob((blob) => download(fileName, blob), "image/png");
    });
    caption.append(button);
    figure.append(canvas, caption);
    return figure;
  }

  // The data of the entries that hold a screen, taken out by EC.
  async function showPictures() {
    const section = $("pictures-section");
    const place = $("pictures");
    place.replaceChildren();
    state.pictures = {};
    const screens = state.entries.filter(isHires);
    section.hidden = screens.length === 0;
    if (screens.length === 0) return;
    const tape = state.tape;
    const result = await runProgram(
      ["-ec" + indexList(new Set(screens.map((entry) => entry.index))), tape.name],
      { [tape.name]: tape.bytes },
    );
    if (state.tape !== tape) return;
    for (const entry of screens) {
      const data = result.written["output." + String(entry.index).padStart(3, "0")];
      if (!data || data.length < hiresSize) continue;
      const screen = data.subarray(0, hiresSize);
      state.pictures[entry.index] = screen;
      const base = baseName(tape.name) + "-" + String(entry.index).padStart(3, "0") + ".png";
      place.append(pictureFigure(screen, shownName(entry.name) || "entry " + entry.index, base));
    }
  }

  // --- The page's state and what it shows ------------------------------------------------

  const state = {
    tape: null, // {name, bytes}
    entries: [],
    selected: new Set(),
    further: [], // [{name, bytes}] for MR
    written: {}, // the last run's files
    pictures: {},
    running: false,
  };

  function baseName(name) {
    return name.replace(/\.[^.]*$/, "") || name;
  }

  function setStatus(text) {
    $("status").textContent = text;
  }

  function download(name, data) {
    const blob = data instanceof Blob ? data : new Blob([data], { type: "application/octet-stream" });
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  async function openTape(name, bytes) {
    state.tape = { name, bytes };
    state.selected.clear();
    $("indexes").value = "";
    $("tape-name").textContent = "Tape: " + name + " (" + bytes.length + " bytes)";
    $("download-tape").disabled = false;
    $("run").disabled = false;
    await refreshEntries();
    updateCommand();
    document.body.dataset.tapes = String(Number(document.body.dataset.tapes || 0) + 1);
  }

  async function refreshEntries() {
    const tape = state.tape;
    const result = await runProgram(["-v", tape.name], { [tape.name]: tape.bytes });
    if (state.tape !== tape) return;
    state.entries = entriesOfSummary(result.stdout);
    drawEntries();
    setStatus(
      state.entries.length + (state.entries.length === 1 ? " entry" : " entries") + " in " + tape.name +
        (result.status !== 0 ? " (V ended with status " + result.status + ")" : ""),
    );
    if (state.entries.length === 0) showConsole(result);
    await showPictures();
  }

  function drawEntries() {
    const body = document.querySelector("#entries tbody");
    const rows = [];
    for (const entry of state.entries) {
      const row = document.createElement("tr");
      row.dataset.index = entry.index;
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = state.selected.has(entry.index);
      box.setAttribute("aria-label", "Select entry " + entry.index);
      const selectCell = document.createElement("td");
      selectCell.append(box);
      row.append(selectCell);
      for (const text of [
        String(entry.index).padStart(3, "0"),
        shownName(entry.name),
        entry.kind,
        entry.autoRun ? "AUT" : "NOT",
        hex4(entry.start),
        hex4(entry.end),
        String(entry.length),
      ]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.append(cell);
      }
      if (box.checked) row.classList.add("selected");
      rows.push(row);
    }
    body.replaceChildren(...rows);
  }

  function toggleEntry(index, on) {
    if (on) state.selected.add(index);
    else state.selected.delete(index);
    const row = document.querySelector('#entries tbody tr[data-index="' + index + '"]');
    if (row) {
      row.classList.toggle("selected", on);
      row.querySelector("input").checked = on;
    }
    $("indexes").value = indexList(state.selected);
    updateCommand();
  }

  function commandArgs() {
    const word = $("option").value;
    const args = ["-" + word.toLowerCase() + $("indexes").value.trim(), state.tape ? state.tape.name : "k7file"];
    const output = $("output-name").value;
    if (word === "MR") {
      for (const file of state.further) args.push(file.name);
    } else if (output !== "") {
      args.push(output);
    }
    return args;
  }

  function updateCommand() {
    $("command").textContent = "bandix " + commandArgs().join(" ");
    const merging = $("option").value === "MR";
    $("merge-field").hidden = !merging;
    $("output-name").disabled = merging;
  }

  let consoleFrame = 0;
  function showConsoleBytes(bytes) {
    if (consoleFrame) return;
    consoleFrame = requestAnimationFrame(() => {
      consoleFrame = 0;
      const shown = $("console");
      shown.textContent = consoleText(bytes);
      shown.scrollTop = shown.scrollHeight;
    });
  }

  function showConsole(result) {
    if (consoleFrame) cancelAnimationFrame(consoleFrame);
    consoleFrame = 0;
    $("console").textContent = consoleText(result.console);
    $("exit-status").textContent =
      result.failure !== null
        ? "The program failed: " + result.failure
        : "Exit status " + result.status + (result.status === 0 ? "" : " (failed)");
  }

  function showFiles(written, word) {
    const list = $("files");
    list.replaceChildren();
    const names = Object.keys(written).sort();
    const listing = ["LD", "LA", "LB", "LBD"].includes(word);
    for (const name of names) {
      const item = document.createElement("li");
      const label = document.createElement("span");
      label.textContent = name + " (" + written[name].length + " bytes)";
      const get = document.createElement("button");
      get.type = "button";
      get.textContent = "Download";
      get.setAttribute("aria-label", "Download " + name);
      get.addEventListener("click", () => download(name, written[name]));
      const view = document.createElement("button");
      view.type = "button";
      view.textContent = "View";
      view.setAttribute("aria-label", "View " + name);
      view.addEventListener("click", () => openView(name, written[name]));
      item.append(label, get, view);
      list.append(item);
    }
    $("download-all").disabled = names.length === 0;
    if (listing && names.length > 0) openView(names[0], written[names[0]], true);
  }

  // A listing's text; beside it the picture of its entry when that is a screen.
  function openView(name, bytes, quietly) {
    $("view-section").hidden = false;
    $("view-name").textContent = name;
    $("view-text").textContent = fileText(bytes);
    const place = $("view-picture");
    place.replaceChildren();
    const number = /\.(\d{3})$/.exec(name);
    if (number && state.pictures[Number(number[1])]) {
      const entry = state.entries.find((e) => e.index === Number(number[1]));
      place.append(pictureFigure(state.pictures[Number(number[1])], shownName(entry ? entry.name : name),
        name + ".png"));
    }
    if (!quietly) $("view-text").focus();
  }

  // --- Keys ---------------------------------------------------------------------------------

  // Virtual key numbers and characters, as a console reports its key events.
  const namedKeys = {
    Enter: [0x0d, 13], Backspace: [0x08, 8], Escape: [0x1b, 27], Tab: [0x09, 9],
    ArrowLeft: [0x25, 0], ArrowUp: [0x26, 0], ArrowRight: [0x27, 0], ArrowDown: [0x28, 0],
    Home: [0x24, 0], End: [0x23, 0], Delete: [0x2e, 0],
  };
  // Keys that are no key of their own: modifiers, and the first half of a composed
  // character (which comes whole with the next event).
  const modifierKeys = new Set([
    "Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "ScrollLock", "OS",
    "Dead", "Compose", "Process", "Unidentified",
  ]);

  // A key event of the page as the program's key: virtual key * 65536 + character; null
  // for a modifier alone.
  function keyOfEvent(event) {
    if (modifierKeys.has(event.key)) return null;
    const named = namedKeys[event.key];
    if (named) return named[0] * 65536 + named[1];
    if (event.key.length === 1 || (event.key.length === 2 && event.key.codePointAt(0) > 0xffff)) {
      let character = event.key.charCodeAt(0);
      const upper = event.key.toUpperCase().charCodeAt(0);
      if (event.ctrlKey && !event.altKey && upper >= 0x40 && upper <= 0x5f) character = upper & 0x1f;
      const virtual = upper >= 0x30 && upper <= 0x5a ? upper : event.key === " " ? 0x20 : 0;
      return virtual * 65536 + character;
    }
    return (event.keyCode || 0) * 65536;
  }

  let keys = null;

  function onWait(waiting) {
    $("waiting").hidden = !waiting;
    if (waiting) {
      $("console").focus();
    }
  }

  $("console").addEventListener("keydown", (event) => {
    if (!state.running || !keys) return;
    // Tab always leaves the console, so that the keys below it stay within reach.
    if (event.key === "Tab") return;
    const key = keyOfEvent(event);
    if (key === null) return;
    event.preventDefault();
    keys.give(key);
  });

  for (const button of document.querySelectorAll("#keys button[data-key]")) {
    button.addEventListener("click", () => {
      if (!keys) return;
      const name = button.dataset.key;
      keys.give(name === "space" ? 0x20 * 65536 + 32 : namedKeys[name][0] * 65536 + namedKeys[name][1]);
      $("console").focus();
    });
  }
  // Where a screen keyboard gives its characters as text rather than as key events (a
  // phone's): each character typed in the field is a key; the named keys go as keys.
  $("type-keys").addEventListener("input", (event) => {
    const field = event.target;
    if (keys) for (const character of field.value) keys.give(character.charCodeAt(0));
    field.value = "";
  });
  $("type-keys").addEventListener("keydown", (event) => {
    if (!keys || !namedKeys[event.key] || event.key === "Tab") return;
    event.preventDefault();
    keys.give(keyOfEvent(event));
  });
  $("end-input").addEventListener("click", () => {
    if (keys) keys.give(-1);
  });

  // --- Running an option ----------------------------------------------------------------------

  // The options that rewrite the tape (in place, or under the output name); EN makes a
  // new tape of extracted entries and leaves the tape as it is.
  const rewrites = new Set(["A", "NA", "ED", "HF", "MR"]);

  async function runOption() {
    if (!state.tape || state.running) return;
    const word = $("option").value;
    const args = commandArgs();
    const files = { [state.tape.name]: state.tape.bytes };
    if (word === "MR") for (const file of state.further) files[file.name] = file.bytes;
    state.running = true;
    $("run").disabled = true;
    $("keys").hidden = false;
    $("exit-status").textContent = "Running…";
    $("console").textContent = "";
    keys = makeKeySource(onWait);
    setStatus("Running " + args.join(" "));
    let result;
    try {
      result = await runProgram(args, files, { keys, onOutput: showConsoleBytes });
    } catch (error) {
      // The page could not make the run at all (no memory for the instance, say).
      const none = new Uint8Array(0);
      result = { stdout: none, stderr: none, console: none, status: null, failure: error, written: {} };
    } finally {
      state.running = false;
      keys = null;
      $("run").disabled = false;
      $("keys").hidden = true;
      $("waiting").hidden = true;
    }
    showConsole(result);
    state.lastResult = result;
    state.written = result.written;
    showFiles(result.written, word);
    setStatus("Ran " + args.join(" ") + ": exit status " + result.status);
    // A tape rewritten becomes the tape the page works on.
    if (rewrites.has(word) && result.status === 0) {
      const output = word === "MR" ? "" : $("output-name").value;
      const name = output !== "" && result.written[output] ? output : state.tape.name;
      if (result.written[name]) {
        state.tape = { name, bytes: result.written[name] };
        $("tape-name").textContent = "Tape: " + name + " (" + result.written[name].length + " bytes, rewritten)";
        const kept = new Set(state.selected);
        await refreshEntries();
        state.selected = new Set([...kept].filter((i) => state.entries.some((e) => e.index === i)));
        drawEntries();
        $("indexes").value = indexList(state.selected);
        updateCommand();
      }
    }
    document.body.dataset.runs = String(Number(document.body.dataset.runs || 0) + 1);
    setStatus("Ran " + args.join(" ") + ": exit status " + result.status);
  }

  // --- Wiring ---------------------------------------------------------------------------------

  async function readFile(file) {
    return new Uint8Array(await file.arrayBuffer());
  }

  $("tape-input").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    if (file) await openTape(file.name, await readFile(file));
  });
  $("example").addEventListener("click", () => openTape("demo.tap", bytesOfBase64(exampleTapeBase64)));
  $("download-tape").addEventListener("click", () => {
    if (state.tape) download(state.tape.name, state.tape.bytes);
  });
  $("merge-input").addEventListener("change", async (event) => {
    for (const file of event.target.files) {
      // One folder holds the tape and the further files: a name is one file.
      if (state.tape && file.name === state.tape.name) {
        setStatus(file.name + " is the tape's own name: it cannot be a further file as well.");
        continue;
      }
      state.further = state.further.filter((f) => f.name !== file.name);
      state.further.push({ name: file.name, bytes: await readFile(file) });
    }
    event.target.value = "";
    drawFurther();
    updateCommand();
  });

  function drawFurther() {
    const list = $("merge-list");
    list.replaceChildren();
    for (const file of state.further) {
      const item = document.createElement("li");
      item.textContent = file.name + " (" + file.bytes.length + " bytes) ";
      const remove = document.createElement("button");
      remove.type = "button";
      remove.textContent = "Remove";
      remove.setAttribute("aria-label", "Remove " + file.name);
      remove.addEventListener("click", () => {
        state.further = state.further.filter((f) => f !== file);
        drawFurther();
        updateCommand();
      });
      item.append(remove);
      list.append(item);
    }
  }

  const table = document.querySelector("#entries tbody");
  table.addEventListener("click", (event) => {
    const row = event.target.closest("tr");
    if (!row) return;
    const index = Number(row.dataset.index);
    if (event.target.matches("input[type=checkbox]")) toggleEntry(index, event.target.checked);
    else toggleEntry(index, !state.selected.has(index));
  });
  $("indexes").addEventListener("input", updateCommand);
  $("output-name").addEventListener("input", updateCommand);
  $("option").addEventListener("change", updateCommand);
  $("run-form").addEventListener("submit", (event) => {
    event.preventDefault();
    runOption();
  });
  $("download-all").addEventListener("click", () => {
    const names = Object.keys(state.written);
    if (names.length === 0) return;
    const zipped = fflate.zipSync(Object.fromEntries(names.map((n) => [n, state.written[n]])), { level: 6 });
    download(baseName(state.tape ? state.tape.name : "bandix") + "-files.zip", zipped);
  });
  $("close-view").addEventListener("click", () => {
    $("view-section").hidden = true;
    $("run").focus();
  });

  // A tape dropped anywhere on the page.
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("dragging");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("dragging"));
  document.addEventListener("drop", async (event) => {
    event.preventDefault();
    document.body.classList.remove("dragging");
    const file = event.dataTransfer && event.dataTransfer.files[0];
    if (file) await openTape(file.name, await readFile(file));
  });

  // For the page's tests and measurements.
  window.bandixPage = { runProgram, consoleText, hiresColours, entriesOfSummary, indexList, state };

  updateCommand();
  compileProgram().then(
    () => {
      setStatus("Ready: choose or drop a tape.");
      document.body.dataset.readyAfter = performance.now().toFixed(1);
      document.body.dataset.ready = "1";
    },
    (error) => {
      setStatus("The program could not be loaded: " + error);
      document.body.dataset.ready = "failed";
    },
  );
})();
