// The page measured in headless Chromium over loopback: the time until it is ready, LA of
// one 64 KiB entry in the page against the whole process of this system's program, the
// 62 MiB tape of 999 such entries viewed and listed in the page, and the page's size
// gzipped. Skipped, with a message, where Chromium, the page or its modules are missing.
//   node bench/bench_web.mjs WEB_BUILD_FOLDER NATIVE_PROGRAM [STOPWATCH]
// With the benchmarks' stopwatch (bench/stopwatch.cpp, built by bench/run) the native
// process is timed by it, without the cost of node's own way of starting a process.
import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { performance } from "node:perf_hooks";
import { gzipSync } from "node:zlib";

const here = new URL(".", import.meta.url).pathname;
const [webBuild, program, stopwatch] = process.argv.slice(2).map((path) => resolve(path));
const repeats = Number(process.env.BENCH_REPEATS || 1);
const modules = join(here, "..", "web", "node_modules", "playwright-core", "index.mjs");

function skip(why) {
  console.log("bench_web: skipped, " + why);
  process.exit(0);
}
if (!webBuild || !program) skip("usage: node bench/bench_web.mjs WEB_BUILD_FOLDER NATIVE_PROGRAM");
if (!existsSync(join(webBuild, "index.html"))) skip("no page in " + webBuild + " (make web)");
if (!existsSync(modules)) skip("no playwright-core (cd web && npm ci)");
const harness = await import(join(here, "..", "web", "tests", "harness.mjs"));
const { storedEntry, tape, code } = await import(join(here, "..", "web", "tests", "tapes.mjs"));
const executablePath = harness.findChromium();
if (!executablePath) skip("no chromium on PATH (Debian package chromium)");
const { chromium } = await import(modules);

// Milliseconds of one whole run of the program (or of another beside it) in folder.
function timeNative(args, folder, binary = program) {
  if (stopwatch) {
    const figures = join(folder, "..", "bench-web-stopwatch");
    const result = spawnSync(stopwatch, [figures, binary, ...args], { cwd: folder, input: "" });
    const [nanoseconds, , status] = readFileSync(figures, "utf8").trim().split(" ").map(Number);
    if (result.status !== 0 || status !== 0) throw new Error(args.join(" ") + " natively: status " + status);
    return nanoseconds / 1e6;
  }
  const start = performance.now();
  const result = spawnSync(binary, args, { cwd: folder, input: "" });
  if (result.status !== 0) throw new Error(args.join(" ") + " natively: status " + result.status);
  return performance.now() - start;
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const ms = (value) => value.toFixed(1) + " ms";

// One entry of 65,536 bytes, $0000 to $FFFF, of varied code and data.
const big = Array.from({ length: 65536 }, (_, i) => (i * 131 + (i >> 8) * 17) & 0xff);
const oneEntry = tape(storedEntry("BIG", code, 0, 0x0000, big));
const entries = [];
for (let i = 1; i <= 999; ++i) entries.push(storedEntry("E" + String(i).padStart(3, "0"), code, 0, 0x0000, big));
const manyEntries = tape(...entries);

const server = await harness.startServer(webBuild);
const browser = await harness.launchChromium(chromium, executablePath, ["--js-flags=--expose-gc", "--enable-precise-memory-info"]);
try {
  // Ready: from the start of the navigation to the program compiled, over loopback.
  for (const [form, path] of [["one file", "/index.html"], ["separate files", "/files/index.html"]]) {
    const times = [];
    for (let i = 0; i < 7 * repeats; ++i) {
      const context = await browser.newContext();
      const page = await context.newPage();
      await page.goto(server.url + path);
      await page.waitForSelector("body[data-ready='1']");
      times.push(Number(await page.evaluate(() => document.body.dataset.readyAfter)));
      await context.close();
    }
    console.log("ready over loopback, " + form + ": median " + ms(median(times)) + " of " + times.length);
  }

  const context = await browser.newContext();
  const measured = await context.newPage();
  await measured.goto(server.url + "/index.html");
  await measured.waitForSelector("body[data-ready='1']");
  // Runs the program in the page on the tape (a fresh instance, as every run of the page):
  // milliseconds, status, files written, memory of the instance.
  const inPage = (args, name, bytes) =>
    measured.evaluate(
      async ({ args, name, text }) => {
        const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
        const start = performance.now();
        const result = await window.bandixPage.runProgram(args, { [name]: bytes });
        return {
          ms: performance.now() - start,
          status: result.status,
          failure: result.failure === null ? null : String(result.failure),
          files: Object.keys(result.written).length,
          memory: result.memoryBytes,
        };
      },
      { args, name, text: bytes.toString("base64") },
    );

  // The first runs go while the browser still compiles the program's hot code to its
  // faster tier (in the background, for the one compiled module every run shares).
  const first = await inPage(["-la", "big.tap"], "big.tap", oneEntry);
  for (let i = 0; i < 20; ++i) await inPage(["-la", "big.tap"], "big.tap", oneEntry);
  const pageTimes = [];
  for (let i = 0; i < 15 * repeats; ++i) {
    const result = await inPage(["-la", "big.tap"], "big.tap", oneEntry);
    if (result.status !== 0) throw new Error("LA in the page: status " + result.status + " " + result.failure);
    pageTimes.push(result.ms);
  }
  // The whole process in a folder that holds the tape, its listing removed after each run.
  const folder = join(mkdtempSync(join(tmpdir(), "bandix-bench-web-")), "run");
  mkdirSync(folder);
  writeFileSync(join(folder, "big.tap"), oneEntry);
  const nativeTimes = [];
  for (let i = 0; i < 15 * repeats; ++i) {
    nativeTimes.push(timeNative(["-la", "big.tap"], folder));
    rmSync(join(folder, "output.001"));
  }
  rmSync(join(folder, ".."), { recursive: true, force: true });
  const native = median(nativeTimes);
  console.log(
    "LA of one 64 KiB entry: page " + ms(median(pageTimes)) + " (a fresh instance, its file system, the run; the " +
      "first run " + ms(first.ms) + "), native whole process " +
      ms(native) + ": " + (median(pageTimes) / native).toFixed(2) + "x (goal 2x)",
  );

  const megabytes = (manyEntries.length / 1048576).toFixed(1);
  const inPage62 = (args) => inPage(args, "many.tap", manyEntries);
  for (const args of [["-v", "many.tap"], ["-la", "many.tap"], ["-ld", "many.tap"]]) {
    const result = await inPage62(args);
    const folder = join(mkdtempSync(join(tmpdir(), "bandix-bench-web-")), "run");
    mkdirSync(folder);
    writeFileSync(join(folder, "many.tap"), manyEntries);
    const nativeMs = timeNative(args, folder);
    rmSync(join(folder, ".."), { recursive: true, force: true });
    console.log(
      args[0] + " of the " + megabytes + " MiB tape of 999 entries in the page: " + ms(result.ms) + ", status " +
        result.status + (result.failure ? " (" + result.failure + ")" : "") + ", " + result.files + " files, memory " +
        (result.memory / 1048576).toFixed(0) + " MiB; native whole process " + ms(nativeMs),
    );
  }
  // A recording read: one fast entry of 48 KiB at 44.1 kHz, 16-bit, as bandix-cassette write
  // makes it, chosen in the page and decoded in its worker, against bandix-cassette read's
  // whole process on the same file.
  {
    const cassette = join(dirname(program), "bandix-cassette");
    const folder = join(mkdtempSync(join(tmpdir(), "bandix-bench-web-")), "run");
    mkdirSync(folder);
    const program48 = Array.from({ length: 48 * 1024 }, (_, i) => (i * 131 + (i >> 8) * 17) & 0xff);
    writeFileSync(join(folder, "rec.tap"), tape(storedEntry("REC", code, 0, 0x0500, program48)));
    const written = spawnSync(cassette, ["write", "rec.tap", "rec.wav"], { cwd: folder });
    if (written.status !== 0) throw new Error("bandix-cassette write: status " + written.status);
    const recording = join(folder, "rec.wav");
    const wavBytes = readFileSync(recording).length;
    const nativeTimes = [];
    for (let i = 0; i < 5 * repeats; ++i) {
      nativeTimes.push(timeNative(["read", "--force", "--quiet", "rec.wav", "out.tap"], folder, cassette));
    }
    const counter = (name) => measured.evaluate((key) => Number(document.body.dataset[key] || 0), name);
    const decodeTimes = [];
    const wholeTimes = [];
    for (let i = 0; i < 6 * repeats; ++i) {
      const reads = await counter("reads");
      await measured.setInputFiles("#recording-input", recording);
      while ((await counter("reads")) <= reads) await new Promise((resolve) => setTimeout(resolve, 5));
      const timing = await measured.evaluate(() => window.bandixCassette.state.timing);
      // The first reading goes while the browser still compiles the decoder to its faster tier.
      if (i === 0) continue;
      decodeTimes.push(timing.decode);
      wholeTimes.push(timing.whole);
    }
    const status = await measured.textContent("#read-status");
    if (!/every byte clean/.test(status)) throw new Error("the page's reading: " + status);
    rmSync(join(folder, ".."), { recursive: true, force: true });
    const nativeRead = median(nativeTimes);
    console.log(
      "reading a 48 KiB fast recording (44.1 kHz 16-bit, " + (wavBytes / 1e6).toFixed(1) + " MB): page " + ms(median(decodeTimes)) + " (the worker's reading; up to the tape's table shown " +
        ms(median(wholeTimes)) + "), native whole process " + ms(nativeRead) + ": " +
        (median(decodeTimes) / nativeRead).toFixed(2) + "x (goal 2x)",
    );
  }

  // The page's own controls, in a page of its own that notes every long task of its main
  // thread. First the one entry of 64 KiB: from the click on its row to its listing painted
  // in the view (a tape opened afresh each time, so that the listing is made each time).
  await context.close();
  const uiContext = await browser.newContext();
  const page = await uiContext.newPage();
  await page.addInitScript(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  await page.goto(server.url + "/index.html");
  await page.waitForSelector("body[data-ready='1']");
  const counter = (name) => page.evaluate((key) => Number(document.body.dataset[key] || 0), name);
  // A page that never counts the step (seen once under load) fails the benchmark in a
  // minute instead of holding it, and the browser it runs in, for ever.
  const waitPast = async (name, count) => {
    const deadline = performance.now() + 60000;
    while ((await counter(name)) <= count) {
      if (performance.now() > deadline) throw new Error("the page counted no more " + name + " within 60 s");
      await new Promise((resolve) => setTimeout(resolve, 5));
    }
  };
  const scratch = mkdtempSync(join(tmpdir(), "bandix-bench-web-"));
  writeFileSync(join(scratch, "big.tap"), oneEntry);
  writeFileSync(join(scratch, "many.tap"), manyEntries);
  const openTape = async (name) => {
    const tapes = await counter("tapes");
    await page.setInputFiles("#tape-input", join(scratch, name));
    await waitPast("tapes", tapes);
  };
  const clicks = [];
  for (let i = 0; i < 9 * repeats; ++i) {
    await openTape("big.tap");
    clicks.push(
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            const views = Number(document.body.dataset.views || 0);
            const start = performance.now();
            new MutationObserver((_, observer) => {
              if (Number(document.body.dataset.views || 0) > views) {
                observer.disconnect();
                resolve(performance.now() - start);
              }
            }).observe(document.body, { attributes: true });
            document.querySelector("#entries tbody tr td.name").click();
          }),
      ),
    );
  }
  const listingBytes = await page.evaluate(() => window.bandixPage.shown().blob.size);
  console.log(
    "click to painted, the listing of one 64 KiB entry (LA, " + listingBytes + " bytes): median " + ms(median(clicks)) +
      " of " + clicks.length + ", the first " + ms(clicks[0]) + " (goal 100 ms)",
  );

  // The 62 MiB tape chosen (V makes the table), then LA of every entry, the renderer's
  // memory sampled all along: in this page, which has shown entries before, and in a
  // page fresh.
  const bigTape = async (page, which) => {
    const counter = (name) => page.evaluate((key) => Number(document.body.dataset[key] || 0), name);
    const waitPast = async (name, count) => {
      while ((await counter(name)) <= count) await new Promise((resolve) => setTimeout(resolve, 5));
    };
    const base = harness.rendererMemory();
    let peak = base;
    const sampler = setInterval(() => {
      peak = Math.max(peak, harness.rendererMemory());
    }, 100);
    await page.evaluate(() => {
      window.longTasks.length = 0;
    });
    let start = performance.now();
    const tapes = await counter("tapes");
    await page.setInputFiles("#tape-input", join(scratch, "many.tap"));
    await waitPast("tapes", tapes);
    const rows = await page.locator("#entries tbody tr").count();
    const tableLongest = Math.max(0, ...(await page.evaluate(() => window.longTasks)));
    console.log(
      "the page's table of the " + megabytes + " MiB tape (" + which + "): " + rows + " rows in " +
        ms(performance.now() - start) + ", the main thread's longest task " + ms(tableLongest),
    );
    await page.selectOption("#option", "LA");
    await page.evaluate(() => {
      window.longTasks.length = 0;
    });
    start = performance.now();
    const runs = await counter("runs");
    await page.click("#run");
    await waitPast("runs", runs);
    const elapsed = performance.now() - start;
    clearInterval(sampler);
    const shown = await page.evaluate(() => ({
      status: document.getElementById("exit-status").textContent,
      files: document.querySelectorAll("#files li").length,
      view: document.getElementById("view-name").textContent,
      longest: Math.max(0, ...window.longTasks),
    }));
    console.log(
      "LA of the " + megabytes + " MiB tape through the page's controls (" + which + "): " + ms(elapsed) + ", " +
        shown.status + ", " + shown.files + " files listed, " + shown.view + " in the view, the main thread's longest task " +
        ms(shown.longest) + "; the page's renderer at most " + (peak / 1048576).toFixed(0) + " MiB of its own (" +
        (base / 1048576).toFixed(0) + " MiB before the tape; goal 300 MB)",
    );
  };
  await bigTape(page, "a page that has shown entries");
  await uiContext.close();
  const freshContext = await browser.newContext();
  const fresh = await freshContext.newPage();
  await fresh.addInitScript(() => {
    window.longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.longTasks.push(entry.duration);
    }).observe({ type: "longtask", buffered: true });
  });
  await fresh.goto(server.url + "/index.html");
  await fresh.waitForSelector("body[data-ready='1']");
  await bigTape(fresh, "a page fresh");
  await freshContext.close();
  rmSync(scratch, { recursive: true, force: true });
} finally {
  await browser.close();
  await server.close();
}

const gzipped = (path) => gzipSync(readFileSync(path), { level: 9 }).length;
const files = readdirSync(join(webBuild, "files"));
const filesTotal = files.reduce((sum, name) => sum + gzipped(join(webBuild, "files", name)), 0);
console.log(
  "page gzipped: one file " + (gzipped(join(webBuild, "index.html")) / 1000).toFixed(1) + " KB, separate files " +
    (filesTotal / 1000).toFixed(1) + " KB (" + files.map((n) => n + " " + (gzipped(join(webBuild, "files", n)) / 1000).toFixed(1)).join(", ") +
    ") (goal 150 KB)",
);
