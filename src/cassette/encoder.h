// Tape entries as a cassette signal: each edge placed at its exact time on the machine's
// grid of 1/4800 s, rounded to the sample grid, and the samples made a block at a time,
// so that a tape of any length is never held whole as sound.
//
// The signal, in units of 1/4800 s (208.3 µs), each cycle a high half then a low half:
//   fast  a 1 is one cycle of 1 + 1 units, a 0 one cycle of 1 + 2 units
//   slow  a 1 is 8 cycles of 1 + 1 units, a 0 is 4 cycles of 2 + 2 units (16 units a bit)
// A byte is a 0 start bit, its 8 bits lowest first, a parity bit that is 1 when the byte
// has an even number of 1 bits, and the stop bits, all 1. An entry is the lead-in of
// 0x16 bytes, 0x24, the 9 header bytes, the name and its 0, the gap of 1 bits while the
// machine shows the name, then the data; silence follows each entry.
//
// Calling sequence
//   start_encoding      the entries and settings, which must outlive the encoder
//   encoded_samples     how many samples the whole signal has, known before the first
//   encode_samples      the next samples into a block, until it gives 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tape/entry.h"

// The machine's time grid: 4800 units a second.
constexpr uint32_t signal_unit_rate = 4800;

struct EncodeSettings {
  bool slow = false;
  uint32_t rate = 44100;  // samples a second
  double level = 0.75;    // of full scale
  bool invert = false;    // low half first: every sample negated
  uint32_t lead_in = 259;
  uint32_t stop_bits = 4;
  uint32_t name_gap = 100;
  double pause = 1.0;  // seconds of silence after each entry but the last
  double tail = 1.0;   // seconds of silence after the last
};

// Where the encoder is in the signal: an entry's stage, the byte or bit within it.
enum class EncodeStage : uint8_t { lead_in, bytes, gap, data, silence, done };

struct SignalEncoder {
  const TapeEntry* const* entries = nullptr;
  size_t entry_count = 0;
  EncodeSettings settings;
  int16_t high = 0;  // the sample of a high half; a low half is its negation
  // The position in the stream of bits.
  size_t entry = 0;
  EncodeStage stage = EncodeStage::done;
  uint32_t index = 0;  // the byte (or gap bit) within the stage
  uint8_t head[1 + sizeof(EntryHeader) + max_name_length + 1] = {};  // 0x24, header, name, 0
  uint32_t head_size = 0;
  // The halves of the bit being sent: durations in units and levels (+1, -1, 0).
  uint32_t half_units[16] = {};
  int16_t half_level[16] = {};
  int half_count = 0;
  int half_next = 0;
  int bit = -1;        // the bit whose halves those are; -1 for a silence
  uint32_t frame = 0;  // the byte's bits still to go, lowest first
  int frame_bits = 0;
  // Time: units elapsed at the end of the current half, and the samples written.
  uint64_t units = 0;
  uint64_t half_end = 0;  // the sample at which the current half ends
  int16_t value = 0;      // the current half's sample
  uint64_t sample = 0;
  // Where the sample grid falls against the unit grid repeats every so many units: each
  // bit's samples, for each place it can begin within that span, made once and copied.
  // The rows are padded to a multiple of 16 samples; none when the span is long.
  uint32_t phases = 0;
  uint32_t bit_stride = 0;
  std::vector<int16_t> bit_samples;   // [phase][bit][bit_stride]
  std::vector<uint32_t> bit_lengths;  // [phase][bit]
};

// Makes encoder ready for the count entries (each with its data) under settings.
void start_encoding(SignalEncoder& encoder, const TapeEntry* const* entries, size_t count,
                    const EncodeSettings& settings);

// The number of samples of the whole signal, silences included.
uint64_t encoded_samples(const TapeEntry* const* entries, size_t count,
                         const EncodeSettings& settings);

// Up to room samples into out; the number made, 0 once the signal is over.
size_t encode_samples(SignalEncoder& encoder, int16_t* out, size_t room);

// The sample at which a time of units (1/4800 s) falls at rate: the nearest one.
inline uint64_t sample_at(uint64_t units, uint32_t rate) {
  return (units * rate + signal_unit_rate / 2) / signal_unit_rate;
}
