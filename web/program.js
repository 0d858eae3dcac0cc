// Running the program for the page: the one compilation of it, and runners, each a worker
// (worker.js) that runs one thing at a time, which a stop ends at once. The page never
// runs the program itself, so that it answers while a run goes on.
"use strict";
var bandixProgram = (function () {
  let compiled = null;

  function bytesOfBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // The one-file page carries the program and the worker's script within it; the page of
  // separate files has them beside itself, which a page opened from the disk may not read.
  const oneFile = typeof bandixProgramBase64 === "string";
  const cannotReadBeside = !oneFile && location.protocol === "file:";

  async function compile() {
    let bytes;
    if (oneFile) {
      const deflated = new Blob([bytesOfBase64(bandixProgramBase64)]).stream();
      bytes = await new Response(deflated.pipeThrough(new DecompressionStream("deflate"))).arrayBuffer();
    } else {
      const response = await fetch("bandix.wasm");
      if (!response.ok) throw new Error("bandix.wasm could not be read: " + response.status);
      bytes = await response.arrayBuffer();
    }
    compiled = await WebAssembly.compile(bytes);
  }

  let workerUrl = null;
  function newWorker() {
    if (!workerUrl) {
      if (oneFile) {
        const source = document.getElementById("worker-source").textContent;
        workerUrl = URL.createObjectURL(new Blob([source], { type: "text/javascript" }));
      } else {
        workerUrl = "worker.js";
      }
    }
    const worker = new Worker(workerUrl);
    worker.postMessage({ type: "module", module: compiled });
    return worker;
  }

  // A runner: run(args, files, hooks) runs the program with args in a folder holding
  // files ({name: {blob, key} or {bytes}}; key names a tape the worker may keep) and
  // gives its standard output and error, exit status, and the files new or changed
  // afterwards, each as a Blob, or, past hooks.budget bytes of them, as {remade, size}
  // for the program to make again when asked; with hooks.zipNames ({name in the folder:
  // name in the zip}) it gives instead a zip of those files as a Blob. hooks.onOutput(bytes) has the console's bytes as they
  // come, hooks.onWait(waiting) when the program waits for a key (give sends one),
  // hooks.onProgress(files) the count of files written. stop() ends the run: its result
  // says stopped, and the next run gets a new worker.
  function makeRunner() {
    let worker = null;
    let job = null;

    function finish(result) {
      const current = job;
      job = null;
      if (current) current.resolve(result);
    }

    function onMessage(event) {
      const message = event.data;
      if (!job) return;
      const hooks = job.hooks;
      if (message.type === "output") {
        job.console.push(message.bytes);
        if (hooks.onOutput) hooks.onOutput(message.bytes);
      } else if (message.type === "wait") {
        if (hooks.onWait) hooks.onWait(message.waiting);
      } else if (message.type === "file") {
        job.files.set(message.id, new Blob([message.bytes]));
      } else if (message.type === "progress") {
        if (hooks.onProgress) hooks.onProgress(message.files);
      } else if (message.type === "zipping") {
        if (hooks.onProgress) hooks.onProgress(message.done, message.of);
      } else if (message.type === "zipped") {
        finish(message.blob);
      } else if (message.type === "done") {
        const written = {};
        for (const [name, id, size] of message.written) {
          written[name] = id === null ? { remade: true, size } : job.files.get(id);
        }
        finish({
          stdout: message.stdout,
          stderr: message.stderr,
          console: joined(job.console),
          status: message.status,
          failure: message.failure,
          written,
          memoryBytes: message.memoryBytes,
          workerMs: message.workerMs,
          stopped: false,
        });
        if (message.large) {
          worker.terminate();
          worker = null;
        }
      }
    }

    function ready() {
      if (worker) return;
      worker = newWorker();
      worker.onmessage = onMessage;
      worker.onerror = (event) => {
        event.preventDefault();
        const failed = job;
        stop();
        if (failed) failed.resolve(failedRun(failed, event.message || "the worker failed"));
      };
    }

    // An idle runner's worker is let go of, with all that its runs left for its collector
    // (the memories of the program's instances before), and a fresh one started ahead.
    function renew() {
      if (job) return;
      if (worker) worker.terminate();
      worker = null;
      ready();
    }

    function start(message, hooks, transfer) {
      if (job) throw new Error("the runner is busy");
      ready();
      return new Promise((resolve) => {
        job = { resolve, hooks: hooks || {}, console: [], files: new Map() };
        worker.postMessage(message, transfer || []);
      });
    }

    function run(args, files, hooks) {
      const given = hooks || {};
      return start({ type: "run", args, files, keysGiven: given.keys, budget: given.budget, zipNames: given.zipNames }, hooks);
    }

    function zip(files, hooks) {
      return start({ type: "zip", files }, hooks);
    }

    function give(key) {
      if (worker && job) worker.postMessage({ type: "key", key });
    }

    function stop() {
      if (worker) worker.terminate();
      worker = null;
      const stopped = job;
      job = null;
      if (stopped) {
        const result = failedRun(stopped, null);
        result.stopped = true;
        stopped.resolve(result);
      }
    }

    return { run, zip, give, stop, renew, busy: () => job !== null };
  }

  function joined(parts) {
    let length = 0;
    for (const part of parts) length += part.length;
    const all = new Uint8Array(length);
    let at = 0;
    for (const part of parts) {
      all.set(part, at);
      at += part.length;
    }
    return all;
  }

  function failedRun(job, failure) {
    const none = new Uint8Array(0);
    return {
      stdout: none, stderr: none, console: joined(job.console), status: null, failure, written: {},
      memoryBytes: 0, stopped: false,
    };
  }

  return { compile, makeRunner, newWorker, bytesOfBase64, cannotReadBeside };
})();
