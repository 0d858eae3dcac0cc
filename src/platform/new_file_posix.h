// What the POSIX files of the new file unit share: the clean-up register, the turns this
// run holds, the waits for another run's turn, and the small steps that every file takes.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/file_handle_posix.h"
#include "platform/new_file.h"
#include "platform/new_file_hooks.h"

inline int fd_of(SystemHandle handle) {
  return int(handle);
}

// What has name in the folder, links not followed; unknown when nothing has it.
FileIdentity identity_in(SystemHandle folder, const std::string& name);

// An unbuffered stream on fd, which it then owns; null, fd closed, when none can be had.
std::FILE* stream_on(int fd);

// The clean-up register (new_file_cleanup_posix.cpp): the files that the signal handlers
// remove, by identity, without allocating.
// Takes a place among the files to remove, before the file exists; -1 when there is none.
int register_file(const NewFile& file, const std::string& first, const std::string& second);
// The first name of the file in slot is name from now on (a private name tried).
void rename_registered(int slot, const std::string& name);
// Records the file just created on fd; called with the ending signals held.
void record_created(NewFile& file, int fd);
// The file in slot is known by info from now on (the identity its name gives).
void record_identity(int slot, const struct stat& info);
// The file in slot is none that was made: nothing is removed for it.
void forget_registered_identity(int slot);
void unregister_file(NewFile& file);
// Removes name in the folder when it still names the file written.
void remove_if_written(const NewFile& file, const std::string& name);
// Removes each name of the file's place that still names the file written.
void remove_registered_names(const NewFile& file);

// The turns held (new_file_held_posix.cpp): the files this run holds a turn on, by
// identity. A name that leads to one of them is never waited for: the run would be
// waiting for itself.
void note_held(const struct stat& info);
bool held_by_this_run(const struct stat& info);
void forget_held(const FileIdentity& identity);

// Taking turns (new_file_turns_posix.cpp).
// Locks fd for this run alone, waiting while another run holds it; false when the file
// system has no locks, and the runs then go without turns.
bool lock_waiting(int fd, const NewFileCalls& calls);
// The turn on a file just created; false when another run has had it first.
bool hold_turn_on(int fd);
// How a wait for a locked file ended.
enum class Wait {
  let_go,     // its holder let it go: the name is to be looked at again
  timed_out,  // a file of more names held on: it stays in the way
  failed,     // the system took no lock
};
// Waits while another run holds the file open on held, of which info was taken.
Wait wait_for_holder(const NewFile& file, int held, struct stat& info, const NewFileCalls& calls);
// For a file that this run has just found free and locked, open on fd, of which info was
// taken: true when another run locks it within a moment while it has more than one name,
// this run's lock let go meanwhile. A live run gives its file the temporary name by a link
// beside its private name, then locks it through that name at once, for the systems that
// show no lock taken through another name (path-based FUSE): between the two it is free.
bool locked_soon(int fd, struct stat& info);
// Waits, without a word, while a live run holds a file under name; true when the name is
// to be looked at again.
bool wait_for_live_temporary(const NewFile& file, const std::string& name);

// Temporary naming (new_file_temporary_posix.cpp).
// Gives from the name to, in the folder, only while nothing has that name: -1 with
// EEXIST when something has.
int rename_unless_taken(int folder, const char* from, const char* to);

// Link following (new_file_links_posix.cpp).
// The folder that holds path, for every later step to go through.
SystemHandle open_folder_of(const std::string& path);
