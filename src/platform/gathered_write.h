// One write of several pieces of memory to the file under a stream, without first copying
// them together: an entry's header and its data, which lies elsewhere.
#pragma once

#include <cstddef>
#include <cstdio>

struct WritePiece {
  const void* bytes;
  size_t size;
};

// Flushes stream, then writes the count pieces in order to its file, as many in each call
// as the system takes, going on after a write cut short from the first byte it did not
// take: true when every byte went out.
bool write_gathered(std::FILE* stream, const WritePiece* pieces, size_t count);
