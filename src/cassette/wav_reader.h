// RIFF WAV files read as a stream of samples: PCM of 8, 16, 24 or 32 bits, 32- or 64-bit
// float, plain or WAVE_FORMAT_EXTENSIBLE, at any rate from 8 kHz and with any number of
// channels. The bytes come from a source the caller gives, a block at a time, so that a
// recording of any length is never held whole, and every size the file declares is held
// to what it holds.
//
// Calling sequence
//   open_wav         reads the chunks up to the first sample; anything but wav_ok ends it
//   read_wav_frames  the next frames as floats, one row a channel, until it gives 0; then
//   reader.status    wav_ok when the data ended where the file said, else why not
#pragma once

#include <cstddef>
#include <cstdint>

// Where the bytes come from: read gives up to room bytes into into, 0 at the end and
// SIZE_MAX for a failure to read.
struct ByteSource {
  void* context = nullptr;
  size_t (*read)(void* context, uint8_t* into, size_t room) = nullptr;
};

enum class WavStatus : uint8_t {
  ok,
  read_error,      // the source failed
  not_wav,         // no RIFF WAVE header
  truncated,       // the file ends inside a chunk, or before the data it declares
  sizes_disagree,  // a chunk reaches past the end of the RIFF chunk that holds it
  no_format,       // the data chunk comes before any fmt chunk, or there is none
  bad_format,      // a fmt chunk too short, or its sizes at odds with each other
  no_channels,     // the fmt chunk declares 0 channels
  no_rate,         // the fmt chunk declares a sample rate of 0
  rate_too_low,    // below 8000 Hz
  unsupported,     // a sample format other than the ones above
};

constexpr uint32_t wav_lowest_rate = 8000;
constexpr uint32_t wav_most_channels = 1024;

struct WavReader {
  ByteSource source;
  WavStatus status = WavStatus::ok;
  // The format.
  uint16_t channels = 0;
  uint32_t rate = 0;
  uint16_t bits = 0;  // per sample, as stored (the container's size)
  bool is_float = false;
  uint16_t frame_bytes = 0;  // every channel's sample of one instant
  // Where the reading is.
  uint64_t riff_end = 0;   // the offset where the RIFF chunk ends, as declared
  uint64_t offset = 0;     // bytes read from the source
  uint64_t data_size = 0;  // as the data chunk declares it
  uint64_t data_left = 0;  // of it, still to be read
  uint8_t block[1 << 16];  // the bytes read and not yet made samples
  size_t block_size = 0;
  size_t block_used = 0;
};

// Reads the RIFF header and the chunks up to the first sample of the data chunk; the
// status, also left in reader.status.
WavStatus open_wav(WavReader& reader, ByteSource source);

// Up to room frames, each channel's samples as floats of -1 to 1 in a row of its own:
// channel c's sample i at out[c * room + i]. The number of frames made; 0 at the end of
// the data or on a failure, which reader.status then tells.
size_t read_wav_frames(WavReader& reader, float* out, size_t room);
