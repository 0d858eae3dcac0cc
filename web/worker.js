// The worker that runs the program for the page, so that no run holds up the page: each
// run is a fresh instance of the one compilation the page sends, in a folder of its own
// in memory. Its output goes to the page as it comes, each file it writes as soon as it
// is closed (so that the 999 listings of a large tape are never all held here), and the
// keys it waits for come from the page. The worker also makes the zips of the page.
"use strict";
(function () {
  let compiled = null;
  let keys = [];
  let waitingForKey = null;
  let nextFileId = 1;
  // The tape of the runs before, kept by the page's name for it, so that a look at one
  // entry of a large tape is not held up by reading it again.
  let kept = { key: null, bytes: null };

  const post = (message, transfer) => self.postMessage(message, transfer || []);

  function nextKey() {
    if (keys.length > 0) return Promise.resolve(keys.shift());
    post({ type: "wait", waiting: true });
    return new Promise((resolve) => {
      waitingForKey = resolve;
    });
  }

  function giveKey(key) {
    if (waitingForKey) {
      const resolve = waitingForKey;
      waitingForKey = null;
      post({ type: "wait", waiting: false });
      resolve(key);
    } else {
      keys.push(key);
    }
  }

  // A tape small enough is kept for the next run; a large one is read again each time,
  // straight into the program's memory (below).
  const keptAtMost = 4 << 20;
  async function bytesOf(file) {
    if (file.key && kept.key === file.key) return kept.bytes;
    if (file.blob && file.blob.size > keptAtMost) return null;
    const bytes = file.blob ? new Uint8Array(await file.blob.arrayBuffer()) : file.bytes;
    if (file.key) kept = { key: file.key, bytes };
    return bytes;
  }

  // A large file given is read into the program's own memory, a piece at a time, and the
  // file system's file is a view of it; the program maps it where it lies rather than in
  // a copy of its own (it maps it for reading alone), so that the worker holds it once.
  async function intoProgram(program, blob) {
    const length = blob.size;
    const at = program._malloc(length);
    if (!at) throw new Error("no memory for a file of " + length + " bytes");
    // Read into one piece of memory used over and over, so that reading leaves nothing
    // behind for the collector: a tape of 62 MiB read in the pieces the stream makes
    // would leave as much again until the worker next collects.
    const reader = blob.stream().getReader({ mode: "byob" });
    let piece = new ArrayBuffer(1 << 20);
    for (let done = 0; done < length; ) {
      const part = await reader.read(new Uint8Array(piece));
      if (part.done) break;
      program.HEAPU8.set(part.value.subarray(0, length - done), at + done);
      done += part.value.length;
      piece = part.value.buffer;
    }
    reader.releaseLock();
    return { at, length, view: () => program.HEAPU8.subarray(at, at + length) };
  }

  function backWithProgram(fs, node, held) {
    // The memory grows under the run, and each view of it ends then: the file's contents
    // are a view made afresh each time they are read, until something writes them.
    Object.defineProperty(node, "contents", {
      configurable: true,
      enumerable: true,
      get: held.view,
      set(value) {
        Object.defineProperty(node, "contents", { value, writable: true, configurable: true, enumerable: true });
      },
    });
    node.usedBytes = held.length;
    const fileOps = node.stream_ops;
    if (!fileOps.mappedWhereTheyLie) {
      const mmap = fileOps.mmap;
      fileOps.mmap = (stream, address, length, position, prot, flags) => {
        const own = stream.node.heldByProgram;
        const writable = (prot & 2) !== 0;
        if (own && !writable && address === 0 && position + length <= own.length) {
          return { ptr: own.at + position, allocated: false };
        }
        return mmap(stream, address, length, position, prot, flags);
      };
      fileOps.mappedWhereTheyLie = true;
    }
    node.heldByProgram = held;
  }

  // The files a run writes get their room from those let go of before in the run, so that
  // the 999 listings of a large tape are written into the room of one or two rather than
  // each grown afresh and left behind for the collector. A room taken is cleared where it
  // was written, as a new one is clear.
  function writeIntoRooms(fileOps) {
    const rooms = [];
    const write = fileOps.write;
    fileOps.write = (stream, buffer, offset, length, position, canOwn) => {
      const node = stream.node;
      const contents = node.contents;
      if (!length || node.heldByProgram || !buffer.subarray || (contents && !contents.subarray)) {
        return write(stream, buffer, offset, length, position, canOwn);
      }
      node.timestamp = Date.now();
      const end = position + length;
      if (!contents || contents.length < end) {
        const wanted = Math.max(end, contents ? contents.length * 2 : 0, 4096);
        const at = rooms.findIndex((room) => room.bytes.length >= wanted);
        let grown;
        if (at >= 0) {
          const [room] = rooms.splice(at, 1);
          grown = room.bytes;
          grown.fill(0, 0, room.written);
        } else {
          grown = new Uint8Array(wanted);
        }
        if (contents && node.usedBytes > 0) grown.set(contents.subarray(0, node.usedBytes));
        node.contents = grown;
      }
      node.contents.set(buffer.subarray(offset, offset + length), position);
      node.usedBytes = Math.max(node.usedBytes, end);
      return length;
    };
    return {
      // The room of a file whose bytes have gone elsewhere; two are kept, the largest.
      giveBack(node) {
        const bytes = node.contents;
        node.contents = null;
        if (!bytes || !bytes.subarray || node.heldByProgram || bytes.length > roomAtMost) return;
        rooms.push({ bytes, written: node.usedBytes });
        rooms.sort((a, b) => b.bytes.length - a.bytes.length);
        rooms.length = Math.min(rooms.length, 2);
      },
    };
  }
  const roomAtMost = 8 << 20;

  function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }

  const untouched = -1;

  // A run that was put aside ends by exit() from the promise that resumed it: the program's
  // end goes up through it as ExitStatus, which is no failure. Anything else that goes up
  // there ends the run as a failure.
  let runEnded = null;
  self.addEventListener("unhandledrejection", (event) => {
    const reason = event.reason;
    event.preventDefault();
    if (!(reason && reason.name === "ExitStatus") && runEnded) runEnded(reason);
  });

  async function run({ args, files, keysGiven, budget, zipNames }) {
    const started = performance.now();
    keys = keysGiven ? [...keysGiven] : [];
    waitingForKey = null;
    const stdout = [];
    const stderr = [];
    let both = [];
    let status = null;
    let failure = null;
    let ended;
    const end = new Promise((resolve) => {
      ended = resolve;
    });
    // The console's bytes go to the page a batch at a time.
    let flushTimer = 0;
    const flushOutput = () => {
      flushTimer = 0;
      if (both.length === 0) return;
      const bytes = Uint8Array.from(both);
      both = [];
      post({ type: "output", bytes }, [bytes.buffer]);
    };
    const output = (stream) => (byte) => {
      if (byte === null) return;
      stream.push(byte);
      both.push(byte);
      if (!flushTimer) flushTimer = setTimeout(flushOutput, 30);
    };
    const given = {};
    for (const [name, file] of Object.entries(files)) given[name] = await bytesOf(file);
    const program = await createBandix({
      noInitialRun: true,
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(compiled, imports).then((made) => receive(made));
        return {};
      },
      stdin: () => null,
      stdout: output(stdout),
      stderr: output(stderr),
      print() {},
      printErr() {},
      nextKey() {
        flushOutput();
        return nextKey();
      },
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
    // Each file given is marked with a time that no write gives it (every write and
    // truncation sets the time to now), so that one the run left alone is known without
    // reading it again.
    const givenNodes = new Set();
    let large = false;
    for (const [name, bytes] of Object.entries(given)) {
      fs.writeFile(name, bytes || new Uint8Array(0));
      const node = fs.lookupPath(name).node;
      if (!bytes) {
        const held = await intoProgram(program, files[name].blob);
        backWithProgram(fs, node, held);
        Object.defineProperty(given, name, { get: held.view, enumerable: true });
        large = true;
      }
      node.timestamp = untouched;
      givenNodes.add(node);
    }
    // A file written and closed goes to the page at once and is let go of here, unless it
    // is as long as a file given, which it may equal: that one waits for the end, where
    // its name says which file it is to be compared with. Past the run's budget of bytes
    // a file is only counted: the page has the program make it again when it is asked
    // for. A run for a zip packs the files it is asked for instead, under their names in
    // the zip, as each gets its name.
    let filesWritten = 0;
    let bytesShipped = 0;
    const shipped = new Map();
    const remade = new Map();
    const lengths = new Set(Object.values(given).map((bytes) => bytes.length));
    const packer = zipNames ? zipPacker() : null;
    const [aGivenNode] = givenNodes;
    const rooms = aGivenNode ? writeIntoRooms(aGivenNode.stream_ops) : null;
    const letGo = (node) => {
      if (rooms) rooms.giveBack(node);
      else node.contents = null;
    };
    const shippedLengths = new Map();
    const ship = (node, always) => {
      const length = node.usedBytes;
      shippedLengths.set(node, length);
      if (!always && budget !== undefined && bytesShipped + length > budget) {
        remade.set(node, length);
        letGo(node);
        return null;
      }
      const bytes = node.contents ? node.contents.slice(0, length) : new Uint8Array(0);
      const id = nextFileId++;
      shipped.set(node, id);
      bytesShipped += length;
      letGo(node);
      post({ type: "file", id, bytes }, [bytes.buffer]);
      return id;
    };
    const isPrivate = (name) => name.startsWith(".bandix-") && name.endsWith(".TMP");
    const packed = new Set();
    const pack = (node) => {
      if (packed.has(node) || !Object.hasOwn(zipNames, node.name)) return;
      packed.add(node);
      packer.add(zipNames[node.name], node.contents ? node.contents.subarray(0, node.usedBytes) : new Uint8Array(0));
      letGo(node);
      post({ type: "zipping", done: packed.size, of: Object.keys(zipNames).length });
    };
    const close = fs.close;
    fs.close = (stream) => {
      const result = close(stream);
      const node = stream.node;
      if (!node || !fs.isFile(node.mode) || (stream.flags & 3) === 0 || givenNodes.has(node)) return result;
      // A file is written when its last descriptor closes: the program closes a second one
      // of a new file first, to learn what the file system could not write, while the file
      // is still to get its name.
      if (fs.streams.some((open) => open && open.node === node)) return result;
      if (packer) {
        if (!isPrivate(node.name)) pack(node);
      } else {
        // A file shipped that is written again (its room given back) goes again.
        const sent = shippedLengths.get(node);
        if (sent !== undefined && (node.contents !== null || node.usedBytes !== sent)) {
          shipped.delete(node);
          remade.delete(node);
        }
        if (!shipped.has(node) && !remade.has(node) && !lengths.has(node.usedBytes)) {
          ship(node);
          post({ type: "progress", files: ++filesWritten });
        }
      }
      return result;
    };
    if (packer) {
      const rename = fs.rename;
      fs.rename = (from, to) => {
        const result = rename(from, to);
        const node = fs.lookupPath(to).node;
        if (fs.isFile(node.mode) && !givenNodes.has(node)) pack(node);
        return result;
      };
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
    clearTimeout(flushTimer);
    flushOutput();
    const written = [];
    for (const name of fs.readdir("/tape")) {
      if (name === "." || name === "..") continue;
      const node = fs.lookupPath(name).node;
      if (!fs.isFile(node.mode)) continue;
      if (packer) {
        pack(node);
        continue;
      }
      if (shipped.has(node)) {
        written.push([name, shipped.get(node)]);
        continue;
      }
      if (remade.has(node)) {
        written.push([name, null, remade.get(node)]);
        continue;
      }
      const before = given[name];
      if (before && givenNodes.has(node) && node.timestamp === untouched && node.usedBytes === before.length) continue;
      const bytes = node.contents ? node.contents.subarray(0, node.usedBytes) : new Uint8Array(0);
      if (before && sameBytes(before, bytes)) continue;
      written.push([name, ship(node, true)]);
    }
    if (packer) post({ type: "zipped", blob: packer.end() });
    const memoryBytes = program.HEAP8.length;
    post({
      type: "done",
      status,
      failure: failure === null ? null : String(failure && failure.stack ? failure.message || failure : failure),
      stdout: Uint8Array.from(stdout),
      stderr: Uint8Array.from(stderr),
      written,
      memoryBytes,
      // The page lets a worker go after a run on a large tape, and all it held with it.
      large,
      workerMs: performance.now() - started,
    });
  }

  // A zip made a file at a time, its deflated pieces gathered into Blobs as they come.
  function zipPacker() {
    const blobs = [];
    let parts = [];
    const packer = new fflate.Zip((error, chunk) => {
      if (error) return;
      parts.push(chunk);
      if (parts.length >= 64) {
        blobs.push(new Blob(parts));
        parts = [];
      }
    });
    return {
      add(name, bytes) {
        const file = new fflate.ZipDeflate(name, { level: 6 });
        packer.add(file);
        file.push(bytes, true);
      },
      end() {
        packer.end();
        return new Blob([...blobs, new Blob(parts)], { type: "application/zip" });
      },
    };
  }

  // A zip of the files given ({name: Blob}), read and packed one at a time, its progress
  // told to the page.
  async function zip({ files }) {
    const names = Object.keys(files);
    const packer = zipPacker();
    for (let i = 0; i < names.length; ++i) {
      packer.add(names[i], new Uint8Array(await files[names[i]].arrayBuffer()));
      post({ type: "zipping", done: i + 1, of: names.length });
    }
    post({ type: "zipped", blob: packer.end() });
  }

  self.onmessage = (event) => {
    const message = event.data;
    if (message.type === "module") compiled = message.module;
    else if (message.type === "key") giveKey(message.key);
    else if (message.type === "run") {
      run(message).catch((error) => {
        const none = new Uint8Array(0);
        post({ type: "done", status: null, failure: String(error), stdout: none, stderr: none, written: [], memoryBytes: 0 });
      });
    }
    else if (message.type === "zip") zip(message);
  };
})();
