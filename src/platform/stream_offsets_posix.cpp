#include <sys/types.h>

#include <limits>

#include "platform/stream_offsets.h"

// off_t is 64 bits on every POSIX build: a 32-bit system's is widened by _FILE_OFFSET_BITS.
static_assert(sizeof(off_t) == 8);

bool stream_offset(std::FILE* stream, uint64_t& offset) {
  const off_t at = ftello(stream);
  if (at < 0) return false;
  offset = uint64_t(at);
  return true;
}

bool seek_stream(std::FILE* stream, uint64_t offset) {
  if (offset > uint64_t(std::numeric_limits<off_t>::max())) return false;
  return fseeko(stream, off_t(offset), SEEK_SET) == 0;
}

bool stream_has_file(std::FILE* stream) {
  return fileno(stream) >= 0;
}
