// Hexadecimal dump of an entry's bytes: 16 bytes a line with address and character column.
#pragma once

#include <cstdint>
#include <cstdio>

#include "listing/text_block.h"
#include "tape/entry.h"

// Writes the data bytes at offsets first to last (inclusive) of entry; nothing when
// last < first. Callers keep the range inside the data.
void dump_range(std::FILE* stream, const TapeEntry& entry, long first, long last);

// The same lines added to block, for a listing that gathers its whole text there.
void dump_lines(TextBlock& block, const TapeEntry& entry, long first, long last);

// How a dump line is built. The plain way works on every processor, the SSSE3 way (a line
// at a time) and the AVX-512 VBMI way (four lines at a time) only where dump_path_available
// says so; all give the same bytes, and the dumps take the one listing_speed_path names.
enum class DumpPath : uint8_t { plain, ssse3, vbmi };

// true when this processor can build lines the given way.
bool dump_path_available(DumpPath path);

// The length of a dump line: 76 characters and the line feed.
constexpr int dump_line_length = 77;

// Writes at out the dump lines of the count bytes at bytes, the first shown from address:
// (count + 15) / 16 lines of dump_line_length bytes, the last one short when count is not
// a multiple of 16; an address shows its low 16 bits, so that lines past $FFFF go on from
// $0000. Reads no byte beyond the count. path must be available.
void put_dump_lines(DumpPath path, char* out, unsigned address, const uint8_t* bytes, long count);

// The dump listing of a whole entry: summary line, empty line, dump, empty line, added to
// out and written out with what it held. 0 when the entry has no data (nothing is
// written), 1 otherwise.
int list_dump(TextBlock& out, int index, const TapeEntry& entry);
