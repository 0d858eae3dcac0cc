// Rewriting the K7 file in place: the file that a path names through its links, the
// turns that runs on one K7 file take, what the replaced file keeps, and the temporary
// file, which is removed on every end of the run that does not put it in the K7 file's
// place.
#pragma once

#include <sys/stat.h>

#include <string>

#include "driver/state.h"

// Opens path for reading without waiting for a writer, as a FIFO would make an open wait;
// the descriptor then reads as usual. -1 with errno when it cannot be opened.
int open_for_reading(const std::string& path);

// The file that path names after every symbolic link in it is followed (path itself when
// it is no link, and where a dangling link points); false for a loop or a chain too long.
bool follow_links(const std::string& path, std::string& target);

// The temporary name beside target: its folder and base name with ".TMP", or target with
// ".TMP" added when its own extension is .TMP.
std::string temporary_name(const std::string& target);

// true when the two describe one file: the same device and inode.
bool same_file(const struct stat& a, const struct stat& b);

// Holds the exclusive lock on the K7 file open on fd until the process ends or
// end_turn: waits, after warning 12 once, while another run holds it, and when the path
// has come to name another file meanwhile (a run before replaced it) opens and locks
// that one instead. Returns the descriptor to read the K7 file from; info is its status.
int take_turn(RunState& run, int fd, struct stat& info);
// Lets the next run on the K7 file go on.
void end_turn(RunState& run);

// For a new K7 file that replaces the K7 file: starts writing to disk what has been
// written to the file since the last start, once that is some megabytes, so that the sync
// before the replacement has less left to wait for. Waits for nothing, and what fails
// here is left to the sync to report.
void start_writeback(RunState& run);

// Gives the new file open on fd the replaced K7 file's permission bits, and its owner and
// group where the process may; a K7 file that did not exist gives what a new file gets.
void keep_properties(const RunState& run, int fd);

// Remembers the temporary file at path, just created, for removal on an early end,
// SIGTERM, SIGINT, SIGHUP, SIGQUIT and SIGPIPE included; forget_temporary once it is renamed
// (or, for a new K7 file under the output name, once it is complete).
void own_temporary(const std::string& path);
void forget_temporary();
// Removes the temporary file when the run still owns it; safe in a signal handler.
void remove_temporary();

// Installs the handlers that remove the temporary file when a signal ends the run, and
// ignores SIGXFSZ, so that a file-size limit is a failed write. A signal the process was
// started with ignored stays ignored.
void install_run_signals();
