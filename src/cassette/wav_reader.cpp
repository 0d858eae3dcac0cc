/*
 * Reads a WAV file front to back through the caller's read function, with no seeking, and makes
 * floats of its samples. open_wav walks the chunks, has take_format check the fmt chunk, and stops
 * with the source at the first data byte. read_wav_frames then refills the block in the reader and
 * converts whole frames from it. The two share the reader's format, offset and status; open_wav
 * must have given ok first, because the frame size it sets is a divisor later. A status other than
 * ok stays, and ends further reading.
 */
#include "cassette/wav_reader.h"

#include <bit>
#include <cstring>

namespace {

constexpr uint16_t format_pcm = 1;
constexpr uint16_t format_float = 3;
constexpr uint16_t format_extensible = 0xFFFE;

// Gives 32 bits rather than 16, so that le32 can shift the upper half without loss or sign.
uint32_t le16(const uint8_t* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8;
}
uint32_t le32(const uint8_t* at) {
  return le16(at) | le16(at + 2) << 16;
}

WavStatus fail(WavReader& reader, WavStatus status) {
  reader.status = status;
  return status;
}

// Exactly size bytes from the source into into; false at its end or on a failure
// (status read_error for the latter).
bool read_exactly(WavReader& reader, uint8_t* into, size_t size) {
  // A source may give fewer bytes than asked, so reading goes on until size is reached. At a plain
  // end the status is left alone, which is how callers tell a short file from a failed read.
  size_t got = 0;
  while (got < size) {
    size_t n = reader.source.read(reader.source.context, into + got, size - got);
    if (n == SIZE_MAX) {
      reader.status = WavStatus::read_error;
      return false;
    }
    if (n == 0) return false;
    got += n;
  }
  reader.offset += got;
  return true;
}

// Passes over size bytes of a chunk of no interest.
bool skip(WavReader& reader, uint64_t size) {
  uint8_t scrap[4096];
  while (size > 0) {
    // The source can only be read, so passing over bytes means reading them into scrap, at most
    // 4096 at a time.
    size_t n = size < sizeof scrap ? size_t(size) : sizeof scrap;
    if (!read_exactly(reader, scrap, n)) return false;
    size -= n;
  }
  return true;
}

// Checks the fmt chunk and fills in the reader's format. size is the size the chunk declares,
// while fmt holds at most its first 64 bytes; nothing past byte 25 is read here.
WavStatus take_format(WavReader& reader, const uint8_t* fmt, uint32_t size) {
  if (size < 16) return fail(reader, WavStatus::bad_format);
  uint32_t tag = le16(fmt);
  reader.channels = uint16_t(le16(fmt + 2));
  reader.rate = le32(fmt + 4);
  uint32_t block_align = le16(fmt + 12);
  reader.bits = uint16_t(le16(fmt + 14));
  if (tag == format_extensible) {
    // The sub-format's GUID begins with the plain format's tag.
    if (size < 40) return fail(reader, WavStatus::bad_format);
    tag = le16(fmt + 24);
  }
  if (reader.channels == 0) return fail(reader, WavStatus::no_channels);
  if (reader.rate == 0) return fail(reader, WavStatus::no_rate);
  if (tag != format_pcm && tag != format_float) return fail(reader, WavStatus::unsupported);
  reader.is_float = tag == format_float;
  bool known = reader.is_float ? reader.bits == 32 || reader.bits == 64
                               : reader.bits == 8 || reader.bits == 16 || reader.bits == 24 ||
                                     reader.bits == 32;
  if (!known || reader.channels > wav_most_channels) return fail(reader, WavStatus::unsupported);
  // Two channels of 24 bits must declare 2 * 3 = 6 bytes a frame. With at most 1024 channels of 8
  // bytes, a frame is at most 8192 bytes, which fits frame_bytes and leaves room for several
  // frames in the block.
  if (block_align != uint32_t(reader.channels) * (reader.bits / 8)) {
    return fail(reader, WavStatus::bad_format);
  }
  reader.frame_bytes = uint16_t(block_align);
  if (reader.rate < wav_lowest_rate) return fail(reader, WavStatus::rate_too_low);
  return WavStatus::ok;
}

float sample_at(const WavReader& reader, const uint8_t* at) {
  switch (reader.bits) {
    case 8:
      // 8-bit samples are unsigned around 128: 0 gives -1 and 128 gives 0.
      return (float(at[0]) - 128.0f) * (1.0f / 128.0f);
    case 16:
      return float(int16_t(le16(at))) * (1.0f / 32768.0f);
    case 24:
      // The three bytes go to the top of the word and are shifted back down, which spreads the
      // sign: FF FF FF becomes -1, not 16777215.
      return float(int32_t(le16(at) << 8 | uint32_t(at[2]) << 24) >> 8) * (1.0f / 8388608.0f);
    case 32:
      if (reader.is_float) {
        uint32_t bits = le32(at);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        // Only NaN differs from itself; it is made silence so that it cannot spread through later
        // sums.
        return value == value ? value : 0.0f;
      }
      return float(int32_t(le32(at))) * (1.0f / 2147483648.0f);
    // Only 64-bit float comes here, as take_format lets no other size through.
    default: {
      uint64_t bits = uint64_t(le32(at)) | uint64_t(le32(at + 4)) << 32;
      double value;
      std::memcpy(&value, &bits, sizeof value);
      return value == value ? float(value) : 0.0f;
    }
  }
}

}  // namespace

// Expects a fresh reader: offset and the block counters are counted on from what they hold, not
// set to 0 here.
WavStatus open_wav(WavReader& reader, ByteSource source) {
  reader.source = source;
  reader.status = WavStatus::ok;
  uint8_t head[12];
  if (!read_exactly(reader, head, sizeof head)) {
    return fail(reader, reader.status == WavStatus::read_error ? WavStatus::read_error
                                                               : WavStatus::not_wav);
  }
  if (std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
    return fail(reader, WavStatus::not_wav);
  }
  // The declared size leaves out the 8 bytes before it. The sum is made in 64 bits so that a size
  // near the 32-bit limit does not wrap.
  reader.riff_end = 8 + uint64_t(le32(head + 4));
  bool have_format = false;
  for (;;) {
    uint8_t chunk[8];
    if (!read_exactly(reader, chunk, sizeof chunk)) {
      if (reader.status == WavStatus::read_error) return WavStatus::read_error;
      // The file ended between chunks: within the RIFF chunk it declares, a truncation.
      return fail(reader, have_format ? WavStatus::truncated : WavStatus::no_format);
    }
    uint64_t size = le32(chunk + 4);
    if (reader.offset + size > reader.riff_end) return fail(reader, WavStatus::sizes_disagree);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return fail(reader, WavStatus::no_format);
      // The data must be whole frames, so no part of a frame is left over when it runs out.
      if (size % reader.frame_bytes != 0) return fail(reader, WavStatus::bad_format);
      reader.data_size = size;
      reader.data_left = size;
      return WavStatus::ok;
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0 && !have_format) {
      uint8_t fmt[64] = {};
      uint32_t kept = size < sizeof fmt ? uint32_t(size) : uint32_t(sizeof fmt);
      // Chunks start at even offsets: a chunk of 17 bytes is followed by one pad byte, which its
      // size does not count.
      if (!read_exactly(reader, fmt, kept) || !skip(reader, size - kept + (size & 1))) {
        return fail(reader, reader.status == WavStatus::read_error ? WavStatus::read_error
                                                                   : WavStatus::truncated);
      }
      WavStatus status = take_format(reader, fmt, uint32_t(size));
      if (status != WavStatus::ok) return status;
      have_format = true;
      continue;
    }
    // Any other chunk, and its pad byte.
    if (!skip(reader, size + (size & 1))) {
      return fail(reader, reader.status == WavStatus::read_error ? WavStatus::read_error
                                                                 : WavStatus::truncated);
    }
  }
}

size_t read_wav_frames(WavReader& reader, float* out, size_t room) {
  // Once a read has failed, each later call gives 0 without touching the source.
  if (reader.status != WavStatus::ok) return 0;
  size_t made = 0;
  while (made < room) {
    size_t held = reader.block_size - reader.block_used;
    if (held < reader.frame_bytes) {
      if (reader.data_left == 0) break;
      // What is left of a frame goes to the front, and the block is filled after it.
      std::memmove(reader.block, reader.block + reader.block_used, held);
      reader.block_used = 0;
      reader.block_size = held;
      // Asking for no more than data_left keeps chunks that follow the data from being taken for
      // samples. With 6-byte frames, a full block of 65536 bytes leaves 4, which the next fill
      // completes.
      size_t want = sizeof reader.block - held;
      if (want > reader.data_left) want = size_t(reader.data_left);
      size_t n = reader.source.read(reader.source.context, reader.block + held, want);
      if (n == SIZE_MAX) {
        reader.status = WavStatus::read_error;
        // A failure gives 0 even when this call has already made frames; the status tells it from
        // the end of the data.
        return 0;
      }
      if (n == 0) {
        reader.status = WavStatus::truncated;
        return 0;
      }
      reader.block_size += n;
      reader.offset += n;
      reader.data_left -= n;
      continue;
    }
    size_t frames = held / reader.frame_bytes;
    if (frames > room - made) frames = room - made;
    const uint8_t* at = reader.block + reader.block_used;
    size_t sample_bytes = reader.bits / 8;
    if (reader.bits == 16 && !reader.is_float && reader.channels == 1) {
      // The most common recording, in a loop of its own.
      float* row = out + made;
      size_t i = 0;
      if constexpr (std::endian::native == std::endian::little) {
        // The bytes are the samples as held: copied out a piece at a time, and each piece
        // made floats in a loop that the compiler turns into wide steps.
        for (; i + 64 <= frames; i += 64) {
          int16_t piece[64];
          float floats[64];
          std::memcpy(piece, at + 2 * i, sizeof piece);
          for (size_t k = 0; k < 64; ++k) floats[k] = float(piece[k]) * (1.0f / 32768.0f);
          std::memcpy(row + i, floats, sizeof floats);
        }
      }
      // Finishes the last frames short of 64, or does all of them on a big-endian machine.
      for (; i < frames; ++i) {
        row[i] = float(int16_t(uint16_t(at[2 * i] | at[2 * i + 1] << 8))) * (1.0f / 32768.0f);
      }
      reader.block_used += frames * reader.frame_bytes;
      made += frames;
      continue;
    }
    for (size_t i = 0; i < frames; ++i) {
      for (size_t c = 0; c < reader.channels; ++c) {
        // The file holds the channels interleaved, while out holds a row for each, room floats
        // apart: with room 100 and 10 frames made, the next sample of channel 1 goes to 110. So
        // out needs channels * room floats.
        out[c * room + made + i] = sample_at(reader, at);
        at += sample_bytes;
      }
    }
    reader.block_used += frames * reader.frame_bytes;
    made += frames;
  }
  return made;
}
