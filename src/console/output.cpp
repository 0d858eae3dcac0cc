#include "console/output.h"

namespace {

constexpr size_t output_buffer_size = 1 << 16;

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Waits for y, a or n; every other key, extended keys included, leaves the question
// standing. Returns only for y and a.
void ask_overwrite(ConsoleState& state, const std::string& path) {
  std::string name = file_part(path);
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  // The lines already printed go first, also when both streams share one file.
  std::fflush(stdout);
  std::fprintf(stderr, "WARNING: %s%s exists - Overwrite (y/n/a)? ", base.c_str(),
               extension.c_str());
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
      std::fprintf(stderr, "\r%*c\r", 79, ' ');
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
  size_t start = path.size() >= 2 && is_letter(path[0]) && path[1] == ':' ? 2 : 0;
  size_t separator = path.find_last_of("/\\");
  if (separator != std::string::npos && separator + 1 > start) start = separator + 1;
  return path.substr(start);
}
