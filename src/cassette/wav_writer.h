// The WAV files that the encoder's samples go out in: 16-bit PCM, mono, the sizes known
// before the first sample, so that a file written to a pipe is whole as it goes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t wav_header_size = 44;

// The largest number of 16-bit mono samples a RIFF file's 32-bit sizes can hold.
constexpr uint64_t wav_max_samples = (uint64_t(0xFFFFFFFF) - 36) / 2;

// The 44 bytes that open a 16-bit mono PCM WAV file of sample_count samples at rate;
// false when so many samples do not fit its sizes.
bool wav_header(uint32_t rate, uint64_t sample_count, uint8_t (&header)[wav_header_size]);

// count samples as they lie in a WAV file (little-endian), into out (2 × count bytes).
void wav_sample_bytes(const int16_t* samples, size_t count, uint8_t* out);
