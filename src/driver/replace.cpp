#include "driver/replace.h"

#include <cstdio>

#include "console/output.h"
#include "driver/messages.h"
#include "platform/paths.h"
#include "platform/tape_file.h"

namespace {

bool has_tmp_extension(const std::string& extension) {
  return extension.size() == 4 && extension[0] == '.' &&
         (extension[1] == 'T' || extension[1] == 't') &&
         (extension[2] == 'M' || extension[2] == 'm') &&
         (extension[3] == 'P' || extension[3] == 'p');
}

void on_waiting(void* context) {
  RunState& run = *static_cast<RunState*>(context);
  if (run.warned_waiting) return;
  run.warned_waiting = true;
  report(run.console, k7_in_use);
  std::fflush(stdout);
}

void on_name_in_the_way(void* context, const std::string& path) {
  RunState& run = *static_cast<RunState*>(context);
  ask_before_removing(run.console, path);
}

// true when path leads to the K7 file that the run reads, by any name or link.
bool names_the_k7_file(const RunState& run, const std::string& path) {
  SystemHandle k7 = open_for_reading(run.command.k7_path);
  if (k7 == no_handle) return false;
  FileIdentity identity;
  bool same = identify_handle(k7, identity) && path_names_tape_file(path.c_str(), identity);
  close_handle(k7);
  return same;
}

// The temporary name of a new K7 file under the output name, beside it: never the K7 file
// the run reads (a tape named like it), which would be asked about and removed, but the
// next name with one more ".TMP".
void name_temporary_beside_k7(void* context, NewFile& file) {
  const RunState& run = *static_cast<RunState*>(context);
  std::string path = temporary_name(file.target);
  while (names_the_k7_file(run, path)) path = temporary_name(path);
  name_temporary_file(file, path);
}

// The temporary name beside the target.
void name_temporary_beside(void*, NewFile& file) {
  name_temporary_file(file, temporary_name(file.target));
}

// The question about the output name, before the file under it is waited for or replaced.
void ask_about_output(void* context) {
  RunState& run = *static_cast<RunState*>(context);
  ask_before_removing(run.console, run.output_name);
}

// An output that is the K7 file itself would be emptied under the entries that are still
// to be written from it.
void before_emptying(void* context, const std::string& path) {
  RunState& run = *static_cast<RunState*>(context);
  // Pieces held for the new K7 file may lie in the bytes that are let go.
  flush_new_file(run.new_k7);
  release_mapping_for(run, path);
}

}  // namespace

std::string temporary_name(const std::string& target) {
  PathParts parts = split_path(target);
  // A K7 file that already ends in .TMP is rewritten through a name of its own, never
  // through itself.
  if (has_tmp_extension(parts.extension)) return target + temporary_extension;
  return join_name(parts.dir_part, parts.base_name, temporary_extension);
}

NewFileCalls calls_of(RunState& run) {
  NewFileCalls calls;
  calls.context = &run;
  calls.waiting = on_waiting;
  calls.may_remove = on_name_in_the_way;
  calls.before_emptying = before_emptying;
  return calls;
}

SystemHandle prepare_in_place(RunState& run, SystemHandle fd, bool regular) {
  switch (take_turn_to_replace(run.new_k7, run.command.k7_path, fd, regular, calls_of(run))) {
    case TapeTurn::taken:
    case TapeTurn::there:
      break;
    case TapeTurn::gone:
      fail(run.console, cannot_open);
    case TapeTurn::refused:
      fail(run.console, cannot_write_new);
  }
  name_temporary_file(run.new_k7, temporary_name(run.new_k7.target));
  return fd;
}

bool begin_creating_k7(RunState& run) {
  switch (
      take_turn_to_create(run.new_k7, run.command.k7_path, name_temporary_beside, calls_of(run))) {
    case TapeTurn::taken:
      return false;
    case TapeTurn::there:
      return true;
    case TapeTurn::gone:
      fail(run.console, cannot_open);
    case TapeTurn::refused:
      fail(run.console, cannot_write_new);
  }
  return false;
}

namespace {

// A new K7 file under the output name that goes in its place as a rewrite in place does:
// through a temporary file beside it and one rename at the end, with the turn on the file
// it replaces, if any, and on the temporary name. false when the output is to be written
// as it is instead: what is there is no regular file, or one that cannot be read and so
// cannot take its turn.
bool begin_named_k7(RunState& run) {
  OutputCalls calls;
  calls.turns = calls_of(run);
  calls.replacing = ask_about_output;
  calls.name_temporary = name_temporary_beside_k7;
  switch (begin_output_replacement(run.new_k7, run.output_name, calls)) {
    case OutputStart::replacement:
    case OutputStart::in_place:
      return true;
    case OutputStart::as_it_is:
      return false;
    case OutputStart::failed:
      break;
  }
  fail_write(run, cannot_write_new);
}

}  // namespace

void open_new_k7(RunState& run) {
  NewFile& file = run.new_k7;
  if (file.kind != NewFileKind::none && file.stream != nullptr) return;
  bool opened = run.in_place
                    ? begin_replacement(file, calls_of(run))
                    : begin_named_k7(run) || open_output(run.console, run.output_name, file, true);
  if (!opened) fail_write(run, cannot_write_new);
}

void write_new_k7(RunState& run, const TapeEntry& entry) {
  NewFile& file = run.new_k7;
  if (!add_entry_to_file(file, entry)) note_new_file_failed(file);
  if (run.in_place) start_writeback(file);
}

void complete_new_k7(RunState& run) {
  NewFile& file = run.new_k7;
  if (file.kind == NewFileKind::none) return;
  // The rest is taken for the rewrites alone; a short write shows at the completion.
  write_source_rest(run.k7, file);
  // A K7 file changed under the run may have given it what it never held, and a write
  // from a page that was taken away fails: either way nothing is kept, and the change is
  // what is told, here for a file that could not be made whole, by the run's end for one
  // that was.
  if (!complete_new_file(file)) fail_write(run, cannot_write_new);
}

void replace_k7(RunState& run) {
  // Nothing is read from the K7 file any more, and Windows replaces no file that is open:
  // it is let go of first.
  release_source_bytes(run.k7);
  // Nothing follows the commit but the exit, which no ending signal may turn into a failure.
  commit_ends_run(run.new_k7);
  switch (commit_new_file(run.new_k7)) {
    case CommitResult::done:
      return;
    case CommitResult::changed:
      // The K7 file replaced in place has changed; another file taken under the output name
      // is no tape the run read.
      fail(run.console, run.in_place ? cannot_open : cannot_write_new);
    case CommitResult::failed:
      fail(run.console, cannot_write_new);
  }
}
