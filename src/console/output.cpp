#include "console/output.h"

#include "tape/paths.h"

namespace {

constexpr size_t output_buffer_size = 1 << 16;

// Waits for y, a or n; every other key, extended keys included, leaves the question
// standing. Returns only for y and a.
void ask_overwrite(ConsoleState& state, const std::string& path) {
  PathParts parts = split_path(path);
  // The lines already printed go first, also when both streams share one file.
  std::fflush(stdout);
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

std::FILE* open_output(ConsoleState& state, const std::string& path) {
  // What cannot be read is taken as absent: there is nothing to ask about losing.
  std::FILE* existing = std::fopen(path.c_str(), "rb");
  if (existing != nullptr) {
    std::fclose(existing);
    if (!state.overwrite_all) ask_overwrite(state, path);
  }
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  // Listings are written in many short pieces; a larger buffer saves most of the calls.
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IOFBF, output_buffer_size);
  return stream;
}

std::string file_part(const std::string& path) {
  PathParts parts = split_path(path);
  return parts.base_name + parts.extension;
}
