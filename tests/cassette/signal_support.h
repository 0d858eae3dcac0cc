// What the cassette tests share: the tapes they play, a plain reading of 16-bit mono WAV
// bytes, and the bits a signal's rising edges give as the machine times them.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/harness.h"
#include "support/tape_builder.h"

// A few tapes that between them hold every byte value in names, headers and data, a
// one-byte entry, an empty name and a name of 254 characters.
inline std::vector<Bytes> sample_tapes() {
  Bytes every_value(256);
  for (int i = 0; i < 256; ++i) every_value[size_t(i)] = uint8_t(i);
  std::string long_name(254, 'N');
  EntryHeader odd = entry_header(0x17, 0xC7, 0x9800, 0x98FF);
  odd.byte0 = 0x16;
  odd.byte1 = 0x24;
  odd.byte8 = 0xFF;
  return {
      stored_entry("DEMO", file_type_basic, 0, 0x0501, pattern(300, 1)),
      stored_entry("", file_type_code, 4, 0x0400, every_value) +
          stored_entry("X", file_type_data, 0, 0xBB80, Bytes{0x16}),
      stored_form({0x16, 0x16, 0x16, 0x24}, odd, long_name, pattern(256, 2)) +
          stored_entry("\x01\x7F\x80\xFE", file_type_code, 0, 0xFF00, pattern(256, 3)),
  };
}

struct Wav16 {
  uint32_t rate = 0;
  std::vector<int16_t> samples;
};

// The samples of a 16-bit mono PCM file whose data chunk follows a 16-byte fmt chunk, as
// this program and the reference both write them; rate 0 for anything else.
inline Wav16 read_wav16(const Bytes& bytes) {
  Wav16 wav;
  auto u16 = [&](size_t at) { return uint32_t(bytes[at] | bytes[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
      std::memcmp(bytes.data() + 8, "WAVEfmt ", 8) != 0 || u16(20) != 1 || u16(22) != 1 ||
      u16(34) != 16 || std::memcmp(bytes.data() + 36, "data", 4) != 0 ||
      u32(40) > bytes.size() - 44) {
    return wav;
  }
  wav.rate = u32(24);
  wav.samples.resize(u32(40) / 2);
  for (size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = int16_t(u16(44 + 2 * i));
  return wav;
}

// One character for each interval between rising edges, as the machine reads a fast
// signal: 1 under 512 µs, 0 under 1 ms, and | for anything longer (silence).
inline std::string edge_bits(const Wav16& wav) {
  std::string bits;
  long last = -1;
  for (size_t i = 1; i < wav.samples.size(); ++i) {
    if (wav.samples[i - 1] > 0 || wav.samples[i] <= 0) continue;
    if (last >= 0) {
      double seconds = double(long(i) - last) / wav.rate;
      bits += seconds < 512e-6 ? '1' : seconds < 1e-3 ? '0' : '|';
    }
    last = long(i);
  }
  return bits;
}

// The bits of each entry from the start bit of its 0x24 to the end of its signal.
inline std::vector<std::string> entry_bit_streams(const std::string& bits) {
  // A stop bit, then 0x24 framed: its start bit, 00100100 lowest first and parity 1.
  const std::string sync =
      "1111"
      "0"
      "00100100"
      "1";
  std::vector<std::string> entries;
  size_t at = 0;
  while ((at = bits.find(sync, at)) != std::string::npos) {
    size_t end = bits.find('|', at);
    if (end == std::string::npos) end = bits.size();
    entries.push_back(bits.substr(at + 4, end - at - 4));
    at = end;
  }
  return entries;
}

#include "cassette/decoder.h"
#include "cassette/encoder.h"
#include "cassette/recovered.h"

// The entries of a K7 file held in memory.
inline std::vector<TapeEntry> entries_of(const Bytes& k7) {
  std::vector<TapeEntry> entries;
  TapeBytes tape = {k7.data(), k7.size()};
  uint64_t offset = 0;
  for (;;) {
    TapeEntry entry;
    if (read_next_entry(tape, entry, offset) != ReadStatus::entry_read) break;
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The whole signal of a K7 file as the encoder makes it, as floats of -1 to 1.
inline std::vector<float> encode_tape(const Bytes& k7, const EncodeSettings& settings) {
  std::vector<TapeEntry> entries = entries_of(k7);
  std::vector<const TapeEntry*> pointers;
  for (const TapeEntry& entry : entries) pointers.push_back(&entry);
  std::vector<int16_t> samples(encoded_samples(pointers.data(), pointers.size(), settings));
  SignalEncoder encoder;
  start_encoding(encoder, pointers.data(), pointers.size(), settings);
  size_t made = encode_samples(encoder, samples.data(), samples.size());
  samples.resize(made);
  std::vector<float> floats(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) floats[i] = float(samples[i]) / 32768.0f;
  return floats;
}

// The entries decoded from samples at rate, given in blocks of an odd size.
inline Recording decode_signal(const std::vector<float>& samples, uint32_t rate) {
  CassetteDecoder decoder;
  start_decoding(decoder, rate);
  for (size_t at = 0; at < samples.size(); at += 4093) {
    decode_samples(decoder, samples.data() + at, std::min<size_t>(4093, samples.size() - at));
  }
  finish_decoding(decoder);
  return decoder.entries;
}

// The K7 file the entries make.
inline Bytes k7_of(const Recording& entries) {
  Bytes bytes;
  for (const RecoveredEntry& entry : entries) append_stored_entry(entry, bytes);
  return bytes;
}
