// Where a stream of the C library stands in its file, and a move to another place, as 64-bit
// offsets on every system (the C library's own ftell and fseek count in a long, 32 bits on
// Windows); and whether a file of the system lies under a stream at all.
#pragma once

#include <cstdint>
#include <cstdio>

// The stream's place in its file; false when it has none (a pipe, a terminal).
bool stream_offset(std::FILE* stream, uint64_t& offset);

// Puts the stream at offset from the start of its file; false when it cannot go there.
bool seek_stream(std::FILE* stream, uint64_t offset);

// true when a file of the system lies under the stream; false for one in memory.
bool stream_has_file(std::FILE* stream);
