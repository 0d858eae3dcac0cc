#include "driver/messages.h"

#include <cstdio>
#include <cstring>

#include "console/pager.h"
#include "driver/options.h"

namespace {

// Each label and indent of the help screens is as wide, so that every text starts in the
// same column.
constexpr const char* usage_indent = "          ";
constexpr const char* example_indent = "   ";

// The lines of the "File(s):" block, each followed by the words of the rows it names.
struct FileLine {
  char label[36];
  bool FileLines::*names;
};
constexpr FileLine file_lines[] = {
    {"creat (or not) output file", &FileLines::output_file},
    {"creat output.xxx files (xxx=index)", &FileLines::numbered_files},
    {"need an input file or list file", &FileLines::input_files},
    {"creat k7file if not exists", &FileLines::missing_k7},
    {"creat error.xxx files (xxx=index)", &FileLines::error_files},
};

// A help screen, put together when the program is built: it goes out in one write rather
// than in pieces, and the run spends nothing on making it. Room to spare for many more
// rows; a screen that outgrows it does not build.
struct Screen {
  char text[4096] = {};
  size_t size = 0;
};

constexpr size_t length_of(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

constexpr void add(Screen& screen, const char* piece, size_t length) {
  for (size_t i = 0; i < length; ++i) screen.text[screen.size++] = piece[i];
}

constexpr void add(Screen& screen, const char* piece) {
  add(screen, piece, length_of(piece));
}

// piece, then spaces up to width.
constexpr void add_padded(Screen& screen, const char* piece, size_t width) {
  add(screen, piece);
  for (size_t length = length_of(piece); length < width; ++length) add(screen, " ", 1);
}

// " -word", in lower case.
constexpr void add_word(Screen& screen, const OptionRow& row) {
  add(screen, " -");
  for (const char* c = row.word; *c != '\0'; ++c) {
    char lower = *c >= 'A' && *c <= 'Z' ? char(*c - 'A' + 'a') : *c;
    add(screen, &lower, 1);
  }
}

// The first help screen, up to the end of its last line (without its line feed).
constexpr Screen usage_screen() {
  Screen screen;
  add(screen,
      "Usage:    Bandix -option[index] k7file [in|output] (k7file=one file or archive)\n"
      "\n");
  const char* label = "Option:   ";
  for (const OptionRow& row : option_table()) {
    const UsageLine& line = row.help.usage;
    if (line.form[0] == '\0') continue;
    add(screen, label);
    add_padded(screen, line.form, 11);
    add(screen, ": ");
    add(screen, line.meaning);
    add(screen, "\n");
    label = usage_indent;
  }
  add(screen,
      "\n"
      "Index:    :n1:n2-n3 are index in k7file (n1, n2 to n3)\n"
      "\n");
  label = "File(s):  ";
  for (const FileLine& line : file_lines) {
    add(screen, label);
    add_padded(screen, line.label, 34);
    add(screen, ":");
    for (const OptionRow& row : option_table()) {
      if (row.help.files.*line.names) add_word(screen, row);
    }
    add(screen, "\n");
    label = usage_indent;
  }
  add(screen,
      "\n"
      "Credits:  Bandix keeps, repairs and studies tape images of the Oric computers.\n"
      "          Written from scratch by the Bandix developers; free to use and share.");
  return screen;
}

// The second help screen, from the line of the prompt it follows to the start of its last
// line. Each group of rows (a row with a usage line and those below it without one) shows
// its examples, then a blank line.
constexpr Screen examples_screen() {
  Screen screen;
  add(screen, "\nExamples: \n");
  bool group_shown = false;
  for (const OptionRow& row : option_table()) {
    if (row.help.usage.form[0] != '\0' && group_shown) {
      add(screen, "\n");
      group_shown = false;
    }
    const char* text = row.help.examples;
    if (*text == '\0') continue;
    // One line up to each '\n', and the last one up to the end.
    for (;;) {
      const char* end = text;
      while (*end != '\n' && *end != '\0') ++end;
      add(screen, example_indent);
      add(screen, text, size_t(end - text));
      add(screen, "\n");
      if (*end == '\0') break;
      text = end + 1;
    }
    group_shown = true;
  }
  if (group_shown) add(screen, "\n");
  add(screen,
      "   \n"
      "   \n"
      "    ");
  return screen;
}

// A screen's text alone, without the room it was made in.
template <size_t size>
struct ScreenText {
  char bytes[size];
};

template <size_t size>
constexpr ScreenText<size> text_of(const Screen& screen) {
  ScreenText<size> text = {};
  for (size_t i = 0; i < size; ++i) text.bytes[i] = screen.text[i];
  return text;
}

constexpr auto usage_text = text_of<usage_screen().size>(usage_screen());
constexpr auto examples_text = text_of<examples_screen().size>(examples_screen());

}  // namespace

const char* message_text(MessageCode code) {
  switch (code < 0 ? -code : code) {
    case no_memory:
      return "Not enough memory.";
    case cannot_open:
      return "Can't open file or file not exists.";
    case not_a_tape:
      return "Incorect file, is not a Oric k7file.";
    case not_implemented:
      return "Option not implemented.";
    case cannot_write_new:
      return "Can't write in new file.";
    case -too_many_read:
      return "Can't read a new file Max=999.";
    case -too_many_added:
      return "Can't add a new file Max=999.";
    case cannot_write_output:
      return "Can't write in output.xxx file.";
    case -rest_kept:
      return "Can't read beyond file NNN, the rest of k7file is kept.";
    case cannot_write_stdout:
      return "Can't write on standard output.";
    case -k7_in_use:
      return "k7file is in use, waiting.";
    default:
      return "???";
  }
}

void report(ConsoleState& console, MessageCode code) {
  if (code > 0) fail(console, code);
  std::fprintf(stdout, "Warning (%i): ", -code);
  std::fputs(message_text(code), stdout);
  pager_newline(console);
}

void report_about_entry(ConsoleState& console, MessageCode code, int entry_number) {
  // Printed in pieces around the mark, so that a warning never needs memory of its own.
  const char* text = message_text(code);
  const char* mark = std::strstr(text, entry_number_mark);
  std::fprintf(stdout, "Warning (%i): ", code < 0 ? -code : code);
  if (mark != nullptr) {
    std::fwrite(text, 1, size_t(mark - text), stdout);
    std::fprintf(stdout, "%03i", entry_number);
    text = mark + std::strlen(entry_number_mark);
  }
  std::fputs(text, stdout);
  pager_newline(console);
}

void fail(ConsoleState& console, MessageCode code) {
  std::fflush(stdout);
  if (code == usage_error) {
    std::fwrite(usage_text.bytes, 1, sizeof usage_text.bytes, stderr);
    console.help_mode = true;
    pager_newline(console);
    std::fwrite(examples_text.bytes, 1, sizeof examples_text.bytes, stderr);
  } else {
    std::fprintf(stderr, "Warning (%i): ", code);
    std::fputs(message_text(code), stderr);
  }
  std::fputc('\n', stderr);
  end_run(console, code);
}
