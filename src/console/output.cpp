#include "console/output.h"

#include <cstdio>

#include "platform/paths.h"

namespace {

// Waits for y, a or n; every other key, extended keys included, leaves the question
// standing. Returns only for y and a.
void ask_overwrite(ConsoleState& state, const std::string& path) {
  PathParts parts = split_path(path);
  // The lines already printed go first, also when both streams share one file.
  check_standard_output(state);
  std::fprintf(stderr, "WARNING: %s%s exists - Overwrite (y/n/a)? ", parts.base_name.c_str(),
               parts.extension.c_str());
  std::fflush(stderr);
  for (;;) {
    int key = read_key(state.keys);
    if (key == 0) {
      // The scan code is dropped whatever it is, so no cursor key can pass for an answer.
      read_key(state.keys);
      continue;
    }
    // End of input cannot answer yes: the file is kept.
    if (key == 'n' || key == 'N' || key == key_end_of_input) {
      std::fputs("\n", stderr);
      end_run(state, status_overwrite_refused);
    }
    if (key == 'y' || key == 'Y' || key == 'a' || key == 'A') {
      std::fprintf(stderr, "\r%*c\r", prompt_line_width, ' ');
      if (key == 'a' || key == 'A') state.overwrite_all = true;
      return;
    }
  }
}

}  // namespace

bool open_output(ConsoleState& state, const std::string& path, NewFile& file,
                 bool remove_on_failure, const NewFileCalls& calls) {
  // Nearly always nothing has the name: one call then creates the file (only if nothing
  // has the name), and so finds that there is nothing to ask about. Anything else is
  // looked at the long way. What cannot be read is taken as absent: there is nothing to
  // ask about losing.
  if (create_new_file(file, path, remove_on_failure)) return true;
  if (name_readable(path)) ask_before_removing(state, path);
  return open_existing_file(file, path, calls);
}

void ask_before_removing(ConsoleState& state, const std::string& path) {
  if (!state.overwrite_all) ask_overwrite(state, path);
}

std::string file_part(const std::string& path) {
  PathParts parts = split_path(path);
  return parts.base_name + parts.extension;
}
