// Every message of the run: errors that end it with their code as exit status,
// warnings that let it go on, and the help screens of the usage error, made from the
// option table's rows. The unit knows only the console it writes through and the option
// table; the run's own cleanup comes with the console's end_run.
#pragma once

#include <cstdint>

#include "console/console.h"

using MessageCode = int16_t;

constexpr MessageCode usage_error = 1;
constexpr MessageCode no_memory = 2;
constexpr MessageCode cannot_open = 3;
constexpr MessageCode not_a_tape = 4;
constexpr MessageCode not_implemented = 5;
constexpr MessageCode cannot_write_new = 6;
constexpr MessageCode too_many_read = -7;
constexpr MessageCode too_many_added = -8;
constexpr MessageCode cannot_write_output = 9;
constexpr MessageCode rest_kept = -10;
constexpr MessageCode cannot_write_stdout = 11;
constexpr MessageCode k7_in_use = -12;

// Where a text names an entry: the entry's number in three digits takes its place.
constexpr const char* entry_number_mark = "NNN";

// The text of a code of either sign, by its absolute value; "???" for a code without one
// (and for 1, whose message is the help screens).
const char* message_text(MessageCode code);

// A negative code prints its warning on standard output, ended through the pager, and
// returns; a positive code is fail.
void report(ConsoleState& console, MessageCode code);

// Prints the warning of code, whose text names an entry (rest_kept), as report does: its
// mark NNN becomes entry_number in three digits. Only for warnings: it never ends the run.
void report_about_entry(ConsoleState& console, MessageCode code, int entry_number);

// Prints the error of a positive code on standard error (1: the help screens, with their
// stop, made from the rows of the option table in its order) and ends the run through
// end_run with the code as exit status.
[[noreturn]] void fail(ConsoleState& console, MessageCode code);
