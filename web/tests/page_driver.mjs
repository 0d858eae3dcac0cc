// The page under test driven as a user would: a page of one form opened and watched, a
// tape given, a case run through the controls with its keys, and the result compared with
// the program's.
import assert from "node:assert/strict";

import { resultOfPage, shipLastResult } from "./harness.mjs";

// A page of the form, watched: every request it makes and every error it reports.
export async function openPage(browser, form) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  const requests = [];
  const errors = [];
  page.on("request", (request) => requests.push(request.url()));
  page.on("console", (message) => {
    if (message.type() === "error" || message.type() === "warning") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  // Each question the page asks, answered from answers in turn (true: OK), else with OK.
  const dialogs = [];
  const answers = [];
  page.on("dialog", (dialog) => {
    dialogs.push(dialog.message());
    return answers.length > 0 && !answers.shift() ? dialog.dismiss() : dialog.accept();
  });
  await page.goto(form.url);
  await page.waitForSelector("body[data-ready='1']");
  return {
    page,
    context,
    dialogs,
    answers,
    // Only the page itself, its own files and Blobs; no error or warning in its console.
    checkQuiet() {
      const allowed = new Set([form.url, ...form.own]);
      const foreign = requests.filter((url) => !allowed.has(url) && !url.startsWith("blob:"));
      assert.deepEqual(foreign, [], form.name + ": requests for other than the page's own files");
      assert.deepEqual(errors, [], form.name + ": errors in the page's console");
      for (const own of form.own) assert.ok(requests.includes(own), form.name + ": " + own + " not requested");
    },
  };
}

export const counter = (page, name) => page.evaluate((key) => Number(document.body.dataset[key] || 0), name);

// Waits until the page's counter name has gone past count. (Playwright's own waiting for a
// function evaluates a string, which the page's security policy forbids.)
export async function waitPast(page, name, count) {
  const deadline = Date.now() + 60000;
  while ((await counter(page, name)) <= count) {
    assert.ok(Date.now() < deadline, "the page's " + name + " stayed at " + count);
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
}

// Gives the page a tape through its file input, or by dropping it on the page.
export async function giveTape(page, name, bytes, how) {
  const before = await counter(page, "tapes");
  if (how === "drop") {
    await page.evaluate(
      ({ name, text }) => {
        const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
        const transfer = new DataTransfer();
        transfer.items.add(new File([bytes], name));
        const target = document.getElementById("drop");
        for (const type of ["dragenter", "dragover", "drop"]) {
          target.dispatchEvent(new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }));
        }
      },
      { name, text: Buffer.from(bytes).toString("base64") },
    );
  } else {
    await page.setInputFiles("#tape-input", { name, mimeType: "application/octet-stream", buffer: Buffer.from(bytes) });
  }
  await waitPast(page, "tapes", before);
}

// Runs a case through the page's controls, typing its keys once the program waits for
// them; the result as the page holds it.
export async function runInPage(page, run, further = {}) {
  await page.selectOption("#option", run.word);
  await page.fill("#indexes", run.indexes || "");
  if (await page.isEnabled("#output-name")) await page.fill("#output-name", run.output || "");
  if (run.further) {
    await page.setInputFiles(
      "#merge-input",
      run.further.map((name) => ({ name, mimeType: "application/octet-stream", buffer: further[name] })),
    );
  }
  const before = await counter(page, "runs");
  await page.click("#run");
  if (run.keys) {
    await page.waitForSelector("#waiting:not([hidden])");
    for (const key of run.keys) {
      if (key === "EndOfInput") await page.click("#end-input");
      else await page.keyboard.press(key);
    }
  }
  await waitPast(page, "runs", before);
  if (run.further) {
    while ((await page.$$("#merge-list button")).length > 0) await page.click("#merge-list li:first-child button");
  }
  return resultOfPage(await page.evaluate(shipLastResult));
}

export function argsOf(run, tapeName) {
  const args = ["-" + run.word.toLowerCase() + (run.indexes || ""), tapeName];
  if (run.word === "MR") args.push(...run.further);
  else if (run.output) args.push(run.output);
  return args;
}

// The bytes a key sends through a pipe, for each key the page is given.
export const keyBytes = {
  Space: " ", Enter: "\r", Escape: "\x1b", End: "\x1b[F", Home: "\x1b[H", ArrowLeft: "\x1b[D",
  ArrowRight: "\x1b[C", Delete: "\x1b[3~", Backspace: "\x7f",
};
export const pipedKeys = (keys) => (keys || []).filter((key) => key !== "EndOfInput").map((key) => keyBytes[key] ?? key).join("");

// The differences between the page's result and the program's, as lines.
export function differences(label, page, native) {
  const found = [];
  const show = (bytes) => JSON.stringify(Buffer.from(bytes).toString("latin1").slice(0, 600));
  if (page.failure) found.push(label + ": the page's run failed: " + page.failure);
  if (page.status !== native.status) found.push(label + ": status " + page.status + ", the program's " + native.status);
  for (const stream of ["stdout", "stderr"]) {
    if (!page[stream].equals(native[stream])) {
      found.push(label + ": " + stream + " differs:\n  page    " + show(page[stream]) + "\n  program " + show(native[stream]));
    }
  }
  const names = (written) => Object.keys(written).sort().join(" ");
  if (names(page.written) !== names(native.written)) {
    found.push(label + ": files " + names(page.written) + ", the program's " + names(native.written));
  } else {
    for (const name of Object.keys(native.written)) {
      if (!page.written[name].equals(native.written[name])) found.push(label + ": " + name + " differs");
    }
  }
  return found;
}

// Presses Tab until the element that selector names has the focus.
export async function tabTo(page, selector) {
  for (let presses = 0; presses < 80; ++presses) {
    if (await page.evaluate((s) => document.activeElement && document.activeElement.matches(s), selector)) return;
    await page.keyboard.press("Tab");
  }
  assert.fail("Tab never reaches " + selector);
}

