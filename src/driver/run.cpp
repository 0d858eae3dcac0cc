#include "driver/run.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/output.h"
#include "console/pager.h"
#include "driver/load.h"
#include "driver/messages.h"
#include "driver/options.h"
#include "driver/replace.h"
#include "driver/state.h"
#include "driver/steps.h"
#include "listing/text_block.h"
#include "platform/paths.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "tape/entry.h"
#include "tape/summary.h"

namespace {

// Width and precision of the file name in the "OricFile:" and "Out File:" lines.
constexpr int file_name_column = 68;

// Every early end: the temporary file goes, as nothing will replace the K7 file with it.
void release_run_state(void* context, int) {
  release_all(*static_cast<RunState*>(context));
}

void output_failed(void* context) {
  fail(static_cast<RunState*>(context)->console, cannot_write_stdout);
}

// Standard output that is no terminal is written in large blocks, so that the summary
// lines of a whole tape go out in one write; a terminal is given its lines as they come.
char standard_output_room[size_t(1) << 17];

void buffer_standard_output() {
  if (!stream_is_terminal(stdout))
    std::setvbuf(stdout, standard_output_room, _IOFBF, sizeof standard_output_room);
}

void print_banner(RunState& run) {
  std::fputs("Bandix " BANDIX_VERSION " - tape images of the Oric computers", stdout);
  pager_newline(run.console);
  std::fputs("View, repair, extract and list the entries of K7 files.", stdout);
  pager_newline(run.console);
  pager_newline(run.console);
}

// The output name; the temporary name follows from the file a rewrite in place replaces,
// which loading finds.
void form_names(RunState& run) {
  const OptionRow& row = *run.command.row;
  bool has_argument3 = !run.command.files.empty();
  if ((row.names_output && has_argument3) || row.always_output) {
    run.output_name = has_argument3 ? run.command.files[0] : default_output_name;
    run.has_output_name = true;
  }
}

void slot_loop(RunState& run) {
  const OptionRow& row = *run.command.row;
  for (int slot = 1; slot <= max_entries; ++slot) {
    // Only a merge counts the selected slots that hold no entry; the other options look
    // at the slots of the entries alone.
    if (!row.merges && !run.entries[slot]) continue;
    bool selected = is_selected(run.command.indexes, slot);
    if (row.merges) merge_hook(run, selected);
    if (!run.entries[slot]) continue;
    TapeEntry& entry = *run.entries[slot];
    if (selected) {
      if (run.shown_count == 0) print_separator(run.console);
      ++run.shown_count;
      if (row.family != Family::rewrite) print_summary(run, slot, entry);
    }
    switch (row.family) {
      case Family::view:
        break;
      case Family::rewrite:
        rewrite_step(run, slot, entry, selected);
        break;
      case Family::extract:
        if (selected) extraction_step(run, slot, entry);
        break;
      case Family::listing:
        if (selected) listing_step(run, slot, entry);
        break;
      case Family::create:
        if (selected) fail(run.console, not_implemented);
        break;
    }
    keep_tape_unchanged(run, false);
  }
}

// Everything the run prints, its closing lines included, is out before the new K7 file
// takes its name (the K7 file's, for a rewrite in place, or the output name): after the
// rename nothing is written, so that a run that fails has left the K7 file and the output
// name as they were, and one that replaced it ends with status 0.
void finish(RunState& run) {
  const OptionRow& row = *run.command.row;
  bool replaces = run.entry_count > 0 && run.new_k7.kind != NewFileKind::none;
  complete_new_k7(run);
  // Whatever the run wrote came from the K7 file as it was loaded, or nothing is kept.
  if (row.family != Family::view) keep_tape_unchanged(run, true);
  if (!replaces) abandon_new_file(run.new_k7);
  if (run.shown_count > 0) print_separator(run.console);
  if (run.has_output_name) {
    std::string shown = run.output_name;
    if (row.numbered_output) shown += ".xxx (xxx=index)";
    std::printf("Out File: %*.*s\n", -file_name_column, file_name_column, shown.c_str());
  }
  if (run.entry_count == 0) fail(run.console, not_a_tape);
  check_standard_output(run.console);
  if (replaces) replace_k7(run);
  release_all(run);
}

}  // namespace

int bandix_main(int argc, char** argv) {
  // A closed standard stream would lend its descriptor to the first file the run opens,
  // and the console text meant for it would then be written into a tape or an output file.
  if (!prepare_standard_streams()) std::_Exit(3);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  buffer_standard_output();
  // The other handlers come once the run has something to clean up or a terminal to
  // put back: the usage screen, and a run that only reads, start without them.
  ignore_file_size_limit();
  // The one run of the process, handed to every unit and to the console's callbacks.
  RunState run;
  run.console.context = &run;
  run.console.end_run = release_run_state;
  run.console.output_failed = output_failed;
  print_banner(run);
  if (!parse_command_line(argc, argv, run.command)) fail(run.console, usage_error);
  run.console.more_mode = run.command.more_mode;
  std::printf("OricFile: %*.*s", -file_name_column, file_name_column, run.command.k7_path.c_str());
  pager_newline(run.console);
  const OptionRow& row = *run.command.row;
  form_names(run);
  load_k7(run);
  if (row.merges) load_merge_sources(run);
  if (row.writes_new_k7) open_new_k7(run);
  run.line_buffer.reset(new (std::nothrow) char[summary_size]);
  if (!run.line_buffer) fail(run.console, no_memory);
  if (row.family == Family::listing) {
    run.listing_room.reset(new (std::nothrow) char[listing_room_size]);
    if (!run.listing_room) fail(run.console, no_memory);
  }
  slot_loop(run);
  if (row.merges) append_merges(run);
  finish(run);
  return 0;
}
