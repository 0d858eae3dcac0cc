// The page as a workbench, in headless Chromium against this system's program: an entry
// selected shows the program's listing of it at once; each action on the selection and
// the tape gives the program's tape; undo and redo step through the versions; a run that
// waits refuses other files; large work leaves the page free; narrow screens and the
// keyboard alone.
//   node web/tests/workbench_test.mjs WEB_BUILD_FOLDER NATIVE_PROGRAM
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { inflateRawSync } from "node:zlib";
import { chromium } from "playwright-core";

import { findChromium, launchChromium, rendererMemory, resultOfPage, runNative, shipLastResult, startServer } from "./harness.mjs";
import { counter, differences, giveTape, openPage, runInPage, tabTo, waitPast } from "./page_driver.mjs";
import { code, exampleTapes, storedEntry, tape } from "./tapes.mjs";

const [webBuild, program] = process.argv.slice(2).map((path) => resolve(path));
const here = new URL(".", import.meta.url).pathname;
const tapes = exampleTapes(readFileSync(join(here, "..", "..", "examples", "demo.tap")));

let browser;
let server;
let scratch;

before(async () => {
  const executablePath = findChromium();
  assert.ok(executablePath, "no chromium on PATH (Debian package chromium)");
  browser = await launchChromium(chromium, executablePath);
  server = await startServer(webBuild);
  scratch = mkdtempSync(join(tmpdir(), "bandix-workbench-"));
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const oneFile = () => ({ name: "one file over HTTP", url: server.url + "/index.html", own: [] });

// The bytes of the page's tape, or of the listing its entry view shows.
async function pageBytes(page, which) {
  const text = await page.evaluate(async (which) => {
    const blob = which === "tape" ? window.bandixPage.state.tape.blob : window.bandixPage.shown().blob;
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  }, which);
  return Buffer.from(text, "base64");
}
const tapeBytes = (page) => pageBytes(page, "tape");

// A file as the page shows it: Latin-1, each control byte but the line feed as its picture,
// Delete as its own, and the bytes 0x80 to 0x9F, which are no characters, as U+FFFD.
const shownText = (bytes) =>
  [...bytes].map((b) => (b === 10 ? "\n" : b < 0x20 ? String.fromCharCode(0x2400 + b) : b === 0x7f ? "\u2421" : b >= 0x80 && b < 0xa0 ? "\ufffd" : String.fromCharCode(b))).join("");

// Clicks an entry's row and waits until the entry view shows the listing of word.
async function showEntry(page, index, word) {
  const views = await counter(page, "views");
  if (word) await page.click("#entry-tabs [data-word='" + word + "']");
  else await page.click("#entries tbody tr[data-index='" + index + "'] td.name");
  await waitPast(page, "views", views);
}

test("an entry selected shows the program's own listing of it at once, each tab another, a screen its picture", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  const cases = [
    // The tape, the entry, the tabs it has, first the one shown at once.
    ["programs.tap", 1, ["LB", "LBD", "LD"]],
    ["programs.tap", 2, ["LA", "LD"]],
    ["demo.tap", 3, ["LD", "LA"]],
    ["screen.tap", 1, ["LA", "LD"]],
  ];
  await page.setViewportSize({ width: 1280, height: 900 });
  for (const [name, index, words] of cases) {
    await giveTape(page, name, tapes[name], "input");
    const runs = await counter(page, "runs");
    await showEntry(page, index);
    // In view beside the table, without a scroll.
    const box = await page.locator("#entry-text").boundingBox();
    const table = await page.locator("#entries").boundingBox();
    assert.ok(box.y < 900 - 100 && box.x >= table.x + table.width, name + ": the listing at " + JSON.stringify(box));
    assert.deepEqual(await page.$$eval("#entry-tabs [role=tab]", (tabs) => tabs.map((t) => t.dataset.word)), words);
    for (const [i, word] of words.entries()) {
      if (i > 0) await showEntry(page, index, word);
      const native = runNative(program, ["-" + word.toLowerCase() + ":" + index, name], { [name]: tapes[name] });
      const listing = native.written["output." + String(index).padStart(3, "0")];
      assert.ok((await pageBytes(page, "shown")).equals(listing), name + " " + index + " " + word);
      assert.equal(await page.textContent("#entry-text"), shownText(listing), name + " " + index + " " + word);
      assert.equal(await page.getAttribute("#entry-tabs [data-word='" + word + "']", "aria-selected"), "true");
    }
    // Nothing was run through the command line.
    assert.equal(await counter(page, "runs"), runs);
    if (name === "screen.tap") {
      // The screen beside its listing, drawn as the tape's pictures are.
      const same = await page.evaluate(() => {
        const pixels = (canvas) => Array.from(canvas.getContext("2d").getImageData(0, 0, 240, 200).data).join();
        return pixels(document.querySelector("#entry-picture canvas")) === pixels(document.querySelector("#pictures canvas"));
      });
      assert.ok(same, "the entry's picture is the tape's picture of it");
    } else {
      assert.equal(await page.$$eval("#entry-picture canvas", (c) => c.length), 0);
    }
  }
  // The listing downloads under a name that says what it holds.
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-listing")]);
  assert.equal(download.suggestedFilename(), "screen-001-dump.txt");
  // Another tape opened keeps no listing of the one before, shown or not.
  await giveTape(page, "demo.tap", tapes["demo.tap"], "input");
  assert.equal(await page.textContent("#entry-text"), "");
  assert.equal(await page.evaluate(() => window.bandixPage.shown().blob), null);
  checkQuiet();
  await context.close();
});

const further = { "more.tap": tapes["programs.tap"] };
const hex = (value) => value.toString(16).toUpperCase().padStart(4, "0");
// The keys that the header editor is given to rename an entry and move it, through a pipe.
const editorKeys = (name, start) => name.padEnd(35, " ") + "\x1b[F" + "\x1b[D".repeat(3) + hex(start) + "\r";

async function waitForRun(page, action) {
  const runs = await counter(page, "runs");
  await action();
  await waitPast(page, "runs", runs);
}

async function step(page, button) {
  const versions = await counter(page, "versions");
  await page.click(button);
  await waitPast(page, "versions", versions);
}

// Selects the entries of an index list, typed, and waits for the first one's view.
async function select(page, list) {
  const views = await counter(page, "views");
  await page.fill("#indexes", list);
  await waitPast(page, "views", views);
}

test("each action on the selection and the tape gives the program's tape, and undo and redo step through them", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  const found = [];
  for (const [name, list, one] of [["demo.tap", ":2", ":1"], ["many.tap", ":5:500-502:999", ":500"]]) {
    await giveTape(page, name, tapes[name], "input");
    const base = name.replace(/\.tap$/, "");
    const oneIndex = Number(one.slice(1));
    const actions = [
      { label: "auto-run on", list, args: ["-a" + list, name], run: () => page.click("#auto-on") },
      { label: "auto-run off", list, args: ["-na" + list, name], run: () => page.click("#auto-off") },
      {
        label: "rename and move",
        list: one,
        args: ["-hf" + one, name],
        keys: editorKeys("RENAMED " + oneIndex, 0x1234),
        async run() {
          await page.fill("#rename-name", "RENAMED " + oneIndex);
          await page.fill("#rename-start", "1234");
          await page.click("#rename-apply");
        },
      },
      {
        label: "replace",
        list,
        args: ["-mr" + list, name, "more.tap"],
        files: ["more.tap"],
        run: () => page.setInputFiles("#replace-input", [{ name: "more.tap", mimeType: "application/octet-stream", buffer: further["more.tap"] }]),
      },
      {
        label: "extract as a tape",
        list,
        args: ["-en" + list, name, base + "-extract.tap"],
        download: base + "-extract.tap",
        run: () => page.click("#extract-tape"),
      },
      { label: "extract the data", list: one, args: ["-ec" + one, name], download: base + "-" + one.slice(1).padStart(3, "0") + ".bin", run: () => page.click("#extract-data") },
      {
        label: "add",
        list,
        args: ["-mr", name, "more.tap"],
        files: ["more.tap"],
        run: () => page.setInputFiles("#add-input", [{ name: "more.tap", mimeType: "application/octet-stream", buffer: further["more.tap"] }]),
      },
      { label: "delete", list, args: ["-ed" + list, name], run: () => page.click("#delete") },
    ];
    let rewrites = 0;
    for (const action of actions) {
      const label = name + ", " + action.label;
      await select(page, action.list);
      const before = await tapeBytes(page);
      const files = { [name]: before };
      for (const file of action.files || []) files[file] = further[file];
      const native = runNative(program, action.args, files, action.keys || "");
      let download = null;
      await waitForRun(page, async () => {
        if (action.download) {
          [download] = await Promise.all([page.waitForEvent("download"), action.run()]);
        } else {
          await action.run();
        }
      });
      found.push(...differences(label, resultOfPage(await page.evaluate(shipLastResult)), native));
      if (action.download) {
        assert.equal(download.suggestedFilename(), action.download, label);
        const want = native.written[action.download] || native.written["output." + one.slice(1).padStart(3, "0")];
        assert.ok(readFileSync(await download.path()).equals(want), label + ": the file downloaded");
        assert.ok((await tapeBytes(page)).equals(before), label + ": the tape stays");
        continue;
      }
      const after = native.written[name];
      if (!after) {
        // The program refuses (a tape holds 999 entries at most): the tape stays.
        assert.ok((await tapeBytes(page)).equals(before), label + ": the tape stays");
        continue;
      }
      ++rewrites;
      assert.ok((await tapeBytes(page)).equals(after), label + ": the page's tape is the program's");
      await step(page, "#undo");
      assert.ok((await tapeBytes(page)).equals(before), label + ": undo gives the tape before");
      await step(page, "#redo");
      assert.ok((await tapeBytes(page)).equals(after), label + ": redo gives the tape after");
    }
    // Every version is in the history, each downloadable; the first is the tape opened.
    const versions = await page.$$eval("#history li", (items) => items.length);
    assert.equal(versions, 1 + rewrites, name);
    if (!(await page.isVisible("#history"))) await page.click("#history-box summary");
    const [first] = await Promise.all([page.waitForEvent("download"), page.click("#history li:first-child button")]);
    assert.ok(readFileSync(await first.path()).equals(tapes[name]), name + ": the first version");
  }
  assert.deepEqual(found, []);
  checkQuiet();
  await context.close();
});

test("ED of every entry ends with status 0 and an empty tape, shown as such with ED's own console", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  for (const name of ["demo.tap", "programs.tap"]) {
    await giveTape(page, name, tapes[name], "input");
    const count = await page.$$eval("#entries tbody tr", (rows) => rows.length);
    await select(page, ":1-" + count);
    await waitForRun(page, () => page.click("#delete"));
    const native = runNative(program, ["-ed:1-" + count, name], { [name]: tapes[name] });
    assert.deepEqual(differences(name, resultOfPage(await page.evaluate(shipLastResult)), native), []);
    assert.equal(native.written[name].length, 0);
    assert.equal(await page.textContent("#exit-status"), "Exit status 0");
    assert.equal((await tapeBytes(page)).length, 0);
    assert.equal(await page.textContent("#no-entry"), "No entry: the tape is empty.");
    assert.equal(await page.$$eval("#entries tbody tr", (rows) => rows.length), 0);
    const shown = (native.stdout.toString("latin1") + native.stderr.toString("latin1")).split("\n")[3];
    assert.ok((await page.textContent("#console")).includes(shown), "the console shows ED's run");
  }
  checkQuiet();
  await context.close();
});

test("a tape chosen or dropped while a run waits for keys is refused, and the run's tape is kept", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  await page.selectOption("#option", "HF");
  await page.fill("#indexes", ":1");
  const runs = await counter(page, "runs");
  await page.click("#run");
  await page.waitForSelector("#waiting:not([hidden])");
  // The header editor shows where its cursor stands, and its keys.
  assert.equal(await page.textContent("#console .cursor"), "D");
  assert.ok(await page.isVisible("#editor-keys"));
  const refusals = await counter(page, "refusals");
  await page.setInputFiles("#tape-input", { name: "programs.tap", mimeType: "application/octet-stream", buffer: tapes["programs.tap"] });
  await waitPast(page, "refusals", refusals);
  assert.match(await page.textContent("#status"), /refused: a run is under way/);
  await page.evaluate((text) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], "programs.tap"));
    document.getElementById("drop").dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true, cancelable: true }));
  }, tapes["programs.tap"].toString("base64"));
  await waitPast(page, "refusals", refusals + 1);
  for (const key of ["X", "Enter"]) await page.keyboard.press(key);
  await waitPast(page, "runs", runs);
  const native = runNative(program, ["-hf:1", "demo.tap"], { "demo.tap": tapes["demo.tap"] }, "X\r");
  assert.ok((await tapeBytes(page)).equals(native.written["demo.tap"]));
  assert.equal(await page.textContent("#entries tbody tr:first-child td.name"), "XEMO");
  checkQuiet();
  await context.close();
});

test("a run can be stopped, and leaves the tape as it was", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  await page.selectOption("#option", "HF");
  await waitForRun(page, async () => {
    await page.click("#run");
    await page.waitForSelector("#waiting:not([hidden])");
    await page.click("#stop");
  });
  assert.equal(await page.textContent("#exit-status"), "Stopped: the run was ended, and the tape is unchanged.");
  assert.ok((await tapeBytes(page)).equals(tapes["demo.tap"]));
  // The next run has a program of its own again.
  const result = await runInPage(page, { word: "V" });
  assert.equal(result.status, 0);
  checkQuiet();
  await context.close();
});

test("LA of the 62 MiB tape never blocks the page for more than 100 ms", async () => {
  // 999 entries of 64 KiB of varied code and data.
  const big = Array.from({ length: 65536 }, (_, i) => (i * 131 + (i >> 8) * 17) & 0xff);
  const entries = [];
  for (let i = 1; i <= 999; ++i) entries.push(storedEntry("E" + String(i).padStart(3, "0"), code, 0, 0x0000, big));
  const path = join(scratch, "large.tap");
  writeFileSync(path, tape(...entries));
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.addInitScript(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  await page.goto(server.url + "/index.html");
  await page.waitForSelector("body[data-ready='1']");
  const base = rendererMemory();
  let peak = base;
  const sampler = setInterval(() => {
    peak = Math.max(peak, rendererMemory());
  }, 100);
  const tapes = await counter(page, "tapes");
  let start = Date.now();
  await page.setInputFiles("#tape-input", path);
  await waitPast(page, "tapes", tapes);
  const tableMs = Date.now() - start;
  assert.equal(await page.$$eval("#entries tbody tr", (rows) => rows.length), 999);
  await page.evaluate(() => {
    window.longTasks.length = 0;
  });
  await page.selectOption("#option", "LA");
  start = Date.now();
  await waitForRun(page, () => page.click("#run"));
  const runMs = Date.now() - start;
  clearInterval(sampler);
  assert.equal(await page.textContent("#exit-status"), "Exit status 0");
  assert.equal(await page.$$eval("#files li", (items) => items.length), 999);
  const longest = Math.max(0, ...(await page.evaluate(() => window.longTasks)));
  const heap = await page.evaluate(() => window.bandixPage.state.lastResult.memoryBytes);
  console.log(
    "# the 62 MiB tape: table in " + tableMs + " ms, LA in " + runMs + " ms, the main thread's longest task " +
      longest.toFixed(0) + " ms; the page's renderer at most " + (peak / 1048576).toFixed(0) + " MiB (" +
      (base / 1048576).toFixed(0) + " MiB before), the program's memory " + (heap / 1048576).toFixed(0) + " MiB",
  );
  assert.ok(longest <= 100, "the main thread was blocked for " + longest + " ms");
  // All 999 listings as one zip, made off the main thread.
  await page.evaluate(() => {
    window.longTasks.length = 0;
  });
  start = Date.now();
  const [zip] = await Promise.all([page.waitForEvent("download", { timeout: 300000 }), page.click("#download-all")]);
  const zipPath = await zip.path();
  const zipMs = Date.now() - start;
  const zipLongest = Math.max(0, ...(await page.evaluate(() => window.longTasks)));
  const zipped = readFileSync(zipPath);
  const end = zipped.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.equal(zipped.readUInt16LE(end + 10), 999);
  console.log("# its 999 listings zipped in " + zipMs + " ms (" + (zipped.length / 1048576).toFixed(0) +
    " MiB), the main thread's longest task " + zipLongest.toFixed(0) + " ms");
  assert.ok(zipLongest <= 100, "the main thread was blocked for " + zipLongest + " ms while zipping");
  // A listing past those the page keeps is made again when it is asked for.
  const [last] = await Promise.all([page.waitForEvent("download"), page.click("button[aria-label='Download output.999']")]);
  const native999 = runNative(program, ["-la:999", "large.tap"], { "large.tap": readFileSync(path) }).written["output.999"];
  assert.ok(readFileSync(await last.path()).equals(native999), "output.999, made again");
  // An entry of the large tape shown, and the large tape rewritten, as the program does.
  const large = readFileSync(path);
  await select(page, ":2");
  const listing = runNative(program, ["-la:2", "large.tap"], { "large.tap": large }).written["output.002"];
  assert.ok((await pageBytes(page, "shown")).equals(listing), "the listing of entry 2");
  await waitForRun(page, () => page.click("#auto-on"));
  const rewritten = runNative(program, ["-a:2", "large.tap"], { "large.tap": large }).written["large.tap"];
  assert.ok((await tapeBytes(page)).equals(rewritten), "the large tape with entry 2 auto-run");
  await context.close();
  rmSync(path);
});

test("the options and what each takes are the program's own", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  const words = await page.$$eval("#option option", (choices) => choices.map((c) => c.value));
  const shown = [];
  for (const word of words) {
    await page.selectOption("#option", word);
    shown.push({
      word,
      output: await page.isEnabled("#output-name"),
      further: await page.isVisible("#merge-field"),
    });
  }
  // What the program does with each word: it knows the word when it reads the tape; it
  // names its output after argument 3; it merges argument 3 into the tape; without an
  // index list it works on every entry as with one that names them all.
  const demo = { "demo.tap": tapes["demo.tap"] };
  const run = (args, files = demo) => runNative(program, args, files);
  const known = (word) => run(["-" + word.toLowerCase(), "demo.tap"]).stdout.toString("latin1").includes("OricFile:");
  const native = [];
  for (const word of words) {
    const named = run(["-" + word.toLowerCase() + ":1", "demo.tap", "given"]);
    const merged = run(["-" + word.toLowerCase(), "demo.tap", "more.tap"], { ...demo, "more.tap": tapes["programs.tap"] });
    native.push({
      word,
      output: Object.keys(named.written).some((file) => file.startsWith("given")),
      further: merged.status === 0 && merged.written["demo.tap"] !== undefined && merged.written["demo.tap"].length > tapes["demo.tap"].length,
    });
  }
  assert.deepEqual(shown, native);
  // Every word the program knows is offered, and no other: each of the page's is known, and
  // a word near them is not.
  for (const word of words) assert.ok(known(word), word);
  for (const word of ["X", "VX", "AN", "EE", "LAD", "M", "H"]) assert.ok(!known(word), word);
  const all = [];
  for (const first of "ABCDEFGHLMNRV") for (const second of ["", ..."ABCDEFGHLMNRV"]) all.push(first + second);
  assert.deepEqual(all.filter(known).sort(), words.filter((w) => w.length <= 2).sort());
  // The selection without an index list: every entry, as the table says, or none.
  const page2 = await page.evaluate(() => window.bandixPage.options.map((row) => [row.word, row.selects_all]));
  for (const [word, all] of page2) {
    if (word === "HF" || word === "VM") continue;
    const sources = word === "MR" ? ["more.tap"] : [];
    const files = { ...demo, "more.tap": tapes["programs.tap"] };
    const bare = run(["-" + word.toLowerCase(), "demo.tap", ...sources], files);
    const listed = run(["-" + word.toLowerCase() + ":1-3", "demo.tap", ...sources], files);
    const tapeOf = (result) => result.written["demo.tap"] || tapes["demo.tap"];
    const same = bare.stdout.equals(listed.stdout) && bare.status === listed.status && tapeOf(bare).equals(tapeOf(listed));
    assert.equal(same, all, word);
  }
  checkQuiet();
  await context.close();
});

test("the separate files opened from the disk say in one line to open the one-file page", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto("file://" + join(webBuild, "files", "index.html"));
  await page.waitForSelector("body[data-ready='unavailable']");
  assert.equal(
    await page.textContent("#status"),
    "Opened from the disk, this page cannot read its program beside it: open the one-file page, index.html, instead.",
  );
  assert.deepEqual(await page.$$eval("button, input, select", (controls) => controls.filter((c) => !c.disabled).map((c) => c.id)), []);
  await context.close();
});

test("at 380 pixels no element is wider than the screen", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  await page.setViewportSize({ width: 380, height: 800 });
  for (const [name, index] of [["names.tap", 3], ["full.tap", 1], ["screen.tap", 1]]) {
    await giveTape(page, name, tapes[name], "input");
    await showEntry(page, index);
    const wide = await page.evaluate(() =>
      [...document.querySelectorAll("body *")]
        .filter((e) => e.getClientRects().length > 0 && e.getBoundingClientRect().right > window.innerWidth + 0.5)
        .map((e) => e.tagName + "#" + e.id + "." + e.className + " " + e.getBoundingClientRect().right),
    );
    assert.deepEqual(wide, [], name);
    assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= window.innerWidth), name);
    // The addresses and the length the table leaves out are in the entry's view.
    assert.match(await page.textContent("#entry-facts"), /\$[0-9A-F]{4} to \$[0-9A-F]{4}, \d+ bytes/);
  }
  checkQuiet();
  await context.close();
});

test("with the keyboard alone: select an entry, rename it, undo, download", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  await tabTo(page, "#example");
  const tapes0 = await counter(page, "tapes");
  await page.keyboard.press("Enter");
  await waitPast(page, "tapes", tapes0);
  await tabTo(page, "input[aria-label='Select entry 2']");
  const views = await counter(page, "views");
  await page.keyboard.press("Space");
  await waitPast(page, "views", views);
  await tabTo(page, "#rename-name");
  await page.keyboard.press("Control+A");
  await page.keyboard.type("PRINTS");
  const runs = await counter(page, "runs");
  await page.keyboard.press("Enter");
  await waitPast(page, "runs", runs);
  assert.equal(await page.textContent("#entries tbody tr:nth-child(2) td.name"), "PRINTS");
  const native = runNative(program, ["-hf:2", "demo.tap"], { "demo.tap": tapes["demo.tap"] }, "PRINTS".padEnd(35, " ") + "\r");
  assert.ok((await tapeBytes(page)).equals(native.written["demo.tap"]));
  await tabTo(page, "#undo");
  const versions = await counter(page, "versions");
  await page.keyboard.press("Enter");
  await waitPast(page, "versions", versions);
  assert.equal(await page.textContent("#entries tbody tr:nth-child(2) td.name"), "PRINTER");
  // The same from the keyboard's own keys for them, wherever no text is typed.
  for (const [keys, name] of [["Control+Y", "PRINTS"], ["Control+Z", "PRINTER"]]) {
    const versions = await counter(page, "versions");
    await page.keyboard.press(keys);
    await waitPast(page, "versions", versions);
    assert.equal(await page.textContent("#entries tbody tr:nth-child(2) td.name"), name, keys);
  }
  await tabTo(page, "#download-tape");
  const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
  assert.ok(readFileSync(await download.path()).equals(tapes["demo.tap"]));
  checkQuiet();
  await context.close();
});

// The files of a zip ({name: bytes}), from its central directory.
function unzip(zip) {
  const files = {};
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  let at = zip.readUInt32LE(end + 16);
  for (let i = 0; i < zip.readUInt16LE(end + 10); ++i) {
    const method = zip.readUInt16LE(at + 10);
    const compressed = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const name = zip.toString("latin1", at + 46, at + 46 + nameLength);
    const local = zip.readUInt32LE(at + 42);
    const data = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const stored = zip.subarray(data, data + compressed);
    files[name] = method === 8 ? inflateRawSync(stored) : stored;
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return files;
}

test("the data of several entries download as one zip, each named after its entry", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  await select(page, ":1-3");
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#extract-data")]);
  assert.equal(download.suggestedFilename(), "demo-data.zip");
  const native = runNative(program, ["-ec:1-3", "demo.tap"], { "demo.tap": tapes["demo.tap"] });
  const zipped = unzip(readFileSync(await download.path()));
  assert.deepEqual(Object.keys(zipped).sort(), ["demo-001.bin", "demo-002.bin", "demo-003.bin"]);
  for (const index of ["001", "002", "003"]) assert.ok(zipped["demo-" + index + ".bin"].equals(native.written["output." + index]), index);
  checkQuiet();
  await context.close();
});

test("EN onto the tape's own name makes the tape, and leaving asks first until it is downloaded", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  const asks = () =>
    page.evaluate(() => {
      const event = new Event("beforeunload", { cancelable: true });
      window.dispatchEvent(event);
      return event.defaultPrevented;
    });
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  assert.equal(await asks(), false, "a tape as opened");
  const result = await runInPage(page, { word: "EN", indexes: ":2-3", output: "demo.tap" });
  const native = runNative(program, ["-en:2-3", "demo.tap", "demo.tap"], { "demo.tap": tapes["demo.tap"] });
  assert.deepEqual(differences("EN", result, native), []);
  assert.ok((await tapeBytes(page)).equals(native.written["demo.tap"]));
  assert.deepEqual(await page.$$eval("#entries tbody td.name", (cells) => cells.map((c) => c.textContent)), ["PRINTER", "TABLE"]);
  assert.equal(await asks(), true, "a tape rewritten");
  await Promise.all([page.waitForEvent("download"), page.click("#download-tape")]);
  assert.equal(await asks(), false, "a tape downloaded");
  await step(page, "#undo");
  assert.equal(await asks(), false, "the tape as opened again");
  checkQuiet();
  await context.close();
});

test("another tape opened over a rewritten one not downloaded asks first, and Cancel keeps the tape and its versions", async () => {
  const { page, context, checkQuiet, dialogs, answers } = await openPage(browser, oneFile());
  const versions = () => page.evaluate(() => window.bandixPage.state.versions.length);
  const rewrite = async () => {
    await runInPage(page, { word: "NA", indexes: ":1" });
    assert.equal(await versions(), 2, "the tape rewritten");
  };
  // Each way of opening a tape, its question answered with Cancel.
  const ways = [
    ["chosen", () => page.setInputFiles("#tape-input", { name: "programs.tap", mimeType: "application/octet-stream", buffer: tapes["programs.tap"] })],
    ["dropped", () => giveTapeRefused(page, "programs.tap", tapes["programs.tap"])],
    ["the example", () => page.click("#example")],
  ];
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  await rewrite();
  const rewritten = await tapeBytes(page);
  for (const [how, open] of ways) {
    const asked = dialogs.length;
    answers.push(false);
    await open();
    for (const deadline = Date.now() + 10000; dialogs.length === asked; ) {
      assert.ok(Date.now() < deadline, how + ": the page opened the tape with no question");
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
    assert.match(dialogs[asked], /demo\.tap was rewritten and not downloaded/, how);
    assert.match(await page.textContent("#status"), /not opened/, how);
    assert.ok((await tapeBytes(page)).equals(rewritten), how + ": the tape as it was");
    assert.equal(await versions(), 2, how + ": its versions as they were");
  }
  // OK opens the tape; a tape opened, or downloaded once rewritten, is left with no question.
  answers.push(true);
  await giveTape(page, "programs.tap", tapes["programs.tap"], "input");
  assert.ok((await tapeBytes(page)).equals(tapes["programs.tap"]), "the tape opened after OK");
  const asked = dialogs.length;
  await giveTape(page, "demo.tap", tapes["demo.tap"], "drop");
  await rewrite();
  await Promise.all([page.waitForEvent("download"), page.click("#download-tape")]);
  await giveTape(page, "programs.tap", tapes["programs.tap"], "input");
  assert.equal(dialogs.length, asked, "no question over a tape as opened or downloaded");
  checkQuiet();
  await context.close();
});

// A tape dropped on the page, with no wait for it to open.
function giveTapeRefused(page, name, bytes) {
  return page.evaluate(
    ({ name, text }) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], name));
      for (const type of ["dragover", "drop"]) {
        document.body.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }
    },
    { name, text: Buffer.from(bytes).toString("base64") },
  );
}

test("an entry moved with its name as it was keeps the name whole, whatever bytes it holds", async () => {
  const { page, context, checkQuiet } = await openPage(browser, oneFile());
  await giveTape(page, "names.tap", tapes["names.tap"], "input");
  for (const [index, start] of [[2, "0800"], [3, "0600"]]) {
    await select(page, ":" + index);
    const before = await tapeBytes(page);
    await page.fill("#rename-start", start);
    await waitForRun(page, () => page.click("#rename-apply"));
    // The editor's keys through a pipe: End, three to the left, the digits, Escape.
    const native = runNative(program, ["-hf:" + index, "names.tap"], { "names.tap": before }, "\x1b[F" + "\x1b[D".repeat(3) + start + "\x1b");
    assert.ok((await tapeBytes(page)).equals(native.written["names.tap"]), "entry " + index);
  }
  checkQuiet();
  await context.close();
});
