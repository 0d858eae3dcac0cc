// Rewriting the K7 file in place and writing the new K7 file: the temporary name, the
// turns that runs on one K7 file (and on one temporary name) take, and the new K7 file
// from its opening to its commit. The new file unit does the work; this unit decides what
// each of its failures means.
#pragma once

#include <string>

#include "driver/state.h"
#include "platform/new_file.h"

// The temporary name beside target: its folder and base name with ".TMP", or target with
// ".TMP" added when its own extension is .TMP.
std::string temporary_name(const std::string& target);

// The calls the run's new files make while they wait (warning 12, once a run) or find a
// name in the way (the overwrite question).
NewFileCalls calls_of(RunState& run);

// For a rewrite in place of the K7 file open on fd (regular: whether it is a regular
// file): refuses a K7 file that is no regular file (6), that cannot be found (3) or that
// the user may not write (6), then waits for its turn on it and takes down what the new
// file keeps. Returns the handle to read the K7 file from.
SystemHandle prepare_in_place(RunState& run, SystemHandle fd, bool regular);

// For MR on a K7 file that does not exist: takes the turn on the temporary name at once,
// so that runs that create one tape together take turns. true when the K7 file has come
// to exist meanwhile: the turn is given back, and the K7 file is to be loaded instead.
bool begin_creating_k7(RunState& run);

// Opens the new K7 file unless it is open already: for a rewrite in place the temporary
// file, else the output name, created new and removed on failure where nothing had the
// name. Message 6 when it cannot be opened.
void open_new_k7(RunState& run);

// Appends entry to the new K7 file and remembers a short write. The entry may go out with
// later ones, so it stays as it is until the file is flushed or completed.
void write_new_k7(RunState& run, const TapeEntry& entry);

// Writes the rest behind the entries (rewrites) and makes the new K7 file whole; it then
// stays open, holding its turns, until replace_k7 gives it its name (the K7 file's, or
// the output name). Message 6 (or 3 for a K7 file that changed) when it cannot be made
// whole.
void complete_new_k7(RunState& run);

// Puts the completed new K7 file in its place, the K7 file's or the output name's: for a
// rewrite in place message 3 when the K7 file's name no longer names the file loaded and
// locked, else 6 for a name taken under the run, and 6 when the rename fails; either way
// the temporary file is removed and nothing is replaced.
void replace_k7(RunState& run);
