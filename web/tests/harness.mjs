// What the page's tests and measurements share: this system's program run in a fresh
// folder, a static server on loopback that notes every request, and Debian's Chromium
// started through playwright-core (never a browser of its own).
import { execFileSync, spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync, existsSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { delimiter, extname, join, normalize } from "node:path";

// The program run in a new folder holding files ({name: bytes}), keys piped to it: its
// standard output and error, exit status and the files new or changed afterwards.
export function runNative(program, args, files, keys = "") {
  const folder = mkdtempSync(join(tmpdir(), "bandix-web-"));
  try {
    for (const [name, bytes] of Object.entries(files)) writeFileSync(join(folder, name), bytes);
    const run = spawnSync(program, args, { cwd: folder, input: Buffer.from(keys, "latin1"), maxBuffer: 1 << 28 });
    const written = {};
    for (const name of readdirSync(folder)) {
      if (!statSync(join(folder, name)).isFile()) continue;
      const bytes = readFileSync(join(folder, name));
      if (!files[name] || !Buffer.from(files[name]).equals(bytes)) written[name] = bytes;
    }
    return { stdout: run.stdout, stderr: run.stderr, status: run.status, written };
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}

const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript", ".wasm": "application/wasm" };

// Serves root on 127.0.0.1 at a free port; requests lists every path asked for.
export async function startServer(root) {
  const requests = [];
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://x").pathname);
    requests.push(path);
    const file = normalize(join(root, path));
    if (!file.startsWith(root) || !existsSync(file) || !statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[extname(file)] || "application/octet-stream" });
    response.end(readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: "http://127.0.0.1:" + server.address().port,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// Chromium as found on PATH (or in CHROMIUM), or null.
export function findChromium() {
  if (process.env.CHROMIUM && existsSync(process.env.CHROMIUM)) return process.env.CHROMIUM;
  for (const folder of (process.env.PATH || "").split(delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const path = join(folder, name);
      if (existsSync(path)) return path;
    }
  }
  return null;
}

// Without the background services Chromium asks nothing of the network, which a closed
// one would refuse many times over.
export async function launchChromium(chromium, executablePath, more = []) {
  return chromium.launch({
    executablePath,
    args: [
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...more,
    ],
  });
}

// Base64 of the bytes of a result made in the page, turned back into Buffers.
export function resultOfPage(shipped) {
  const bytes = (text) => Buffer.from(text, "base64");
  const written = {};
  for (const [name, text] of Object.entries(shipped.written)) written[name] = bytes(text);
  return { stdout: bytes(shipped.stdout), stderr: bytes(shipped.stderr), status: shipped.status, written, failure: shipped.failure };
}

// In the page: the last run's result with its bytes in base64 (its files are Blobs), to
// cross to the test.
export async function shipLastResult() {
  const base64 = (bytes) => {
    let text = "";
    for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
    return btoa(text);
  };
  const result = window.bandixPage.state.lastResult;
  const written = {};
  for (const [name, blob] of Object.entries(result.written)) written[name] = base64(new Uint8Array(await blob.arrayBuffer()));
  return {
    stdout: base64(result.stdout),
    stderr: base64(result.stderr),
    status: result.status,
    written,
    failure: result.failure === null ? null : String(result.failure),
  };
}

// The memory of the largest renderer (the page's, which holds its workers) of the Chromium
// this test started, in bytes: what it holds of its own, the pages it shares with the
// other processes left out.
export function rendererMemory() {
  const processes = [];
  for (const line of execFileSync("ps", ["-eo", "pid=,ppid=,args="], { encoding: "utf8" }).split("\n")) {
    const match = /^\s*(\d+)\s+(\d+) (.*)$/.exec(line);
    if (match) processes.push({ pid: Number(match[1]), parent: Number(match[2]), args: match[3] });
  }
  const ours = new Set([process.pid]);
  for (let grown = true; grown; ) {
    grown = false;
    for (const p of processes) {
      if (!ours.has(p.pid) && ours.has(p.parent)) {
        ours.add(p.pid);
        grown = true;
      }
    }
  }
  let largest = 0;
  for (const p of processes) {
    if (!ours.has(p.pid) || !p.args.includes("--type=renderer")) continue;
    let own = 0;
    try {
      for (const match of readFileSync("/proc/" + p.pid + "/smaps_rollup", "utf8").matchAll(/^Private_\w+:\s+(\d+) kB/gm)) {
        own += Number(match[1]) * 1024;
      }
    } catch {
      // gone meanwhile
    }
    largest = Math.max(largest, own);
  }
  return largest;
}
