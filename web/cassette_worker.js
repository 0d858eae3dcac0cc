// The cassette's side of the worker: the tape's signal made a block at a time by the
// program's own encoder (for the page to play, or as a WAV file made into a Blob a part at
// a time), and recordings read by its own decoder, each streamed from its file a part at a
// time, so that neither a long signal nor a long recording is ever held whole. It shares
// the worker's script with worker.js and answers only the messages that name the cassette.
"use strict";
(function () {
  let compiled = null;
  let made = null; // the instance of the program, made at the first use
  let signal = 0; // the signal being made, in the instance's memory
  // The recording being read: its file, where the reading is, and the part read last.
  let recording = null;

  const post = (message, transfer) => self.postMessage(message, transfer || []);

  function instance() {
    if (!made) {
      made = createBandix({
        noInitialRun: true,
        instantiateWasm(imports, receive) {
          WebAssembly.instantiate(compiled, imports).then((module) => receive(module));
          return {};
        },
        print() {},
        printErr() {},
        readRecording,
      });
    }
    return made;
  }

  // What the decoder asks of the recording: up to room bytes at into; 0 at its end, -1
  // when the file cannot be read. The parts of the file come one after another: the next
  // few are read while the one before is decoded (the browser reads a file's parts more
  // slowly one at a time than the decoder takes them), and a part not there yet is read
  // at once.
  const part = 1 << 22;
  function readRecording(into, room) {
    const at = recording;
    try {
      if (at.position >= at.partStart + at.bytes.length) {
        if (at.position >= at.file.size) return 0;
        const ahead = at.ahead.shift();
        at.partStart = at.position;
        at.bytes = ahead && ahead.start === at.position && ahead.bytes ? ahead.bytes : partOf(at.file, at.position);
        if (!(ahead && ahead.bytes)) at.ahead = [];
        readAhead(at);
        post({ type: "cassette-read-progress", done: at.before + at.position, of: at.total });
      }
    } catch (error) {
      return -1;
    }
    const from = at.position - at.partStart;
    const count = Math.min(room, at.bytes.length - from);
    at.program.HEAPU8.set(at.bytes.subarray(from, from + count), into);
    at.position += count;
    return count;
  }

  const partOf = (file, start) =>
    new Uint8Array(new FileReaderSync().readAsArrayBuffer(file.slice(start, Math.min(file.size, start + part))));

  // Starts reading the parts after the one being decoded, a few at a time; a failure is
  // met again, and told, when that part is read at once.
  const partsAhead = 6;
  function readAhead(at) {
    const last = at.ahead.length > 0 ? at.ahead[at.ahead.length - 1] : null;
    let start = last ? last.start + part : at.partStart + at.bytes.length;
    while (at.ahead.length < partsAhead && start < at.file.size) {
      const ahead = { start, bytes: null, read: null };
      ahead.read = at.file
        .slice(start, Math.min(at.file.size, start + part))
        .arrayBuffer()
        .then((buffer) => {
          ahead.bytes = new Uint8Array(buffer);
        }, () => {});
      at.ahead.push(ahead);
      start += part;
    }
  }

  function freeSignal(program) {
    if (signal) program._page_signal_free(signal);
    signal = 0;
  }

  async function startSignal({ tape, numbers, slow, rate, level, invert }) {
    const program = await instance();
    freeSignal(program);
    signal = program._page_signal_new(tape.length);
    if (!signal) return { failure: "there is not memory enough for the signal" };
    program.HEAPU8.set(tape, program._page_signal_tape(signal));
    const count = program._page_signal_read(signal);
    if (count < 0) return { failure: "there is not memory enough for the signal" };
    if (count === 0) return { failure: "the tape holds no entry" };
    for (const number of numbers) {
      if (!program._page_signal_choose(signal, number)) return { failure: "the tape holds no entry " + number };
    }
    program._page_signal_start(signal, slow ? 1 : 0, rate, level, invert ? 1 : 0);
    const entries = [];
    for (let i = 0; i < program._page_signal_entry_count(signal); ++i) {
      entries.push({ number: program._page_signal_entry_number(signal, i), start: program._page_signal_entry_start(signal, i) });
    }
    return { samples: program._page_signal_samples(signal), entries };
  }

  // The next count samples (fewer at the end) as floats.
  async function floats(count) {
    const program = await instance();
    const out = new Float32Array(count);
    let made = 0;
    while (made < count) {
      const got = program._page_signal_floats(signal, Math.min(65536, count - made));
      if (got === 0) break;
      const at = program._page_signal_buffer(signal) >> 2;
      out.set(program.HEAPF32.subarray(at, at + got), made);
      made += got;
    }
    return made === count ? out : out.slice(0, made);
  }

  // The whole signal as a WAV file, a Blob made of the parts before and the part just made,
  // so that only one part is held here at a time.
  async function wav(started) {
    const program = await instance();
    if (!program._page_signal_wav_header(signal)) {
      return { failure: "the signal is too long for a WAV file: choose fewer entries or a lower rate" };
    }
    const bytesAt = () => program._page_signal_bytes(signal);
    let blob = new Blob([program.HEAPU8.slice(bytesAt(), bytesAt() + 44)], { type: "audio/wav" });
    const size = 44 + 2 * started.samples;
    let piece = [];
    let pieceBytes = 0;
    for (;;) {
      const got = program._page_signal_wav_bytes(signal, 65536);
      if (got > 0) {
        piece.push(program.HEAPU8.slice(bytesAt(), bytesAt() + got));
        pieceBytes += got;
      }
      if (got === 0 || pieceBytes >= part) {
        blob = new Blob([blob, ...piece], { type: "audio/wav" });
        piece = [];
        pieceBytes = 0;
        post({ type: "cassette-wav-progress", done: blob.size, of: size });
      }
      if (got === 0) break;
    }
    freeSignal(program);
    return { blob };
  }

  // The recordings ([{name, file}]) read into one tape, as bandix-cassette read makes it:
  // the first that cannot be read ends the reading, with its WavStatus.
  async function read({ recordings }) {
    const program = await instance();
    const reading = program._page_read_new();
    if (!reading) return { failure: "memory" };
    const total = recordings.reduce((sum, item) => sum + item.file.size, 0);
    let before = 0;
    try {
      for (const item of recordings) {
        recording = { program, file: item.file, position: 0, partStart: 0, bytes: new Uint8Array(0), ahead: [], before, total };
        // The first parts are asked for before the header is read from the first of them.
        readAhead(recording);
        if (recording.ahead.length > 0) await recording.ahead[0].read;
        let status = program._page_read_open(reading);
        if (status === 0) {
          // A part read ahead is waited for (the decoding in between gives it the time);
          // a few blocks are decoded at a time so that it is there when it is wanted.
          while (program._page_read_step(reading, 4) > 0) {
            if (recording.ahead.length > 0 && !recording.ahead[0].bytes) await recording.ahead[0].read;
          }
          status = program._page_read_close(reading);
        }
        if (status !== 0) {
          const format = status < 0 ? {} : {
            channels: program._page_read_format(reading, 0),
            rate: program._page_read_format(reading, 1),
            bits: program._page_read_format(reading, 2),
          };
          return { name: item.name, wavStatus: status, format };
        }
        before += item.file.size;
      }
      const status = program._page_read_finish(reading);
      if (status >= 2) return { status };
      const copy = (at, length) => program.HEAPU8.slice(at, at + length);
      const tape = copy(program._page_read_tape(reading), program._page_read_tape_size(reading));
      const map = new TextDecoder("latin1").decode(copy(program._page_read_map(reading), program._page_read_map_size(reading)));
      const flags = [];
      for (let e = 0; e < program._page_read_entry_count(reading); ++e) {
        flags.push(copy(program._page_read_data_flags(reading, e), program._page_read_data_size(reading, e)));
      }
      return { status, tape, map, flags };
    } finally {
      recording = null;
      program._page_read_free(reading);
    }
  }

  async function answer(message) {
    if (message.type === "cassette-start") return startSignal(message);
    if (message.type === "cassette-floats") {
      const samples = await floats(message.count);
      return { samples, transfer: [samples.buffer] };
    }
    if (message.type === "cassette-wav") return wav(message.started);
    if (message.type === "cassette-read") return read(message);
    return null;
  }

  self.addEventListener("message", (event) => {
    const message = event.data;
    if (message.type === "module") compiled = message.module;
    if (typeof message.type !== "string" || !message.type.startsWith("cassette-")) return;
    answer(message).then(
      (reply) => {
        const transfer = reply && reply.transfer;
        if (reply) delete reply.transfer;
        post({ type: "cassette-reply", reply }, transfer);
      },
      (error) => post({ type: "cassette-reply", reply: { failure: String(error) } }),
    );
  });
})();
