// The per-entry work of the slot loop: rewriting the K7 file, merging, extraction and
// listing files, each on the run's state.
#pragma once

#include <string>

#include "driver/state.h"
#include "tape/entry.h"

// The summary line of entry under number index, on standard output through the pager.
void print_summary(RunState& run, int index, const TapeEntry& entry);

// Advances the merge position for a selected slot; clears selected when that merge
// slot is empty, so the slot keeps its own entry.
void merge_hook(RunState& run, bool& selected);
// Does the row's rewrite action to a selected entry and shows it (the header editor shows
// its own line); then writes the slot's entry, changed or replaced by the next merge entry,
// to the new K7 file, unless the action leaves it out. An unselected entry is written as
// it is.
void rewrite_step(RunState& run, int slot, TapeEntry& entry, bool selected);
// Appends the merge entries that no selected slot consumed.
void append_merges(RunState& run);

// The numbered output name: output_name, '.', the slot in three digits.
std::string numbered_name(const RunState& run, int slot);
// Writes a selected entry as the row's extraction says: whole into the new K7 file, or
// whole or its data alone into its numbered file; a numbered file that cannot be written
// ends the run.
void extraction_step(RunState& run, int slot, const TapeEntry& entry);
// Writes the row's kind of listing of a selected entry to its numbered file; a file that
// cannot be opened or written ends the run.
void listing_step(RunState& run, int slot, const TapeEntry& entry);
