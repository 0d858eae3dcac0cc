// The cassette unit as the page calls it, in the page's build of the program. The signal
// of a tape held in the page's memory is made a block at a time, as floats for Web Audio
// or as the bytes of a WAV file, by the encoder that bandix-cassette write uses, with its
// settings but for the speed, rate, level and polarity that the page offers. Recordings
// are read as bandix-cassette read reads them (decode_wav, taken a few blocks at a time so
// that the page reads the next part of the file while the one before is decoded): every
// channel decoded and the one with the most clean bytes kept, the recordings merged into
// one tape with its error map.
//
// Calling sequence of a signal
//   page_signal_new        a signal of no tape yet; its bytes then go into page_signal_tape
//   page_signal_read       the tape's entries read
//   page_signal_choose     any number of times: the entries of the signal, in its order
//   page_signal_start      the encoder made ready
//   page_signal_floats or page_signal_wav_header and page_signal_wav_bytes, until 0
//   page_signal_free       on every end
// Calling sequence of a reading
//   page_read_new          no recording yet
//   page_read_open         each recording in turn: its header read through the page's
//                          readRecording, which is given the file a part at a time
//   page_read_step         its samples decoded a few blocks at a time, until it gives 0
//   page_read_close        the recording kept, or its failure told
//   page_read_finish       the recordings merged: the tape, its map and flags then there
//   page_read_free         on every end
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cassette/decoder.h"
#include "cassette/encoder.h"
#include "cassette/recovered.h"
#include "cassette/wav_reader.h"
#include "cassette/wav_writer.h"
#include "tape/entry.h"
#include "tape/source.h"

namespace {

// The samples of one call at most: a block the page takes at a time.
constexpr uint32_t signal_block = 1 << 16;

struct PageSignal {
  std::vector<uint8_t> tape;
  std::vector<EntryPointer> entries;  // as bandix reads the tape: up to the first that is none
  std::vector<const TapeEntry*> chosen;
  std::vector<uint16_t> numbers;  // the number of each chosen entry in the tape
  std::vector<uint64_t> starts;   // the sample at which each chosen entry begins
  EncodeSettings settings;
  SignalEncoder encoder;
  uint64_t samples = 0;
  int16_t block[signal_block];
  float floats[signal_block];
  uint8_t bytes[2 * signal_block];
};

// The recording being read, its bytes had from the page, a part at a time; -1 for a
// failure to read, which the reader takes as SIZE_MAX.
EM_JS(int, page_recording_bytes, (uint8_t * into, int room),
      { return Module.readRecording(into, room); });

size_t read_from_page(void*, uint8_t* into, size_t room) {
  int got = page_recording_bytes(into, int(room));
  return got < 0 ? SIZE_MAX : size_t(got);
}

struct PageReading {
  WavReader reader;
  std::unique_ptr<CassetteDecoder[]> decoders;  // one for each channel
  std::unique_ptr<float[]> samples;             // a block of frames, a row a channel
  size_t block = 0;
  std::vector<Recording> recordings;
  Recording tape;                             // with the entries lost whole, for the map
  std::vector<const RecoveredEntry*> stored;  // those of the K7 file
  std::vector<uint8_t> bytes;                 // their stored form
  std::string map;
};

}  // namespace

extern "C" {

// null when memory is exhausted.
PageSignal* page_signal_new(uint32_t tape_size) {
  PageSignal* signal = new (std::nothrow) PageSignal;
  if (signal == nullptr) return nullptr;
  signal->tape.resize(tape_size);
  return signal;
}

// Where the tape's bytes go before page_signal_start.
uint8_t* page_signal_tape(PageSignal* signal) {
  return signal->tape.data();
}

// Reads the tape's entries as bandix reads them: 999 at most, up to the first that is no
// entry. The number read; -1 when memory is exhausted.
int page_signal_read(PageSignal* signal) {
  // Through a stream on the bytes, so that the source reads them by the same rules as a
  // K7 file it opens; each entry gets data of its own.
  std::FILE* stream =
      signal->tape.empty() ? nullptr : fmemopen(signal->tape.data(), signal->tape.size(), "rb");
  if (!signal->tape.empty() && stream == nullptr) return -1;
  TapeSource source;
  open_tape_source(source, stream, SourceUse::entries);
  int read = 0;
  while (signal->entries.size() < 999) {
    EntryPointer entry = new_entry();
    if (entry == nullptr) {
      read = -1;
      break;
    }
    ReadStatus status = read_source_entry(source, *entry);
    if (status == ReadStatus::no_memory) {
      read = -1;
      break;
    }
    if (status != ReadStatus::entry_read) break;
    signal->entries.push_back(std::move(entry));
  }
  close_tape_source(source);
  return read < 0 ? -1 : int(signal->entries.size());
}

// Adds the entry of that number (from 1) to the signal, after those chosen before; false
// when the tape holds none of that number.
int page_signal_choose(PageSignal* signal, uint32_t number) {
  if (number < 1 || number > signal->entries.size()) return 0;
  signal->chosen.push_back(signal->entries[number - 1].get());
  signal->numbers.push_back(uint16_t(number));
  return 1;
}

// Makes the encoder ready for the entries chosen (every entry when none was) at the
// speed, rate, level and polarity given.
void page_signal_start(PageSignal* signal, int slow, uint32_t rate, double level, int invert) {
  if (signal->chosen.empty()) {
    for (uint32_t n = 1; n <= signal->entries.size(); ++n) page_signal_choose(signal, n);
  }
  signal->settings.slow = slow != 0;
  signal->settings.rate = rate;
  signal->settings.level = level;
  signal->settings.invert = invert != 0;
  // Each entry's length in units is its signal at the rate of the unit itself; the
  // encoder places every edge at the sample nearest to the units before it.
  EncodeSettings units = signal->settings;
  units.rate = signal_unit_rate;
  uint64_t elapsed = 0;
  for (size_t e = 0; e < signal->chosen.size(); ++e) {
    signal->starts.push_back(sample_at(elapsed, rate));
    units.tail = e + 1 < signal->chosen.size() ? units.pause : signal->settings.tail;
    elapsed += encoded_samples(&signal->chosen[e], 1, units);
  }
  signal->samples = encoded_samples(signal->chosen.data(), signal->chosen.size(), signal->settings);
  start_encoding(signal->encoder, signal->chosen.data(), signal->chosen.size(), signal->settings);
}

// The samples of the whole signal.
double page_signal_samples(const PageSignal* signal) {
  return double(signal->samples);
}

uint32_t page_signal_entry_count(const PageSignal* signal) {
  return uint32_t(signal->chosen.size());
}
// The number in the tape of the chosen entry at position, from 0, and its first sample.
uint32_t page_signal_entry_number(const PageSignal* signal, uint32_t position) {
  return signal->numbers[position];
}
double page_signal_entry_start(const PageSignal* signal, uint32_t position) {
  return double(signal->starts[position]);
}

// Up to room (at most 65,536) next samples as floats of -1 to 1, in page_signal_buffer;
// the number made, 0 once the signal is over.
uint32_t page_signal_floats(PageSignal* signal, uint32_t room) {
  if (room > signal_block) room = signal_block;
  size_t made = encode_samples(signal->encoder, signal->block, room);
  for (size_t i = 0; i < made; ++i) signal->floats[i] = float(signal->block[i]) / 32768.0f;
  return uint32_t(made);
}
float* page_signal_buffer(PageSignal* signal) {
  return signal->floats;
}

// The 44 bytes of the WAV file's header in page_signal_bytes; false when the signal is
// too long for a WAV file.
int page_signal_wav_header(PageSignal* signal) {
  uint8_t header[wav_header_size];
  if (!wav_header(signal->settings.rate, signal->samples, header)) return 0;
  for (size_t i = 0; i < wav_header_size; ++i) signal->bytes[i] = header[i];
  return 1;
}
// The next samples (room at most 65,536) as the WAV file's bytes in page_signal_bytes;
// the number of bytes, 0 once the signal is over.
uint32_t page_signal_wav_bytes(PageSignal* signal, uint32_t room) {
  if (room > signal_block) room = signal_block;
  size_t made = encode_samples(signal->encoder, signal->block, room);
  wav_sample_bytes(signal->block, made, signal->bytes);
  return uint32_t(2 * made);
}
uint8_t* page_signal_bytes(PageSignal* signal) {
  return signal->bytes;
}

void page_signal_free(PageSignal* signal) {
  delete signal;
}

// null when memory is exhausted.
PageReading* page_read_new() {
  return new (std::nothrow) PageReading;
}

// Reads the next recording's WAV header through the page's readRecording and makes a
// decoder ready for each channel, as decode_wav does: its WavStatus (0 when it can be
// read, its format then in page_read_format), or -1 when memory is exhausted.
int page_read_open(PageReading* reading) {
  WavReader& reader = reading->reader;
  reader = WavReader{};
  if (open_wav(reader, {nullptr, read_from_page}) != WavStatus::ok) return int(reader.status);
  reading->block = std::max<size_t>(64, (size_t(1) << 16) / reader.channels);
  reading->decoders.reset(new (std::nothrow) CassetteDecoder[reader.channels]);
  reading->samples.reset(new (std::nothrow) float[reading->block * reader.channels]);
  if (reading->decoders == nullptr || reading->samples == nullptr) return -1;
  for (size_t c = 0; c < reader.channels; ++c) start_decoding(reading->decoders[c], reader.rate);
  return 0;
}

// Decodes up to count blocks of frames, so that the page may read ahead in between: the
// number of frames, 0 at the end of the data or at a failure, which page_read_close tells.
uint32_t page_read_step(PageReading* reading, uint32_t count) {
  WavReader& reader = reading->reader;
  uint32_t frames = 0;
  for (uint32_t b = 0; b < count; ++b) {
    size_t made = read_wav_frames(reader, reading->samples.get(), reading->block);
    if (made == 0) break;
    for (size_t c = 0; c < reader.channels; ++c) {
      decode_samples(reading->decoders[c], reading->samples.get() + c * reading->block, made);
    }
    frames += uint32_t(made);
  }
  return frames;
}

// Ends the recording: the WavStatus of its data (0 when it ended where the file said), and
// then the entries of the channel that gives the most clean bytes are kept.
int page_read_close(PageReading* reading) {
  WavReader& reader = reading->reader;
  int status = int(reader.status);
  if (reader.status == WavStatus::ok) {
    size_t best = 0;
    uint64_t best_clean = 0;
    for (size_t c = 0; c < reader.channels; ++c) {
      finish_decoding(reading->decoders[c]);
      uint64_t clean = clean_bytes(reading->decoders[c].entries);
      if (clean > best_clean) {
        best = c;
        best_clean = clean;
      }
    }
    reading->recordings.push_back(std::move(reading->decoders[best].entries));
  }
  reading->decoders.reset();
  reading->samples.reset();
  return status;
}

// The last recording's channels, sample rate and bits, as its format declares them.
uint32_t page_read_format(const PageReading* reading, int what) {
  const WavReader& reader = reading->reader;
  return what == 0 ? reader.channels : what == 1 ? reader.rate : reader.bits;
}

// Merges the recordings into one tape of 999 entries at most: 0 when every byte is clean,
// 1 when some are doubtful; when no recording holds an entry, 2 when some hold a lead-in
// and 3 when none holds any signal. An entry lost whole is named in the map alone.
int page_read_finish(PageReading* reading) {
  Recording& tape = reading->tape;
  tape = merge_recordings(reading->recordings);
  bool found = false;
  for (const RecoveredEntry& entry : tape) found = found || !entry.lost_whole;
  if (!found) return tape.empty() ? 3 : 2;
  size_t kept = 0;
  for (size_t e = 0; e < tape.size(); ++e) {
    if (!tape[e].lost_whole && ++kept > 999) tape.erase(tape.begin() + long(e--));
  }
  for (const RecoveredEntry& entry : tape) {
    append_stored_entry(entry, reading->bytes);
    if (!entry.lost_whole) reading->stored.push_back(&entry);
  }
  reading->map = error_map_text(tape);
  return has_doubtful_bytes(tape) ? 1 : 0;
}

// The tape's stored bytes and the error map's text, with their lengths.
const uint8_t* page_read_tape(const PageReading* reading) {
  return reading->bytes.data();
}
uint32_t page_read_tape_size(const PageReading* reading) {
  return uint32_t(reading->bytes.size());
}
const char* page_read_map(const PageReading* reading) {
  return reading->map.c_str();
}
uint32_t page_read_map_size(const PageReading* reading) {
  return uint32_t(reading->map.size());
}

// Entry (from 0) of the K7 file: why each of its data bytes is doubtful (ByteFlag, 0 for
// clean), and how many there are.
uint32_t page_read_entry_count(const PageReading* reading) {
  return uint32_t(reading->stored.size());
}
const uint8_t* page_read_data_flags(const PageReading* reading, uint32_t entry) {
  return reading->stored[entry]->data_flags.data();
}
uint32_t page_read_data_size(const PageReading* reading, uint32_t entry) {
  return uint32_t(reading->stored[entry]->data_flags.size());
}

void page_read_free(PageReading* reading) {
  delete reading;
}

}  // extern "C"
