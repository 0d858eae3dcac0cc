// The state of one run: tables, counters, names and open files, owned by the driver and
// handed to each of its units as RunState&.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "console/console.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "platform/new_file.h"
#include "tape/entry.h"
#include "tape/source.h"

constexpr int table_slots = 1000;
constexpr int max_entries = 999;

using EntryTable = EntryPointer[table_slots];
using MergeTable = EntryPointer[table_slots];

// The entry and merge tables of the run, all null at the start. They are held apart from
// the rest of its state, in static memory that nothing writes before a run fills them (a
// usage screen never does), rather than cleared with the state at every start.
struct RunTables {
  EntryTable entries;
  MergeTable merges;
};
// The one pair of tables of the process; release_all empties them at every end.
RunTables& run_tables();

struct RunState {
  ConsoleState console;
  CommandLine command;
  EntryTable& entries = run_tables().entries;
  MergeTable& merges = run_tables().merges;
  std::string output_name;  // argument 3, or the default: the new K7 file or numbered files
  std::unique_ptr<char[]> line_buffer;
  // Listings only: listing_room_size bytes, lent to every listing of the run.
  std::unique_ptr<char[]> listing_room;
  TapeSource k7;            // the K7 file as read: the entries' data may lie in its bytes
  TapeSource merge_source;  // a merge source while its first entry is read
  // The new K7 file: for a rewrite in place a temporary file beside the K7 file, which
  // takes its place at the end, with the turns on both; else the file under the output
  // name.
  NewFile new_k7;
  NewFile output;  // the numbered output file being written
  int shown_count = 0;
  uint16_t entry_count = 0;
  uint16_t merge_position = 0;
  bool in_place = false;  // the new K7 file takes the K7 file's place (argument 3 naming
                          // the K7 file itself included)
  bool has_output_name = false;
  bool warned_waiting = false;  // warning 12 has been given
  bool tables_used = false;     // loading has begun: entries and merges may be held
};

// Closes every file the run opened, abandons the new K7 file and the numbered output that
// are not committed (removing what the run created of them) and releases every entry, the
// summary buffer and the K7 file as read; a second call finds nothing left to release.
void release_all(RunState& run);

// Ends the run with message 3 when the K7 file whose bytes are held lost a page that was
// read (whole_file false, a quick test), or changed at all since it was opened (whole_file
// true): what the run took from it may not be what it held.
void keep_tape_unchanged(RunState& run, bool whole_file);

// Gives every entry its own copy of its data and lets the K7 file's bytes go, so that the
// K7 file can be written over; ends the run with message 2 when memory runs out, and with
// message 3 when the file has changed already.
void release_mapping(RunState& run);
// release_mapping when path names the K7 file whose bytes are held, by any name or link.
void release_mapping_for(RunState& run, const std::string& path);

// Ends the run with code, a write that failed, unless the K7 file changed under the run:
// what it wrote came from a file that was no longer what it read, and that is message 3,
// whichever write noticed it first.
[[noreturn]] void fail_write(RunState& run, MessageCode code);
