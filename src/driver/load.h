// Loading: the entries of the K7 file into the entry table, and the first entry of each
// merge source into the merge table. Every failure that ends the run ends it here.
#pragma once

#include "driver/state.h"

// Reads up to 999 entries of the K7 file into slots 1 on and counts them in entry_count;
// warns when there are more. A plain file for an option that wraps one becomes slot 1. A
// K7 file that cannot be opened ends the run, unless the option creates it.
void load_k7(RunState& run);

// Reads the first entry of each merge source (arguments 3 on) into the merge table; a
// source that cannot be opened or read leaves its slot empty.
void load_merge_sources(RunState& run);
