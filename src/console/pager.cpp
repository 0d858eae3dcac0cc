#include "console/pager.h"

#include <cstdio>

namespace {

constexpr int page_lines = 24;
constexpr int separator_width = 78;

const char help_prompt[] = "(press space for examples)";
const char page_prompt[] = "(press key for next screen, return for next line or escape)";

}  // namespace

void pager_newline(ConsoleState& state) {
  std::fputc('\n', state.help_mode ? stderr : stdout);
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
  std::fprintf(stderr, "\r%*c\r", prompt_line_width, ' ');

  if (key != key_return) state.line_count = 0;
  if (key == key_escape || (state.help_mode && key != key_space)) end_run(state, status_escape);
}

void print_separator(ConsoleState& state) {
  for (int i = 0; i < separator_width; ++i) std::fputc('-', stdout);
  pager_newline(state);
}
