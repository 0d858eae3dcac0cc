// The page itself: the tape the user gives, its entries as a table, the entry selected
// shown at once (its listing, disassembly, dump or picture, as the program writes them),
// the actions on the selection and the tape, the versions of the tape with undo and redo,
// and the command line with its console, keys and files. The program runs in workers
// (program.js); what it prints and writes is read by decode.js.
"use strict";
(function () {
  const $ = (id) => document.getElementById(id);
  const decode = bandixDecode;
  const program = bandixProgram;
  // The program's option table, as the build read it from the program's sources.
  const options = bandixOptions;
  const optionOf = (word) => options.find((row) => row.word === word);

  // The command line and the actions run one at a time; the looks at entries, the table
  // and the pictures beside them; zips in a worker of their own.
  const work = program.makeRunner();
  const look = program.makeRunner();
  const zipper = program.makeRunner();

  const state = {
    tape: null, // the version shown: {name, blob, key, label, downloaded}
    versions: [],
    position: -1,
    entries: [],
    selected: new Set(),
    current: null, // the index of the entry shown
    further: [], // [{name, blob}] for MR
    written: {}, // the last run's files, as Blobs
    pictures: {}, // index: the 8,000 bytes of its screen
    running: false,
    lastResult: null,
    lastRun: null, // {args, files, result}: what a file not kept is made again from
  };
  let nextKey = 1;
  // Where the other parts of the page (cassette.js) take their turn: the rows drawn, an
  // entry's listing shown, files dropped (true when they take them).
  const hooks = { entriesDrawn: [], entryShown: [], dropped: [] };

  const pad3 = (index) => String(index).padStart(3, "0");
  const baseName = (name) => name.replace(/\.[^.]*$/, "") || name;
  const setStatus = (text) => {
    $("status").textContent = text;
  };
  const bump = (counter) => {
    document.body.dataset[counter] = String(Number(document.body.dataset[counter] || 0) + 1);
  };

  // A long text goes in blocks of lines, each laid out and painted only once it is
  // scrolled into view (the style sheet says so), so that a listing of thousands of lines
  // shows at once. Its text is the same, block after block.
  const linesABlock = 100;
  function putText(place, text) {
    if (text.length < 16384) {
      place.textContent = text;
      return;
    }
    const blocks = [];
    for (let at = 0; at < text.length; ) {
      let end = at;
      let lines = 0;
      while (lines < linesABlock && end < text.length) {
        const next = text.indexOf("\n", end);
        end = next < 0 ? text.length : next + 1;
        ++lines;
      }
      const block = document.createElement("span");
      block.className = "lines";
      block.style.containIntrinsicBlockSize = "auto " + lines + "lh";
      block.textContent = text.slice(at, end);
      blocks.push(block);
      at = end;
    }
    place.replaceChildren(...blocks);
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

  const tapeFiles = (tape = state.tape) => ({ [tape.name]: { blob: tape.blob, key: tape.key } });

  // --- The tape and its versions ---------------------------------------------------------

  function refuseDuringRun(what) {
    if (!state.running) return false;
    setStatus(what + " refused: a run is under way (Stop it, or let it end, first). The tape is unchanged.");
    bump("refusals");
    return true;
  }

  async function openTape(name, blob) {
    state.versions = [];
    state.position = -1;
    state.selected.clear();
    state.current = null;
    $("indexes").value = "";
    // Nothing of the tape before is kept: its listings, the text shown of them, and the
    // workers that ran on it, with what their runs left behind.
    listings.clear();
    shown = { key: null, index: null, word: null, blob: null };
    $("entry-text").textContent = "";
    for (const runner of [look, work, zipper]) runner.renew();
    addVersion(name, blob, "opened");
    await showTape();
    bump("tapes");
  }

  function addVersion(name, blob, label) {
    state.versions.length = state.position + 1;
    state.versions.push({ name, blob, key: "tape" + nextKey++, label, downloaded: false });
    state.position = state.versions.length - 1;
    state.tape = state.versions[state.position];
  }

  async function stepVersion(by) {
    const position = state.position + by;
    if (state.running || position < 0 || position >= state.versions.length) return;
    state.position = position;
    state.tape = state.versions[position];
    await showTape();
    setStatus((by < 0 ? "Undone: " : "Redone: ") + "the tape is now version " + (position + 1) + " of " +
      state.versions.length + ".");
    bump("versions");
  }

  function drawHistory() {
    const list = $("history");
    list.replaceChildren();
    state.versions.forEach((version, i) => {
      const item = document.createElement("li");
      if (i === state.position) item.setAttribute("aria-current", "true");
      item.append(version.name + " (" + version.blob.size + " bytes): " + version.label + " ");
      const get = document.createElement("button");
      get.type = "button";
      get.textContent = "Download";
      get.setAttribute("aria-label", "Download version " + (i + 1));
      get.addEventListener("click", () => downloadVersion(version));
      item.append(get);
      list.append(item);
    });
    $("undo").disabled = state.running || state.position <= 0;
    $("redo").disabled = state.running || state.position >= state.versions.length - 1;
  }

  function downloadVersion(version) {
    version.downloaded = true;
    download(version.name, version.blob);
  }

  // The page asks before it is left, or another tape opened, with a rewritten tape that
  // was not downloaded: its history goes with it.
  const unsaved = () => state.position > 0 && state.tape !== null && !state.tape.downloaded;
  window.addEventListener("beforeunload", (event) => {
    if (unsaved()) {
      event.preventDefault();
      event.returnValue = "";
    }
  });
  function mayOpenOver(name) {
    if (!unsaved()) return true;
    if (window.confirm("The tape " + state.tape.name + " was rewritten and not downloaded. Open " + name +
      " and let its versions go?")) return true;
    setStatus(name + " not opened: the tape " + state.tape.name + " and its versions are as they were.");
    return false;
  }

  async function showTape() {
    const tape = state.tape;
    $("tape-name").textContent = "Tape: " + tape.name + " (" + tape.blob.size + " bytes" +
      (state.position > 0 ? ", rewritten" : "") + ")";
    $("download-tape").disabled = false;
    $("add-input").disabled = false;
    $("run").disabled = false;
    drawHistory();
    await refreshEntries();
    updateCommand();
  }

  // The table from V's summary lines; V's own end is told only when it shows no entry.
  async function refreshEntries() {
    const tape = state.tape;
    const result = await lookQueued(["-v", tape.name], tapeFiles(tape));
    if (state.tape !== tape) return;
    state.entries = decode.entriesOfSummary(result.stdout);
    const known = new Set(state.entries.map((entry) => entry.index));
    state.selected = new Set([...state.selected].filter((index) => known.has(index)));
    if (!known.has(state.current)) state.current = null;
    await drawEntries();
    if (state.tape !== tape) return;
    const count = state.entries.length;
    $("no-entry").hidden = count > 0;
    $("no-entry").textContent = tape.blob.size === 0 ? "No entry: the tape is empty." : "No entry: V finds none in " + tape.name +
      " (status " + result.status + ").";
    setStatus(count + (count === 1 ? " entry" : " entries") + " in " + tape.name +
      (result.status !== 0 ? " (V ended with status " + result.status + ")" : ""));
    await showPictures();
    await showEntry();
  }

  // Long lists are put in the page a part at a time, each in a task of its own, so that
  // no task holds the page up for long; a list begun again stops the one before.
  const drawing = {};
  async function inParts(what, items, each) {
    const turn = (drawing[what] = {});
    for (let i = 0; i < items.length; i += 150) {
      if (i > 0) await new Promise((resolve) => setTimeout(resolve, 0));
      if (drawing[what] !== turn) return false;
      for (const item of items.slice(i, i + 150)) each(item);
    }
    return true;
  }

  async function drawEntries() {
    const body = document.querySelector("#entries tbody");
    body.replaceChildren();
    const drawn = await inParts("entries", state.entries, (entry) => {
      const row = document.createElement("tr");
      row.dataset.index = entry.index;
      const box = document.createElement("input");
      box.type = "checkbox";
      box.setAttribute("aria-label", "Select entry " + entry.index);
      const selectCell = document.createElement("td");
      selectCell.append(box);
      row.append(selectCell);
      for (const [text, kind] of [
        [pad3(entry.index), "index"],
        [decode.shownName(entry.name), "name"],
        [entry.kind, "kind"],
        [entry.autoRun ? "AUT" : "NOT", "auto"],
        [decode.hex4(entry.start), "start"],
        [decode.hex4(entry.end), "end"],
        [String(entry.length), "length"],
      ]) {
        const cell = document.createElement("td");
        cell.className = kind;
        cell.textContent = text;
        row.append(cell);
      }
      body.append(row);
    });
    if (drawn) {
      for (const hook of hooks.entriesDrawn) hook();
      drawSelection();
    }
  }

  // The rows, the boxes and the actions as the selection is.
  function drawSelection() {
    for (const row of document.querySelectorAll("#entries tbody tr")) {
      const on = state.selected.has(Number(row.dataset.index));
      row.classList.toggle("selected", on);
      row.classList.toggle("current", Number(row.dataset.index) === state.current);
      row.querySelector("input").checked = on;
    }
    const list = decode.indexList(state.selected);
    const any = state.selected.size > 0;
    $("entry-actions").hidden = !any;
    $("selection-label").textContent = any ? "Selected: " + list : "";
    for (const button of document.querySelectorAll("#entry-actions button")) button.disabled = state.running;
    $("replace-input").disabled = state.running;
    const one = state.current !== null && state.selected.size === 1 && state.selected.has(state.current);
    const form = $("rename-form");
    if (one && (form.hidden || form.dataset.index !== String(state.current))) {
      const entry = entryOf(state.current);
      form.dataset.index = String(state.current);
      $("rename-name").value = entry.name;
      $("rename-start").value = decode.hex4(entry.start).slice(1);
    }
    form.hidden = !one;
    $("rename-apply").disabled = state.running;
    $("entry-none").hidden = state.current !== null;
  }

  const entryOf = (index) => state.entries.find((entry) => entry.index === index);

  // The selection is one state: clicks on the rows change it and write the index list;
  // an index list typed is read as the program reads it and shown on the rows.
  function toggleEntry(index, on) {
    if (on) {
      state.selected.add(index);
      state.current = index;
    } else {
      state.selected.delete(index);
      if (state.current === index) state.current = state.selected.size > 0 ? [...state.selected].pop() : null;
    }
    $("indexes").value = decode.indexList(state.selected);
    drawSelection();
    updateCommand();
    showEntry();
  }

  // --- The entry shown -------------------------------------------------------------------

  // The listings an entry has, the first shown first: a BASIC program as BASIC, code as
  // code, data as a dump; each is the program's own listing file.
  const tabs = {
    BAS: ["LB", "LBD", "LD"],
    COD: ["LA", "LD"],
    DAT: ["LD", "LA"],
    "???": ["LD", "LA"],
  };
  const tabNames = { LB: "BASIC", LBD: "BASIC and dump", LA: "Code and dump", LD: "Dump" };
  const fileKinds = { LB: "basic", LBD: "basic-dump", LA: "code", LD: "dump" };
  const listings = new Map(); // tape key, index, word: Blob
  let shown = { key: null, index: null, word: null, blob: null };
  let wanted = null;

  async function showEntry(word) {
    const entry = state.current === null ? null : entryOf(state.current);
    $("entry-view").hidden = !entry;
    if (!entry) {
      $("entry-heading").textContent = "Entry";
      $("entry-text").textContent = "";
      return;
    }
    const tape = state.tape;
    const choices = tabs[entry.kind];
    if (!word) word = shown.index === entry.index && shown.key === tape.key && choices.includes(shown.word) ? shown.word : choices[0];
    $("entry-heading").textContent = "Entry " + pad3(entry.index) + ": " + decode.shownName(entry.name);
    $("entry-facts").textContent = entry.kind + (entry.autoRun ? ", runs when loaded" : "") + ", " +
      decode.hex4(entry.start) + " to " + decode.hex4(entry.end) + ", " + entry.length + " bytes";
    drawTabs(choices, word);
    const picture = $("entry-picture");
    picture.replaceChildren();
    if (state.pictures[entry.index]) {
      picture.append(pictureFigure(state.pictures[entry.index], decode.shownName(entry.name) || "entry " + entry.index,
        baseName(tape.name) + "-" + pad3(entry.index) + ".png"));
    }
    const key = tape.key + ":" + entry.index + ":" + word;
    wanted = key;
    let blob = listings.get(key);
    let failure = null;
    if (!blob) {
      const result = await lookQueued(["-" + word.toLowerCase() + ":" + entry.index, tape.name], tapeFiles(tape));
      if (wanted !== key) return;
      blob = result.written["output." + pad3(entry.index)];
      if (blob) listings.set(key, blob);
      else failure = decode.consoleText(result.console) + "\n\nExit status " + result.status;
    }
    if (wanted !== key) return;
    const text = blob ? decode.fileText(new Uint8Array(await blob.arrayBuffer())) : failure;
    if (wanted !== key) return;
    putText($("entry-text"), text);
    for (const hook of hooks.entryShown) hook(entry, blob ? word : null, $("entry-text"));
    shown = { key: tape.key, index: entry.index, word, blob };
    $("download-listing").disabled = !blob;
    // Told once the frame that shows it has been painted.
    requestAnimationFrame(() =>
      setTimeout(() => {
        document.body.dataset.shown = key;
        bump("views");
      }, 0),
    );
  }

  function drawTabs(choices, word) {
    const place = $("entry-tabs");
    place.replaceChildren();
    for (const choice of choices) {
      const tab = document.createElement("button");
      tab.type = "button";
      tab.setAttribute("role", "tab");
      tab.dataset.word = choice;
      tab.textContent = tabNames[choice];
      tab.setAttribute("aria-selected", String(choice === word));
      tab.tabIndex = choice === word ? 0 : -1;
      tab.addEventListener("click", () => showEntry(choice));
      tab.addEventListener("keydown", (event) => {
        const at = choices.indexOf(choice);
        const to = event.key === "ArrowRight" ? at + 1 : event.key === "ArrowLeft" ? at - 1 : null;
        if (to === null || to < 0 || to >= choices.length) return;
        event.preventDefault();
        showEntry(choices[to]).then(() => place.querySelector("[data-word='" + choices[to] + "']").focus());
      });
      place.append(tab);
    }
  }

  // The looks wait for each other; one that is no longer wanted when its turn comes is
  // still run (it is short), and its result is let go of.
  let lookTurn = Promise.resolve();
  function lookQueued(args, files) {
    const turn = lookTurn.then(() => look.run(args, files));
    lookTurn = turn.catch(() => {});
    return turn;
  }

  $("download-listing").addEventListener("click", () => {
    if (!shown.blob) return;
    download(baseName(state.tape.name) + "-" + pad3(shown.index) + "-" + fileKinds[shown.word] + ".txt", shown.blob);
  });

  // --- Pictures -----------------------------------------------------------------------------

  function hiresCanvas(data, label) {
    const canvas = document.createElement("canvas");
    canvas.width = decode.hiresWidth;
    canvas.height = decode.hiresHeight;
    canvas.className = "hires";
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", label);
    const image = new ImageData(decode.hiresPixels(data), decode.hiresWidth, decode.hiresHeight);
    canvas.getContext("2d").putImageData(image, 0, 0);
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
    const screens = state.entries.filter(decode.isHires);
    section.hidden = screens.length === 0;
    if (screens.length === 0) return;
    const tape = state.tape;
    const result = await lookQueued(
      ["-ec" + decode.indexList(new Set(screens.map((entry) => entry.index))), tape.name],
      tapeFiles(tape),
    );
    if (state.tape !== tape) return;
    for (const entry of screens) {
      const blob = result.written["output." + pad3(entry.index)];
      if (!blob || blob.size < decode.hiresSize) continue;
      const screen = new Uint8Array(await blob.slice(0, decode.hiresSize).arrayBuffer());
      state.pictures[entry.index] = screen;
      place.append(pictureFigure(screen, decode.shownName(entry.name) || "entry " + entry.index,
        baseName(tape.name) + "-" + pad3(entry.index) + ".png"));
    }
  }

  // --- Running the program ---------------------------------------------------------------

  let consoleParts = [];
  let consoleFrame = 0;
  let waitingForKey = false;
  let editing = false;

  // The console as a terminal leaves it; while the program waits, its cursor.
  function drawConsole() {
    consoleFrame = 0;
    let length = 0;
    for (const part of consoleParts) length += part.length;
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const part of consoleParts) {
      bytes.set(part, at);
      at += part.length;
    }
    const screen = decode.consoleScreen(bytes);
    const place = $("console");
    const last = screen.lines[screen.lines.length - 1];
    const before = screen.lines.slice(0, -1).map((line) => line + "\n").join("");
    if (waitingForKey) {
      const cursor = document.createElement("span");
      cursor.className = "cursor";
      cursor.textContent = last[screen.column] || " ";
      place.replaceChildren(before + last.slice(0, screen.column), cursor, last.slice(screen.column + 1));
    } else {
      place.textContent = before + last;
    }
    place.scrollTop = place.scrollHeight;
  }

  function consoleChanged() {
    if (!consoleFrame) consoleFrame = requestAnimationFrame(drawConsole);
  }

  function onWait(waiting) {
    waitingForKey = waiting;
    $("waiting").hidden = !waiting;
    $("editor-keys").hidden = !(waiting && editing);
    consoleChanged();
    if (waiting && document.activeElement !== $("type-keys")) $("console").focus();
  }

  function setRunning(running) {
    state.running = running;
    $("run").disabled = running || !state.tape;
    $("stop").hidden = !running;
    $("keys").hidden = !running;
    if (!running) {
      $("waiting").hidden = true;
      $("editor-keys").hidden = true;
    }
    drawHistory();
    drawSelection();
  }

  // Runs args on the tape (and files) as the command line does: the console, the status
  // and the files written shown; a tape rewritten with status 0 becomes a new version.
  async function runOnTape(args, extra = {}, keys = null) {
    if (!state.tape || state.running) return null;
    const word = args[0].slice(1).split(":")[0].toUpperCase();
    const row = optionOf(word);
    const files = { ...tapeFiles(), ...extra };
    editing = word === "HF";
    consoleParts = [];
    waitingForKey = false;
    drawConsole();
    $("command").textContent = "bandix " + args.join(" ");
    $("exit-status").textContent = "Running…";
    setRunning(true);
    const command = args.join(" ");
    setStatus("Running " + command);
    let progressFrame = 0;
    const result = await work.run(args, files, {
      keys,
      budget: shippedAtMost,
      onOutput(bytes) {
        consoleParts.push(bytes);
        consoleChanged();
      },
      onWait,
      onProgress(count) {
        if (progressFrame) return;
        progressFrame = requestAnimationFrame(() => {
          progressFrame = 0;
          setStatus("Running " + command + ": " + count + (count === 1 ? " file" : " files") + " written so far");
        });
      },
    });
    if (progressFrame) cancelAnimationFrame(progressFrame);
    waitingForKey = false;
    consoleParts = [result.console];
    drawConsole();
    $("exit-status").textContent = result.stopped
      ? "Stopped: the run was ended, and the tape is unchanged."
      : result.failure !== null
        ? "The program failed: " + result.failure
        : "Exit status " + result.status + (result.status === 0 ? "" : " (failed)");
    state.lastResult = result;
    state.lastRun = { args, files, result };
    state.written = result.written;
    await showFiles(result.written, row);
    // A tape written with status 0 under the tape's own name, or the new K7 file of a
    // rewrite under its output name, is the page's tape from now on.
    let rewritten = null;
    if (result.status === 0 && !result.stopped) {
      const output = row && row.family === "rewrite" && row.names_output && args[2] !== undefined ? args[2] : null;
      if (output !== null && result.written[output]) rewritten = output;
      else if (result.written[state.tape.name]) rewritten = state.tape.name;
    }
    setRunning(false);
    if (rewritten) {
      addVersion(rewritten, result.written[rewritten], command);
      listings.clear();
      await showTape();
    }
    setStatus((result.stopped ? "Stopped " : "Ran ") + command + (result.stopped ? "" : ": exit status " + result.status) +
      (rewritten ? "; the tape is now version " + (state.position + 1) + (result.written[rewritten].size === 0 ? ", empty" : "") : ""));
    bump("runs");
    return result;
  }

  // The files of a run are kept as Blobs up to this many bytes; the rest the program
  // makes again when one is asked for (its entry alone), or all at once for a zip.
  const shippedAtMost = 16 << 20;

  async function fileOf(run, name) {
    const file = run.result.written[name];
    if (file instanceof Blob) return file;
    const number = /\.(\d{3})$/.exec(name);
    if (!number) return null;
    const [word, ...rest] = run.args;
    setStatus("Making " + name + " again…");
    const again = await lookQueued([word.split(":")[0] + ":" + Number(number[1]), ...rest], run.files);
    setStatus("Made " + name + " again.");
    return again.written[name] instanceof Blob ? again.written[name] : null;
  }

  async function showFiles(written, row) {
    const list = $("files");
    list.replaceChildren();
    const names = Object.keys(written).sort();
    await inParts("files", names, (name) => {
      const item = document.createElement("li");
      const label = document.createElement("span");
      label.textContent = name + " (" + written[name].size + " bytes)";
      const get = document.createElement("button");
      get.type = "button";
      get.textContent = "Download";
      get.setAttribute("aria-label", "Download " + name);
      const run = state.lastRun;
      get.addEventListener("click", async () => {
        const blob = await fileOf(run, name);
        if (blob) download(name, blob);
      });
      const view = document.createElement("button");
      view.type = "button";
      view.textContent = "View";
      view.setAttribute("aria-label", "View " + name);
      view.addEventListener("click", async () => {
        const blob = await fileOf(run, name);
        if (blob) openView(name, blob);
      });
      item.append(label, get, view);
      list.append(item);
    });
    $("download-all").disabled = names.length === 0;
    if (row && row.family === "listing" && names.length > 0) {
      const blob = await fileOf(state.lastRun, names[0]);
      if (blob) await openView(names[0], blob, true);
    }
  }

  // A file's text; beside it the picture of its entry when that is a screen.
  async function openView(name, blob, quietly) {
    const text = decode.fileText(new Uint8Array(await blob.arrayBuffer()));
    $("view-section").hidden = false;
    $("view-name").textContent = name;
    putText($("view-text"), text);
    const place = $("view-picture");
    place.replaceChildren();
    const number = /\.(\d{3})$/.exec(name);
    if (number && state.pictures[Number(number[1])]) {
      const entry = entryOf(Number(number[1]));
      place.append(pictureFigure(state.pictures[Number(number[1])], decode.shownName(entry ? entry.name : name), name + ".png"));
    }
    if (!quietly) $("view-text").focus();
  }

  $("stop").addEventListener("click", () => work.stop());

  // --- The actions -----------------------------------------------------------------------

  const selectionList = () => decode.indexList(state.selected);

  async function act(word, extra = {}, more = [], keys = null) {
    if (state.selected.size === 0 && word !== "MR") return null;
    const list = word === "MR" && state.selected.size === 0 ? "" : selectionList();
    return runOnTape(["-" + word.toLowerCase() + list, state.tape.name, ...more], extra, keys);
  }

  // A name for a file the page makes that is not the tape's own.
  function freeName(wanted) {
    return wanted === state.tape.name ? "new-" + wanted : wanted;
  }

  $("auto-on").addEventListener("click", () => act("A"));
  $("auto-off").addEventListener("click", () => act("NA"));
  $("delete").addEventListener("click", () => act("ED"));
  $("extract-tape").addEventListener("click", async () => {
    const name = freeName(baseName(state.tape.name) + "-extract.tap");
    const result = await act("EN", {}, [name]);
    if (result && result.status === 0 && result.written[name]) download(name, result.written[name]);
  });
  $("extract-data").addEventListener("click", async () => {
    const result = await act("EC");
    if (!result || result.status !== 0) return;
    const base = baseName(state.tape.name);
    const names = {};
    for (const name of Object.keys(result.written)) {
      const number = /\.(\d{3})$/.exec(name);
      if (number) names[name] = base + "-" + number[1] + ".bin";
    }
    const run = state.lastRun;
    const made = Object.keys(names);
    if (made.length === 1) {
      const blob = await fileOf(run, made[0]);
      if (blob) download(names[made[0]], blob);
    } else if (made.length > 1) {
      await downloadZip(run, names, base + "-data.zip");
    }
  });

  // Files given to MR: each under its own name, never the tape's (one folder holds them).
  function mergeFiles(fileList) {
    const extra = {};
    const names = [];
    for (const file of fileList) {
      if (file.name === state.tape.name) {
        setStatus(file.name + " is the tape's own name: it cannot be a further file as well.");
        return null;
      }
      extra[file.name] = { blob: file };
      names.push(file.name);
    }
    return { extra, names };
  }

  async function mergeChosen(event, replacing) {
    const chosen = [...event.target.files];
    event.target.value = "";
    if (chosen.length === 0 || refuseDuringRun("Files chosen")) return;
    const merge = mergeFiles(chosen);
    if (!merge) return;
    if (replacing) await act("MR", merge.extra, merge.names);
    else await runOnTape(["-mr", state.tape.name, ...merge.names], merge.extra);
  }
  $("replace-input").addEventListener("change", (event) => mergeChosen(event, true));
  $("add-input").addEventListener("change", (event) => mergeChosen(event, false));

  // Keys as a console reports them: the virtual key * 65536 + the character.
  const namedKeys = {
    Enter: [0x0d, 13], Backspace: [0x08, 8], Escape: [0x1b, 27], Tab: [0x09, 9],
    ArrowLeft: [0x25, 0], ArrowUp: [0x26, 0], ArrowRight: [0x27, 0], ArrowDown: [0x28, 0],
    Home: [0x24, 0], End: [0x23, 0], Delete: [0x2e, 0],
  };
  const named = (name) => namedKeys[name][0] * 65536 + namedKeys[name][1];

  // The keys of the header editor that give the entry its new name and start address:
  // the name typed over the whole field (blanks behind it), End to the address's last
  // digit and three to the left to its first, the digits, and Return; or, with the name
  // as it was, Escape, which keeps the name whole (it may be longer than the field).
  function editorKeys(entry, name, start) {
    const keys = [];
    const renamed = name !== entry.name;
    if (renamed) for (const character of name.padEnd(35, " ")) keys.push(character.charCodeAt(0));
    if (start !== entry.start) {
      keys.push(named("End"), named("ArrowLeft"), named("ArrowLeft"), named("ArrowLeft"));
      for (const digit of decode.hex4(start).slice(1)) keys.push(digit.charCodeAt(0));
    }
    keys.push(renamed ? named("Enter") : named("Escape"));
    return keys;
  }

  $("rename-form").addEventListener("submit", async (event) => {
    event.preventDefault();
    const entry = entryOf(state.current);
    const name = $("rename-name").value;
    const start = $("rename-start").value.trim();
    if (!entry) return;
    // A name as it was may hold any byte (it is kept whole); a new one is typed in the
    // field, which takes the printable characters alone.
    if (name !== entry.name && !/^[\x20-\x7e]{0,35}$/.test(name)) {
      setStatus("A name holds at most 35 characters, each a letter, digit, space or sign.");
      return;
    }
    if (!/^[0-9A-Fa-f]{4}$/.test(start)) {
      setStatus("A start address is four hexadecimal digits, such as 0501.");
      return;
    }
    const address = parseInt(start, 16);
    if (address + entry.end - entry.start > 0xffff) {
      setStatus("The entry does not fit there: its end would lie beyond $FFFF.");
      return;
    }
    if (name === entry.name && address === entry.start) return;
    $("rename-form").dataset.index = "";
    await runOnTape(["-hf:" + entry.index, state.tape.name], {}, editorKeys(entry, name, address));
  });

  // --- The command line --------------------------------------------------------------------

  for (const row of options) {
    const choice = document.createElement("option");
    choice.value = row.word;
    choice.textContent = row.word + ": " + optionLabel(row);
    $("option").append(choice);
  }

  function optionLabel(row) {
    const labels = {
      V: "view", VM: "view, a page at a time", A: "auto-run on", NA: "auto-run off", E: "extract entries",
      EN: "extract into a new tape", EC: "extract the data alone", ED: "delete entries",
      HF: "edit or add headers (name, start address)", MR: "merge or replace files", LD: "listing, hex dump",
      LA: "listing, 6502 code and dump", LB: "listing, BASIC", LBD: "listing, BASIC and dump",
    };
    return labels[row.word] || (row.family === "create" ? "create (the program answers that it has not)" : row.family);
  }

  function commandArgs() {
    const row = optionOf($("option").value);
    const args = ["-" + row.word.toLowerCase() + $("indexes").value.trim(), state.tape ? state.tape.name : "k7file"];
    const output = $("output-name").value;
    if (row.merges) {
      for (const file of state.further) args.push(file.name);
    } else if (row.names_output && output !== "") {
      args.push(output);
    }
    return args;
  }

  function updateCommand() {
    const row = optionOf($("option").value);
    $("command").textContent = "bandix " + commandArgs().join(" ");
    $("merge-field").hidden = !row.merges;
    $("output-name").disabled = !row.names_output;
  }

  async function runOption() {
    if (!state.tape || state.running) return;
    const row = optionOf($("option").value);
    const extra = {};
    if (row.merges) for (const file of state.further) extra[file.name] = { blob: file.blob };
    await runOnTape(commandArgs(), extra);
  }

  // --- Keys -----------------------------------------------------------------------------------

  // Keys that are no key of their own: modifiers, and the first half of a composed
  // character (which comes whole with the next event).
  const modifierKeys = new Set([
    "Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "ScrollLock", "OS",
    "Dead", "Compose", "Process", "Unidentified",
  ]);

  // A key event of the page as the program's key; null for a modifier alone.
  function keyOfEvent(event) {
    if (modifierKeys.has(event.key)) return null;
    if (namedKeys[event.key]) return named(event.key);
    if (event.key.length === 1 || (event.key.length === 2 && event.key.codePointAt(0) > 0xffff)) {
      let character = event.key.charCodeAt(0);
      const upper = event.key.toUpperCase().charCodeAt(0);
      if (event.ctrlKey && !event.altKey && upper >= 0x40 && upper <= 0x5f) character = upper & 0x1f;
      const virtual = upper >= 0x30 && upper <= 0x5a ? upper : event.key === " " ? 0x20 : 0;
      return virtual * 65536 + character;
    }
    return (event.keyCode || 0) * 65536;
  }

  $("console").addEventListener("keydown", (event) => {
    if (!state.running) return;
    // Tab always leaves the console, so that the keys below it stay within reach.
    if (event.key === "Tab") return;
    const key = keyOfEvent(event);
    if (key === null) return;
    event.preventDefault();
    work.give(key);
  });
  for (const button of document.querySelectorAll("#keys button[data-key]")) {
    button.addEventListener("click", () => {
      const name = button.dataset.key;
      work.give(name === "space" ? 0x20 * 65536 + 32 : named(name));
      $("console").focus();
    });
  }
  // Where a screen keyboard gives its characters as text rather than as key events (a
  // phone's): each character typed in the field is a key; the named keys go as keys.
  $("type-keys").addEventListener("input", (event) => {
    const field = event.target;
    for (const character of field.value) work.give(character.charCodeAt(0));
    field.value = "";
  });
  $("type-keys").addEventListener("keydown", (event) => {
    if (!namedKeys[event.key] || event.key === "Tab") return;
    event.preventDefault();
    work.give(keyOfEvent(event));
  });
  $("end-input").addEventListener("click", () => work.give(-1));

  // Undo and redo from the keyboard, wherever no text is typed.
  document.addEventListener("keydown", (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey) return;
    const target = event.target;
    if (target.closest && target.closest("input, textarea, select, #console")) return;
    const key = event.key.toLowerCase();
    if (key === "z" && !event.shiftKey) stepVersion(-1);
    else if (key === "y" || (key === "z" && event.shiftKey)) stepVersion(1);
    else return;
    event.preventDefault();
  });

  // --- Wiring -----------------------------------------------------------------------------------

  async function tapeChosen(file) {
    if (refuseDuringRun("The tape " + file.name) || !mayOpenOver(file.name)) return;
    await openTape(file.name, file);
  }

  $("tape-input").addEventListener("change", async (event) => {
    const file = event.target.files[0];
    event.target.value = "";
    if (file) await tapeChosen(file);
  });
  $("example").addEventListener("click", () => {
    if (refuseDuringRun("The example tape") || !mayOpenOver("demo.tap")) return;
    openTape("demo.tap", new Blob([program.bytesOfBase64(exampleTapeBase64)]));
  });
  $("download-tape").addEventListener("click", () => {
    if (state.tape) downloadVersion(state.tape);
  });
  $("undo").addEventListener("click", () => stepVersion(-1));
  $("redo").addEventListener("click", () => stepVersion(1));
  $("merge-input").addEventListener("change", (event) => {
    const chosen = [...event.target.files];
    event.target.value = "";
    if (refuseDuringRun("Files chosen")) return;
    for (const file of chosen) {
      // One folder holds the tape and the further files: a name is one file.
      if (state.tape && file.name === state.tape.name) {
        setStatus(file.name + " is the tape's own name: it cannot be a further file as well.");
        continue;
      }
      state.further = state.further.filter((f) => f.name !== file.name);
      state.further.push({ name: file.name, blob: file });
    }
    drawFurther();
    updateCommand();
  });

  function drawFurther() {
    const list = $("merge-list");
    list.replaceChildren();
    for (const file of state.further) {
      const item = document.createElement("li");
      item.textContent = file.name + " (" + file.blob.size + " bytes) ";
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

  document.querySelector("#entries tbody").addEventListener("click", (event) => {
    const row = event.target.closest("tr");
    if (!row) return;
    const index = Number(row.dataset.index);
    if (event.target.matches("input[type=checkbox]")) toggleEntry(index, event.target.checked);
    else toggleEntry(index, !state.selected.has(index));
  });
  $("indexes").addEventListener("input", () => {
    state.selected = decode.selectionOfList($("indexes").value);
    const known = new Set(state.entries.map((entry) => entry.index));
    state.selected = new Set([...state.selected].filter((index) => known.has(index)));
    if (!state.selected.has(state.current)) state.current = state.selected.size > 0 ? Math.min(...state.selected) : null;
    drawSelection();
    updateCommand();
    showEntry();
  });
  $("output-name").addEventListener("input", updateCommand);
  $("option").addEventListener("change", updateCommand);
  $("run-form").addEventListener("submit", (event) => {
    event.preventDefault();
    runOption();
  });

  // A zip of files of a run ({name written: name in the zip}), made in a worker: from the
  // Blobs kept, or, when some were not kept, by the run made again.
  async function downloadZip(run, names, name) {
    const count = Object.keys(names).length;
    setStatus("Zipping " + count + " files…");
    let frame = 0;
    const hooks = {
      zipNames: names,
      onProgress(done, of) {
        if (frame) return;
        frame = requestAnimationFrame(() => {
          frame = 0;
          setStatus("Zipping: " + done + " of " + of + " files");
        });
      },
    };
    const kept = Object.keys(names).every((file) => run.result.written[file] instanceof Blob);
    const blob = kept
      ? await zipper.zip(Object.fromEntries(Object.entries(names).map(([file, inZip]) => [inZip, run.result.written[file]])), hooks)
      : await zipper.run(run.args, run.files, hooks);
    if (frame) cancelAnimationFrame(frame);
    if (!(blob instanceof Blob)) {
      setStatus("The zip could not be made" + (blob && blob.failure ? ": " + blob.failure : "."));
      return;
    }
    setStatus("Zipped " + count + " files into " + name + ".");
    download(name, blob);
  }

  $("download-all").addEventListener("click", () => {
    const run = state.lastRun;
    if (!run || Object.keys(run.result.written).length === 0) return;
    const names = Object.fromEntries(Object.keys(run.result.written).map((file) => [file, file]));
    downloadZip(run, names, baseName(state.tape ? state.tape.name : "bandix") + "-files.zip");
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
    const dropped = event.dataTransfer ? [...event.dataTransfer.files] : [];
    if (dropped.length > 0 && hooks.dropped.some((hook) => hook(dropped))) return;
    const file = dropped[0];
    if (file) await tapeChosen(file);
  });

  // The worker that shows the entries is started when the page opens, and runs each
  // listing once on the example tape, so that the first entry clicked is shown as soon
  // as the next: the program's code for each listing is made ready then, off the page's
  // thread, for every instance after.
  function warmUp() {
    const example = { "demo.tap": { bytes: program.bytesOfBase64(exampleTapeBase64) } };
    for (const word of ["-v", "-lb", "-lbd", "-la", "-ld"]) lookQueued([word, "demo.tap"], example);
  }

  // For the page's tests and measurements: a run on a runner of its own.
  const bench = program.makeRunner();
  const runProgram = (args, files) => {
    const given = {};
    for (const [name, bytes] of Object.entries(files)) given[name] = { bytes };
    return bench.run(args, given);
  };
  window.bandixPage = { runProgram, decode, options, state, shown: () => shown, openTape, setStatus, download, hooks };

  updateCommand();
  drawHistory();
  if (program.cannotReadBeside) {
    for (const control of document.querySelectorAll("button, input, select")) control.disabled = true;
    setStatus("Opened from the disk, this page cannot read its program beside it: open the one-file page, index.html, instead.");
    document.body.dataset.ready = "unavailable";
  } else {
    program.compile().then(
      () => {
        warmUp();
        setStatus("Ready: choose or drop a tape.");
        document.body.dataset.readyAfter = performance.now().toFixed(1);
        document.body.dataset.ready = "1";
      },
      (error) => {
        for (const control of document.querySelectorAll("button, input, select")) control.disabled = true;
        setStatus("The program could not be loaded: " + error);
        document.body.dataset.ready = "failed";
      },
    );
  }
})();
