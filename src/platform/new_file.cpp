#include "platform/new_file.h"

#include "platform/new_file_hooks.h"
#include "platform/paths.h"

// Alike on every system: the record's own steps, whether a name can be read once each
// system has given its way to open one, and the output under an existing name that takes
// that file's turn, from the steps that each system gives.
void name_temporary_file(NewFile& file, const std::string& path) {
  file.temp_name = last_component(path);
}

void skip_sync_of_new_file(NewFile& file) {
  file.unsynced = true;
}

void commit_ends_run(NewFile& file) {
  file.ends_run = true;
}

void note_new_file_failed(NewFile& file) {
  file.failed = true;
}

bool name_readable(const std::string& path) {
  SystemHandle handle = open_for_reading(path);
  bool readable = handle != no_handle;
  close_handle(handle);
  return readable;
}

namespace {

// A wait for the file under an output name before its question: the question first.
struct AskFirst {
  const OutputCalls* calls;
  bool* asked;
};

void ask_then_wait(void* context) {
  AskFirst& first = *static_cast<AskFirst*>(context);
  void* run = first.calls->turns.context;
  if (!*first.asked && first.calls->replacing != nullptr) first.calls->replacing(run);
  *first.asked = true;
  if (first.calls->turns.waiting != nullptr) first.calls->turns.waiting(run);
}

}  // namespace

OutputStart begin_output_replacement(NewFile& file, const std::string& path,
                                     const OutputCalls& calls) {
  if (!locate_target(file, path)) return OutputStart::failed;
  bool asked = false;
  for (;;) {
    if (target_present(file)) {
      SystemHandle fd = open_target_for_reading(file);
      // Gone between the look and the open, the name is looked at again; still there, it
      // leads nowhere (a dangling link that the system takes as the name itself).
      if (fd == no_handle && open_found_nothing()) {
        if (target_present(file)) return OutputStart::failed;
        continue;
      }
      // Held by a live run so that it cannot be opened: asked about, then waited for.
      AskFirst first = {&calls, &asked};
      NewFileCalls held = calls.turns;
      if (!asked) {
        held.context = &first;
        held.waiting = ask_then_wait;
      }
      if (fd == no_handle && wait_while_target_in_use(file, held)) {
        asked = true;
        continue;
      }
      FileIdentity identity;
      if (fd == no_handle || !identify_handle(fd, identity) || !identity.regular) {
        close_handle(fd);
        abandon_new_file(file);
        return OutputStart::as_it_is;
      }
      if (!asked && calls.replacing != nullptr) calls.replacing(calls.turns.context);
      asked = true;
      fd = take_tape_turn(file, fd, calls.turns);
      // A run before has taken the name away: nothing is replaced after all.
      if (fd == no_handle) continue;
      close_handle(fd);
      if (!file.replaced.regular) {
        abandon_new_file(file);
        return OutputStart::as_it_is;
      }
      if (!target_writable(file)) return OutputStart::failed;
      // Where no temporary file can be made beside it, the file is written where it is,
      // as it always could be, once it has its turn.
      if (!folder_writable(file)) {
        abandon_new_file(file);
        return open_existing_file(file, path, calls.turns) ? OutputStart::in_place
                                                           : OutputStart::failed;
      }
    }
    if (calls.name_temporary != nullptr) calls.name_temporary(calls.turns.context, file);
    if (!begin_replacement(file, calls.turns)) return OutputStart::failed;
    // Made meanwhile by another run, which had the turn on the temporary name: it is
    // asked about and replaced as any file under the name.
    if (!file.replaced.known && target_present(file)) {
      abandon_new_file(file);
      if (!locate_target(file, path)) return OutputStart::failed;
      continue;
    }
    // A file made new goes to disk as any output does; one that replaces a file is synced
    // first, so that a crash never loses what was there.
    if (!file.replaced.known) skip_sync_of_new_file(file);
    return OutputStart::replacement;
  }
}

TapeTurn take_turn_to_replace(NewFile& file, const std::string& path, SystemHandle& tape,
                              bool regular, const NewFileCalls& calls) {
  if (!regular) return TapeTurn::refused;
  if (file.folder == no_handle && !locate_target(file, path)) return TapeTurn::gone;
  if (!target_writable(file)) return TapeTurn::refused;
  tape = take_tape_turn(file, tape, calls);
  if (tape == no_handle) return TapeTurn::gone;
  // What took the place of the file opened first must be one to replace as well.
  return file.replaced.regular ? TapeTurn::taken : TapeTurn::refused;
}

TapeTurn take_turn_to_create(NewFile& file, const std::string& path,
                             void (*name_temporary)(void* context, NewFile& file),
                             const NewFileCalls& calls) {
  // Created where the name leads: through a dangling link, the link stays.
  if (!locate_target(file, path)) {
    std::string target;
    return follow_links(path, target) ? TapeTurn::refused : TapeTurn::gone;
  }
  if (name_temporary != nullptr) name_temporary(calls.context, file);
  if (!begin_replacement(file, calls)) return TapeTurn::refused;
  if (!target_present(file)) return TapeTurn::taken;
  abandon_new_file(file);
  return TapeTurn::there;
}

namespace {

void (*step_hook)(NewFileStep, const NewFile&) = nullptr;
void (*before_commit_hook)(const NewFile&) = nullptr;
int (*close_hook)(int result) = nullptr;

}  // namespace

void at_step(NewFileStep step, const NewFile& file) {
  if (step_hook != nullptr) step_hook(step, file);
}

void before_commit(const NewFile& file) {
  if (before_commit_hook != nullptr) before_commit_hook(file);
}

int close_result(int result) {
  return close_hook != nullptr ? close_hook(result) : result;
}

void set_before_commit_hook(void (*hook)(const NewFile& file)) {
  before_commit_hook = hook;
}

void set_close_hook(int (*hook)(int result)) {
  close_hook = hook;
}

void set_step_hook(void (*hook)(NewFileStep step, const NewFile& file)) {
  step_hook = hook;
}
