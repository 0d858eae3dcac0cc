#include "console/pager.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr int page_lines = 24;
constexpr int separator_width = 78;

// The help screens' stop comes at the end of a line of standard error, so its line end
// and its prompt go out in one write.
const char help_prompt[] = "\n(press space for examples)";
const char page_prompt[] = "(press key for next screen, return for next line or escape)";

// A prompt erased: a carriage return, as many spaces as the widest prompt and a carriage
// return, written as one piece without formatting.
void clear_prompt_line() {
  char line[prompt_line_width + 2];
  line[0] = '\r';
  std::memset(line + 1, ' ', prompt_line_width);
  line[prompt_line_width + 1] = '\r';
  std::fwrite(line, 1, sizeof line, stderr);
}

}  // namespace

void pager_newline(ConsoleState& state) {
  if (!state.help_mode) std::fputc('\n', stdout);
  // Held at its top, so that a long run of Return answers never wraps the count back
  // below a page and skips a stop.
  if (state.line_count < 0xFFFF) ++state.line_count;
  if (!state.help_mode && !(state.more_mode && state.line_count >= page_lines)) return;

  // The lines of the page must be out before the prompt under them.
  check_standard_output(state);
  std::fputs(state.help_mode ? help_prompt : page_prompt, stderr);
  std::fflush(stderr);
  int key = read_key(state.keys);
  if (key == 0) key = read_key(state.keys);
  // With no more input there is nobody left to answer: stop as Escape would.
  if (key == key_end_of_input) key = key_escape;
  clear_prompt_line();

  if (key != key_return) state.line_count = 0;
  if (key == key_escape || (state.help_mode && key != key_space)) end_run(state, status_escape);
}

void print_separator(ConsoleState& state) {
  for (int i = 0; i < separator_width; ++i) std::fputc('-', stdout);
  pager_newline(state);
}
