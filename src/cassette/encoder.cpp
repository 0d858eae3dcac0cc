/*
 * Produces the signal on demand as a small state machine: encode_samples asks for samples,
 * load_next answers with one bit or one silence at a time, and all progress is kept in
 * SignalEncoder, so blocks may be cut anywhere, even within a half cycle. Time is counted in whole
 * units and turned into samples only at the end of a half or bit, so rounding never accumulates.
 * Two paths write the same samples: encode_bits copies whole bits from a table built at the start,
 * and encode_samples writes single halves for silences, short room or rates without a table.
 * encoded_samples adds up the same units without making any sound, so a change to the bit layout
 * must be made in both places.
 */
#include "cassette/encoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numeric>

namespace {

// The nine bits after the start bit: the byte lowest first, then its parity.
uint16_t byte_frame(uint8_t byte) {
  // The nine bits together thus hold an odd number of ones: 0x16 has three, so parity is 0; 0x24
  // has two, so parity is 1 and the frame is 0x124.
  uint16_t parity = std::popcount(byte) % 2 == 0 ? 1 : 0;
  return uint16_t(byte | (parity << 8));
}

uint64_t silence_units(double seconds) {
  return uint64_t(std::llround(seconds * signal_unit_rate));
}

// Must agree with what start_byte and set_bit emit. Slow bits all last 16 units, so only their
// number counts: start, eight data bits and parity make the 10. Fast bytes vary with their ones:
// 0x16 with 4 stop bits takes 3 + 6*3 + 3*2 + 4*2 = 35 units.
uint64_t byte_units(uint8_t byte, const EncodeSettings& settings) {
  if (settings.slow) return uint64_t(10 + settings.stop_bits) * 16;
  uint16_t frame = byte_frame(byte);
  int ones = std::popcount(frame);
  // The start bit and the zeros of the frame take 3 units each, its ones and the stop bits 2.
  return 3 + uint64_t(9 - ones) * 3 + uint64_t(ones) * 2 + uint64_t(settings.stop_bits) * 2;
}

void set_bit(SignalEncoder& encoder, int bit) {
  int n = 0;
  if (!encoder.settings.slow) {
    encoder.half_units[n] = 1;
    encoder.half_level[n++] = 1;
    encoder.half_units[n] = bit != 0 ? 1 : 2;
    encoder.half_level[n++] = -1;
  } else {
    // Both kinds of slow bit last 16 units, 8 * 2 or 4 * 4. The eight cycles of a 1 fill all 16
    // places of half_units and half_level.
    int cycles = bit != 0 ? 8 : 4;
    uint32_t half = bit != 0 ? 1 : 2;
    for (int c = 0; c < cycles; ++c) {
      encoder.half_units[n] = half;
      encoder.half_level[n++] = 1;
      encoder.half_units[n] = half;
      encoder.half_level[n++] = -1;
    }
  }
  encoder.half_count = n;
  encoder.half_next = 0;
  encoder.bit = bit;
}

void start_byte(SignalEncoder& encoder, uint8_t byte) {
  // The start bit goes first, then the frame, then the stop bits.
  encoder.frame = byte_frame(byte);
  // The start bit is not in the frame: set_bit loads it below, and load_next then shifts out the
  // rest. With 4 stop bits that is 13 bits, the ones of the stop bits lying at bits 9 to 12. The
  // frame has 32 bits, so it has room for at most 23 stop bits.
  encoder.frame_bits = 9 + int(encoder.settings.stop_bits);
  encoder.frame |= ((1u << encoder.settings.stop_bits) - 1) << 9;
  set_bit(encoder, 0);
}

// Prepares the head and stage only. The halves being sent are left alone, which lets load_next
// call this while a silence has still to be played.
void start_entry(SignalEncoder& encoder) {
  if (encoder.entry >= encoder.entry_count) {
    encoder.stage = EncodeStage::done;
    return;
  }
  const TapeEntry& entry = *encoder.entries[encoder.entry];
  encoder.head[0] = 0x24;
  std::memcpy(encoder.head + 1, &entry.header, sizeof entry.header);
  // The length is capped because a name that fills its field need not end in a 0; the 0 sent on
  // tape is added below.
  size_t name_length = strnlen(entry.name, max_name_length);
  std::memcpy(encoder.head + 1 + sizeof entry.header, entry.name, name_length);
  encoder.head[1 + sizeof entry.header + name_length] = 0;
  encoder.head_size = uint32_t(1 + sizeof entry.header + name_length + 1);
  encoder.stage = EncodeStage::lead_in;
  encoder.index = 0;
}

// The halves of the next bit, or of the next silence; false once the signal is over.
bool load_next(SignalEncoder& encoder) {
  for (;;) {
    // A byte under way goes before any stage, so a stage changes only once the last stop bit has
    // been handed out.
    if (encoder.frame_bits > 0) {
      set_bit(encoder, int(encoder.frame & 1));
      encoder.frame >>= 1;
      --encoder.frame_bits;
      return true;
    }
    switch (encoder.stage) {
      case EncodeStage::lead_in:
        if (encoder.index < encoder.settings.lead_in) {
          ++encoder.index;
          start_byte(encoder, 0x16);
          return true;
        }
        // Moving on loops instead of returning, so an empty stage, such as a lead-in of 0 or an
        // entry without data, emits nothing and the next one is tried at once.
        encoder.stage = EncodeStage::bytes;
        encoder.index = 0;
        continue;
      case EncodeStage::bytes:
        if (encoder.index < encoder.head_size) {
          start_byte(encoder, encoder.head[encoder.index++]);
          return true;
        }
        encoder.stage = EncodeStage::gap;
        encoder.index = 0;
        continue;
      case EncodeStage::gap:
        if (encoder.index < encoder.settings.name_gap) {
          ++encoder.index;
          set_bit(encoder, 1);
          return true;
        }
        encoder.stage = EncodeStage::data;
        encoder.index = 0;
        continue;
      case EncodeStage::data: {
        const TapeEntry& entry = *encoder.entries[encoder.entry];
        if (encoder.index < uint32_t(entry_length(entry))) {
          start_byte(encoder, entry.data[encoder.index++]);
          return true;
        }
        encoder.stage = EncodeStage::silence;
        continue;
      }
      case EncodeStage::silence: {
        // Decided before entry is advanced. With no entries at all, 0 + 1 >= 0 also holds, so the
        // lone silence is the tail.
        bool last = encoder.entry + 1 >= encoder.entry_count;
        encoder.half_units[0] =
            uint32_t(silence_units(last ? encoder.settings.tail : encoder.settings.pause));
        encoder.half_level[0] = 0;
        encoder.half_count = 1;
        encoder.half_next = 0;
        // Tells encode_bits that this is no bit and has no row in the table.
        encoder.bit = -1;
        // The encoder already stands at the next entry, or at done, while the silence loaded above
        // is still to be written.
        ++encoder.entry;
        start_entry(encoder);
        return true;
      }
      case EncodeStage::done:
        return false;
    }
  }
}

// The samples of each bit from each place within the span over which the sample grid
// repeats against the unit grid: the span is 4800 / gcd(rate, 4800) units, and a bit
// that begins q units into it spans the samples sample_at(q) to sample_at(q + its units),
// wherever the span itself begins.
void make_bit_table(SignalEncoder& encoder) {
  uint32_t rate = encoder.settings.rate;
  // At 44100 the gcd is 300, giving 16 phases: 16 units are exactly 147 samples, so the rounding
  // pattern repeats from there. At 48000 there is a single phase.
  uint32_t phases = signal_unit_rate / std::gcd(rate, signal_unit_rate);
  // phases in the encoder then stays 0, which keeps encode_samples on its half-by-half path.
  if (phases > 64) return;
  uint32_t longest = 0;
  for (uint32_t q = 0; q < phases; ++q) {
    for (int bit = 0; bit < 2; ++bit) {
      set_bit(encoder, bit);
      uint64_t units = q;
      for (int h = 0; h < encoder.half_count; ++h) units += encoder.half_units[h];
      longest = std::max(longest, uint32_t(sample_at(units, rate) - sample_at(q, rate)));
    }
  }
  // Rounded up so that rows can be copied in fixed chunks of 16. At 44100 the longest fast bit is
  // 28 samples and the stride 32.
  uint32_t stride = (longest + 15) / 16 * 16;
  encoder.bit_samples.assign(size_t(phases) * 2 * stride, 0);
  encoder.bit_lengths.assign(size_t(phases) * 2, 0);
  for (uint32_t q = 0; q < phases; ++q) {
    for (int bit = 0; bit < 2; ++bit) {
      set_bit(encoder, bit);
      int16_t* row = encoder.bit_samples.data() + (size_t(q) * 2 + size_t(bit)) * stride;
      uint64_t units = q;
      uint64_t begin = sample_at(q, rate);
      uint64_t from = begin;
      for (int h = 0; h < encoder.half_count; ++h) {
        units += encoder.half_units[h];
        uint64_t to = sample_at(units, rate);
        // The level and inversion are fixed into the table here, so high must be set before it is
        // built.
        int16_t value = int16_t(encoder.half_level[h] * encoder.high);
        for (uint64_t i = from; i < to; ++i) row[i - begin] = value;
        from = to;
      }
      encoder.bit_lengths[size_t(q) * 2 + size_t(bit)] = uint32_t(from - begin);
    }
  }
  // set_bit was used as scratch above; without this reset the last trial bit would be sent as the
  // start of the signal.
  encoder.half_count = 0;
  encoder.half_next = 0;
  encoder.phases = phases;
  encoder.bit_stride = stride;
}

// Whole bits from the table while they fit into room with their padding: from a point
// where a half has just ended, to such a point; the number of samples made.
size_t encode_bits(SignalEncoder& encoder, int16_t* out, size_t room) {
  const uint32_t stride = encoder.bit_stride;
  const uint32_t phases = encoder.phases;
  const uint32_t units_of[2] = {encoder.settings.slow ? 16u : 3u, encoder.settings.slow ? 16u : 2u};
  const int16_t* table = encoder.bit_samples.data();
  const uint32_t* lengths = encoder.bit_lengths.data();
  uint64_t units = encoder.units;
  uint32_t phase = uint32_t(units % phases);
  size_t made = 0;
  // A full stride is written whatever the bit's length, so room is needed for the padding too. The
  // next bit overwrites that padding, since made advances by the true length only.
  while (made + stride <= room) {
    int bit;
    if (encoder.frame_bits > 0) {
      // The bits of a byte, taken here without making their halves.
      bit = int(encoder.frame & 1);
      encoder.frame >>= 1;
      --encoder.frame_bits;
    } else {
      encoder.units = units;
      if (!load_next(encoder)) break;
      // The silence stays loaded with its half unplayed, so encode_samples plays it without
      // calling load_next again.
      if (encoder.bit < 0) {
        // A silence: made half by half, as it is loaded.
        encoder.half_next = 0;
        break;
      }
      bit = encoder.bit;
    }
    size_t at = size_t(phase) * 2 + size_t(bit);
    const int16_t* row = table + at * stride;
    int16_t* to = out + made;
    for (uint32_t i = 0; i < stride; i += 16) std::memcpy(to + i, row + i, 16 * sizeof(int16_t));
    made += lengths[at];
    units += units_of[bit];
    // Follows units modulo phases without a division. With 16 phases, a fast 0 begun at phase 15
    // leads to 18, hence 2.
    phase += units_of[bit];
    while (phase >= phases) phase -= phases;
    // The row already holds the whole bit, so any halves load_next made for it are dropped;
    // otherwise they would be sent a second time.
    encoder.half_count = 0;
    encoder.half_next = 0;
  }
  encoder.units = units;
  encoder.sample += made;
  // Marks the current half as over, so that encode_samples loads something new next.
  encoder.half_end = encoder.sample;
  return made;
}

}  // namespace

void start_encoding(SignalEncoder& encoder, const TapeEntry* const* entries, size_t count,
                    const EncodeSettings& settings) {
  encoder = SignalEncoder{};
  encoder.entries = entries;
  encoder.entry_count = count;
  encoder.settings = settings;
  encoder.high = int16_t(std::lround(settings.level * 32767.0));
  if (settings.invert) encoder.high = int16_t(-encoder.high);
  make_bit_table(encoder);
  start_entry(encoder);
  // A tape of no entry is its silence alone.
  if (count == 0) {
    encoder.stage = EncodeStage::silence;
    encoder.entry = 0;
  }
}

uint64_t encoded_samples(const TapeEntry* const* entries, size_t count,
                         const EncodeSettings& settings) {
  uint64_t units = 0;
  uint64_t bit_units = settings.slow ? 16 : 2;
  for (size_t e = 0; e < count; ++e) {
    const TapeEntry& entry = *entries[e];
    units += uint64_t(settings.lead_in) * byte_units(0x16, settings);
    units += byte_units(0x24, settings);
    const uint8_t* header = &entry.header.byte0;
    for (size_t i = 0; i < sizeof entry.header; ++i) units += byte_units(header[i], settings);
    size_t name_length = strnlen(entry.name, max_name_length);
    for (size_t i = 0; i < name_length; ++i) {
      units += byte_units(uint8_t(entry.name[i]), settings);
    }
    units += byte_units(0, settings);
    units += uint64_t(settings.name_gap) * bit_units;
    long length = entry_length(entry);
    for (long i = 0; i < length; ++i) units += byte_units(entry.data[i], settings);
    units += silence_units(e + 1 < count ? settings.pause : settings.tail);
  }
  if (count == 0) units = silence_units(settings.tail);
  // Rounded once, on the total, just as the encoder rounds its running total, so the two counts
  // agree.
  return sample_at(units, settings.rate);
}

size_t encode_samples(SignalEncoder& encoder, int16_t* out, size_t room) {
  size_t made = 0;
  while (made < room) {
    if (encoder.sample >= encoder.half_end) {
      // The table serves only at a bit boundary. A bit begun half by half, because the room was
      // below a stride, is finished that way first, perhaps in a later call.
      if (encoder.half_next >= encoder.half_count && encoder.phases != 0) {
        size_t bits = encode_bits(encoder, out + made, room - made);
        made += bits;
        if (bits > 0) continue;
      }
      if (encoder.half_next >= encoder.half_count && !load_next(encoder)) break;
      int level = encoder.half_level[encoder.half_next];
      encoder.units += encoder.half_units[encoder.half_next++];
      // Taken from all units so far, not from this half's length: at 44100 successive single units
      // end at samples 9, 18, 28 and 37, though each is 9.1875 long.
      encoder.half_end = sample_at(encoder.units, encoder.settings.rate);
      encoder.value = int16_t(level * encoder.high);
      continue;
    }
    size_t run = size_t(std::min<uint64_t>(room - made, encoder.half_end - encoder.sample));
    int16_t value = encoder.value;
    int16_t* at = out + made;
    // The chunks write at most 15 samples beyond run, which this margin keeps inside out. Samples
    // past the returned count may therefore have been changed.
    if (room - made >= run + 16) {
      // Sixteen samples at a time, past the half's end when it is shorter: the next half
      // writes over them.
      int16_t sixteen[16];
      for (int16_t& sample : sixteen) sample = value;
      for (size_t i = 0; i < run; i += 16) std::memcpy(at + i, sixteen, sizeof sixteen);
    } else {
      for (size_t i = 0; i < run; ++i) at[i] = value;
    }
    made += run;
    encoder.sample += run;
  }
  return made;
}
