#include "console/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tape/paths.h"

namespace {

// Leaves stream (null is fine) without a buffer of its own. What is written to an output
// goes out in large pieces already (listings, entries, their data): through a buffer of
// the stream's own it would only be copied once more, and cut into pieces of its size.
std::FILE* unbuffered(std::FILE* stream) {
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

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
      end_run(state, 13);
    }
    if (key == 'y' || key == 'Y' || key == 'a' || key == 'A') {
      std::fprintf(stderr, "\r%*c\r", prompt_line_width, ' ');
      if (key == 'a' || key == 'A') state.overwrite_all = true;
      return;
    }
  }
}

}  // namespace

std::FILE* open_output(ConsoleState& state, const std::string& path, bool* created) {
  // Nearly always nothing has the name: one call then creates the file (x: only if
  // nothing has the name), and so finds that there is nothing to ask about. Anything else
  // is looked at the long way.
  std::FILE* fresh = std::fopen(path.c_str(), "wbx");
  if (created != nullptr) *created = fresh != nullptr;
  if (fresh != nullptr) return unbuffered(fresh);
  // What cannot be read is taken as absent: there is nothing to ask about losing.
  std::FILE* existing = std::fopen(path.c_str(), "rb");
  if (existing != nullptr) {
    std::fclose(existing);
    if (!state.overwrite_all) ask_overwrite(state, path);
  }
  if (state.before_emptying != nullptr) state.before_emptying(path.c_str());
  return unbuffered(std::fopen(path.c_str(), "wb"));
}

std::FILE* open_temporary(ConsoleState& state, const std::string& path) {
  // Whatever has the name, a link to anywhere included, is asked about and then removed
  // itself; the file is then created new, so nothing is ever written through a name that
  // another run or another user prepared.
  struct stat info;
  if (lstat(path.c_str(), &info) == 0) {
    if (!state.overwrite_all) ask_overwrite(state, path);
    if (unlink(path.c_str()) != 0) return nullptr;
  }
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* stream = unbuffered(fdopen(fd, "wb"));
  if (stream == nullptr) {
    close(fd);
    unlink(path.c_str());
  }
  return stream;
}

std::string file_part(const std::string& path) {
  PathParts parts = split_path(path);
  return parts.base_name + parts.extension;
}
