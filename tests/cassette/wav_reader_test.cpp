// The WAV reader: every sample format it takes gives the same samples, whatever the block
// sizes the bytes come in.
#include "cassette/wav_reader.h"

#include <gtest/gtest.h>

#include "degrade.h"

namespace {

// A file of two frames of two channels: (full negative, zero) and (half, near full).
Bytes wav_of(uint16_t tag, uint16_t bits, bool extensible) {
  // Interleaved as a WAV stores them: frame 0 is -1.0 and 0.0, frame 1 is 0.5 and 0.999.
  const double values[4] = {-1.0, 0.0, 0.5, 0.999};
  Bytes data;
  // Writes the low n bytes, lowest first. A negative sample arrives as 64-bit two's complement, so
  // cutting it keeps its sign: -32768 in two bytes is 00 80.
  auto put = [&](Bytes& into, uint64_t value, int n) {
    for (int k = 0; k < n; ++k) into.push_back(uint8_t(value >> (8 * k)));
  };
  for (double v : values) {
    if (tag == 3 && bits == 32) {
      float f = float(v);
      uint32_t u;
      std::memcpy(&u, &f, 4);
      put(data, u, 4);
    } else if (tag == 3) {
      uint64_t u;
      std::memcpy(&u, &v, 8);
      put(data, u, 8);
    } else if (bits == 8) {
      // 8-bit samples are unsigned around 128: -1.0 gives 0 and 0.5 gives 192. 0.999 rounds to 128
      // + 128 = 256, which would wrap to 0 in one byte, so it is held at 255.
      put(data, uint64_t(std::lround(v * 128) + 128 > 255 ? 255 : std::lround(v * 128) + 128), 1);
    } else {
      double scale = std::ldexp(1.0, bits - 1);
      int64_t s = std::llround(v * scale);
      if (s >= int64_t(scale)) s = int64_t(scale) - 1;
      put(data, uint64_t(s), bits / 8);
    }
  }
  Bytes fmt;
  put(fmt, extensible ? 0xFFFE : tag, 2);
  put(fmt, 2, 2);
  put(fmt, 22050, 4);
  put(fmt, 22050 * 2 * bits / 8, 4);
  put(fmt, 2 * bits / 8, 2);
  put(fmt, bits, 2);
  if (extensible) {
    // The 22 bytes after this size are 2 of valid bits, 4 of channel mask and a 16-byte subformat,
    // which begins with the real tag that 0xFFFE displaced above.
    put(fmt, 22, 2);
    put(fmt, bits, 2);
    put(fmt, 3, 4);
    put(fmt, tag, 2);
    const uint8_t rest[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    fmt.insert(fmt.end(), rest, rest + 14);
  }
  Bytes wav = {'R', 'I', 'F', 'F'};
  // A chunk of another kind, of odd size with its pad byte, before the format.
  Bytes other = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  // The RIFF size leaves out its own 8 bytes but counts WAVE and both chunk headers: plain 16-bit
  // gives 4 + 12 + 8 + 16 + 8 + 8 = 56.
  put(wav, 4 + other.size() + 8 + fmt.size() + 8 + data.size(), 4);
  wav.insert(wav.end(), {'W', 'A', 'V', 'E'});
  wav.insert(wav.end(), other.begin(), other.end());
  wav.insert(wav.end(), {'f', 'm', 't', ' '});
  put(wav, fmt.size(), 4);
  wav.insert(wav.end(), fmt.begin(), fmt.end());
  wav.insert(wav.end(), {'d', 'a', 't', 'a'});
  put(wav, data.size(), 4);
  wav.insert(wav.end(), data.begin(), data.end());
  return wav;
}

// The bytes a few at a time, as a pipe gives them.
size_t read_three(void* context, uint8_t* into, size_t room) {
  // At most three bytes a call splits the four-byte fields, so the reader has to join short reads.
  return read_memory(context, into, std::min<size_t>(room, 3));
}

TEST(CassetteWavReader, EveryFormatGivesTheSameSamples) {
  struct Format {
    uint16_t tag;
    uint16_t bits;
    bool extensible;
    float tolerance;
  };
  // The 8-bit tolerance is the widest because 0.999 is stored as 255, which stands for 127/128 =
  // 0.9922, off by 0.0068 and just within 1/128.
  const Format formats[] = {{1, 8, false, 1.0f / 128}, {1, 16, false, 1e-4f}, {1, 24, false, 1e-6f},
                            {1, 32, false, 1e-6f},     {3, 32, false, 1e-6f}, {3, 64, false, 1e-6f},
                            {1, 16, true, 1e-4f},      {3, 32, true, 1e-6f},  {1, 24, true, 1e-6f}};
  for (const Format& f : formats) {
    Bytes wav = wav_of(f.tag, f.bits, f.extensible);
    MemorySource memory = {&wav, 0};
    std::unique_ptr<WavReader> reader(new WavReader);
    ASSERT_EQ(open_wav(*reader, {&memory, read_three}), WavStatus::ok) << f.bits;
    EXPECT_EQ(reader->channels, 2);
    EXPECT_EQ(reader->rate, 22050u);
    float out[2 * 8] = {};
    // There is room for eight frames but the file has two: a short count, then 0 with the status
    // still ok, is a normal end.
    ASSERT_EQ(read_wav_frames(*reader, out, 8), 2u) << f.bits;
    EXPECT_EQ(read_wav_frames(*reader, out, 8), 0u);
    EXPECT_EQ(reader->status, WavStatus::ok);
  }
  for (const Format& f : formats) {
    Bytes wav = wav_of(f.tag, f.bits, f.extensible);
    MemorySource memory = {&wav, 0};
    std::unique_ptr<WavReader> reader(new WavReader);
    ASSERT_EQ(open_wav(*reader, {&memory, read_memory}), WavStatus::ok);
    float out[2 * 4] = {};
    ASSERT_EQ(read_wav_frames(*reader, out, 4), 2u);
    // Channel 0's row, then channel 1's.
    const float expected[2][2] = {{-1.0f, 0.5f}, {0.0f, 0.999f}};
    for (int c = 0; c < 2; ++c) {
      for (int i = 0; i < 2; ++i) {
        // Rows lie 4 apart, the frames asked for and not the 2 returned, so channel 1 starts at
        // out[4].
        EXPECT_NEAR(out[c * 4 + i], expected[c][i], f.tolerance)
            << f.tag << "/" << f.bits << (f.extensible ? " extensible" : "") << " channel " << c;
      }
    }
  }
}

// The signal in the second of two channels is found there.
TEST(CassetteWavReader, TheChannelThatCarriesTheSignal) {
  Bytes tape = stored_entry("S", file_type_code, 0, 0x0400, pattern(100, 3));
  Degradation d;
  d.stereo = true;
  Bytes wav = degraded_wav(tape, d);
  // -1 names no channel and must still find the signal, 1 names the right one, and 0 the other,
  // where decoding succeeds but recovers no entry.
  for (int channel : {-1, 1, 0}) {
    MemorySource memory = {&wav, 0};
    std::unique_ptr<WavReader> reader(new WavReader);
    Recording recording;
    ASSERT_TRUE(decode_wav(*reader, {&memory, read_memory}, channel, recording));
    EXPECT_EQ(k7_of(recording), channel == 0 ? Bytes{} : tape) << channel;
  }
}

}  // namespace
