// A cassette signal back into tape entries, a block of samples at a time, with every
// byte that parity, framing, timing or a loss of signal makes doubtful marked as such.
//
// The stages, each feeding the next as the samples come:
//   filter     a high-pass against hum and offset, a low-pass against noise
//   edges      rising zero crossings between two thresholds that follow the level,
//              timed to a fraction of a sample
//   intervals  each time between rising edges in units of the short cycle's half, which
//              is tracked as the tape's speed drifts: short (2), middle (3), long (4)
//   bits       read at both speeds at once: fast, one cycle a bit; slow, runs of cycles
//   bytes      a 0 start bit, 8 bits, parity, stop bits
//   entries    0x16 bytes, 0x24, header, name, gap, data, the data's length taken from
//              the header; where bytes may have been lost, only what can be placed
//              for certain is taken as clean
//
// Calling sequence
//   start_decoding   at the recording's sample rate
//   decode_samples   any number of times, with any number of samples
//   finish_decoding  once: the last entry ended; the entries are then in decoder.entries
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Why a byte is doubtful; a byte may have several reasons.
enum ByteFlag : uint8_t {
  flag_parity = 1,     // its parity bit does not match
  flag_framing = 2,    // no start bit or too few stop bits where they belong
  flag_timing = 4,     // an interval between edges that fits no cycle well
  flag_lost = 8,       // the signal was lost: the byte is missing or may be misplaced
  flag_conflict = 16,  // recordings that are clean there disagree
};

// One entry as recovered: its bytes and, for each, why it is doubtful (0 for clean).
struct RecoveredEntry {
  uint8_t header[9] = {};
  uint8_t header_flags[9] = {};
  std::vector<uint8_t> name;  // without its 0
  std::vector<uint8_t> name_flags;
  std::vector<uint8_t> data;
  std::vector<uint8_t> data_flags;
  bool slow = false;
  double start_seconds = 0;  // where its 0x24 begins in the recording
  // A lead-in that led to no entry: nothing of it is known but where it was, and it has no
  // place in the K7 file, only in the error map.
  bool lost_whole = false;
};

// What one byte was as it was framed.
struct FramedByte {
  uint8_t value = 0;
  uint8_t flags = 0;
  uint32_t stop_ones = 0;  // the 1 bits after its parity, up to the next start bit
  bool slip = false;       // bits may have been lost or gained before it
  double seconds = 0;
};

enum class EntryStage : uint8_t { hunt, header, name, data };

// One speed's reading: bits into bytes into entries.
struct SpeedLane {
  bool slow = false;
  // Slow bits: the run of cycles of one kind being measured, in units.
  int run_bit = -1;
  double run_units = 0;
  uint8_t run_flags = 0;
  // Framing.
  bool in_frame = false;
  int frame_bits = 0;
  uint32_t frame = 0;
  uint8_t frame_flags = 0;
  bool have_byte = false;
  FramedByte byte;
  bool slip_next = false;  // the next byte follows a point where bits may have gone
  double now = 0;
  // Entries.
  EntryStage stage = EntryStage::hunt;
  uint32_t sync_count = 0;
  uint32_t index = 0;
  long expected = -1;          // the data's length, -1 when the header does not say it clean
  bool slipped = false;        // the data has a point where bytes may have gone
  std::vector<size_t> slips;   // offsets in the data of those points
  uint32_t trailing_sync = 0;  // clean 0x16 bytes at the end of the data read so far
  uint32_t lead_in_stops = 0;  // the stop bits after each byte of the lead-in
  uint32_t lead_in_seen = 0;   // bytes of the last whole lead-in, if no entry followed yet
  uint32_t after_lead_in = 0;  // other bytes since
  double lead_in_start = 0;
  double run_start = 0;  // where the run of 0x16 bytes being read began
  RecoveredEntry entry;
};

struct CassetteDecoder {
  double rate = 0;    // of the samples decoded, after those read are taken step at a time
  uint32_t step = 1;  // samples read for each one decoded
  float partial_sum = 0;
  uint32_t partial_count = 0;
  // Filter: two biquads, high-pass then low-pass.
  float hp[5] = {};
  float lp[5] = {};
  float hp_state[4] = {};
  float lp_state[4] = {};
  // Edges.
  float envelope = 0;
  float reference = 0;  // the level the signal has had lately, against which it is lost
  float attack = 0;
  float decay = 0;
  float reference_decay = 0;
  float previous = 0;
  bool armed = false;
  bool candidate_set = false;
  double candidate = 0;
  uint64_t sample = 0;
  bool weak = false;
  bool weak_since_edge = false;
  bool fall_set = false;
  double fall_candidate = 0;
  double last_fall = 0;         // seconds
  double half_means[2] = {};    // where each half of a cycle lies on average, in units
  double first_half_stray = 0;  // how far each half strays from there
  double second_half_stray = 0;
  // Intervals.
  bool have_edge = false;
  double last_edge = 0;
  double unit = 0;  // seconds: half a short cycle
  double pending = 0;
  uint8_t pending_flags = 0;
  double means[3] = {};  // where intervals of 2, 3 and 4 units lie, in units: the filter
                         // and the sample rate move them a little
  SpeedLane fast;
  SpeedLane slow;
  std::vector<RecoveredEntry> entries;
};

void start_decoding(CassetteDecoder& decoder, uint32_t rate);

// Takes count samples of one channel, as floats of -1 to 1.
void decode_samples(CassetteDecoder& decoder, const float* samples, size_t count);

// Ends the last entry; the entries recovered are then in decoder.entries, in the order of
// the recording.
void finish_decoding(CassetteDecoder& decoder);

// The number of clean bytes in the entries: what tells a channel that carries a signal.
uint64_t clean_bytes(const std::vector<RecoveredEntry>& entries);

struct WavReader;
struct ByteSource;

// A whole WAV recording from source into entries: channel (from 0) alone, or with -1
// every channel, keeping the one that gives the most clean bytes. Reads through reader,
// whose status then tells how the file ended (ok: the data was whole); false also when
// memory for the reading is lacking (status ok then) or channel names none of the file's.
bool decode_wav(WavReader& reader, ByteSource source, int channel,
                std::vector<RecoveredEntry>& entries);
