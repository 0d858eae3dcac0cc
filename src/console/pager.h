// Paging of the console output and the separator line that frames summary lines.
#pragma once

#include "console/console.h"

// Ends the current console line; stops for a key every 24 lines under more_mode, and at
// once in help_mode. Escape, or any key but space at the help stop, ends the run with 27.
void pager_newline(ConsoleState& state);

// 78 hyphens on standard output, ended through pager_newline.
void print_separator(ConsoleState& state);
