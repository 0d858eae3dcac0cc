// The per-entry work of the slot loop: rewriting the K7 file, merging, extraction and
// listing files.
#pragma once

#include "tape/entry.h"

// The summary line of entry under number index, on standard output through the pager.
void print_summary(int index, const TapeEntry& entry);

// Appends entry to the new K7 file and remembers a short write.
void write_new_k7(const TapeEntry& entry);

// Reads the first entry of each merge source (arguments 3 on) into the merge table.
void load_merge_sources();
// Advances the merge position for a selected slot; clears selected when that merge
// slot is empty, so the slot keeps its own entry.
void merge_hook(bool& selected);
// Writes the slot's entry (changed, left out or replaced) to the new K7 file.
void rewrite_step(int slot, TapeEntry& entry, bool selected);
// Appends the merge entries that no selected slot consumed.
void append_merges();

// The numbered output name: output_name, '.', the slot in three digits.
std::string numbered_name(int slot);
void extraction_step(int slot, const TapeEntry& entry);
void listing_step(int slot, const TapeEntry& entry);
