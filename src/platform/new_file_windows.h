// What the Windows files of the new file unit share: names within the target's folder,
// the clean-up register, the turns held, and the small steps that every file takes. Every
// handle given out is a descriptor of the C runtime over a handle of the system, so that
// the callers read it as they read a POSIX descriptor. Names are UTF-8 and go to the system
// in UTF-16, whatever the code page.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/file_handle_windows.h"
#include "platform/new_file.h"
#include "platform/new_file_hooks.h"

// How long a run waits between looks at a temporary file that another live run holds: the
// system tells no one when a file is closed.
constexpr DWORD held_name_poll_ms = 100;

// The folder part of path, separator kept ("" for the current folder).
std::string folder_part(const std::string& path);
// name within the folder of file's target; a name that is a path of its own stays one.
std::wstring path_in(const NewFile& file, const std::string& name);
// What has the name, a link itself rather than where it leads; unknown when nothing has it.
FileIdentity identity_at(const std::wstring& path);

// Opens path new for writing, where nothing has the name: the system decides in the one
// call, so no other run or program can come in between.
HANDLE create_new(const std::wstring& path, DWORD share);
// An unbuffered stream on fd, which it then owns; null, fd closed, when none can be had.
std::FILE* stream_on(SystemHandle fd);

// The clean-up register (new_file_cleanup_windows.cpp).
// Removes path when it still names the file of identity; the removal takes effect once the
// last handle on the file is closed (at the latest when the process ends).
void remove_if_same(const std::wstring& path, const FileIdentity& identity);
// Takes a place among the files to remove, before the file exists; -1 when there is none.
int register_file(const std::wstring& first, const std::wstring& second);
// Records the file just created; called with the ending events held.
void record_created(NewFile& file, HANDLE handle);
void unregister_file(NewFile& file);
// Removes each name of the file's place that still names the file written.
void remove_registered_names(const NewFile& file);

// The turns held (new_file_held_windows.cpp): a mutex named after the file's identity.
std::wstring turn_name(const FileIdentity& identity);
void let_turn_go(const NewFile& file);
// Keeps the mutex, taken, as file's turn until the file is let go.
void keep_turn(const NewFile& file, HANDLE mutex);

// Taking turns (new_file_turns_windows.cpp).
// Waits while a live run holds path open with no leave for others to open it (its
// temporary file), calls.waiting told first; true when it waited, and the name is to be
// looked at again.
bool wait_while_in_use(const std::wstring& path, const NewFileCalls& calls);
