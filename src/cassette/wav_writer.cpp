/*
 * Builds the header and sample bytes of a 16-bit mono WAV file in the caller's buffers, low byte
 * first on any machine.
 */
#include "cassette/wav_writer.h"

namespace {

void put16(uint8_t* at, uint32_t value) {
  at[0] = uint8_t(value);
  at[1] = uint8_t(value >> 8);
}

void put32(uint8_t* at, uint32_t value) {
  put16(at, value & 0xFFFF);
  put16(at + 2, value >> 16);
}

}  // namespace

bool wav_header(uint32_t rate, uint64_t sample_count, uint8_t (&header)[wav_header_size]) {
  // At the limit of 2147483629 samples the data is 4294967258 bytes, and adding 36 still fits 32
  // bits. On false the header is left untouched.
  if (sample_count > wav_max_samples) return false;
  uint32_t data_bytes = uint32_t(sample_count * 2);
  const uint8_t riff[4] = {'R', 'I', 'F', 'F'};
  for (int i = 0; i < 4; ++i) header[i] = riff[i];
  // The RIFF size counts all but the first 8 of the 44 header bytes, plus the data.
  put32(header + 4, 36 + data_bytes);
  const uint8_t wave_fmt[8] = {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
  for (int i = 0; i < 8; ++i) header[8 + i] = wave_fmt[i];
  put32(header + 16, 16);
  put16(header + 20, 1);  // PCM
  put16(header + 22, 1);  // mono
  put32(header + 24, rate);
  // Bytes a second: 44100 samples of 2 bytes make 88200.
  put32(header + 28, rate * 2);
  put16(header + 32, 2);
  put16(header + 34, 16);
  const uint8_t data[4] = {'d', 'a', 't', 'a'};
  for (int i = 0; i < 4; ++i) header[36 + i] = data[i];
  put32(header + 40, data_bytes);
  return true;
}

void wav_sample_bytes(const int16_t* samples, size_t count, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    // Going through unsigned keeps the bit pattern: -2 becomes FFFE, stored as FE FF.
    uint16_t value = uint16_t(samples[i]);
    out[2 * i] = uint8_t(value);
    out[2 * i + 1] = uint8_t(value >> 8);
  }
}
