#include <cstdio>
#include <limits>

#include "platform/stream_offsets.h"

// The runtime's off_t is 32 bits, and so are ftello and fseeko: its 64-bit calls instead.
bool stream_offset(std::FILE* stream, uint64_t& offset) {
  const int64_t at = _ftelli64(stream);
  if (at < 0) return false;
  offset = uint64_t(at);
  return true;
}

bool seek_stream(std::FILE* stream, uint64_t offset) {
  if (offset > uint64_t(std::numeric_limits<int64_t>::max())) return false;
  return _fseeki64(stream, int64_t(offset), SEEK_SET) == 0;
}

bool stream_has_file(std::FILE* stream) {
  return _fileno(stream) >= 0;
}
