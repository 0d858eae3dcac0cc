#include "driver/load.h"

#include <string>
#include <vector>

#include "driver/messages.h"
#include "driver/replace.h"

namespace {

// A file whose size fits the header's addresses (1 to 65,535 bytes) becomes one machine
// code entry from $0001; any other size wraps nothing.
void wrap_plain_file(RunState& run) {
  EntryPointer& slot = run.entries[1];
  slot = new_entry();
  if (!slot) fail(run.console, no_memory);
  const ReadStatus status = wrap_source_file(run.k7, *slot);
  if (status == ReadStatus::no_memory) fail(run.console, no_memory);
  if (status != ReadStatus::entry_read) {
    free_entry(slot);
    return;
  }
  run.entry_count = 1;
}

// Ends the run when reading stopped for want of memory (2) or because the stream failed
// (3); the end of the data, or bytes that are no entry, let it go on.
void fail_unless_read(RunState& run, ReadStatus status) {
  if (status == ReadStatus::no_memory) fail(run.console, no_memory);
  if (status == ReadStatus::read_error) fail(run.console, cannot_open);
}

// The K7 file open for reading, or null when it does not exist and the option creates it.
std::FILE* open_k7(RunState& run) {
  const OptionRow& row = *run.command.row;
  const std::string& path = run.command.k7_path;
  run.in_place = row.writes_new_k7 && !run.has_output_name;
  // A K7 file rewritten in place is found once, links followed, and opened through its
  // folder, so that every step of the run looks at the same folder.
  bool located = run.in_place && locate_target(run.new_k7, path);
  SystemHandle file = located ? open_target_for_reading(run.new_k7) : open_for_reading(path);
  // A K7 file that the option creates takes the turn on its temporary name first, and is
  // loaded after all when another run has created it meanwhile.
  while (file == no_handle) {
    if (!(row.creates_k7 && open_found_nothing())) fail(run.console, cannot_open);
    if (!begin_creating_k7(run)) return nullptr;
    located = locate_target(run.new_k7, path);
    file = located ? open_target_for_reading(run.new_k7) : open_for_reading(path);
  }
  FileIdentity identity;
  if (!identify_handle(file, identity) || identity.folder) {
    close_handle(file);
    fail(run.console, cannot_open);
  }
  // Argument 3 naming the K7 file itself, by any spelling or link, is a rewrite in place.
  if (row.writes_new_k7 && run.has_output_name &&
      path_names_tape_file(run.output_name.c_str(), identity)) {
    run.in_place = true;
  }
  if (run.in_place) {
    file = prepare_in_place(run, file, identity.regular);
    if (!identify_handle(file, identity)) fail(run.console, cannot_open);
  }
  std::FILE* stream = stream_of_handle(file);
  if (stream == nullptr) {
    close_handle(file);
    fail(run.console, no_memory);
  }
  return stream;
}

// What the run needs of the K7 file: the viewing its headers, the rewrites the bytes behind
// the entries too.
SourceUse use_of(const OptionRow& row) {
  switch (row.family) {
    case Family::view:
      return SourceUse::headers;
    case Family::rewrite:
      return SourceUse::entries_and_rest;
    case Family::extract:
    case Family::listing:
    case Family::create:
      return SourceUse::entries;
  }
  return SourceUse::entries;
}

}  // namespace

void load_k7(RunState& run) {
  run.tables_used = true;
  const OptionRow& row = *run.command.row;
  open_tape_source(run.k7, open_k7(run), use_of(row));
  ReadStatus status = ReadStatus::end_of_file;
  for (int slot = 1; slot <= max_entries; ++slot) {
    run.entries[slot] = new_entry();
    if (!run.entries[slot]) fail(run.console, no_memory);
    status = read_source_entry(run.k7, *run.entries[slot]);
    if (status != ReadStatus::entry_read) {
      free_entry(run.entries[slot]);
      break;
    }
    ++run.entry_count;
  }
  if (run.entry_count == max_entries) {
    run.entries[0] = new_entry();
    if (!run.entries[0]) fail(run.console, no_memory);
    status = probe_source_entry(run.k7, *run.entries[0]);
    free_entry(run.entries[0]);
    if (status == ReadStatus::entry_read) report(run.console, too_many_read);
  }
  // What follows the last entry read is kept by the rewrites; the others only say so.
  fail_unless_read(run, end_source_reading(run.k7, status, run.entry_count));
  if (source_has_rest(run.k7)) report_about_entry(run.console, rest_kept, run.entry_count);
  if (run.entry_count == 0 && row.wraps_plain_file) wrap_plain_file(run);
  close_source_stream(run.k7);
}

void load_merge_sources(RunState& run) {
  const std::vector<std::string>& sources = run.command.files;
  for (int k = 1; k <= max_entries && size_t(k) <= sources.size(); ++k) {
    switch (open_source_file(run.merge_source, sources[size_t(k) - 1], SourceUse::first_entry)) {
      case SourceOpening::opened:
        break;
      case SourceOpening::not_opened:
        continue;
      case SourceOpening::out_of_handles:
        // The source would be left out for no fault of its own.
        fail(run.console, cannot_open);
    }
    run.merges[k] = new_entry();
    if (!run.merges[k]) fail(run.console, no_memory);
    const ReadStatus status = read_source_entry(run.merge_source, *run.merges[k]);
    if (status != ReadStatus::entry_read) free_entry(run.merges[k]);
    fail_unless_read(run, status);
    close_tape_source(run.merge_source);
  }
}
