// The tape as a cassette: played through Web Audio, or downloaded as a WAV file, by the
// program's own encoder; and recordings of cassettes read into the page's tape by its own
// decoder, with the error map beside the entries and the doubtful bytes marked in the
// dump. The signal and the reading are made in workers (cassette_worker.js); a long signal
// is played a few seconds ahead at a time, never held whole.
"use strict";
var bandixCassette = (function () {
  const $ = (id) => document.getElementById(id);
  const page = window.bandixPage;
  const program = bandixProgram;
  const decode = bandixDecode;

  // A worker of the cassette: one question at a time, its answer a promise; onProgress has
  // what it tells meanwhile.
  function makeHelper() {
    let worker = null;
    let waiting = null;
    let onProgress = null;
    function ask(message, progress, transfer) {
      if (!worker) {
        worker = program.newWorker();
        worker.addEventListener("message", (event) => {
          const answer = event.data;
          if (answer.type === "cassette-reply" && waiting) {
            const resolve = waiting;
            waiting = null;
            resolve(answer.reply || { failure: "no answer" });
          } else if (answer.type.endsWith("-progress") && onProgress) {
            onProgress(answer.done, answer.of);
          }
        });
      }
      onProgress = progress || null;
      return new Promise((resolve) => {
        waiting = resolve;
        worker.postMessage(message, transfer || []);
      });
    }
    function stop() {
      if (worker) worker.terminate();
      worker = null;
      if (waiting) waiting({ failure: "stopped", stopped: true });
      waiting = null;
    }
    return { ask, stop };
  }

  // The reading that made the tape of a version (its blob, map and flags), whether one is
  // under way, the last WAV file made, and the milliseconds of the last reading: its
  // decoding in the worker, and the whole up to the tape's table shown.
  const state = { read: null, reading: false, lastWav: null, timing: {} };

  const player = makeHelper();
  const wavMaker = makeHelper();
  const reader = makeHelper();

  const clock = (seconds) => {
    const whole = Math.max(0, Math.round(seconds));
    return Math.floor(whole / 60) + ":" + String(whole % 60).padStart(2, "0");
  };
  const baseName = (name) => name.replace(/\.[^.]*$/, "") || name;
  const entryName = (number) => {
    const entry = page.state.entries.find((item) => item.index === number);
    return entry ? decode.shownName(entry.name) : "";
  };

  function settings(rate) {
    return {
      numbers: [...page.state.selected].sort((a, b) => a - b),
      slow: $("play-speed").value === "slow",
      rate,
      level: Number($("play-level").value),
      invert: $("play-invert").checked,
    };
  }

  async function startSignal(signalWorker, chosen) {
    const tape = new Uint8Array(await page.state.tape.blob.arrayBuffer());
    return signalWorker.ask({ type: "cassette-start", tape, ...chosen }, null, [tape.buffer]);
  }

  // --- Playing ----------------------------------------------------------------------------

  // The seconds of signal scheduled ahead of what is heard, and the length of each part.
  const ahead = 4;
  const partSeconds = 1;

  // Schedules the signal begun in the player on context from time t0, a part of it as
  // one buffer source after another, until it is over or, on a context that plays as it
  // goes, until it lies `ahead` seconds beyond what is heard. true once all is scheduled.
  async function schedule(play) {
    const { context, started } = play;
    const rate = context.sampleRate;
    while (!play.stopped && play.next < started.samples) {
      if (play.live && play.t0 + play.next / rate - context.currentTime > ahead) return false;
      const answer = await player.ask({ type: "cassette-floats", count: Math.round(rate * partSeconds) });
      if (play.stopped || !answer.samples || answer.samples.length === 0) return true;
      const buffer = context.createBuffer(1, answer.samples.length, rate);
      buffer.copyToChannel(answer.samples, 0);
      const source = context.createBufferSource();
      source.buffer = buffer;
      source.connect(context.destination);
      source.start(play.t0 + play.next / rate);
      play.sources.add(source);
      source.onended = () => play.sources.delete(source);
      play.next += answer.samples.length;
    }
    return true;
  }

  let playing = null;

  function showPlaying() {
    const play = playing;
    if (!play) return;
    const { context, started } = play;
    const rate = context.sampleRate;
    const length = started.samples / rate;
    const gone = Math.min(length, Math.max(0, context.currentTime - play.t0));
    if (gone >= length && play.next >= started.samples) {
      endPlaying("Played " + describe(started) + " (" + clock(length) + ").");
      return;
    }
    let at = 0;
    while (at + 1 < started.entries.length && started.entries[at + 1].start / rate <= gone) ++at;
    const entry = started.entries[at];
    $("play-progress").textContent = "Playing entry " + entry.number + " " + entryName(entry.number) + " (" +
      (at + 1) + " of " + started.entries.length + "): " + clock(gone) + " gone, " + clock(length - gone) + " left.";
    document.body.dataset.playEntry = String(entry.number);
  }

  const describe = (started) =>
    started.entries.length === 1 ? "entry " + started.entries[0].number : started.entries.length + " entries";

  function endPlaying(text) {
    const play = playing;
    if (!play) return;
    playing = null;
    play.stopped = true;
    clearInterval(play.timer);
    for (const source of play.sources) source.stop();
    play.context.close();
    player.stop();
    $("play-progress").textContent = text;
    $("play-stop").hidden = true;
    $("play").hidden = false;
    for (const control of ["play-speed", "play-level", "play-invert"]) $(control).disabled = false;
    document.body.dataset.playing = "0";
  }

  async function play() {
    if (playing || !page.state.tape) return;
    // At the rate the sound card runs at, so that the signal is never resampled.
    const context = new AudioContext();
    const chosen = settings(context.sampleRate);
    const play = { context, live: true, next: 0, sources: new Set(), stopped: false, t0: 0, started: null, timer: 0 };
    playing = play;
    $("play").hidden = true;
    $("play-stop").hidden = false;
    for (const control of ["play-speed", "play-level", "play-invert"]) $(control).disabled = true;
    $("play-progress").textContent = "Making the signal…";
    const started = await startSignal(player, chosen);
    if (play.stopped) return;
    if (started.failure) {
      endPlaying("Cannot play: " + started.failure + ".");
      return;
    }
    play.started = started;
    play.t0 = context.currentTime + 0.2;
    document.body.dataset.playing = "1";
    let busy = false;
    const tick = async () => {
      showPlaying();
      if (busy || play.stopped) return;
      busy = true;
      await schedule(play);
      busy = false;
    };
    play.timer = setInterval(tick, 250);
    await tick();
  }

  $("play").addEventListener("click", play);
  $("play-stop").addEventListener("click", () => {
    if (!playing) return;
    const gone = playing.started ? playing.context.currentTime - playing.t0 : 0;
    endPlaying("Stopped at " + clock(gone) + ".");
  });
  $("play-level").addEventListener("input", () => {
    $("play-level-shown").textContent = Number($("play-level").value).toFixed(2);
  });

  // The signal as the controls choose it, played into an OfflineAudioContext at rate: the
  // samples it renders.
  async function render(rate) {
    const chosen = settings(rate);
    const started = await startSignal(player, chosen);
    if (started.failure) throw new Error(started.failure);
    const context = new OfflineAudioContext(1, started.samples, chosen.rate);
    const play = { context, live: false, next: 0, sources: new Set(), stopped: false, t0: 0, started };
    await schedule(play);
    const rendered = await context.startRendering();
    player.stop();
    return rendered.getChannelData(0);
  }

  // --- WAV ----------------------------------------------------------------------------------

  async function downloadWav() {
    if (!page.state.tape) return;
    const chosen = settings(Number($("wav-rate").value));
    const name = baseName(page.state.tape.name) + (chosen.slow ? "-slow" : "") + ".wav";
    $("download-wav").disabled = true;
    $("play-progress").textContent = "Making " + name + "…";
    const started = await startSignal(wavMaker, chosen);
    const made = started.failure ? started : await wavMaker.ask({ type: "cassette-wav", started }, (done, of) => {
      $("play-progress").textContent = "Making " + name + ": " + Math.floor((100 * done) / of) + " %";
    });
    wavMaker.stop();
    $("download-wav").disabled = false;
    if (made.failure) {
      $("play-progress").textContent = "Cannot make " + name + ": " + made.failure + ".";
      return;
    }
    $("play-progress").textContent = name + ": " + made.blob.size + " bytes, " + clock(started.samples / chosen.rate) + ".";
    state.lastWav = { name, blob: made.blob };
    page.download(name, made.blob);
  }
  $("download-wav").addEventListener("click", downloadWav);

  // --- Reading ------------------------------------------------------------------------------

  const wavProblems = [
    "", "cannot be read", "is no WAV file (no RIFF WAVE header)", "is truncated",
    "has chunk sizes that disagree: a chunk runs past the end of the RIFF chunk", "has no format chunk before its data",
    "has a format chunk whose sizes disagree", "declares no channel", "declares a sample rate of 0",
    "has a sample rate below 8000 Hz", "has a sample format that cannot be read",
  ];

  const isRecording = (file) => /\.wav(e)?$/i.test(file.name) || /^audio\//.test(file.type);

  function readStatus(text) {
    $("read-status").textContent = text;
  }

  async function readRecordings(files) {
    if (state.reading) {
      readStatus("Recordings refused: others are being read (Stop reading first). The tape is unchanged.");
      return;
    }
    if (page.state.running) {
      readStatus("Recordings refused: a run is under way (Stop it, or let it end, first). The tape is unchanged.");
      return;
    }
    state.reading = true;
    const begun = performance.now();
    try {
      readStatus(await readInto(files));
    } finally {
      state.timing.whole = performance.now() - begun;
      state.reading = false;
      document.body.dataset.reads = String(Number(document.body.dataset.reads || 0) + 1);
    }
  }

  // Reads the recordings and makes their tape the page's: what the reading ends with.
  async function readInto(files) {
    const tapeBefore = page.state.tape;
    const names = files.map((file) => file.name).join(", ");
    $("read-progress").hidden = false;
    $("read-progress").value = 0;
    $("read-stop").hidden = false;
    $("recording-input").disabled = true;
    readStatus("Reading " + names + "…");
    const recordings = files.map((file) => ({ name: file.name, file }));
    const begun = performance.now();
    const result = await reader.ask({ type: "cassette-read", recordings }, (done, of) => {
      $("read-progress").value = of > 0 ? done / of : 0;
      document.body.dataset.readProgress = String(Number(document.body.dataset.readProgress || 0) + 1);
      readStatus("Reading " + names + ": " + Math.floor((100 * done) / Math.max(1, of)) + " %");
    });
    state.timing = { decode: performance.now() - begun };
    $("read-progress").hidden = true;
    $("read-stop").hidden = true;
    $("recording-input").disabled = false;
    if (result.stopped) return "Reading stopped; the tape is unchanged.";
    if (result.failure) return "The recordings could not be read: " + result.failure + "; the tape is unchanged.";
    if (result.wavStatus !== undefined) {
      const problem = wavProblems[result.wavStatus] || "cannot be read (not memory enough)";
      return result.name + " " + problem + "; nothing was read, and the tape is unchanged.";
    }
    if (result.status === 2) return "A tape signal, but no entry could be read from " + names + "; the tape is unchanged.";
    if (result.status === 3) return "No tape signal found in " + names + "; the tape is unchanged.";
    if (page.state.tape !== tapeBefore) return "Another tape was opened while " + names + " were read: the reading is let go of.";
    const blob = new Blob([result.tape]);
    const doubtful = result.flags.filter((flags) => flags.some((flag) => flag !== 0)).length;
    state.read = { blob, map: result.map, flags: result.flags, status: result.status };
    await page.openTape(baseName(files[0].name) + ".tap", blob);
    return "Read " + names + ": " + result.flags.length + (result.flags.length === 1 ? " entry" : " entries") +
      (result.status === 0 ? ", every byte clean." : ", with doubtful bytes (see the error map)" +
        (doubtful > 0 ? " in the data of " + doubtful + (doubtful === 1 ? " entry." : " entries.") : "."));
  }

  $("recording-input").addEventListener("change", (event) => {
    const files = [...event.target.files];
    event.target.value = "";
    if (files.length > 0) readRecordings(files);
  });
  $("read-stop").addEventListener("click", () => reader.stop());
  page.hooks.dropped.push((files) => {
    if (!files.every(isRecording)) return false;
    readRecordings(files);
    return true;
  });

  // The map of the version read from recordings, while that version is shown.
  const shownRead = () => (state.read && page.state.tape && page.state.tape.blob === state.read.blob ? state.read : null);

  function drawMap() {
    const read = shownRead();
    const box = $("error-map");
    box.hidden = !read;
    $("play").disabled = !page.state.tape;
    $("download-wav").disabled = !page.state.tape;
    if (!read) return;
    const lines = read.map.split("\n").filter((line) => line !== "");
    $("error-map-summary").textContent = lines.length === 0
      ? "Every byte of the recordings is clean."
      : lines.length + (lines.length === 1 ? " run" : " runs") + " of doubtful bytes, as the decoder names them:";
    const rows = lines.map((line) => {
      const fields = line.split(" ");
      const row = document.createElement("tr");
      for (const text of [...fields.slice(0, 4), fields.slice(4).join(" ")]) {
        const cell = document.createElement("td");
        cell.textContent = text;
        row.append(cell);
      }
      return row;
    });
    $("error-map-table").tBodies[0].replaceChildren(...rows);
    $("error-map-table").hidden = lines.length === 0;
    const doubtful = new Set(lines.map((line) => Number(line.split(" ")[0])));
    for (const row of document.querySelectorAll("#entries tbody tr")) {
      row.classList.toggle("doubtful", doubtful.has(Number(row.dataset.index)));
    }
  }
  page.hooks.entriesDrawn.push(drawMap);

  // The reasons of a byte's flags, as the map names them.
  const reasons = (flags) =>
    ["parity", "framing", "timing", "lost signal", "conflict"].filter((_, bit) => flags & (1 << bit)).join(", ");

  // The dump of an entry read from recordings, each doubtful byte marked where it stands;
  // a long listing is marked block by block, as the page has laid it out.
  page.hooks.entryShown.push((entry, word, element) => {
    const read = shownRead();
    const flags = read && word === "LD" ? read.flags[entry.index - 1] : null;
    if (!flags || !flags.some((flag) => flag !== 0)) return;
    const blocks = element.querySelectorAll("span.lines");
    for (const block of blocks.length > 0 ? blocks : [element]) markDump(block, entry, flags);
  });

  function markDump(element, entry, flags) {
    const nodes = [];
    let plain = "";
    let marked = false;
    for (const line of element.textContent.split(/(?<=\n)/)) {
      const address = /^\$([0-9A-F]{4,}): {2}/.exec(line);
      if (!address) {
        plain += line;
        continue;
      }
      const first = (parseInt(address[1], 16) - entry.start) & 0xffff;
      let at = address[0].length;
      plain += line.slice(0, at);
      for (let i = 0; at + 2 <= line.length && /^[0-9A-F]{2}( |$)/.test(line.slice(at, at + 3)); ++i, at += 3) {
        const flag = flags[first + i] || 0;
        if (flag === 0) {
          plain += line.slice(at, at + 3);
          continue;
        }
        nodes.push(plain);
        plain = "";
        const mark = document.createElement("mark");
        mark.textContent = line.slice(at, at + 2);
        mark.title = "Doubtful: " + reasons(flag);
        mark.dataset.offset = String(first + i);
        nodes.push(mark, line.slice(at + 2, at + 3));
        marked = true;
      }
      plain += line.slice(at);
    }
    nodes.push(plain);
    if (marked) element.replaceChildren(...nodes);
  }

  // Recordings are read once the program is ready, and never where it cannot be.
  new MutationObserver(() => {
    $("recording-input").disabled = document.body.dataset.ready !== "1";
  }).observe(document.body, { attributes: true, attributeFilter: ["data-ready"] });
  drawMap();
  // For the page's tests: the seconds of signal scheduled and heard, and the sources held.
  const played = () =>
    playing && playing.started && {
      scheduled: playing.next / playing.context.sampleRate,
      heard: playing.context.currentTime - playing.t0,
      sources: playing.sources.size,
      length: playing.started.samples / playing.context.sampleRate,
    };
  return { render, state, readRecordings, played };
})();
