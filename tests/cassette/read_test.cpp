// bandix-cassette read: recordings merged, the error map and its file, the K7 file that is
// refused or replaced, and malformed recordings each told apart with nothing written.
#include <gtest/gtest.h>

#include "cassette_run.h"
#include "degrade.h"

namespace {

// The entry lengths set where in the recording each entry's data falls. The fixed dropout times
// from dropouts_at land in both data blocks only for a tape of about this layout, so a change here
// means checking the offsets 5 and 7 again.
Bytes two_entry_tape() {
  return stored_entry("PROGRAM", file_type_basic, 0, 0x0501, pattern(600, 4)) +
         stored_entry("CODE", file_type_code, 4, 0x9000, pattern(1500, 5));
}

// One dropout in each entry's data, where offset puts it.
Degradation dropouts_at(double offset) {
  Degradation d;
  d.dropout_every = 10;
  // degraded_wav cuts the signal to a hundredth while the time plus this offset, modulo 10 s, is
  // above 9.98. An offset of 5 therefore damages 4.98 to 5 s and 14.98 to 15 s, and an offset of 7
  // damages 2.98 to 3 s and 12.98 to 13 s.
  d.dropout_offset = offset;
  return d;
}

RunOptions in_dir(const std::string& dir) {
  RunOptions options;
  options.dir = dir;
  return options;
}

// The two sets of dropouts never overlap in time, so each stretch lost in one recording is whole
// in the other. Each file is first read alone to show that it really is damaged; without that, the
// merge could pass with nothing to mend.
TEST(CassetteRead, TwoRecordingsDamagedApartMergeToTheExactTape) {
  Bytes tape = two_entry_tape();
  std::string dir = make_temp_dir();
  write_file(dir + "/a.wav", degraded_wav(tape, dropouts_at(5)));
  write_file(dir + "/b.wav", degraded_wav(tape, dropouts_at(7)));
  for (const char* one : {"a.wav", "b.wav"}) {
    RunResult alone = run_cassette({"read", one, "alone.k7"}, in_dir(dir));
    EXPECT_EQ(alone.status, 1) << one << alone.err;
    EXPECT_NE(alone.out.find(" lost signal\n"), std::string::npos) << alone.out;
    EXPECT_EQ(alone.err, "");
    // The next read would be refused if its output already existed, and the folder listing at the
    // end expects no such file.
    std::remove((dir + "/alone.k7").c_str());
  }
  RunResult both = run_cassette({"read", "a.wav", "b.wav", "tape.k7"}, in_dir(dir));
  EXPECT_EQ(both.status, 0) << both.err;
  // An empty map goes with status 0: bytes mended from the other recording are not reported as
  // doubtful.
  EXPECT_EQ(both.out, "");
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(read_file(dir + "/tape.k7"), tape);
  EXPECT_EQ(folder_listing(dir), (Names{"a.wav", "b.wav", "tape.k7"}));
}

TEST(CassetteRead, CleanRecordingsThatDisagreeAreReportedAsAConflict) {
  Bytes data = pattern(300, 7);
  Bytes first = stored_entry("ONE", file_type_code, 0, 0x0600, data);
  // The first entry is already built, so only the second gets the flipped bit. Each recording is
  // sound in itself, and nothing but the comparison of the two can reveal the difference.
  data[100] ^= 0x40;
  Bytes second = stored_entry("ONE", file_type_code, 0, 0x0600, data);
  std::string dir = make_temp_dir();
  write_file(dir + "/first.wav", degraded_wav(first, Degradation{}));
  write_file(dir + "/second.wav", degraded_wav(second, Degradation{}));
  RunResult run =
      run_cassette({"read", "-m", "map.txt", "first.wav", "second.wav", "tape.k7"}, in_dir(dir));
  EXPECT_EQ(run.status, 1) << run.err;
  // Byte 100 of data loaded at $0600 lies at $0600 + 100 = $0664.
  EXPECT_EQ(run.out, "1 data 100 $0664 conflict\n");
  EXPECT_EQ(run.err, "");
  // Where both readings are clean, the byte of the recording named first is kept.
  EXPECT_EQ(read_file(dir + "/tape.k7"), first);
  EXPECT_EQ(text_of(read_file(dir + "/map.txt")), run.out);
}

// The map's lines as the manual page gives them, for an entry with every kind of doubt.
TEST(CassetteRead, ErrorMapLines) {
  RecoveredEntry entry;
  // Bytes 4 and 5 are the end address and 6 and 7 the start, high byte first: $0509 and $0500, ten
  // bytes with both ends counted. The map adds the start to an index, so data byte 8 shows as
  // $0508.
  const uint8_t header[9] = {0, 0, 0x80, 0, 0x05, 0x09, 0x05, 0x00, 0};
  std::copy(header, header + 9, entry.header);
  entry.header_flags[2] = flag_parity;
  entry.header_flags[4] = flag_lost;
  entry.header_flags[5] = flag_lost;
  entry.name = {'A', 'B'};
  // Two flags on one byte give one line naming both.
  entry.name_flags = {0, flag_framing | flag_timing};
  entry.data = Bytes(10, 0);
  // Neighbours with the same flag fold into one range, here 3-5, while a lone byte gets a line
  // without a range.
  entry.data_flags = {0, flag_parity, 0, flag_lost, flag_lost, flag_lost, 0, 0, flag_conflict, 0};
  RecoveredEntry lost;
  // An entry lost whole is shown by its time, rounded to 12.3 s, and takes no number: the entry
  // after it is number 2.
  lost.lost_whole = true;
  lost.start_seconds = 12.34;
  RecoveredEntry clean = entry;
  // The copy brings the first entry's doubts along, so all of them are cleared before the single
  // timing flag is set.
  clean.header_flags[2] = clean.header_flags[4] = clean.header_flags[5] = 0;
  clean.name_flags = {0, 0};
  clean.data_flags = Bytes(10, 0);
  clean.data_flags[9] = flag_timing;
  EXPECT_EQ(error_map_text({entry, lost, clean}),
            "1 header 2 - parity\n"
            "1 header 4-5 - lost signal\n"
            "1 name 1 - framing, timing\n"
            "1 data 1 $0501 parity\n"
            "1 data 3-5 $0503-$0505 lost signal\n"
            "1 data 8 $0508 conflict\n"
            "- entry 12.3s - lost signal\n"
            "2 data 9 $0509 timing\n");
}

TEST(CassetteRead, MapOnStandardErrorWhenTheTapeGoesToStandardOutput) {
  Bytes tape = two_entry_tape();
  std::string dir = make_temp_dir();
  write_file(dir + "/a.wav", degraded_wav(tape, dropouts_at(5)));
  RunResult to_file = run_cassette({"read", "a.wav", "tape.k7"}, in_dir(dir));
  ASSERT_EQ(to_file.status, 1);
  RunResult piped = run_cassette({"read", "a.wav", "-"}, in_dir(dir));
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.err, to_file.out);
  EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), read_file(dir + "/tape.k7"));
  // The first run left tape.k7 behind, so -f is needed here. -q silences the map, but the status
  // still tells of the damage.
  RunResult quiet = run_cassette({"read", "-q", "-f", "a.wav", "tape.k7"}, in_dir(dir));
  EXPECT_EQ(quiet.status, 1);
  EXPECT_EQ(quiet.out, "");
  EXPECT_EQ(quiet.err, "");
}

TEST(CassetteRead, AnExistingTapeIsRefusedUnlessForced) {
  Bytes tape = stored_entry("X", file_type_code, 0, 0x0400, pattern(50, 1));
  std::string dir = make_temp_dir();
  write_file(dir + "/a.wav", degraded_wav(tape, Degradation{}));
  write_file(dir + "/tape.k7", std::string("keep me"));
  RunResult refused = run_cassette({"read", "a.wav", "tape.k7"}, in_dir(dir));
  EXPECT_EQ(refused.status, 5);
  EXPECT_EQ(refused.err, "bandix-cassette: tape.k7: exists; --force replaces it\n");
  EXPECT_EQ(text_of(read_file(dir + "/tape.k7")), "keep me");
  RunResult forced = run_cassette({"read", "--force", "a.wav", "tape.k7"}, in_dir(dir));
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(read_file(dir + "/tape.k7"), tape);
  // Neither the refused nor the forced run leaves a temporary file behind.
  EXPECT_EQ(folder_listing(dir), (Names{"a.wav", "tape.k7"}));
}

// A WAV file's header before its data: fmt chunk of the given fields, data declaring
// data_size bytes, RIFF declaring riff_size (0: what the header and data_size make).
Bytes wav_head(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint32_t data_size,
               uint32_t riff_size = 0) {
  Bytes wav;
  // Writes the low n bytes of value, lowest first, as WAV wants them: 44100 is 0xAC44 and becomes
  // 44 AC 00 00.
  auto put = [&](uint32_t value, int n) {
    for (int k = 0; k < n; ++k) wav.push_back(uint8_t(value >> (8 * k)));
  };
  wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
  // The 36 bytes are those after the RIFF size field and before the data: WAVE 4, the fmt chunk
  // 24, the data chunk's head 8.
  put(riff_size != 0 ? riff_size : 36 + data_size, 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put(16, 4);
  put(tag, 2);
  put(channels, 2);
  put(rate, 4);
  put(rate * channels * bits / 8, 4);
  put(uint32_t(channels * bits / 8), 2);
  put(bits, 2);
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put(data_size, 4);
  return wav;
}

TEST(CassetteRead, MalformedRecordingsAreToldApartAndNothingIsWritten) {
  // Thirty bytes hold the 12 of the RIFF head, the 8 of the fmt chunk's head and 10 of its 16
  // bytes of fields, so the file ends inside that chunk.
  Bytes cut_head = wav_head(1, 1, 44100, 16, 0);
  cut_head.resize(30);
  struct Case {
    const char* what;
    Bytes wav;
    int status;
    std::string message;
  };
  // Status 4 means a file that cannot be used, 3 a readable one without a tape signal. In the case
  // of lying sizes all 1000 data bytes are present, but a RIFF size of 100 ends at byte 108 and
  // the data at 1044, so the message is about the sizes and not truncation. The last case is one
  // second of zeros at 8000 Hz, the lowest rate accepted.
  const Case cases[] = {
      {"no WAV", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, 4, "is no WAV file (no RIFF WAVE header)"},
      {"truncated", wav_head(1, 1, 44100, 16, 1000) + Bytes(100, 0), 4,
       "is truncated: its data chunk declares 1000 bytes, of which the file holds 100"},
      {"cut in its fmt chunk", cut_head, 4, "is truncated: it ends within a chunk"},
      {"chunk sizes that lie", wav_head(1, 1, 44100, 16, 1000, 100) + Bytes(1000, 0), 4,
       "has chunk sizes that disagree: a chunk runs past the end of the RIFF chunk"},
      {"4 GiB declared", wav_head(1, 1, 44100, 16, 0xFFFFFFD0, 0xFFFFFFFF) + Bytes(64, 0), 4,
       "is truncated: its data chunk declares 4294967248 bytes, of which the file holds 64"},
      {"zero channels", wav_head(1, 0, 44100, 16, 0), 4, "declares no channel"},
      {"rate 0", wav_head(1, 1, 0, 16, 0), 4, "declares a sample rate of 0"},
      {"rate 4000", wav_head(1, 1, 4000, 16, 0), 4,
       "has a sample rate of 4000 Hz; 8000 Hz at least is needed"},
      {"12-bit", wav_head(1, 1, 44100, 12, 0), 4,
       "has a sample format that cannot be read (12-bit PCM or other, 1 channels)"},
      {"no signal", wav_head(1, 1, 8000, 16, 16000) + Bytes(16000, 0), 3, "no tape signal found"},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, so that the listing shows whether this very run left anything
    // beside its input.
    std::string dir = make_temp_dir();
    write_file(dir + "/rec.wav", c.wav);
    RunResult run = run_cassette({"read", "rec.wav", "tape.k7"}, in_dir(dir));
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, "bandix-cassette: rec.wav: " + c.message + "\n") << c.what;
    EXPECT_EQ(folder_listing(dir), Names{"rec.wav"}) << c.what;
  }
  RunResult missing = run_cassette({"read", "none.wav", "tape.k7"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err,
            "bandix-cassette: none.wav: cannot be opened: No such file or directory\n");
  EXPECT_EQ(folder_listing(missing.dir), Names{});
}

}  // namespace
