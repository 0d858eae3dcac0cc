// Tapes through the encoder and back through the decoder, at each speed and several
// rates, come back byte for byte with no byte doubtful.
#include <gtest/gtest.h>

#include "cassette_run.h"
#include "signal_support.h"

namespace {

TEST(CassetteRoundTrip, EveryTapeAtEachSpeedAndRate) {
  std::vector<Bytes> tapes = sample_tapes();
  tapes.push_back(read_file(BANDIX_SOURCE_DIR "/examples/demo.tap"));
  for (bool slow : {false, true}) {
    for (uint32_t rate : {16000u, 22050u, 44100u, 48000u, 96000u}) {
      for (size_t t = 0; t < tapes.size(); ++t) {
        EncodeSettings settings;
        settings.slow = slow;
        settings.rate = rate;
        settings.invert = t % 2 == 1;
        settings.pause = 0.5;
        Recording recording = decode_signal(encode_tape(tapes[t], settings), rate);
        EXPECT_EQ(k7_of(recording), tapes[t])
            << "tape " << t << (slow ? " slow" : " fast") << " at " << rate;
        EXPECT_EQ(error_map_text(recording), "");
      }
    }
  }
}

// Shorter lead-ins and gaps, three stop bits and no pause between entries at all.
TEST(CassetteRoundTrip, ShortestLayoutTheMachineReads) {
  Bytes tape = sample_tapes()[1] + sample_tapes()[0];
  for (bool slow : {false, true}) {
    EncodeSettings settings;
    settings.slow = slow;
    settings.lead_in = 16;
    settings.stop_bits = 3;
    settings.name_gap = 30;
    settings.pause = 0;
    Recording recording = decode_signal(encode_tape(tape, settings), settings.rate);
    EXPECT_EQ(k7_of(recording), tape) << (slow ? "slow" : "fast");
  }
}

// Through the program: a tape written to standard output, read from standard input.
TEST(CassetteRoundTrip, ThroughThePipes) {
  Bytes tape = read_file(BANDIX_SOURCE_DIR "/examples/demo.tap");
  std::string dir = make_temp_dir();
  write_file(dir + "/demo.k7", tape);
  RunOptions in_dir;
  in_dir.dir = dir;
  RunResult written = run_cassette({"write", "--slow", "demo.k7", "-"}, in_dir);
  ASSERT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.err, "");
  RunOptions piped = in_dir;
  piped.input = written.out;
  RunResult read = run_cassette({"read", "-", "-"}, piped);
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err, "");
  EXPECT_EQ(Bytes(read.out.begin(), read.out.end()), tape);
  EXPECT_EQ(folder_listing(dir), Names{"demo.k7"});
}

}  // namespace
