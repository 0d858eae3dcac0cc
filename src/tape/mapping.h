// K7 files mapped into memory, read-only and private, so that their entries are read
// without copying their data; a file that another program shortens under its mapping
// keeps the run alive: the pages it took away read as zeros, and the run is told.
#pragma once

#include "platform/tape_file.h"
#include "tape/entry.h"

// One mapped K7 file: its bytes, and what identifies the file and its content as mapped,
// to tell later whether it is still the same. Nothing is mapped while file is not open.
struct TapeMapping {
  TapeBytes tape;
  TapeFile file;  // held open while it is mapped
  TapeFileIdentity identity;
  WholeTapeFile whole;
};

// Maps the regular file open as file whole and takes it over (closed by unmap_tape);
// false, leaving file to the caller, when it is no regular file, says it is empty or
// cannot be mapped, or another file is mapped still, and the file is then read as a stream.
bool map_tape(TapeFile file, TapeMapping& mapping);

// Releases the mapping and closes its file; nothing for one that holds nothing. Entries
// that refer to its bytes must own their data first (own_data) or be gone.
void unmap_tape(TapeMapping& mapping);

// true when the file has been shortened or written to since it was mapped, or a page of it
// vanished while it was being read: what was read from it may not be what it held.
bool mapping_changed(const TapeMapping& mapping);

// true when a read from the mapping found a page that its file no longer has; a quick
// test, made without asking the system.
bool mapped_page_lost(const TapeMapping& mapping);

// true when path names the mapped file itself, by any name or link.
bool is_mapped_file(const TapeMapping& mapping, const char* path);
