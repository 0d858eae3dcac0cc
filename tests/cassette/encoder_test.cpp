// The encoder: its samples, its WAV bytes, and its bit stream against the reference
// encoder's.
#include "cassette/encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "cassette/wav_writer.h"
#include "cassette_run.h"
#include "signal_support.h"

namespace {

constexpr char reference_encoder[] = "/usr/bin/castool";

TEST(CassetteEncoder, FastBitStreamsEqualTheReferenceAt44100And48000) {
  if (access(reference_encoder, X_OK) != 0) {
    GTEST_SKIP() << reference_encoder << " is not installed (Debian package mame-tools)";
  }
  std::vector<Bytes> tapes = sample_tapes();
  tapes.push_back(read_file(BANDIX_SOURCE_DIR "/examples/demo.tap"));
  for (size_t t = 0; t < tapes.size(); ++t) {
    std::string dir = make_temp_dir();
    write_file(dir + "/tape.k7", tapes[t]);
    // The reference tells a tape by its name's extension.
    write_file(dir + "/tape.tap", tapes[t]);
    std::string command = std::string(reference_encoder) + " convert oric '" + dir +
                          "/tape.tap' '" + dir + "/reference.wav' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::vector<std::string> expected =
        entry_bit_streams(edge_bits(read_wav16(read_file(dir + "/reference.wav"))));
    ASSERT_FALSE(expected.empty()) << "tape " << t;
    RunOptions in_dir;
    in_dir.dir = dir;
    for (const char* rate : {"44100", "48000"}) {
      RunResult run = run_cassette({"write", "--rate", rate, "tape.k7", "signal.wav"}, in_dir);
      ASSERT_EQ(run.status, 0) << run.err;
      Wav16 wav = read_wav16(read_file(dir + "/signal.wav"));
      EXPECT_EQ(wav.rate, uint32_t(std::atoi(rate)));
      EXPECT_EQ(entry_bit_streams(edge_bits(wav)), expected) << "tape " << t << " at " << rate;
    }
  }
}

TEST(CassetteEncoder, WavHeaderOfAWorkedExample) {
  uint8_t header[wav_header_size];
  ASSERT_TRUE(wav_header(44100, 1000, header));
  const uint8_t expected[wav_header_size] = {
      'R',  'I',  'F',  'F',  0xF4, 0x07, 0x00, 0x00, 'W',  'A',  'V',  'E',  'f',  'm',  't',
      ' ',  0x10, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x44, 0xAC, 0x00, 0x00, 0x88, 0x58,
      0x01, 0x00, 0x02, 0x00, 0x10, 0x00, 'd',  'a',  't',  'a',  0xD0, 0x07, 0x00, 0x00};
  EXPECT_EQ(Bytes(header, header + sizeof header), Bytes(expected, expected + sizeof expected));
  EXPECT_FALSE(wav_header(44100, wav_max_samples + 1, header));
}

// A one-byte entry at 4800 Hz, one sample a unit, shows the whole layout: lead-in,
// 0x24, header, name, gap, data, silence; the count of samples is known beforehand.
TEST(CassetteEncoder, SamplesOfAOneByteEntryOnTheMachinesGrid) {
  TapeEntry entry = entry_holding("", file_type_code, 0, 0x0400, Bytes{0xFF});
  const TapeEntry* entries[] = {&entry};
  EncodeSettings settings;
  settings.rate = 4800;
  settings.level = 1.0;
  settings.lead_in = 4;
  settings.stop_bits = 3;
  settings.name_gap = 2;
  settings.tail = 1.0;
  uint64_t total = encoded_samples(entries, 1, settings);
  SignalEncoder encoder;
  start_encoding(encoder, entries, 1, settings);
  std::vector<int16_t> samples(total + 10);
  size_t made = 0;
  for (size_t n; (n = encode_samples(encoder, samples.data() + made, 7)) > 0;) made += n;
  ASSERT_EQ(made, total);
  // Each half written as + or - by its length in units, silence as a count of zeros.
  std::string shape;
  for (size_t i = 0; i < made; ++i) {
    shape += samples[i] == 32767 ? '+' : samples[i] == -32767 ? '-' : '.';
  }
  auto fast = [](const std::string& bits) {
    std::string s;
    for (char b : bits) s += b == '1' ? "+-" : "+--";
    return s;
  };
  auto byte = [&](const char* frame) { return fast(std::string("0") + frame + "111"); };
  std::string expected;
  for (int i = 0; i < 4; ++i) expected += byte("011010000");  // 0x16, parity 0
  expected += byte("001001001");                              // 0x24, parity 1
  // Header 00 00 80 00 04 00 04 00 00, the name's 0, the gap, then FF.
  const char* frames[] = {"000000001", "000000001", "000000010", "000000001", "001000000",
                          "000000001", "001000000", "000000001", "000000001", "000000001"};
  for (const char* frame : frames) expected += byte(frame);
  expected += fast("11");
  expected += byte("111111111");
  expected += std::string(4800, '.');
  EXPECT_EQ(shape, expected);
}

TEST(CassetteEncoder, SlowBitsAndInvertedLevel) {
  TapeEntry entry = entry_holding("", file_type_code, 0, 0x0400, Bytes{0x00});
  const TapeEntry* entries[] = {&entry};
  EncodeSettings settings;
  settings.rate = 9600;
  settings.level = 0.5;
  settings.invert = true;
  settings.slow = true;
  settings.lead_in = 4;
  settings.name_gap = 0;
  std::vector<int16_t> samples(encoded_samples(entries, 1, settings));
  SignalEncoder encoder;
  start_encoding(encoder, entries, 1, settings);
  ASSERT_EQ(encode_samples(encoder, samples.data(), samples.size()), samples.size());
  // The first byte's start bit: 4 cycles of 2 + 2 units, two samples a unit, low first.
  std::vector<int16_t> start_bit;
  for (int c = 0; c < 4; ++c) {
    start_bit.insert(start_bit.end(), 4, int16_t(-16384));
    start_bit.insert(start_bit.end(), 4, int16_t(16384));
  }
  EXPECT_EQ(std::vector<int16_t>(samples.begin(), samples.begin() + 32), start_bit);
  // Then its first bit, 0x16's lowest 0: the same; its second, 1: 8 cycles of 1 + 1.
  EXPECT_EQ(std::vector<int16_t>(samples.begin() + 32, samples.begin() + 64), start_bit);
  for (int c = 0; c < 8; ++c) {
    EXPECT_EQ(samples[size_t(64 + 4 * c)], -16384);
    EXPECT_EQ(samples[size_t(64 + 4 * c + 2)], 16384);
  }
  // 14 bits a byte, 16 units a bit: 4 + 1 + 9 + 1 + 1 bytes, then one second of silence.
  EXPECT_EQ(samples.size(), size_t(16 * 14 * 16 * 2 + 9600));
}

// The samples of whole bits are copied from a table where the room allows and made half by
// half where it does not: both give the same signal, in blocks of any size, at rates whose
// grids repeat soon (44.1, 22.05, 48 kHz) and at one whose grid repeats only every second.
TEST(CassetteEncoder, SamplesAreTheSameInBlocksOfAnySize) {
  TapeEntry first = entry_holding("ONE", file_type_code, 0, 0x0500, Bytes(300, 0xA5));
  TapeEntry second = entry_holding("", file_type_code, 0, 0x0600, Bytes{0x00, 0xFF, 0x16});
  const TapeEntry* entries[] = {&first, &second};
  for (bool slow : {false, true}) {
    for (uint32_t rate : {44100u, 22050u, 48000u, 44101u}) {
      EncodeSettings settings;
      settings.slow = slow;
      settings.rate = rate;
      settings.lead_in = 16;
      settings.pause = 0.01;
      settings.tail = 0.01;
      uint64_t total = encoded_samples(entries, 2, settings);
      std::vector<int16_t> whole(total);
      SignalEncoder encoder;
      start_encoding(encoder, entries, 2, settings);
      ASSERT_EQ(encode_samples(encoder, whole.data(), whole.size()), total);
      EXPECT_EQ(encode_samples(encoder, whole.data(), whole.size()), 0u);
      for (size_t block : {size_t(1), size_t(7), size_t(33), size_t(1000)}) {
        std::vector<int16_t> pieces(total + block);
        start_encoding(encoder, entries, 2, settings);
        size_t made = 0;
        for (size_t n; (n = encode_samples(encoder, pieces.data() + made, block)) > 0;) made += n;
        ASSERT_EQ(made, total) << rate << " in blocks of " << block;
        pieces.resize(total);
        EXPECT_EQ(pieces, whole) << rate << (slow ? " slow" : " fast") << " in blocks of " << block;
      }
    }
  }
}

}  // namespace
