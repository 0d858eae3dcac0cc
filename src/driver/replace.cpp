#include "driver/replace.h"

#include <cstdio>

#include "console/output.h"
#include "driver/messages.h"
#include "tape/paths.h"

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

// The temporary file's name within the target's folder.
void name_temporary(NewFile& file) {
  std::string path = temporary_name(file.target);
  size_t slash = path.rfind('/');
  file.temp_name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string temporary_name(const std::string& target) {
  PathParts parts = split_path(target);
  // A K7 file that already ends in .TMP is rewritten through a name of its own, never
  // through itself.
  if (has_tmp_extension(parts.extension)) return target + ".TMP";
  return join_name(parts.dir_part, parts.base_name, ".TMP");
}

NewFileCalls calls_of(RunState& run) {
  NewFileCalls calls;
  calls.context = &run;
  calls.waiting = on_waiting;
  calls.may_remove = on_name_in_the_way;
  return calls;
}

SystemHandle prepare_in_place(RunState& run, SystemHandle fd, bool regular) {
  NewFile& file = run.new_k7;
  if (!regular) fail(run.console, cannot_write_new);
  if (file.folder == no_handle && !locate_target(file, run.command.k7_path)) {
    fail(run.console, cannot_open);
  }
  if (!target_writable(file)) fail(run.console, cannot_write_new);
  fd = take_tape_turn(file, fd, calls_of(run));
  if (fd == no_handle) fail(run.console, cannot_open);
  // What took the place of the file opened first must be one to replace as well.
  if (!file.replaced_regular) fail(run.console, cannot_write_new);
  name_temporary(file);
  return fd;
}

bool begin_creating_k7(RunState& run) {
  NewFile& file = run.new_k7;
  // Created where the name leads: through a dangling link, the link stays.
  if (!locate_target(file, run.command.k7_path)) {
    std::string target;
    fail(run.console, follow_links(run.command.k7_path, target) ? cannot_write_new : cannot_open);
  }
  name_temporary(file);
  if (!begin_replacement(file, calls_of(run))) fail(run.console, cannot_write_new);
  if (!target_present(file)) return false;
  abandon_new_file(file);
  return true;
}

void open_new_k7(RunState& run) {
  NewFile& file = run.new_k7;
  if (file.kind != NewFileKind::none && file.stream != nullptr) return;
  bool opened = run.in_place ? begin_replacement(file, calls_of(run))
                             : open_output(run.console, run.output_name, file, true);
  if (!opened) fail_write(run, cannot_write_new);
}

void write_new_k7(RunState& run, const TapeEntry& entry) {
  NewFile& file = run.new_k7;
  if (!add_entry_to_file(file, entry)) file.failed = true;
  if (run.in_place) start_writeback(file);
}

void complete_new_k7(RunState& run) {
  NewFile& file = run.new_k7;
  if (file.kind == NewFileKind::none) return;
  if (run.command.row->family == Family::rewrite && run.k7.rest.size > 0) {
    WritePiece rest = {run.k7.rest.bytes.get(), run.k7.rest.size};
    write_new_file(file, &rest, 1);
  }
  bool complete = complete_new_file(file);
  // A K7 file changed under the run may have given it what it never held, and a write
  // from a page that was taken away fails: either way nothing is kept.
  keep_tape_unchanged(run, true);
  if (!complete) fail(run.console, cannot_write_new);
  if (!run.in_place) commit_new_file(file);
}

void replace_k7(RunState& run) {
  // Nothing is read from the K7 file any more, and Windows replaces no file that is open:
  // it is let go of first.
  release_source_bytes(run.k7);
  switch (commit_new_file(run.new_k7)) {
    case CommitResult::done:
      return;
    case CommitResult::changed:
      fail(run.console, cannot_open);
    case CommitResult::failed:
      fail(run.console, cannot_write_new);
  }
}
