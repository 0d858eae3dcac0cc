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

void write_new_k7(RunState& run, const TapeEntry& entry) {
  if (!write_entry_gathered(run.new_k7_stream, entry)) run.new_k7_failed = true;
  if (run.in_place) start_writeback(run);
}

void merge_hook(RunState& run, bool& selected) {
  if (!selected) return;
  ++run.merge_position;
  if (run.merge_position >= table_slots || !run.merges[run.merge_position]) selected = false;
}

void rewrite_step(RunState& run, int slot, TapeEntry& entry, bool selected) {
  const OptionSet& o = run.command.options;
  if (o.set_auto && selected) entry.header.auto_run = auto_run_on;
  if (o.clear_auto && selected) entry.header.auto_run = 0;
  if (o.header_file && selected) {
    edit_header(run.console, run.line_buffer.get(), slot, entry);
  }
  const TapeEntry& written =
      run.command.row->merges && selected ? *run.merges[run.merge_position] : entry;
  if (!o.header_file && selected) print_summary(run, slot, written);
  if (!(o.delete_selected && selected)) write_new_k7(run, written);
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

// Opens the slot's numbered file; a file that cannot be opened ends the run.
std::FILE* open_numbered(RunState& run, int slot) {
  std::string name = numbered_name(run, slot);
  run.output_stream = open_output(run.console, name);
  if (run.output_stream == nullptr) fail(run.console, cannot_write_output);
  return run.output_stream;
}

// Closes the slot's numbered file; a file that could not be written whole ends the run.
void close_numbered(RunState& run, bool written) {
  bool failed = !written || std::ferror(run.output_stream) != 0;
  if (std::fclose(run.output_stream) != 0) failed = true;
  run.output_stream = nullptr;
  if (failed) fail(run.console, cannot_write_output);
}

}  // namespace

void extraction_step(RunState& run, int slot, const TapeEntry& entry) {
  const OptionSet& o = run.command.options;
  if (run.command.row->writes_new_k7) {
    write_new_k7(run, entry);
    return;
  }
  std::FILE* stream = open_numbered(run, slot);
  bool written =
      o.extract_code ? write_entry_data(stream, entry) : write_entry_gathered(stream, entry);
  close_numbered(run, written);
}

void listing_step(RunState& run, int slot, const TapeEntry& entry) {
  const OptionSet& o = run.command.options;
  // Each selected entry is shown, then listed: the first listing of the run has a count
  // of 1 shown.
  TextBlock out = {.stream = open_numbered(run, slot),
                   .text = run.listing_room.get(),
                   .size = run.shown_count == 1 ? small_room_size : listing_room_size};
  if (o.dump) {
    list_dump(out, slot, entry);
  } else if (o.asm_dump) {
    list_asm_and_dump(out, slot, entry);
  } else {
    list_basic(out, slot, entry, o.basic_dump);
  }
  close_numbered(run, true);
}
