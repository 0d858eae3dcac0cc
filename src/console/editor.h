// The one-line header editor: the entry's summary line on standard error, in which the
// name and the start address are overwritten in place.
#pragma once

#include "console/console.h"
#include "tape/entry.h"

// Lets the user change the name and start address of entry, shown under number index;
// line is the run's summary buffer (summary_size bytes). Return takes the name, Escape
// (or end of input) keeps it; the start address is applied after both when the end
// address stays within $FFFF. The data and its length never change.
void edit_header(ConsoleState& state, char* line, int index, TapeEntry& entry);
