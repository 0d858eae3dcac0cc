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
  bool regular = false;  // a plain file, whose size says how much it holds
  bool folder = false;
};

// Opens path for reading without waiting for a writer, as a FIFO would make an open wait;
// the handle then reads as usual, and is not handed to programs the run starts. no_handle,
// with the reason kept for open_found_nothing and open_lacked_handles, when it cannot be
// opened.
SystemHandle open_for_reading(const std::string& path);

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
