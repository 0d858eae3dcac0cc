// The cassette in the page against this system's bandix-cassette: the signal rendered by
// an OfflineAudioContext is the samples of its WAV file, the WAV the page makes is its
// file byte for byte, recordings chosen or dropped become the tape it reads from them, and
// a damaged one shows its error map and marks its doubtful bytes; a WAV that cannot be
// read is told and leaves the tape.
//   node web/tests/cassette_test.mjs WEB_BUILD_FOLDER NATIVE_PROGRAM
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { chromium } from "playwright-core";

import { findChromium, launchChromium, runNative, startServer } from "./harness.mjs";
import { code, storedEntry, tape } from "./tapes.mjs";

const [webBuild, program] = process.argv.slice(2).map((path) => resolve(path));
const cassette = join(dirname(program), "bandix-cassette");
const here = new URL(".", import.meta.url).pathname;
const demo = readFileSync(join(here, "..", "..", "examples", "demo.tap"));

let browser;
let server;

before(async () => {
  const executablePath = findChromium();
  assert.ok(executablePath, "no chromium on PATH (Debian package chromium)");
  browser = await launchChromium(chromium, executablePath, ["--autoplay-policy=no-user-gesture-required"]);
  server = await startServer(webBuild);
});

after(async () => {
  if (browser) await browser.close();
  if (server) await server.close();
});

// bandix-cassette run natively on files: its result.
const native = (args, files) => runNative(cassette, args, files);

function wavOf(tapeBytes, args) {
  const run = native(["write", ...args, "tape.tap", "out.wav"], { "tape.tap": tapeBytes });
  assert.equal(run.status, 0, String(run.stderr));
  return run.written["out.wav"];
}

async function openPage(url = server.url + "/index.html") {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  await page.goto(url);
  await page.waitForSelector("body[data-ready='1']");
  return { page, context, checkQuiet: () => assert.deepEqual(errors, [], "errors in the page's console") };
}

const counter = (page, name) => page.evaluate((key) => Number(document.body.dataset[key] || 0), name);

async function waitPast(page, name, count) {
  const deadline = Date.now() + 60000;
  while ((await counter(page, name)) <= count) {
    assert.ok(Date.now() < deadline, "the page's " + name + " stayed at " + count);
    await new Promise((done) => setTimeout(done, 5));
  }
}

async function giveTape(page, name, bytes) {
  const tapes = await counter(page, "tapes");
  await page.setInputFiles("#tape-input", { name, mimeType: "application/octet-stream", buffer: Buffer.from(bytes) });
  await waitPast(page, "tapes", tapes);
}

// Recordings ({name: bytes}) chosen in the page's input, or dropped on it.
async function giveRecordings(page, recordings, how = "input") {
  const reads = await counter(page, "reads");
  if (how === "drop") {
    await page.evaluate((files) => {
      const transfer = new DataTransfer();
      for (const [name, text] of Object.entries(files)) {
        transfer.items.add(new File([Uint8Array.from(atob(text), (c) => c.charCodeAt(0))], name, { type: "audio/wav" }));
      }
      for (const type of ["dragenter", "dragover", "drop"]) {
        document.getElementById("drop").dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
      }
    }, Object.fromEntries(Object.entries(recordings).map(([name, bytes]) => [name, Buffer.from(bytes).toString("base64")])));
  } else {
    await page.setInputFiles(
      "#recording-input",
      Object.entries(recordings).map(([name, bytes]) => ({ name, mimeType: "audio/wav", buffer: Buffer.from(bytes) })),
    );
  }
  await waitPast(page, "reads", reads);
}

// The page's tape, as its bytes.
const pageTape = async (page) =>
  Buffer.from(
    await page.evaluate(async () => [...new Uint8Array(await window.bandixPage.state.tape.blob.arrayBuffer())]),
  );

// The entries given selected by their boxes, the controls set as a user sets them.
async function choose(page, { entries = [], slow = false, level = 0.75, invert = false, rate }) {
  for (const index of entries) await page.check("#entries tbody tr[data-index='" + index + "'] input");
  await page.selectOption("#play-speed", slow ? "slow" : "fast");
  await page.$eval("#play-level", (input, value) => {
    input.value = value;
    input.dispatchEvent(new Event("input", { bubbles: true }));
  }, String(level));
  await page.setChecked("#play-invert", invert);
  if (rate) await page.selectOption("#wav-rate", String(rate));
}

// bandix-cassette write's arguments for the same choice.
const writeArgs = ({ entries = [], slow = false, level = 0.75, invert = false, rate = 44100 }) => [
  ...(entries.length > 0 ? ["--entries=" + entries.join(":")] : []),
  ...(slow ? ["--slow"] : []),
  "--rate=" + rate,
  "--level=" + level,
  ...(invert ? ["--invert"] : []),
];

const choices = [
  { name: "the whole tape, fast, at 44.1 kHz", rate: 44100 },
  { name: "one entry, slow, inverted, at half level, at 48 kHz", entries: [2], slow: true, invert: true, level: 0.5, rate: 48000 },
  { name: "two entries, fast, at 22.05 kHz", entries: [1, 3], level: 1, rate: 22050 },
  // 50 seconds: a WAV file of more than one part.
  { name: "the whole tape, slow, at 44.1 kHz", slow: true, rate: 44100 },
];

test("the signal rendered by an OfflineAudioContext is the encoder's, sample for sample", async () => {
  const { page, context, checkQuiet } = await openPage();
  for (const choice of choices) {
    await giveTape(page, "demo.tap", demo);
    await choose(page, choice);
    const wav = wavOf(demo, writeArgs(choice));
    const compared = await page.evaluate(
      async ({ rate, text }) => {
        const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
        const expected = new Int16Array(bytes.buffer, 44);
        const rendered = await window.bandixCassette.render(rate);
        let differing = 0;
        let first = -1;
        for (let i = 0; i < Math.min(expected.length, rendered.length); ++i) {
          if (Math.abs(rendered[i] - expected[i] / 32768) > 1e-7) {
            if (first < 0) first = i;
            ++differing;
          }
        }
        return { expected: expected.length, rendered: rendered.length, differing, first };
      },
      { rate: choice.rate, text: wav.toString("base64") },
    );
    assert.equal(compared.rendered, compared.expected, choice.name + ": length");
    assert.equal(compared.differing, 0, choice.name + ": samples differ from " + compared.first);
  }
  checkQuiet();
  await context.close();
});

test("the WAV file downloaded is bandix-cassette write's, byte for byte", async () => {
  const { page, context, checkQuiet } = await openPage();
  for (const choice of choices) {
    await giveTape(page, "demo.tap", demo);
    await choose(page, choice);
    const [download] = await Promise.all([page.waitForEvent("download"), page.click("#download-wav")]);
    assert.equal(download.suggestedFilename(), choice.slow ? "demo-slow.wav" : "demo.wav");
    assert.ok(readFileSync(await download.path()).equals(wavOf(demo, writeArgs(choice))), choice.name);
  }
  checkQuiet();
  await context.close();
});

test("recordings chosen or dropped become the tape that bandix-cassette read makes of them, in every form of the page", async () => {
  const forms = ["file://" + join(webBuild, "index.html"), server.url + "/index.html", server.url + "/files/index.html"];
  for (const form of forms) await readsInForm(form);
});

async function readsInForm(form) {
  const { page, context, checkQuiet } = await openPage(form);
  const big = Array.from({ length: 3000 }, (_, i) => (i * 37 + (i >> 5)) & 0xff);
  const mixed = tape(demo, storedEntry("BIG", code, 0, 0x4000, big));
  const cases = [
    { name: "one fast recording, chosen", recordings: { "demo.wav": wavOf(demo, []) }, original: demo },
    { name: "one slow recording at 22.05 kHz, dropped", recordings: { "slow.wav": wavOf(demo, ["--slow", "--rate=22050"]) }, original: demo, how: "drop" },
    {
      name: "two recordings of one tape, fast and slow, merged",
      recordings: { "a.wav": wavOf(mixed, ["--rate=48000"]), "b.wav": wavOf(mixed, ["--slow", "--entries=1:2"]) },
      original: mixed,
    },
  ];
  for (const item of cases) {
    await giveRecordings(page, item.recordings, item.how);
    const names = Object.keys(item.recordings);
    const expected = native(["read", ...names, "out.tap"], item.recordings);
    assert.equal(expected.status, 0, item.name);
    const made = await pageTape(page);
    const label = form + ", " + item.name;
    assert.ok(made.equals(expected.written["out.tap"]), label + ": the page's tape is bandix-cassette read's");
    assert.ok(made.equals(item.original), label + ": the page's tape is the original");
    assert.equal(await page.textContent("#tape-name"), "Tape: " + names[0].replace(/\.wav$/, ".tap") + " (" + made.length + " bytes)");
    assert.match(await page.textContent("#read-status"), /every byte clean/);
    assert.equal(await page.textContent("#error-map-summary"), "Every byte of the recordings is clean.");
  }
  checkQuiet();
  await context.close();
}

test("a long recording is read a part at a time in a worker, its progress told as it goes", async () => {
  const { page, context, checkQuiet } = await openPage();
  // 24 KiB of data: 15 MB of signal, four parts of the file.
  const long = tape(storedEntry("LONG", code, 0, 0x0600, Array.from({ length: 24576 }, (_, i) => (i * 7) & 0xff)));
  const recording = wavOf(long, []);
  assert.ok(recording.length > 3 * 4194304);
  const before = await counter(page, "readProgress");
  // The decoding is the worker's: the page's own thread is never held up for long.
  await page.evaluate(() => {
    window.longestTask = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longestTask = Math.max(window.longestTask, entry.duration);
    }).observe({ type: "longtask" });
  });
  // Given by its path, as a browser gives a file of the disk (bytes given to the page would
  // be made a file on its own thread first).
  const folder = mkdtempSync(join(tmpdir(), "bandix-cassette-"));
  try {
    writeFileSync(join(folder, "long.wav"), recording);
    const reads = await counter(page, "reads");
    await page.setInputFiles("#recording-input", join(folder, "long.wav"));
    await waitPast(page, "reads", reads);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
  assert.ok((await pageTape(page)).equals(long));
  assert.ok((await counter(page, "readProgress")) - before >= 4);
  const longest = await page.evaluate(() => window.longestTask);
  assert.ok(longest < 100, "the page's longest task " + longest + " ms");
  assert.equal(await page.isHidden("#read-progress"), true);
  checkQuiet();
  await context.close();
});

// A recording of the tape with a dropout of 20 ms, at seconds before the silence at its end.
function withDropout(tapeBytes, seconds) {
  const damaged = Buffer.from(wavOf(tapeBytes, []));
  const from = (damaged.length - 44) / 2 - 44100 - Math.round(seconds * 44100);
  damaged.fill(0, 44 + 2 * from, 44 + 2 * (from + 882));
  return damaged;
}

test("the error map of a damaged recording is shown, and its doubtful bytes are marked in the dump", async () => {
  const { page, context, checkQuiet } = await openPage();
  const long = tape(storedEntry("LONG", code, 0, 0x0600, Array.from({ length: 6000 }, (_, i) => (i * 11) & 0xff)));
  const cases = [
    // In the data of the last entry.
    { name: "worn.wav", bytes: withDropout(demo, 0.2) },
    // Halfway through a dump long enough to be laid out a block at a time.
    { name: "long.wav", bytes: withDropout(long, 20) },
  ];
  for (const item of cases) {
    const expected = native(["read", item.name, "out.tap"], { [item.name]: item.bytes });
    assert.equal(expected.status, 1);
    const lines = String(expected.stdout).split("\n").filter((line) => line !== "");
    assert.ok(lines.length > 0);
    await giveRecordings(page, { [item.name]: item.bytes });
    assert.ok((await pageTape(page)).equals(expected.written["out.tap"]));
    const shown = await page.$$eval("#error-map-table tbody tr", (rows) =>
      rows.map((row) => [...row.cells].map((cell) => cell.textContent)),
    );
    assert.deepEqual(shown.map((cells) => cells.join(" ")), lines);
    assert.match(await page.textContent("#read-status"), /doubtful bytes/);
    // The entries the map names are marked in the table; the dump of each marks its bytes.
    const named = [...new Set(lines.map((line) => Number(line.split(" ")[0])))];
    const marked = await page.$$eval("#entries tbody tr.doubtful", (rows) => rows.map((row) => Number(row.dataset.index)));
    assert.deepEqual(marked, named);
    for (const index of named) {
      const offsets = [];
      for (const line of lines.filter((l) => Number(l.split(" ")[0]) === index && l.split(" ")[1] === "data")) {
        const [first, last = first] = line.split(" ")[2].split("-").map(Number);
        for (let offset = first; offset <= last; ++offset) offsets.push(offset);
      }
      const views = await counter(page, "views");
      await page.click("#entries tbody tr[data-index='" + index + "'] td.name");
      await waitPast(page, "views", views);
      const tab = await page.$("#entry-tabs [data-word='LD']");
      if ((await tab.getAttribute("aria-selected")) !== "true") {
        const again = await counter(page, "views");
        await tab.click();
        await waitPast(page, "views", again);
      }
      const shownOffsets = await page.$$eval("#entry-text mark", (marks) => marks.map((mark) => Number(mark.dataset.offset)));
      assert.deepEqual(shownOffsets, offsets, item.name + ", entry " + index);
    }
  }
  checkQuiet();
  await context.close();
});

test("a WAV file that cannot be read is told by its name, and the tape stays", async () => {
  const { page, context, checkQuiet } = await openPage();
  await giveTape(page, "demo.tap", demo);
  const good = wavOf(demo, []);
  // The first 1.5 seconds alone, their sizes told: the lead-in of the first entry and no more.
  const leadIn = Buffer.from(good.subarray(0, 44 + 2 * 66150));
  leadIn.writeUInt32LE(leadIn.length - 8, 4);
  leadIn.writeUInt32LE(leadIn.length - 44, 40);
  const cases = [
    { name: "cut.wav", bytes: good.subarray(0, 5000), says: /cut\.wav is truncated/, native: /cut\.wav: is truncated/ },
    { name: "leadin.wav", bytes: leadIn, says: /A tape signal, but no entry could be read from leadin\.wav/, native: /leadin\.wav: a tape signal, but no entry/ },
    { name: "noise.wav", bytes: Buffer.from("not a recording at all"), says: /noise\.wav is no WAV file/, native: /noise\.wav: is no WAV file/ },
    { name: "silence.wav", bytes: Buffer.concat([good.subarray(0, 44), Buffer.alloc(good.length - 44)]), says: /No tape signal found in silence\.wav/, native: /silence\.wav: no tape signal found/ },
  ];
  for (const item of cases) {
    const expected = native(["read", item.name, "out.tap"], { [item.name]: item.bytes });
    assert.ok(expected.status === 3 || expected.status === 4, item.name);
    assert.match(String(expected.stderr), item.native);
    assert.equal(expected.written["out.tap"], undefined);
    const tapes = await counter(page, "tapes");
    await giveRecordings(page, { [item.name]: item.bytes });
    assert.match(await page.textContent("#read-status"), item.says);
    assert.equal(await counter(page, "tapes"), tapes);
    assert.ok((await pageTape(page)).equals(demo));
  }
  checkQuiet();
  await context.close();
});

test("playing shows the entry being played, the time gone and left, and stops", async () => {
  const { page, context, checkQuiet } = await openPage();
  await giveTape(page, "demo.tap", demo);
  await page.check("#entries tbody tr[data-index='2'] input");
  await page.click("#play");
  await page.waitForSelector("body[data-playing='1']");
  const deadline = Date.now() + 20000;
  let text = "";
  while (!/^Playing entry 2 PRINTER \(1 of 1\): 0:0\d gone, \d:\d\d left\.$/.test(text)) {
    assert.ok(Date.now() < deadline, "the progress says " + JSON.stringify(text));
    text = await page.textContent("#play-progress");
  }
  assert.equal(await page.isDisabled("#play-speed"), true);
  await page.click("#play-stop");
  assert.match(await page.textContent("#play-progress"), /^Stopped at \d:\d\d\.$/);
  // The slow tape, of most of a minute, is scheduled a few seconds ahead of what is heard,
  // never whole.
  await page.uncheck("#entries tbody tr[data-index='2'] input");
  await page.selectOption("#play-speed", "slow");
  await page.click("#play");
  await page.waitForSelector("body[data-playing='1']");
  let played = null;
  const later = Date.now() + 20000;
  while (!played || played.heard < 1) {
    assert.ok(Date.now() < later, "the slow tape is not heard: " + JSON.stringify(played));
    played = await page.evaluate(() => window.bandixCassette.played());
  }
  assert.ok(played.length > 40, "the slow tape lasts " + played.length + " s");
  assert.ok(played.scheduled - played.heard <= 5 && played.sources <= 6, JSON.stringify(played));
  await page.click("#play-stop");
  assert.match(await page.textContent("#play-progress"), /^Stopped at \d:\d\d\.$/);
  assert.equal(await page.isHidden("#play-stop"), true);
  checkQuiet();
  await context.close();
});
