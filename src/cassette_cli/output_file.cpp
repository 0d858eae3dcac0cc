/*
 * Opens, fills and finishes one output, which is either standard output or a NewFile written under
 * a temporary name. open_output_file decides what may happen to whatever has the name already, and
 * starts over when another run changes it meanwhile. The later calls follow the to_standard_output
 * flag set there, so the opening must come first.
 */
#include "cassette_cli/output_file.h"

#include <cstdio>

#include "platform/signals.h"

namespace {

void on_waiting(void* context) {
  const OutputFile& output = *static_cast<const OutputFile*>(context);
  std::fprintf(stderr, "bandix-cassette: %s: waiting for another run to let go of it\n",
               output.path.c_str());
}

// What lies under the temporary name is some file of the user's, not a leftover of this
// program's: it is never removed, and the run ends without writing.
void on_name_in_the_way(void* context, const std::string& name) {
  const OutputFile& output = *static_cast<const OutputFile*>(context);
  std::fprintf(stderr, "bandix-cassette: %s: the temporary name %s is taken; nothing written\n",
               output.path.c_str(), name.c_str());
  std::fflush(stderr);
  // 5 is the value of status_bad_output.
  leave_now(5);
}

// The callbacks cast context back to this OutputFile and print its path, so output must stay at
// its address while the calls are in use.
NewFileCalls calls_for(OutputFile& output) {
  NewFileCalls calls;
  calls.context = &output;
  calls.waiting = on_waiting;
  calls.may_remove = on_name_in_the_way;
  return calls;
}

}  // namespace

OutputOpening open_output_file(OutputFile& output, const std::string& path, bool replace) {
  output.path = path;
  if (path == "-") {
    output.to_standard_output = true;
    return OutputOpening::opened;
  }
  NewFile& file = output.file;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!locate_target(file, path)) return OutputOpening::failed;
    if (target_present(file)) {
      SystemHandle fd = open_target_for_reading(file);
      // The name was there a moment ago and is gone at the opening: the next attempt looks at it
      // afresh.
      if (fd == no_handle && open_found_nothing()) {
        abandon_new_file(file);
        continue;
      }
      FileIdentity identity;
      bool known = fd != no_handle && identify_handle(fd, identity);
      if (known && !identity.regular && !identity.folder) {
        // A device or a FIFO is written as it is: there is no file to lose.
        close_handle(fd);
        abandon_new_file(file);
        return open_existing_file(file, path, calls_for(output)) ? OutputOpening::opened
                                                                 : OutputOpening::failed;
      }
      // Asked before the folder test, so a folder under the name gives exists without replace and
      // failed with it.
      if (!replace) {
        close_handle(fd);
        abandon_new_file(file);
        return OutputOpening::exists;
      }
      if (!known || identity.folder || !target_writable(file)) {
        close_handle(fd);
        abandon_new_file(file);
        return OutputOpening::failed;
      }
      fd = take_tape_turn(file, fd, calls_for(output));
      if (fd == no_handle) {
        abandon_new_file(file);
        continue;
      }
      close_handle(fd);
    }
    name_temporary_file(file, file.target + temporary_extension);
    if (!begin_replacement(file, calls_for(output))) {
      abandon_new_file(file);
      return OutputOpening::failed;
    }
    // Made meanwhile by another run: looked at again as any file under the name.
    if (!file.replaced.known && target_present(file)) {
      abandon_new_file(file);
      continue;
    }
    if (!file.replaced.known) skip_sync_of_new_file(file);
    return OutputOpening::opened;
  }
  return OutputOpening::failed;
}

bool write_output(OutputFile& output, const void* bytes, size_t size) {
  if (output.to_standard_output) return std::fwrite(bytes, 1, size, stdout) == size;
  WritePiece piece = {bytes, size};
  return write_new_file(output.file, &piece, 1);
}

bool finish_output(OutputFile& output) {
  // fwrite may only have filled the buffer, so a full disk can show first at this flush.
  if (output.to_standard_output) return std::fflush(stdout) == 0;
  if (!complete_new_file(output.file)) return false;
  return commit_new_file(output.file) == CommitResult::done;
}

void drop_output(OutputFile& output) {
  if (!output.to_standard_output) abandon_new_file(output.file);
}
