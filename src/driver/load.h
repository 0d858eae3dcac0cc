// Loading: the entries of the K7 file into the entry table, and the first entry of each
// merge source into the merge table. Every failure that ends the run ends it here.
#pragma once

#include "driver/state.h"

// Reads up to 999 entries of the K7 file into slots 1 on and counts them in entry_count;
// warns when there are more, and when bytes follow the last entry read (the rest, which
// a rewrite keeps with run.k7). A plain file for an option that wraps one becomes slot 1.
// A K7 file that cannot be opened or read, or no memory, ends the run, but for a K7 file
// that does not exist when the option creates it. For a rewrite in place it first refuses
// a K7 file that it may not replace and takes its turn on it; a K7 file that does not exist
// and that the option creates gets the turn on its temporary name instead, and is loaded
// after all when it exists once that turn is had.
void load_k7(RunState& run);

// Reads the first entry of each merge source (arguments 3 on) into the merge table, each
// through run.merge_source in turn; a source that cannot be opened (a folder included), or
// holds no entry, leaves its slot empty. No memory, no handle free, or a read that fails,
// ends the run.
void load_merge_sources(RunState& run);
