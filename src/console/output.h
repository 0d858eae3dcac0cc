// Opening of output files, with the question before an existing file is replaced.
#pragma once

#include <cstdio>
#include <string>

#include "console/console.h"

// An unbuffered stream open for binary writing on path, or null when it cannot be opened.
// Asks on standard error before emptying an existing file; the answer n, or end of input,
// ends the run with status 13 and leaves the file untouched. *created, when given, tells
// whether the file was created new (nothing had the name).
std::FILE* open_output(ConsoleState& state, const std::string& path, bool* created = nullptr);

// An unbuffered stream on a file created new under path, readable and writable by its owner alone,
// or null when it cannot be created. Anything already under path, a symbolic link
// included, draws the same question as in open_output and after y or a is removed, never
// followed.
std::FILE* open_temporary(ConsoleState& state, const std::string& path);

// The last component of path, without drive and directories.
std::string file_part(const std::string& path);
