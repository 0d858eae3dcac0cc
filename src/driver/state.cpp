#include "driver/state.h"

#include "driver/messages.h"

namespace {

// Made when the program is built and never destroyed, so that no start or end of a run
// goes over the tables before it has filled them.
union TablesStorage {
  RunTables tables;
  constexpr TablesStorage() : tables() {}
  ~TablesStorage() {}
};
constinit TablesStorage tables_storage;

}  // namespace

RunTables& run_tables() {
  return tables_storage.tables;
}

void release_all(RunState& run) {
  // Tables never filled are not swept, so that an early end leaves their pages untouched.
  for (int slot = 0; run.tables_used && slot < table_slots; ++slot) {
    free_entry(run.entries[slot]);
    free_entry(run.merges[slot]);
  }
  run.line_buffer.reset();
  run.listing_room.reset();
  close_tape_source(run.merge_source);
  abandon_new_file(run.output);
  abandon_new_file(run.new_k7);
  // Last, as the entries referred to it.
  close_tape_source(run.k7);
}

void keep_tape_unchanged(RunState& run, bool whole_file) {
  if (tape_source_changed(run.k7, whole_file)) fail(run.console, cannot_open);
}

void release_mapping(RunState& run) {
  for (int slot = 0; slot < table_slots; ++slot) {
    if (run.entries[slot] && !own_data(*run.entries[slot])) fail(run.console, no_memory);
  }
  keep_tape_unchanged(run, true);
  release_source_bytes(run.k7);
}

void release_mapping_for(RunState& run, const std::string& path) {
  if (is_source_file(run.k7, path.c_str())) release_mapping(run);
}

void fail_write(RunState& run, MessageCode code) {
  keep_tape_unchanged(run, true);
  fail(run.console, code);
}
