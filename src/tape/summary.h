// The one-line summary that names an entry everywhere: number, name, kind, auto-run,
// addresses and size.
#pragma once

#include <cstddef>

#include "tape/entry.h"

// Room for the longest summary line (79 characters) and its NUL.
constexpr size_t summary_size = 80;

// Columns the header editor relies on.
constexpr int summary_name_column = 5;  // name field, 35 columns: 5 to 39
constexpr int summary_name_width = 35;
constexpr int summary_dollar_column = 53;  // '$' before the start address
constexpr int summary_start_column = 54;   // four start address digits: 54 to 57

// Fills line (summary_size bytes) with the summary of entry under number index and
// returns it. The text is plain: print it as it stands, never use it as a format.
char* format_summary(char* line, int index, const TapeEntry& entry);

// Copies a summary line for a terminal: bytes 0x00-0x1F and 0x7F-0x9F become '?', so a
// name read from a tape cannot send control sequences to the screen.
void make_printable(char* out, const char* line);
