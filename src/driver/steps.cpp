#include "driver/steps.h"

#include <cstdio>
#include <string>

#include "console/editor.h"
#include "console/output.h"
#include "console/pager.h"
#include "driver/messages.h"
#include "driver/replace.h"
#include "listing/basic.h"
#include "listing/dump.h"
#include "listing/separate.h"
#include "platform/new_file.h"
#include "platform/standard_streams.h"
#include "tape/summary.h"

void print_summary(RunState& run, int index, const TapeEntry& entry) {
  char* line = format_summary(run.line_buffer.get(), index, entry);
  static const bool to_terminal = stream_is_terminal(stdout);
  if (to_terminal) {
    char shown[summary_size];
    make_printable(shown, line);
    std::fputs(shown, stdout);
  } else {
    std::fputs(line, stdout);
  }
  pager_newline(run.console);
}

void merge_hook(RunState& run, bool& selected) {
  if (!selected) return;
  ++run.merge_position;
  if (run.merge_position >= table_slots || !run.merges[run.merge_position]) selected = false;
}

void rewrite_step(RunState& run, int slot, TapeEntry& entry, bool selected) {
  if (!selected) {
    write_new_k7(run, entry);
    return;
  }
  const TapeEntry* written = &entry;
  switch (run.command.row->step.rewrite) {
    case RewriteAction::set_auto:
      entry.header.auto_run = auto_run_on;
      break;
    case RewriteAction::clear_auto:
      entry.header.auto_run = 0;
      break;
    case RewriteAction::leave_out:
      print_summary(run, slot, entry);
      return;
    case RewriteAction::edit_header:
      // What is held for the new K7 file goes out before the run waits for a key.
      flush_new_file(run.new_k7);
      // The editor shows the entry's line itself, before and after the edit.
      edit_header(run.console, run.line_buffer.get(), slot, entry);
      write_new_k7(run, entry);
      return;
    case RewriteAction::replace:
      written = run.merges[run.merge_position].get();
      break;
  }
  print_summary(run, slot, *written);
  write_new_k7(run, *written);
}

void append_merges(RunState& run) {
  while (run.merge_position <= max_entries - 1) {
    ++run.merge_position;
    const EntryPointer& merge = run.merges[run.merge_position];
    if (!merge) continue;
    if (run.entry_count >= max_entries) {
      report(run.console, too_many_added);
      return;
    }
    ++run.entry_count;
    write_new_k7(run, *merge);
    if (run.shown_count == 0) print_separator(run.console);
    ++run.shown_count;
    print_summary(run, run.entry_count, *merge);
  }
}

std::string numbered_name(const RunState& run, int slot) {
  char number[8];
  std::snprintf(number, sizeof number, ".%03i", slot);
  return run.output_name + number;
}

namespace {

// Opens the slot's numbered file; a file that cannot be opened ends the run. What the
// run writes there stays, even when it cannot be written whole.
std::FILE* open_numbered(RunState& run, int slot) {
  std::string name = numbered_name(run, slot);
  if (!open_output(run.console, name, run.output, false, calls_of(run))) {
    fail_write(run, cannot_write_output);
  }
  return run.output.stream;
}

// Closes the slot's numbered file; a file that could not be written whole ends the run.
void close_numbered(RunState& run, bool written) {
  bool complete = complete_new_file(run.output) && written;
  commit_new_file(run.output);
  if (!complete) fail_write(run, cannot_write_output);
}

}  // namespace

void extraction_step(RunState& run, int slot, const TapeEntry& entry) {
  switch (run.command.row->step.extraction) {
    case Extraction::entry_file: {
      std::FILE* stream = open_numbered(run, slot);
      close_numbered(run, write_entry_gathered(stream, entry));
      break;
    }
    case Extraction::new_k7:
      write_new_k7(run, entry);
      break;
    case Extraction::data_file: {
      std::FILE* stream = open_numbered(run, slot);
      close_numbered(run, write_entry_data(stream, entry));
      break;
    }
  }
}

void listing_step(RunState& run, int slot, const TapeEntry& entry) {
  // Each selected entry is shown, then listed: the first listing of the run has a count
  // of 1 shown.
  TextBlock out = {.stream = open_numbered(run, slot),
                   .text = run.listing_room.get(),
                   .size = run.shown_count == 1 ? small_room_size : listing_room_size};
  switch (run.command.row->step.listing) {
    case ListingKind::dump:
      list_dump(out, slot, entry);
      break;
    case ListingKind::asm_and_dump:
      list_asm_and_dump(out, slot, entry);
      break;
    case ListingKind::basic:
      list_basic(out, slot, entry, false);
      break;
    case ListingKind::basic_and_dump:
      list_basic(out, slot, entry, true);
      break;
  }
  close_numbered(run, true);
}
