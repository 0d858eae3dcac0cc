// The page in headless Chromium against this system's program: every option run in the
// page gives the program's bytes, through the three forms of the page; the keys of the
// pager and the header editor typed; the pictures; the keyboard alone; what the page asks
// of the network.
//   node web/tests/page_test.mjs WEB_BUILD_FOLDER NATIVE_PROGRAM
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { inflateSync } from "node:zlib";
import { chromium } from "playwright-core";

import { findChromium, launchChromium, resultOfPage, runNative, shipLastResult, startServer } from "./harness.mjs";
import { argsOf, counter, differences, giveTape, openPage, pipedKeys, runInPage, tabTo, waitPast } from "./page_driver.mjs";
import { exampleTapes, hiresScreen, pictureLines } from "./tapes.mjs";

const [webBuild, program] = process.argv.slice(2).map((path) => resolve(path));
const here = new URL(".", import.meta.url).pathname;
const tapes = exampleTapes(readFileSync(join(here, "..", "..", "examples", "demo.tap")));
const further = {
  "extra.bin": Buffer.from("a plain file, wrapped in a header by MR\n"),
  "more.tap": tapes["programs.tap"],
};

let browser;
let server;
let scratch;

before(async () => {
  const executablePath = findChromium();
  assert.ok(executablePath, "no chromium on PATH (Debian package chromium)");
  browser = await launchChromium(chromium, executablePath);
  server = await startServer(webBuild);
  scratch = mkdtempSync(join(tmpdir(), "bandix-page-"));
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

const forms = () => [
  { name: "one file from file://", url: "file://" + join(webBuild, "index.html"), own: [] },
  { name: "one file over HTTP", url: server.url + "/index.html", own: [] },
  {
    name: "separate files over HTTP",
    url: server.url + "/files/index.html",
    own: ["page.js", "worker.js", "bandix.wasm"].map((name) => server.url + "/files/" + name),
  },
];

// Every option on every tape, with and without an index list, an output name and further
// files; the pager and the header editor with their keys.
const runs = [
  { word: "V" },
  { word: "V", indexes: ":2-3" },
  { word: "A" },
  { word: "NA", indexes: ":1" },
  { word: "A", indexes: ":2", output: "new.tap" },
  { word: "ED", indexes: ":2" },
  { word: "E" },
  { word: "E", indexes: ":1", output: "part" },
  { word: "EN", indexes: ":1" },
  { word: "EC" },
  { word: "LD" },
  { word: "LA" },
  { word: "LB" },
  { word: "LBD", indexes: ":1-2", output: "listing" },
  { word: "MR", further: ["extra.bin", "more.tap"] },
  { word: "MR", indexes: ":1", further: ["more.tap"] },
  { word: "VM", keys: ["Escape"], only: ["many.tap"] },
  { word: "VM", keys: ["Space", "Enter", "Enter", "x", "Escape"], only: ["many.tap"] },
  { word: "VM", only: ["demo.tap", "names.tap"] },
  // The page's end of input is a pipe's end.
  { word: "VM", keys: ["Space", "EndOfInput"], only: ["many.tap"] },
  // An unknown option word: the usage screen, its examples after a key.
  { word: "V", indexes: "x", keys: ["Space"], only: ["demo.tap"] },
  { word: "HF", indexes: ":1", keys: ["N", "E", "W", "End", "ArrowLeft", "ArrowLeft", "ArrowLeft", "0", "7", "0", "0", "Enter"], only: ["demo.tap", "programs.tap"] },
  { word: "HF", keys: ["Escape", "Home", "X", "Enter", "Delete", "Backspace", "Y", "Enter"], only: ["programs.tap", "names.tap"] },
  { word: "HF", keys: ["P", "L", "A", "I", "N", "Enter"], only: ["plain.bin"] },
];

test("every option run in the page gives the program's console bytes, status and files, in every form of the page", async () => {
  const found = [];
  for (const form of forms()) {
    const { page, context, checkQuiet } = await openPage(browser, form);
    let count = 0;
    for (const [tapeName, bytes] of Object.entries(tapes)) {
      for (const run of runs) {
        if (run.only && !run.only.includes(tapeName)) continue;
        await giveTape(page, tapeName, bytes, count++ % 2 === 0 ? "input" : "drop");
        const inPage = await runInPage(page, run, further);
        const files = { [tapeName]: bytes };
        if (run.further) for (const name of run.further) files[name] = further[name];
        const native = runNative(program, argsOf(run, tapeName), files, pipedKeys(run.keys));
        found.push(...differences(form.name + ", " + tapeName + ", " + argsOf(run, tapeName).join(" "), inPage, native));
      }
    }
    checkQuiet();
    await context.close();
  }
  assert.deepEqual(found, []);
});

test("the tape downloaded after HF holds the edited name and start address", async () => {
  const form = forms()[1];
  const { page, context, checkQuiet } = await openPage(browser, form);
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  await runInPage(page, {
    word: "HF",
    indexes: ":1",
    keys: ["N", "E", "W", "N", "A", "M", "E", "End", "ArrowLeft", "ArrowLeft", "ArrowLeft", "0", "7", "0", "0", "Enter"],
  });
  assert.equal(await page.textContent("#entries tbody tr:first-child td:nth-child(3)"), "NEWNAME");
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-tape")]);
  assert.equal(download.suggestedFilename(), "demo.tap");
  const saved = join(scratch, "edited.tap");
  await download.saveAs(saved);
  const viewed = runNative(program, ["-v", "demo.tap"], { "demo.tap": readFileSync(saved) });
  assert.equal(viewed.status, 0);
  assert.equal(
    viewed.stdout.toString("latin1"),
    "Bandix 1.0.0 - tape images of the Oric computers\n" +
      "View, repair, extract and list the entries of K7 files.\n\n" +
      "OricFile: demo.tap                                                            \n" +
      "------------------------------------------------------------------------------\n" +
      "001: NEWNAME                             - BAS AUT - $0700 $074B ($004C=76)\n" +
      "002: PRINTER                             - COD NOT - $0600 $0618 ($0019=25)\n" +
      "003: TABLE                               - DAT NOT - $A000 $A03F ($0040=64)\n" +
      "------------------------------------------------------------------------------\n",
  );
  checkQuiet();
  await context.close();
});

// The colours of the picture test's lines, a cell at a time: one digit for six pixels of
// one colour, six digits for a cell of two. 0 black, 1 red, 2 green, 3 yellow, 4 blue,
// 5 magenta, 6 cyan, 7 white.
const rest = (digit, cells) => new Array(cells).fill(digit);
const expectedLines = {
  0: ["7", "0", "1", "2", "212121", "5", "6", "121212", "2", "5", "0", ...rest("7", 29)],
  1: ["0", "0", "7", "0", ...rest("0", 36)],
  2: ["1", "1", "6", "1", ...rest("1", 36)],
  3: ["2", "2", "5", "2", ...rest("2", 36)],
  4: ["3", "3", "4", "3", ...rest("3", 36)],
  5: ["4", "4", "3", "4", ...rest("4", 36)],
  6: ["5", "5", "2", "5", ...rest("5", 36)],
  7: ["6", "6", "1", "6", ...rest("6", 36)],
  8: ["7", "7", "0", "7", ...rest("7", 36)],
  9: rest("7", 40),
};
const cellsToPixels = (cells) => cells.map((cell) => (cell.length === 1 ? cell.repeat(6) : cell)).join("");

test("a HIRES screen is drawn as the machine shows it, and downloads as PNG", async () => {
  const { page, context, checkQuiet } = await openPage(browser, forms()[0]);
  await giveTape(page, "screen.tap", tapes["screen.tap"], "input");
  await page.waitForSelector("#pictures canvas");
  // SCREEN (8,000 bytes at $A000) and LONGER (its first 8,000); SHORTER is no screen.
  const pictures = await page.evaluate(() => {
    const palette = ["0,0,0", "255,0,0", "0,255,0", "255,255,0", "0,0,255", "255,0,255", "0,255,255", "255,255,255"];
    return [...document.querySelectorAll("#pictures canvas")].map((canvas) => {
      const pixels = canvas.getContext("2d").getImageData(0, 0, 240, 200).data;
      const lines = [];
      for (let y = 0; y < 200; ++y) {
        let line = "";
        for (let x = 0; x < 240; ++x) {
          const at = (y * 240 + x) * 4;
          const colour = palette.indexOf(pixels[at] + "," + pixels[at + 1] + "," + pixels[at + 2]);
          line += colour < 0 ? "?" : String(colour);
        }
        lines.push(line);
      }
      return { label: canvas.getAttribute("aria-label"), lines };
    });
  });
  assert.deepEqual(pictures.map((p) => p.label), ["HIRES screen of SCREEN", "HIRES screen of LONGER"]);
  for (const picture of pictures) {
    for (let y = 0; y < 200; ++y) {
      const expected = y in expectedLines ? cellsToPixels(expectedLines[y]) : "0".repeat(240);
      assert.equal(picture.lines[y], expected, picture.label + ", line " + y);
    }
  }
  assert.equal(hiresScreen(pictureLines).length, 8000);
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#pictures figure button")]);
  assert.equal(download.suggestedFilename(), "screen-001.png");
  const png = readFileSync(await download.path());
  assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  assert.equal(png.readUInt32BE(16), 240);
  assert.equal(png.readUInt32BE(20), 200);
  // The listing of a screen opens beside its picture.
  await runInPage(page, { word: "LD", indexes: ":1" });
  await page.waitForSelector("#view-picture canvas");
  assert.equal(await page.textContent("#view-name"), "output.001");
  checkQuiet();
  await context.close();
});

test("the main path with the keyboard alone: choose a tape, select entries, run LA, download", async () => {
  const { page, context, checkQuiet } = await openPage(browser, forms()[1]);
  await tabTo(page, "#tape-input");
  const [chooser] = await Promise.all([page.waitForEvent("filechooser"), page.keyboard.press("Space")]);
  const before = await counter(page, "tapes");
  await chooser.setFiles({ name: "programs.tap", mimeType: "application/octet-stream", buffer: tapes["programs.tap"] });
  await waitPast(page, "tapes", before);
  await tabTo(page, "input[aria-label='Select entry 2']");
  await page.keyboard.press("Space");
  assert.equal(await page.inputValue("#indexes"), ":2");
  await tabTo(page, "#option");
  for (let i = 0; i < 11; ++i) await page.keyboard.press("ArrowDown");
  assert.equal(await page.inputValue("#option"), "LA");
  await tabTo(page, "#run");
  const runs = await counter(page, "runs");
  await page.keyboard.press("Enter");
  await waitPast(page, "runs", runs);
  assert.equal(await page.textContent("#exit-status"), "Exit status 0");
  await tabTo(page, "button[aria-label='Download output.002']");
  const [download] = await Promise.all([page.waitForEvent("download"), page.keyboard.press("Enter")]);
  const native = runNative(program, ["-la:2", "programs.tap"], { "programs.tap": tapes["programs.tap"] });
  assert.ok(readFileSync(await download.path()).equals(native.written["output.002"]));
  // Every control has a name a screen reader can say.
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll("button, input, select, [tabindex]")]
      .filter((e) => !e.closest("[hidden]"))
      .filter((e) => !(e.getAttribute("aria-label") || (e.labels && e.labels.length) || e.textContent.trim()))
      .map((e) => e.outerHTML.slice(0, 80)),
  );
  assert.deepEqual(unnamed, []);
  checkQuiet();
  await context.close();
});

test("all the files of a run download as one zip", async () => {
  const { page, context, checkQuiet } = await openPage(browser, forms()[2]);
  await giveTape(page, "many.tap", tapes["many.tap"], "input");
  const result = await runInPage(page, { word: "EC" });
  assert.equal(Object.keys(result.written).length, 999);
  const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-all")]);
  assert.equal(download.suggestedFilename(), "many-files.zip");
  const zip = readFileSync(await download.path());
  // The central directory's end: 999 entries.
  const end = zip.lastIndexOf(Buffer.from([0x50, 0x4b, 0x05, 0x06]));
  assert.equal(zip.readUInt16LE(end + 10), 999);
  checkQuiet();
  await context.close();
});

// The rows of a PNG that Chromium wrote (8-bit RGB or RGBA, not interlaced).
function pngRows(png) {
  const width = png.readUInt32BE(16);
  const height = png.readUInt32BE(20);
  const channels = { 2: 3, 6: 4 }[png[25]];
  const parts = [];
  for (let at = 8; at < png.length; ) {
    const length = png.readUInt32BE(at);
    if (png.toString("latin1", at + 4, at + 8) === "IDAT") parts.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(parts));
  const stride = width * channels;
  const rows = [];
  let previous = Buffer.alloc(stride);
  for (let y = 0; y < height; ++y) {
    const filter = raw[y * (stride + 1)];
    const row = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let i = 0; i < stride; ++i) {
      const left = i >= channels ? row[i - channels] : 0;
      const up = previous[i];
      const corner = i >= channels ? previous[i - channels] : 0;
      const paeth = () => {
        const p = left + up - corner;
        const [a, b, c] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        return a <= b && a <= c ? left : b <= c ? up : corner;
      };
      row[i] = (row[i] + [0, left, up, (left + up) >> 1, filter === 4 ? paeth() : 0][filter]) & 0xff;
    }
    rows.push(row);
    previous = row;
  }
  return { width, height, channels, rows };
}

test("a screenshot of the page with the example tape shows its table", async () => {
  const { page, context, checkQuiet } = await openPage(browser, forms()[0]);
  await page.setViewportSize({ width: 1000, height: 900 });
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr:nth-child(3)");
  const box = await page.locator("#entries").boundingBox();
  const shot = pngRows(await page.screenshot({ fullPage: true }));
  // Rows of the table's area that hold text: darker pixels than the page's white.
  let inked = 0;
  for (let y = Math.floor(box.y); y < Math.ceil(box.y + box.height); ++y) {
    const row = shot.rows[y];
    let dark = 0;
    for (let x = Math.floor(box.x); x < Math.min(shot.width, Math.ceil(box.x + box.width)); ++x) {
      const at = x * shot.channels;
      if (row[at] + row[at + 1] + row[at + 2] < 300) ++dark;
    }
    if (dark > 10) ++inked;
  }
  // The heading and three entries, each line of text some pixels high.
  assert.ok(box.height > 60 && box.width > 400, "table of " + JSON.stringify(box));
  assert.ok(inked >= 20, inked + " rows of the table hold text");
  assert.deepEqual(
    await page.$$eval("#entries tbody tr", (rows) => rows.map((r) => r.textContent)),
    ["001DEMOBASAUT$0501$054C76", "002PRINTERCODNOT$0600$061825", "003TABLEDATNOT$A000$A03F64"],
  );
  checkQuiet();
  await context.close();
});

test("the page works on a narrow screen", async () => {
  const { page, context, checkQuiet } = await openPage(browser, forms()[1]);
  await page.setViewportSize({ width: 360, height: 740 });
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, "the page is " + overflow + " pixels wider than the screen");
  checkQuiet();
  await context.close();
});

test("the console shows the program's bytes as a terminal would, and the table the names' bytes", async () => {
  const { page, context, checkQuiet } = await openPage(browser, forms()[1]);
  await giveTape(page, "names.tap", tapes["names.tap"], "input");
  await runInPage(page, { word: "V", indexes: ":1-2" });
  const lines = (await page.textContent("#console")).split("\n");
  // "A", 0x01, a line feed, "B", a carriage return, "C"; then Escape "[2J", Delete, 0x9B,
  // 0xE9, 0xFF.
  assert.deepEqual(lines.slice(4, 9), [
    "------------------------------------------------------------------------------",
    "001: A\u2401",
    "C                              - COD NOT - $0600 $060D ($000E=14)",
    "002: \u241b[2J\u2421\ufffd\u00e9\u00ff                            - DAT NOT - $0700 $0702 ($0003=3)",
    "------------------------------------------------------------------------------",
  ]);
  assert.deepEqual(await page.$$eval("#entries tbody td:nth-child(3)", (cells) => cells.map((c) => c.textContent)), [
    "A\u2401\u240aB\u240dC",
    "\u241b[2J\u2421\ufffd\u00e9\u00ff",
    "A NAME LONGER THAN THE COLUMN OF TH",
  ]);
  // The index list and the selection are one: a list typed selects its rows, read as the
  // program reads it, and rows clicked make the list, a second click taking one out again.
  const selectedRows = () => page.$$eval("#entries tbody tr.selected", (rows) => rows.map((r) => Number(r.dataset.index)));
  assert.deepEqual(await selectedRows(), [1, 2]);
  for (const [list, rows] of [[":1-:3", [1, 2, 3]], [":2x3", [3]], [":0-2", [2]], [":7-3", [3]], ["", []]]) {
    await page.fill("#indexes", list);
    assert.deepEqual(await selectedRows(), rows, list);
  }
  for (const [row, list] of [[3, ":3"], [1, ":1:3"], [2, ":1-3"], [3, ":1-2"]]) {
    await page.click("#entries tbody tr:nth-child(" + row + ") td:nth-child(3)");
    assert.equal(await page.inputValue("#indexes"), list);
  }
  assert.equal(await page.textContent("#command"), "bandix -v:1-2 names.tap");
  // The header editor redraws its line after a carriage return at each key: the console
  // shows the line as it was left.
  await giveTape(page, "plain.bin", tapes["plain.bin"], "input");
  await runInPage(page, { word: "HF", keys: ["P", "L", "A", "I", "N", "Enter"] });
  assert.deepEqual((await page.textContent("#console")).split("\n").slice(4, 7), [
    "------------------------------------------------------------------------------",
    "001: PLAIN                               - COD NOT - $0001 $0011 ($0011=17)",
    "------------------------------------------------------------------------------",
  ]);
  assert.equal(await page.textContent("#tape-name"), "Tape: plain.bin (36 bytes, rewritten)");
  // The same with a screen keyboard that gives text: the field and the Return button.
  await giveTape(page, "plain.bin", tapes["plain.bin"], "input");
  const runs = await counter(page, "runs");
  await page.click("#run");
  await page.waitForSelector("#waiting:not([hidden])");
  await page.fill("#type-keys", "PLAIN");
  await page.click("#keys button[data-key='Enter']");
  await waitPast(page, "runs", runs);
  const typed = resultOfPage(await page.evaluate(shipLastResult));
  assert.deepEqual(differences("typed", typed, runNative(program, ["-hf", "plain.bin"], { "plain.bin": tapes["plain.bin"] }, "PLAIN\r")), []);
  await giveTape(page, "full.tap", tapes["full.tap"], "drop");
  assert.deepEqual(await page.$$eval("#entries tbody tr", (rows) => rows.map((r) => r.textContent)), [
    "001WHOLECODNOT$0000$FFFF65536",
    "002AFTERBASAUT$0501$051521",
  ]);
  // A tab goes to the next multiple of eight; a backspace and a carriage return go back,
  // and what comes after them is written over what was there.
  assert.equal(
    await page.evaluate(() => window.bandixPage.decode.consoleText(new Uint8Array([...Array.from("abc\rX\tY\bZ", (c) => c.charCodeAt(0)), 1, 10, 0x41]))),
    "X       Z\u2401\nA",
  );
  assert.equal(await page.textContent("#exit-status"), "Exit status 0");
  checkQuiet();
  await context.close();
});

test("a rewritten tape becomes the page's tape, in place or under the output name; EN's new tape does not", async () => {
  const { page, context, checkQuiet } = await openPage(browser, forms()[2]);
  const autoRun = () => page.$$eval("#entries tbody td:nth-child(5)", (cells) => cells.map((c) => c.textContent));
  await page.click("#example");
  await page.waitForSelector("#entries tbody tr");
  await runInPage(page, { word: "NA", indexes: ":1" });
  assert.equal(await page.textContent("#tape-name"), "Tape: demo.tap (223 bytes, rewritten)");
  assert.deepEqual(await autoRun(), ["NOT", "NOT", "NOT"]);
  await runInPage(page, { word: "A", indexes: ":2", output: "new.tap" });
  assert.equal(await page.textContent("#tape-name"), "Tape: new.tap (223 bytes, rewritten)");
  assert.deepEqual(await autoRun(), ["NOT", "AUT", "NOT"]);
  const result = await runInPage(page, { word: "EN", indexes: ":2" });
  assert.deepEqual(Object.keys(result.written), ["output"]);
  assert.equal(await page.textContent("#tape-name"), "Tape: new.tap (223 bytes, rewritten)");
  assert.deepEqual(await autoRun(), ["NOT", "AUT", "NOT"]);
  checkQuiet();
  await context.close();
});
