#include "cassette/decoder.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <new>
#include <numbers>

#include "cassette/wav_reader.h"

namespace {

constexpr double nominal_unit = 1.0 / 4800;
// Below this many units an interval is an edge too early (noise): it is joined to the
// next one. Above the last, the signal has gone.
constexpr double too_short = 1.4;
constexpr double too_long = 6.0;
// A gap in the signal longer than this ends an entry; a shorter one is a dropout within it.
constexpr double entry_gap_seconds = 0.15;
constexpr uint32_t least_stop_bits = 3;
// Stop bits after a byte of the name enough to be the gap after it.
constexpr uint32_t name_gap_bits = 20;
constexpr size_t most_data = 65536;
// So many lead-in bytes and no entry after them are an entry lost.
constexpr uint32_t lost_lead_in = 32;
// Within this many units of a boundary between kinds an interval is doubtful.
constexpr double boundary_margin = 0.15;

void biquad(float (&c)[5], double rate, double frequency, bool high) {
  double w = 2 * std::numbers::pi * frequency / rate;
  double cosine = std::cos(w);
  // Q of 1/sqrt(2): the flattest pass band.
  double alpha = std::sin(w) / std::numbers::sqrt2;
  double a0 = 1 + alpha;
  double b0 = high ? (1 + cosine) / 2 : (1 - cosine) / 2;
  double b1 = high ? -(1 + cosine) : 1 - cosine;
  c[0] = float(b0 / a0);
  c[1] = float(b1 / a0);
  c[2] = float(b0 / a0);
  c[3] = float(-2 * cosine / a0);
  c[4] = float((1 - alpha) / a0);
}

bool frames_as(const FramedByte& byte, uint8_t value) {
  return byte.value == value && (byte.flags & (flag_parity | flag_framing | flag_lost)) == 0 &&
         !byte.slip;
}

// --- Entries from bytes

void reset_entry(SpeedLane& lane) {
  lane.stage = EntryStage::hunt;
  lane.sync_count = 0;
  lane.index = 0;
  lane.expected = -1;
  lane.slipped = false;
  lane.slips.clear();
  lane.trailing_sync = 0;
  lane.entry = RecoveredEntry{};
}

// The entry's data as it is to be kept. Bytes read before the first point where bytes may
// have gone lie where they were read; when the end of the data was seen, those after the
// last such point lie at its end. What lies between is placed in order but doubtful, and
// what is missing is doubtful too.
void place_data(SpeedLane& lane, bool end_seen) {
  RecoveredEntry& entry = lane.entry;
  if (lane.expected < 0) {
    // With no length to place them by, the bytes after a point where bytes may have gone
    // are all in doubt.
    if (!lane.slips.empty()) {
      for (size_t i = lane.slips.front(); i < entry.data.size(); ++i) {
        entry.data_flags[i] |= flag_lost;
      }
    }
    if (entry.data.empty()) {
      entry.data.push_back(0);
      entry.data_flags.push_back(flag_lost);
    }
    if (entry.data.size() > most_data) {
      entry.data.resize(most_data);
      entry.data_flags.resize(most_data);
    }
    return;
  }
  size_t expected = size_t(lane.expected);
  size_t got = entry.data.size();
  std::vector<uint8_t> data(expected, 0);
  std::vector<uint8_t> flags(expected, flag_lost);
  size_t first = lane.slips.empty() ? got : lane.slips.front();
  size_t last = lane.slips.empty() ? got : lane.slips.back();
  for (size_t i = 0; i < first && i < expected; ++i) {
    data[i] = entry.data[i];
    flags[i] = entry.data_flags[i];
  }
  if (!lane.slips.empty()) {
    size_t tail = got - last;
    bool tail_placed = end_seen && first + tail <= expected;
    size_t middle_end = tail_placed ? last : got;
    for (size_t i = first; i < middle_end && i < expected; ++i) {
      data[i] = entry.data[i];
      flags[i] = uint8_t(entry.data_flags[i] | flag_lost);
    }
    if (tail_placed) {
      for (size_t k = 0; k < tail; ++k) {
        data[expected - tail + k] = entry.data[last + k];
        flags[expected - tail + k] = entry.data_flags[last + k];
      }
    }
  }
  entry.data = std::move(data);
  entry.data_flags = std::move(flags);
}

void complete_entry(CassetteDecoder& decoder, SpeedLane& lane, bool end_seen) {
  RecoveredEntry& entry = lane.entry;
  if (lane.stage == EntryStage::header) {
    for (uint32_t i = lane.index; i < 9; ++i) entry.header_flags[i] = flag_lost;
  }
  if (lane.stage != EntryStage::data) end_seen = false;
  place_data(lane, end_seen);
  // A length not known from the header is the length read, and the header's end address
  // then says so, doubtful.
  if (lane.expected < 0) {
    uint32_t start = uint32_t(entry.header[6]) << 8 | entry.header[7];
    uint32_t end = start + uint32_t(entry.data.size()) - 1;
    if (end > 0xFFFF) {
      entry.data.resize(0x10000 - start);
      entry.data_flags.resize(0x10000 - start);
      end = 0xFFFF;
    }
    entry.header[4] = uint8_t(end >> 8);
    entry.header[5] = uint8_t(end);
    entry.header_flags[4] |= flag_lost;
    entry.header_flags[5] |= flag_lost;
  }
  decoder.entries.push_back(std::move(entry));
  reset_entry(lane);
}

void note_lost_entry(CassetteDecoder& decoder, SpeedLane& lane) {
  RecoveredEntry lost;
  lost.lost_whole = true;
  lost.slow = lane.slow;
  lost.start_seconds = lane.lead_in_start;
  decoder.entries.push_back(std::move(lost));
  lane.lead_in_seen = 0;
  lane.after_lead_in = 0;
}

void begin_entry(SpeedLane& lane, double seconds) {
  reset_entry(lane);
  lane.lead_in_seen = 0;
  lane.stage = EntryStage::header;
  lane.entry.slow = lane.slow;
  lane.entry.start_seconds = seconds;
}

void take_byte(CassetteDecoder& decoder, SpeedLane& lane, const FramedByte& byte) {
  RecoveredEntry& entry = lane.entry;
  switch (lane.stage) {
    case EntryStage::hunt:
      // The lead-in is no part of the entry kept: a byte of it whose timing alone is in
      // doubt but that frames as 0x16 with its parity is taken as one.
      if (frames_as(byte, 0x16)) {
        ++lane.sync_count;
        if (lane.sync_count == 1) lane.run_start = byte.seconds;
        // A whole lead-in again, after what followed the last one was no entry: that one
        // led to an entry lost.
        if (lane.sync_count == lost_lead_in && lane.lead_in_seen >= lost_lead_in &&
            lane.after_lead_in >= 16) {
          note_lost_entry(decoder, lane);
        }
        if (lane.sync_count >= lost_lead_in) {
          lane.lead_in_seen = lane.sync_count;
          lane.lead_in_start = lane.run_start;
          lane.after_lead_in = 0;
        }
      } else if (frames_as(byte, 0x24) && lane.sync_count >= 3) {
        begin_entry(lane, byte.seconds);
      } else {
        lane.sync_count = 0;
        ++lane.after_lead_in;
      }
      return;
    case EntryStage::header:
      // A byte after a point where bits went may not be the one it seems.
      entry.header[lane.index] = byte.value;
      entry.header_flags[lane.index++] = uint8_t(byte.flags | (byte.slip ? flag_lost : 0));
      if (lane.index == 9) {
        lane.stage = EntryStage::name;
        bool addresses_clean = (entry.header_flags[4] | entry.header_flags[5] |
                                entry.header_flags[6] | entry.header_flags[7]) == 0;
        long length = (long(entry.header[4]) << 8 | entry.header[5]) -
                      (long(entry.header[6]) << 8 | entry.header[7]) + 1;
        lane.expected = addresses_clean && length > 0 ? length : -1;
        if (addresses_clean && length <= 0) {
          for (int i = 4; i < 8; ++i) entry.header_flags[i] |= flag_framing;
        }
      }
      return;
    case EntryStage::name:
      if (byte.value == 0 || byte.stop_ones >= name_gap_bits) {
        // The name's end; a byte that is no 0 but is followed by the gap was its 0.
        if (byte.value != 0 || byte.flags != 0 || byte.slip) {
          entry.name_flags.push_back(uint8_t(byte.flags | flag_framing));
          entry.name.push_back(byte.value == 0 ? uint8_t('?') : byte.value);
        }
        lane.stage = EntryStage::data;
        // A name in doubt may have ended elsewhere, and the data begun elsewhere too.
        for (uint8_t flags : entry.name_flags) {
          if (flags != 0) {
            lane.slipped = true;
            lane.slips.push_back(0);
            break;
          }
        }
        return;
      }
      if (entry.name.size() < 254) {
        entry.name.push_back(byte.value);
        entry.name_flags.push_back(uint8_t(byte.flags | (byte.slip ? flag_lost : 0)));
      }
      return;
    case EntryStage::data: {
      // A byte framed badly, or where the signal was lost, may have taken bits from its
      // neighbours or given them some: the bytes after it may lie elsewhere.
      if (byte.slip || (byte.flags & (flag_framing | flag_lost)) != 0) {
        lane.slipped = true;
        lane.slips.push_back(entry.data.size());
      }
      // The next entry's lead-in and 0x24 where the data ran on: they are no data.
      if (lane.slipped || lane.expected < 0) {
        if (frames_as(byte, 0x24) && lane.trailing_sync >= 3) {
          size_t keep = entry.data.size() - lane.trailing_sync;
          entry.data.resize(keep);
          entry.data_flags.resize(keep);
          while (!lane.slips.empty() && lane.slips.back() > keep) lane.slips.pop_back();
          // What lay between the data and the lead-in is not known to be the data's end.
          complete_entry(decoder, lane, false);
          begin_entry(lane, byte.seconds);
          return;
        }
        lane.trailing_sync = frames_as(byte, 0x16) ? lane.trailing_sync + 1 : 0;
        // A whole lead-in after the data: the next entry's, whose 0x24 may not come clean.
        if (lane.trailing_sync >= lost_lead_in) {
          size_t keep = entry.data.size() + 1 - lane.trailing_sync;
          entry.data.resize(keep);
          entry.data_flags.resize(keep);
          while (!lane.slips.empty() && lane.slips.back() > keep) lane.slips.pop_back();
          double start = byte.seconds;
          complete_entry(decoder, lane, false);
          lane.sync_count = lost_lead_in;
          lane.lead_in_seen = lost_lead_in;
          lane.lead_in_start = start;
          lane.run_start = start;
          return;
        }
      }
      entry.data.push_back(byte.value);
      // The first byte framed after bits may have gone may be framed from the wrong bits.
      entry.data_flags.push_back(uint8_t(byte.flags | (byte.slip ? flag_lost : 0)));
      size_t size = entry.data.size();
      if (!lane.slipped && lane.expected >= 0 && size == size_t(lane.expected)) {
        complete_entry(decoder, lane, true);
      } else if (size >= most_data + 1024) {
        complete_entry(decoder, lane, false);
      }
      return;
    }
  }
}

// A stretch without signal: a dropout within an entry, or the end of one.
// A gap that is silence confirms the data's end; the end of the recording does not, for it
// may have cut the data short.
void take_gap(CassetteDecoder& decoder, SpeedLane& lane, double seconds, bool recording_end) {
  switch (lane.stage) {
    case EntryStage::hunt:
      lane.sync_count = 0;
      // A lead-in long enough to be one, then silence without an entry: an entry lost.
      if ((seconds >= entry_gap_seconds || recording_end) && lane.lead_in_seen >= lost_lead_in) {
        note_lost_entry(decoder, lane);
      }
      if (seconds >= entry_gap_seconds || recording_end) lane.lead_in_seen = 0;
      return;
    case EntryStage::header:
    case EntryStage::name:
      complete_entry(decoder, lane, false);
      return;
    case EntryStage::data:
      if (seconds >= entry_gap_seconds || recording_end) {
        complete_entry(decoder, lane, !recording_end);
        return;
      }
      lane.slipped = true;
      lane.slips.push_back(lane.entry.data.size());
      return;
  }
}

// --- Bytes from bits

void deliver_byte(CassetteDecoder& decoder, SpeedLane& lane, bool at_gap) {
  if (!lane.have_byte) return;
  lane.have_byte = false;
  FramedByte byte = lane.byte;
  // The last cycle before a silence ends in no edge, so fewer stop bits are seen there.
  if (byte.stop_ones < (at_gap ? 1 : least_stop_bits)) {
    byte.flags |= flag_framing;
    lane.slip_next = true;
  }
  // Within an entry every byte is followed by as many stop bits as its lead-in's were (but
  // the name's 0, which the gap follows): more, and a byte may have vanished into them,
  // its start bit read as a 1; fewer, and the next start bit may be a stop bit misread.
  bool stops_fixed = lane.stage == EntryStage::header || lane.stage == EntryStage::data;
  if (stops_fixed && !at_gap && lane.lead_in_stops != 0 && byte.stop_ones != lane.lead_in_stops) {
    byte.flags |= flag_framing;
    lane.slip_next = true;
  }
  if (lane.stage == EntryStage::hunt && frames_as(byte, 0x16)) lane.lead_in_stops = byte.stop_ones;
  take_byte(decoder, lane, byte);
}

void take_bit(CassetteDecoder& decoder, SpeedLane& lane, int bit, uint8_t flags) {
  if (!lane.in_frame) {
    if (bit != 0) {
      if (lane.have_byte) ++lane.byte.stop_ones;
      return;
    }
    deliver_byte(decoder, lane, false);
    lane.in_frame = true;
    lane.frame_bits = 0;
    lane.frame = 0;
    lane.frame_flags = flags;
    return;
  }
  lane.frame |= uint32_t(bit) << lane.frame_bits;
  lane.frame_flags |= flags;
  if (++lane.frame_bits < 9) return;
  lane.in_frame = false;
  FramedByte& byte = lane.byte;
  byte = FramedByte{};
  byte.value = uint8_t(lane.frame);
  byte.flags = lane.frame_flags;
  bool parity = (lane.frame >> 8) & 1;
  if (parity != (std::popcount(byte.value) % 2 == 0)) byte.flags |= flag_parity;
  byte.slip = lane.slip_next;
  byte.seconds = lane.now;
  lane.slip_next = false;
  lane.have_byte = true;
}

void lane_gap(CassetteDecoder& decoder, SpeedLane& lane, double seconds, bool recording_end);

void close_run(CassetteDecoder& decoder, SpeedLane& lane) {
  if (lane.run_bit < 0) return;
  double bits = lane.run_units / 16;
  double whole = std::round(bits);
  uint8_t flags = lane.run_flags;
  if (std::fabs(bits - whole) > 0.3) flags |= flag_timing;
  for (int i = 0; i < int(whole); ++i) take_bit(decoder, lane, lane.run_bit, flags);
  lane.run_bit = -1;
  lane.run_units = 0;
  lane.run_flags = 0;
}

// One interval of kind 2, 3 or 4 units.
void take_interval(CassetteDecoder& decoder, SpeedLane& lane, int kind, uint8_t flags) {
  if (!lane.slow) {
    if (kind == 4) {
      // An edge gone between two cycles: the bits here are not to be trusted.
      lane.slip_next = true;
      take_bit(decoder, lane, 0, uint8_t(flags | flag_timing | flag_lost));
      return;
    }
    take_bit(decoder, lane, kind == 2 ? 1 : 0, flags);
    return;
  }
  if (kind == 3) {
    // Between a run of short cycles and one of long ones when the polarity is inverted.
    lane.run_units += 1.5;
    int next = lane.run_bit == 1 ? 0 : 1;
    close_run(decoder, lane);
    lane.run_bit = next;
    lane.run_units = 1.5;
    lane.run_flags = flags;
    return;
  }
  int bit = kind == 2 ? 1 : 0;
  if (lane.run_bit != bit) {
    close_run(decoder, lane);
    lane.run_bit = bit;
  }
  lane.run_units += kind;
  lane.run_flags |= flags;
}

void lane_gap(CassetteDecoder& decoder, SpeedLane& lane, double seconds, bool recording_end) {
  if (lane.slow) close_run(decoder, lane);
  if (lane.in_frame) {
    // A byte cut off by the gap is lost with it.
    lane.in_frame = false;
    lane.slip_next = true;
  }
  deliver_byte(decoder, lane, true);
  take_gap(decoder, lane, seconds, recording_end);
  lane.slip_next = lane.stage == EntryStage::data;
}

// --- Intervals from edges

// Kept out of the sample loop, which it would otherwise crowd: the loop's coefficients and
// state then stay in registers from one sample to the next.
[[gnu::noinline]] void take_edge(CassetteDecoder& decoder, double time) {
  if (!decoder.have_edge) {
    decoder.have_edge = true;
    decoder.last_edge = time;
    decoder.weak_since_edge = decoder.weak;
    return;
  }
  double interval = time - decoder.last_edge + decoder.pending;
  // A fast cycle's halves: one of them, the high one unless the polarity is inverted, is
  // always one unit. A rising edge that noise has moved by a unit leaves both intervals
  // around it well formed but swaps two bits; that half then shows it.
  uint8_t fast_flags = 0;
  if (decoder.pending == 0 && decoder.last_fall > decoder.last_edge && decoder.last_fall < time) {
    // Each half against where it lies on average, which an offset or clipping moves.
    double first = (decoder.last_fall - decoder.last_edge) / decoder.unit - decoder.half_means[0];
    double second = (time - decoder.last_fall) / decoder.unit - decoder.half_means[1];
    decoder.half_means[0] += 0.02 * std::clamp(first, -0.5, 0.5);
    decoder.half_means[1] += 0.02 * std::clamp(second, -0.5, 0.5);
    decoder.first_half_stray += 0.02 * (std::fabs(first) - decoder.first_half_stray);
    decoder.second_half_stray += 0.02 * (std::fabs(second) - decoder.second_half_stray);
    double fixed = decoder.first_half_stray < decoder.second_half_stray ? first : second;
    if (std::fabs(fixed) > 0.4) fast_flags = flag_timing;
  }
  decoder.last_edge = time;
  uint8_t flags = uint8_t(decoder.pending_flags | (decoder.weak_since_edge ? flag_lost : 0));
  decoder.weak_since_edge = decoder.weak;
  decoder.pending = 0;
  decoder.pending_flags = 0;
  double units = interval / decoder.unit;
  if (units < too_short) {
    decoder.pending = interval;
    decoder.pending_flags = uint8_t(flags | flag_timing);
    return;
  }
  decoder.fast.now = time;
  decoder.slow.now = time;
  if (units > too_long) {
    lane_gap(decoder, decoder.fast, interval, false);
    lane_gap(decoder, decoder.slow, interval, false);
    if (interval > entry_gap_seconds) decoder.unit = nominal_unit;
    return;
  }
  int kind = units < 2.5 ? 2 : units < 3.5 ? 3 : 4;
  // Where each kind of interval lies on average (the filter and the sample rate move them a
  // little), and how far intervals stray from there: the noisier the signal, the wider the
  // margin about each boundary within which an interval is doubtful.
  double& mean = decoder.means[kind - 2];
  mean += 0.02 * (std::clamp(units, kind - 0.5, kind + 0.5) - mean);
  double short_middle = (decoder.means[0] + decoder.means[1]) / 2;
  double middle_long = (decoder.means[1] + decoder.means[2]) / 2;
  // Doubtful: an interval near a boundary between kinds, or far from its kind's place (a
  // cycle cut in two by noise).
  if (std::fabs(units - short_middle) < boundary_margin ||
      std::fabs(units - middle_long) < boundary_margin || std::fabs(units - mean) > 0.4 ||
      units > 5.0) {
    flags |= flag_timing;
  }
  // The unit follows the tape's speed. Every interval moves it, the doubtful ones too: a
  // unit gone astray makes every interval doubtful, and only they can bring it back.
  if (units <= 5.0) {
    decoder.unit += 0.05 * (interval / kind - decoder.unit);
    decoder.unit = std::clamp(decoder.unit, nominal_unit * 0.86, nominal_unit * 1.16);
  }
  take_interval(decoder, decoder.fast, kind, uint8_t(flags | fast_flags));
  take_interval(decoder, decoder.slow, kind, flags);
}

// The mean of each step samples, count times, their sum taken in the order of the samples.
template <uint32_t fixed>
void means_of(const float* samples, size_t count, uint32_t step, float mean_of_step, float* x) {
  const uint32_t size = fixed != 0 ? fixed : step;
  for (size_t j = 0; j < count; ++j) {
    float sum = 0;
    for (uint32_t k = 0; k < size; ++k) sum += samples[j * size + k];
    x[j] = sum * mean_of_step;
  }
}

void take_means(const float* samples, size_t count, uint32_t step, float mean_of_step, float* x) {
  switch (step) {
    case 2:
      return means_of<2>(samples, count, step, mean_of_step, x);
    case 3:
      return means_of<3>(samples, count, step, mean_of_step, x);
    case 4:
      return means_of<4>(samples, count, step, mean_of_step, x);
    case 6:
      return means_of<6>(samples, count, step, mean_of_step, x);
    default:
      return means_of<0>(samples, count, step, mean_of_step, x);
  }
}

}  // namespace

void start_decoding(CassetteDecoder& decoder, uint32_t rate) {
  decoder = CassetteDecoder{};
  // From 28 kHz up the samples are taken a few at a time, as their mean: what the signal
  // needs is all there at 14 kHz and more, and each sample read costs less.
  decoder.step = std::max<uint32_t>(1, rate / 14000);
  double used = double(rate) / decoder.step;
  decoder.rate = used;
  biquad(decoder.hp, used, 200, true);
  biquad(decoder.lp, used, std::min(6000.0, 0.45 * used), false);
  decoder.attack = 0.3f;
  decoder.decay = float(1.0 / (used * 0.004));
  decoder.reference_decay = float(1.0 / (used * 0.5));
  decoder.unit = nominal_unit;
  decoder.means[0] = 2;
  decoder.means[1] = 3;
  decoder.means[2] = 4;
  decoder.half_means[0] = 1;
  decoder.half_means[1] = 1;
  decoder.fast.slow = false;
  decoder.slow.slow = true;
}

void decode_samples(CassetteDecoder& decoder, const float* samples, size_t count) {
  // Everything the loop changes for each sample is held in locals, and written back where
  // an edge is taken and at the end: through the record, each store would have to be read
  // back by the next sample before it can go on.
  float previous = decoder.previous;
  float envelope = decoder.envelope;
  float reference = decoder.reference;
  bool armed = decoder.armed;
  bool weak = decoder.weak;
  bool weak_since_edge = decoder.weak_since_edge;
  float sum = decoder.partial_sum;
  uint32_t summed = decoder.partial_count;
  const uint32_t step = decoder.step;
  const float mean_of_step = 1.0f / float(step);
  constexpr size_t block = 256;
  // The means, after the two before the block; and the part of the high-pass that needs
  // no output of its own, made for the whole block apart from the loop that needs it.
  float means[block + 2] = {};
  float fed[block];
  const float attack = decoder.attack;
  const float decay = decoder.decay;
  const float reference_decay = decoder.reference_decay;
  float h0 = decoder.hp[0], h1 = decoder.hp[1], h2 = decoder.hp[2], h3 = decoder.hp[3],
        h4 = decoder.hp[4];
  float l0 = decoder.lp[0], l1 = decoder.lp[1], l2 = decoder.lp[2], l3 = decoder.lp[3],
        l4 = decoder.lp[4];
  float hx1 = decoder.hp_state[0], hx2 = decoder.hp_state[1], hy1 = decoder.hp_state[2],
        hy2 = decoder.hp_state[3];
  float lx1 = decoder.lp_state[0], lx2 = decoder.lp_state[1], ly1 = decoder.lp_state[2],
        ly2 = decoder.lp_state[3];
  bool fall_set = decoder.fall_set;
  bool candidate_set = decoder.candidate_set;
  double fall_candidate = decoder.fall_candidate;
  double candidate = decoder.candidate;
  double last_fall = decoder.last_fall;
  const double rate = decoder.rate;
  uint64_t at = decoder.sample;
  size_t i = 0;
  while (i < count) {
    // The samples read, a step at a time, as their mean: a step begun in the last call first,
    // then a block of them in a loop of their own.
    size_t n = 0;
    if (summed != 0) {
      while (i < count && summed < step) {
        sum += samples[i++];
        ++summed;
      }
      if (summed < step) break;
      means[2 + n++] = sum * mean_of_step;
      sum = 0;
      summed = 0;
    }
    size_t steps = std::min(block - n, (count - i) / step);
    take_means(samples + i, steps, step, mean_of_step, means + 2 + n);
    n += steps;
    i += steps * step;
    if (n < block) {
      // Fewer samples left than a step: they wait for the next call.
      for (; i < count; ++i) {
        sum += samples[i];
        ++summed;
      }
    }
    means[0] = hx2;
    means[1] = hx1;
    // Over the whole block, past n too, where what lies is never used.
    for (size_t j = 0; j < block; ++j) {
      fed[j] = h0 * means[j + 2] + h1 * means[j + 1] + h2 * means[j];
    }
    hx2 = means[n];
    hx1 = means[n + 1];
    for (size_t j = 0; j < n; ++j) {
      float high = fed[j] - h3 * hy1 - h4 * hy2;
      hy2 = hy1;
      hy1 = high;
      float y = l0 * high + l1 * lx1 + l2 * lx2 - l3 * ly1 - l4 * ly2;
      lx2 = lx1;
      lx1 = high;
      ly2 = ly1;
      ly1 = y;
      float level = std::fabs(y);
      envelope += level > envelope ? (level - envelope) * attack : -envelope * decay;
      reference = envelope > reference ? envelope : reference - reference * reference_decay;
      weak = envelope < 0.2f * reference || envelope < 0.002f;
      weak_since_edge |= weak;
      float threshold = 0.3f * envelope;
      // The falling edge between two rising ones, for the halves of the cycle.
      if (!armed && previous >= 0 && y < 0) {
        fall_candidate = double(at) - 1 + double(previous / (previous - y));
        fall_set = true;
      }
      if (y < -threshold) {
        if (!armed && fall_set) last_fall = fall_candidate / rate;
        fall_set = false;
        armed = true;
      }
      if (armed) {
        if (previous <= 0 && y > 0) {
          candidate = double(at) - 1 + double(previous / (previous - y));
          candidate_set = true;
        }
        if (y > threshold && candidate_set) {
          armed = false;
          candidate_set = false;
          if (!weak) {
            decoder.weak = weak;
            decoder.weak_since_edge = weak_since_edge;
            decoder.last_fall = last_fall;
            take_edge(decoder, candidate / rate);
            weak_since_edge = decoder.weak_since_edge;
          }
        }
      }
      previous = y;
      ++at;
    }
  }
  decoder.sample = at;
  decoder.fall_set = fall_set;
  decoder.candidate_set = candidate_set;
  decoder.fall_candidate = fall_candidate;
  decoder.candidate = candidate;
  decoder.last_fall = last_fall;
  decoder.hp_state[0] = hx1;
  decoder.hp_state[1] = hx2;
  decoder.hp_state[2] = hy1;
  decoder.hp_state[3] = hy2;
  decoder.lp_state[0] = lx1;
  decoder.lp_state[1] = lx2;
  decoder.lp_state[2] = ly1;
  decoder.lp_state[3] = ly2;
  decoder.partial_sum = sum;
  decoder.partial_count = summed;
  decoder.previous = previous;
  decoder.envelope = envelope;
  decoder.reference = reference;
  decoder.armed = armed;
  decoder.weak = weak;
  decoder.weak_since_edge = weak_since_edge;
}

void finish_decoding(CassetteDecoder& decoder) {
  // A recording that ends in silence has seen the end of its last entry; one cut off
  // within the signal has not.
  double quiet = double(decoder.sample) / decoder.rate - decoder.last_edge;
  bool cut_off = !decoder.have_edge || quiet < entry_gap_seconds;
  lane_gap(decoder, decoder.fast, quiet, cut_off);
  lane_gap(decoder, decoder.slow, quiet, cut_off);
  std::stable_sort(decoder.entries.begin(), decoder.entries.end(),
                   [](const RecoveredEntry& a, const RecoveredEntry& b) {
                     return a.start_seconds < b.start_seconds;
                   });
}

uint64_t clean_bytes(const std::vector<RecoveredEntry>& entries) {
  uint64_t clean = 0;
  for (const RecoveredEntry& entry : entries) {
    if (entry.lost_whole) continue;
    for (uint8_t flags : entry.header_flags) clean += flags == 0;
    for (uint8_t flags : entry.data_flags) clean += flags == 0;
  }
  return clean;
}

bool decode_wav(WavReader& reader, ByteSource source, int channel,
                std::vector<RecoveredEntry>& entries) {
  entries.clear();
  if (open_wav(reader, source) != WavStatus::ok) return false;
  if (channel >= int(reader.channels)) return false;
  // Each channel is decoded; the one that gives the most clean bytes carries the signal.
  size_t first = channel >= 0 ? size_t(channel) : 0;
  size_t count = channel >= 0 ? 1 : reader.channels;
  std::unique_ptr<CassetteDecoder[]> decoders(new (std::nothrow) CassetteDecoder[count]);
  size_t block = std::max<size_t>(64, (size_t(1) << 16) / reader.channels);
  std::unique_ptr<float[]> samples(new (std::nothrow) float[block * reader.channels]);
  if (decoders == nullptr || samples == nullptr) return false;
  for (size_t c = 0; c < count; ++c) start_decoding(decoders[c], reader.rate);
  for (size_t made; (made = read_wav_frames(reader, samples.get(), block)) > 0;) {
    for (size_t c = 0; c < count; ++c) {
      decode_samples(decoders[c], samples.get() + (first + c) * block, made);
    }
  }
  if (reader.status != WavStatus::ok) return false;
  size_t best = 0;
  uint64_t best_clean = 0;
  for (size_t c = 0; c < count; ++c) {
    finish_decoding(decoders[c]);
    uint64_t clean = clean_bytes(decoders[c].entries);
    if (clean > best_clean) {
      best = c;
      best_clean = clean;
    }
  }
  entries = std::move(decoders[best].entries);
  return true;
}
