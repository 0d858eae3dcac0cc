// The three standard streams as the run needs them before it opens anything: each one
// open, and all of them binary, so that what goes through them is the same bytes on
// every system; and whether one of them shows on a terminal.
#pragma once

#include <cstdio>

// Holds each closed standard stream with the null device, so that the first file the run
// opens cannot take its place and receive the console's text; makes the three binary (no
// translation of line ends). false when a closed one cannot be held: the run must then
// stop before it opens anything, with no message, as there may be nowhere to write one.
bool prepare_standard_streams();

// true when stream writes to a terminal or console, where some bytes of a tape's names would
// be taken as control sequences; false for a file, a pipe or a device.
bool stream_is_terminal(std::FILE* stream);
