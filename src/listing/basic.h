// Listing of an Oric BASIC program: its lines with keywords written out, the address
// ranges of the program and of what is stored behind it, and optionally a dump of that.
#pragma once

#include "listing/text_block.h"
#include "tape/entry.h"

// The listing added to out and written out with what it held. 0 when the entry has no
// data (nothing is written), 1 otherwise.
int list_basic(TextBlock& out, int index, const TapeEntry& entry, bool with_dump);
