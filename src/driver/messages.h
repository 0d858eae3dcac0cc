// Every message of the run: errors that end it with their code as exit status,
// warnings that let it go on, and the help screens of the usage error.
#pragma once

#include <cstdint>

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

// A negative code prints a warning on standard output and returns; a positive code
// prints the error on standard error, releases everything and ends the process.
void report(MessageCode code);

[[noreturn]] void fail(MessageCode code);  // report for a positive code

// Releases everything and ends the process with status (the console's way out).
[[noreturn]] void end_run_now(int status);
