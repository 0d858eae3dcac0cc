// The files a run opens, as the system gives them out: one handle type, one identity that
// tells one file (and its content) from another, and the one way to open a name for
// reading, which never waits for a FIFO's writer. Both the files read (tape_file) and the
// files written (new_file) are held and known through these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A descriptor or handle of the system, held as a number; no_handle for none.
using SystemHandle = intptr_t;
constexpr SystemHandle no_handle = -1;

// Which file a name or handle led to, and what it held then. Equal device and file are
// one file; equal in all of it, the same file with the same bytes, as far as the system
// tells.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t file = 0;   // the file's number on its device
  bool known = false;  // false: nothing had the name, or the system could not tell
  uint64_t size = 0;
  int64_t modified_seconds = 0;
  int32_t modified_nanoseconds = 0;
  // The last change of the file or of what the system keeps of it (POSIX's status change):
  // moved by every write, and by a writer that puts the time of the last write back. Zero
  // where the system keeps none (Windows).
  int64_t changed_seconds = 0;
  int32_t changed_nanoseconds = 0;
  // What else moves the change time: the file's names, permission bits, owner and group.
  uint64_t links = 0;
  uint32_t mode = 0;
  uint32_t owner = 0;
  uint32_t group = 0;
  // The number the file system gives each life of a file number (Linux's inode generation),
  // taken by stamp_tape_file alone, where it is kept.
  uint32_t generation = 0;
  bool has_generation = false;
  bool regular = false;  // a plain file, whose size says how much it holds
  bool folder = false;
};

// Opens path for reading without waiting for a writer, as a FIFO would make an open wait;
// the handle then reads as usual, and is not handed to programs the run starts. no_handle,
// with the reason kept for open_found_nothing and open_lacked_handles, when it cannot be
// opened.
SystemHandle open_for_reading(const std::string& path);

// open_for_reading that also takes down what identify_handle would of the file opened, in
// fewer calls: a regular file, whose reads the system never makes wait, is left as it was
// opened. no_handle as open_for_reading, and also when the system cannot tell (the handle
// is then closed).
SystemHandle open_and_identify(const std::string& path, FileIdentity& identity);

// true when the open for reading that failed last found nothing under the name, rather
// than something it may not open.
bool open_found_nothing();

// true when that open failed for want of a free handle (the process's or the system's
// limit of open files), which says nothing about the file.
bool open_lacked_handles();

// Closes handle, when it is one, and makes it no_handle.
void close_handle(SystemHandle& handle);

// Takes down what identifies the file open on handle now (a pipe or a console is known as
// neither regular nor a folder); false when the system cannot tell.
bool identify_handle(SystemHandle handle, FileIdentity& identity);

// true when both are known and name one file, whatever it holds.
bool same_file(const FileIdentity& a, const FileIdentity& b);
