// Hexadecimal dump of an entry's bytes: 16 bytes a line with address and character column.
#pragma once

#include <cstdio>

#include "listing/text_block.h"
#include "tape/entry.h"

// Writes the data bytes at offsets first to last (inclusive) of entry; nothing when
// last < first. Callers keep the range inside the data.
void dump_range(std::FILE* stream, const TapeEntry& entry, long first, long last);

// The same lines added to block, for a listing that gathers its whole text there.
void dump_lines(TextBlock& block, const TapeEntry& entry, long first, long last);

// The dump listing of a whole entry: summary line, empty line, dump, empty line.
// 0 when the entry has no data (nothing is written), 1 otherwise.
int list_dump(std::FILE* stream, int index, const TapeEntry& entry);
