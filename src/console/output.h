// Opening of output files, with the question before an existing file is replaced.
#pragma once

#include <string>

#include "console/console.h"
#include "platform/new_file.h"

// Opens path for binary writing into file, unbuffered; false when it cannot be opened
// (a FIFO that nobody reads included: it is never waited for). Nothing under the name:
// the file is created new, and with remove_on_failure removed again unless it is
// committed. Something readable under it: asks on standard error first, and the answer
// n, or end of input, ends the run with status 13 and leaves it untouched; after y or a
// it is emptied and written, and never removed, by open_existing_file with calls (which
// tells calls.before_emptying first, and gives a regular file its turn).
bool open_output(ConsoleState& state, const std::string& path, NewFile& file,
                 bool remove_on_failure = false, const NewFileCalls& calls = NewFileCalls{});

// The question of open_output about path, unless the answer a was given before; returns
// only for y or a.
void ask_before_removing(ConsoleState& state, const std::string& path);

// The last component of path, without drive and directories.
std::string file_part(const std::string& path);
