// Recordings damaged in every way a cassette and a sound card damage them, each with the
// result it must give: the exact tape, or a tape whose every wrong byte is named in the
// error map. The reduced table runs with every check; the full one with
// BANDIX_CASSETTE_FULL=1 (make check-cassette-full).
#include <gtest/gtest.h>

#include <cstdlib>

#include "cassette/wav_reader.h"
#include "degrade.h"

namespace {

// exact asks for the tape's very bytes and an empty error map. flagged also lets bytes be wrong,
// provided that each is marked doubtful; an exact result passes it too.
enum class Expect { exact, flagged };

struct DegradationCase {
  Degradation degradation;
  Expect expect;
  bool full_only = false;
};

// Two entries, so a row passes exactly only if the second is also found after the first.
Bytes fast_tape() {
  return stored_entry("PROGRAM", file_type_basic, 0, 0x0501, pattern(600, 4)) +
         stored_entry("CODE", file_type_code, 4, 0x9000, pattern(1500, 5));
}

Bytes slow_tape() {
  return stored_entry("SLOW", file_type_code, 0, 0x0600, pattern(200, 6));
}

// "" when the entry recovered keeps to the tape's entry: every byte right or doubtful.
std::string entry_verdict(const RecoveredEntry& g, const TapeEntry& w) {
  // The nine header bytes are read on from the address of the first, so EntryHeader must keep them
  // in order with no padding between them.
  const uint8_t* header = &w.header.byte0;
  for (int i = 0; i < 9; ++i) {
    if (g.header[i] != header[i] && g.header_flags[i] == 0) {
      return "header byte " + std::to_string(i) + " wrong and clean";
    }
  }
  std::string name = w.name;
  bool name_doubtful = false;
  // One doubtful byte anywhere in the name excuses a wrong length. A name recovered empty has no
  // flags, so it fails unless the tape's name is empty too.
  for (uint8_t flags : g.name_flags) name_doubtful |= flags != 0;
  if (g.name.size() != name.size() && !name_doubtful) return "name of another length";
  for (size_t i = 0; i < name.size() && i < g.name.size(); ++i) {
    if (g.name[i] != uint8_t(name[i]) && g.name_flags[i] == 0) return "name byte wrong and clean";
  }
  size_t length = size_t(entry_length(w));
  // Doubt in header bytes 4 to 7 is what excuses data of another length; doubtful data bytes alone
  // do not.
  bool length_doubtful =
      (g.header_flags[4] | g.header_flags[5] | g.header_flags[6] | g.header_flags[7]) != 0;
  if (g.data.size() != length && !length_doubtful) return "data of another length";
  // Just the part both have is compared, which keeps the indexes in range once a difference in
  // length has been excused.
  for (size_t i = 0; i < length && i < g.data.size(); ++i) {
    if (g.data[i] != w.data[i] && g.data_flags[i] == 0) {
      return "data byte " + std::to_string(i) + " wrong and clean";
    }
  }
  return "";
}

// What the recording gave against the tape: "" when it keeps to expect, else what is wrong.
std::string verdict(const Recording& got, const Bytes& tape, Expect expect) {
  std::vector<TapeEntry> want = entries_of(tape);
  std::string map = error_map_text(got);
  // Both conditions are needed: right bytes with some marked doubtful are not exact. Under flagged
  // such a recording goes on to the checks below.
  if (k7_of(got) == tape && map.empty()) return "";
  if (expect == Expect::exact) return "not exact; error map:\n" + map.substr(0, 2000);
  Recording found;
  for (const RecoveredEntry& entry : got) {
    if (!entry.lost_whole) found.push_back(entry);
  }
  // Fewer entries than the tape's are accepted only if the recording itself names one as lost.
  // With two on the tape, one found and one lost whole passes; one found and none lost fails, and
  // so do three found.
  bool lost_named = found.size() < got.size();
  if (found.size() != want.size() && !(lost_named && found.size() < want.size())) {
    return std::to_string(found.size()) + " entries instead of " + std::to_string(want.size());
  }
  for (size_t e = 0; e < found.size(); ++e) {
    // With entries lost, each one found is held to the tape's entry it keeps to.
    std::string wrong = entry_verdict(found[e], want[e]);
    // A lost entry shifts those after it. If PROGRAM is lost, CODE is found first and fails
    // against want[0], then passes against want[1]. With nothing lost the order must match, and
    // this loop does not run.
    for (size_t w = 0; lost_named && !wrong.empty() && w < want.size(); ++w) {
      if (entry_verdict(found[e], want[w]).empty()) wrong = "";
    }
    if (!wrong.empty()) return "entry " + std::to_string(e + 1) + " " + wrong;
  }
  return "";
}

// The source refers to wav without copying it, so wav must outlive the decoding. A failed decode
// is recorded by EXPECT, as ASSERT cannot be used in a function that returns a value, and what was
// recovered is still judged.
Recording decode_wav_bytes(const Bytes& wav) {
  MemorySource memory = {&wav, 0};
  std::unique_ptr<WavReader> reader(new WavReader);
  Recording recording;
  EXPECT_TRUE(decode_wav(*reader, {&memory, read_memory}, -1, recording));
  return recording;
}

std::vector<DegradationCase> degradation_table() {
  // Sets the name alone; the other fields keep their defaults. Assigning its result to d therefore
  // also wipes the damage of the row before.
  auto fast = [](const char* name) {
    Degradation d;
    d.name = name;
    return d;
  };
  std::vector<DegradationCase> table;
  auto add = [&](Degradation d, Expect expect, bool full_only = false) {
    table.push_back({d, expect, full_only});
  };
  Degradation d;
  add(fast("clean"), Expect::exact);
  for (double db : {40.0, 30.0, 20.0, 14.0}) {
    d = fast("noise");
    d.noise_db = db;
    d.name += " " + std::to_string(int(db)) + " dB";
    // 20 dB is the lowest level that must still be exact and 14 dB the first that may be flagged.
    // These two run in the reduced table, 40 and 30 in the full one only.
    add(d, db >= 20 ? Expect::exact : Expect::flagged, db != 20 && db != 14);
  }
  for (double db : {10.0, 6.0}) {
    d = fast("noise");
    d.noise_db = db;
    d.name += " " + std::to_string(int(db)) + " dB";
    add(d, Expect::flagged, db != 6);
  }
  d = fast("hum");
  d.hum = 0.2;
  add(d, Expect::exact);
  d = fast("offset");
  d.offset = 0.25;
  add(d, Expect::exact);
  d = fast("clipping");
  d.gain = 3.0;
  d.clip = 0.5;
  add(d, Expect::exact);
  d = fast("fade");
  d.fade = true;
  add(d, Expect::exact);
  d = fast("inverted");
  d.invert = true;
  add(d, Expect::exact);
  for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 32000u, 48000u}) {
    d = fast("rate");
    d.rate = rate;
    d.name += " " + std::to_string(rate);
    add(d, Expect::exact, rate != 8000 && rate != 22050);
  }
  d = fast("8-bit");
  d.eight_bit = true;
  add(d, Expect::exact);
  d = fast("8-bit stereo");
  d.eight_bit = true;
  d.stereo = true;
  add(d, Expect::exact);
  for (double speed : {0.90, 0.94, 0.97, 1.03, 1.06, 1.10}) {
    d = fast("speed");
    d.speed = speed;
    d.name += " " + std::to_string(speed);
    // The reduced table keeps the two extremes, 0.90 and 1.10. Comparing doubles works here
    // because both sides are the same literals.
    add(d, Expect::exact, speed != 0.90 && speed != 1.10);
  }
  d = fast("wow 2%");
  d.wow = 0.02;
  add(d, Expect::exact);
  d = fast("wow 2% at 4 Hz, speed 1.06");
  d.wow = 0.02;
  d.wow_hz = 4;
  d.speed = 1.06;
  add(d, Expect::exact, true);
  d = fast("dropouts");
  d.dropout_every = 3.1;
  add(d, Expect::flagged);
  d = fast("long dropouts");
  d.dropout_every = 2.3;
  d.dropout_length = 0.08;
  add(d, Expect::flagged, true);
  d = fast("everything at once");
  d.noise_db = 24;
  d.hum = 0.1;
  d.offset = 0.1;
  d.speed = 0.95;
  d.wow = 0.01;
  d.rate = 22050;
  d.invert = true;
  add(d, Expect::exact, true);
  // The slow speed.
  for (Degradation s : {fast("slow clean"), fast("slow noise 10 dB"), fast("slow inverted 11025"),
                        fast("slow speed 1.10 wow 2%"), fast("slow dropouts")}) {
    // The damage is chosen by the row's name in the tests below, so a name changed in the list
    // alone would leave its row undamaged and expected to be exact.
    s.slow = true;
    bool full_only = s.name != "slow clean" && s.name != "slow inverted 11025";
    Expect expect = Expect::exact;
    if (s.name == "slow noise 10 dB") {
      s.noise_db = 10;
      expect = Expect::flagged;
    }
    if (s.name == "slow inverted 11025") {
      s.invert = true;
      s.rate = 11025;
    }
    if (s.name == "slow speed 1.10 wow 2%") {
      s.speed = 1.10;
      s.wow = 0.02;
    }
    if (s.name == "slow dropouts") {
      s.dropout_every = 1.7;
      expect = Expect::flagged;
    }
    add(s, expect, full_only);
  }
  return table;
}

TEST(CassetteDegradation, ExactOrFlaggedNeverWrong) {
  const char* full = std::getenv("BANDIX_CASSETTE_FULL");
  // Only the exact value "1" turns the full table on; unset, empty or "yes" keeps the reduced one.
  bool run_full = full != nullptr && std::string(full) == "1";
  Bytes fast = fast_tape();
  Bytes slow = slow_tape();
  for (const DegradationCase& c : degradation_table()) {
    if (c.full_only && !run_full) continue;
    // The slow flag also picks the tape, so the result is compared with the same bytes that were
    // recorded.
    const Bytes& tape = c.degradation.slow ? slow : fast;
    Recording got = decode_wav_bytes(degraded_wav(tape, c.degradation));
    // EXPECT lets the remaining rows run after a failure, and the message shows the verdict's text
    // beside the row's name.
    EXPECT_EQ(verdict(got, tape, c.expect), "") << c.degradation.name;
  }
}

}  // namespace
