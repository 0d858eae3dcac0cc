#include "driver/run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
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
#include "platform/standard_streams.h"
#include "tape/entry.h"
#include "tape/paths.h"
#include "tape/summary.h"

namespace {

// Width and precision of the file name in the "OricFile:" and "Out File:" lines.
constexpr int file_name_column = 68;

// The one run of the process; static, since the console's end of run reaches it from a
// prompt with no way to pass it along.
RunState run_state;

// Every early end: the temporary file goes, as nothing will replace the K7 file with it.
void release_run_state(int) {
  release_all(run_state);
  remove_temporary();
}

void output_failed() {
  fail(run_state.console, cannot_write_stdout);
}

// An output that is the K7 file itself would be emptied under the entries that are still
// to be written from it.
void before_emptying(const char* path) {
  release_mapping_for(run_state, path);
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

// The new K7 file: for a rewrite in place a temporary file of the run's own beside the
// file it replaces at the end, else the output name. A new K7 file that the run creates
// under the output name is held like the temporary file until it is complete, so that a
// run that ends before then leaves no half-written tape behind; whatever was there before
// (a file the user let it overwrite, a device) is never removed.
void open_new_k7(RunState& run) {
  if (!run.in_place) {
    bool created = false;
    run.new_k7_stream = open_output(run.console, run.output_name, &created);
    if (run.new_k7_stream != nullptr && created) own_temporary(run.output_name);
  } else {
    run.new_k7_stream = open_temporary(run.console, run.temp_name);
    if (run.new_k7_stream != nullptr) own_temporary(run.temp_name);
  }
  if (run.new_k7_stream == nullptr) fail(run.console, cannot_write_new);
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

// Writes the rest of the K7 file behind the entries, flushes and closes the new K7 file,
// and for a file that replaces the K7 file gives it the K7 file's properties and syncs it
// to disk first. false when anything written did not reach the file whole.
bool close_new_k7(RunState& run, bool replaces) {
  std::FILE* stream = run.new_k7_stream;
  run.new_k7_stream = nullptr;
  if (run.command.row->family == Family::rewrite && !write_block(stream, run.rest)) {
    run.new_k7_failed = true;
  }
  bool ok = !run.new_k7_failed && std::fflush(stream) == 0 && std::ferror(stream) == 0;
  if (ok && replaces) keep_properties(run, fileno(stream));
  if (ok && replaces && fsync(fileno(stream)) != 0) ok = false;
  if (std::fclose(stream) != 0) ok = false;
  return ok;
}

void sync_directory_of(const std::string& path) {
  PathParts parts = split_path(path);
  std::string dir = parts.dir_part.empty() ? "." : parts.dir_part;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void finish(RunState& run) {
  const OptionRow& row = *run.command.row;
  bool replaces = run.in_place && run.entry_count > 0;
  bool closed = run.new_k7_stream == nullptr || close_new_k7(run, replaces);
  // A K7 file changed under the run may have given it what it never held, and a write
  // from a page that was taken away fails: either way nothing is replaced.
  if (row.family != Family::view) keep_tape_unchanged(run, true);
  if (!closed) fail(run.console, cannot_write_new);
  if (!run.in_place) forget_temporary();
  release_all(run);
  if (replaces) {
    // What the run has printed so far must have reached its reader before the K7 file
    // is given up.
    check_standard_output(run.console);
    // One rename replaces the K7 file, so it is never missing, even for a moment.
    if (std::rename(run.temp_name.c_str(), run.target_path.c_str()) != 0) {
      fail(run.console, cannot_write_new);
    }
    forget_temporary();
    sync_directory_of(run.target_path);
    end_turn(run);
  } else {
    remove_temporary();
  }
  if (run.shown_count > 0) print_separator(run.console);
  if (run.has_output_name) {
    std::string shown = run.output_name;
    if (row.numbered_output) shown += ".xxx (xxx=index)";
    std::printf("Out File: %*.*s\n", -file_name_column, file_name_column, shown.c_str());
  }
  if (run.entry_count == 0) fail(run.console, not_a_tape);
}

}  // namespace

int bandix_main(int argc, char** argv) {
  RunState& run = run_state;
  // A closed standard stream would lend its descriptor to the first file the run opens,
  // and the console text meant for it would then be written into a tape or an output file.
  if (!prepare_standard_streams()) _exit(3);
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  run.console.end_run = release_run_state;
  run.console.output_failed = output_failed;
  run.console.before_emptying = before_emptying;
  install_run_signals();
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
  check_standard_output(run.console);
  return 0;
}
