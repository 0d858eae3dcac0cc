// Listing of an Oric BASIC program: its lines with keywords written out, the address
// ranges of the program and of what is stored behind it, and optionally a dump of that.
#pragma once

#include <cstdio>

#include "tape/entry.h"

// 0 when the entry has no data (nothing is written), 1 otherwise.
int list_basic(std::FILE* stream, int index, const TapeEntry& entry, bool with_dump);
