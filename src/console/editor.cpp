#include "console/editor.h"

#include <cstdio>
#include <cstring>

#include "platform/standard_streams.h"
#include "tape/summary.h"

namespace {

constexpr int name_first = summary_name_column;                          // 5
constexpr int name_last = summary_name_column + summary_name_width - 1;  // 39
constexpr int after_name = name_last + 1;                                // 40
constexpr int digits_first = summary_start_column;                       // 54
constexpr int digits_last = summary_start_column + 3;                    // 57

// The line as the screen gets it. A name read from a tape may hold any byte, and on a
// terminal some of them would be taken as control sequences.
const char* shown(const char* line, bool terminal, char* printable) {
  if (!terminal) return line;
  make_printable(printable, line);
  return printable;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void move_left(int& cursor) {
  if (cursor >= name_first + 1) --cursor;
}

void act_on_scan_code(int code, int& cursor) {
  switch (code) {
    case scan_home:
      cursor = name_first;
      break;
    case scan_end:
      cursor = digits_last;
      break;
    case scan_left:
    case scan_delete:
      move_left(cursor);
      break;
    case scan_right:
      if (cursor <= digits_last) ++cursor;
      break;
    default:
      break;
  }
}

// Runs the editing loop over line; true when it ended with Return.
bool edit_line(ConsoleState& state, char* line, bool terminal) {
  char printable[summary_size];
  int cursor = name_first;
  for (;;) {
    // The columns between the name and the '$' are never stood on: one step across
    // them in either direction crosses them all.
    if (cursor == summary_dollar_column - 1) cursor = after_name;
    if (cursor == after_name + 1) cursor = summary_dollar_column;
    std::fprintf(stderr, "\r%*.*s", -cursor, cursor, shown(line, terminal, printable));
    std::fflush(stderr);

    int key = read_key(state.keys);
    if (key == 0) {
      act_on_scan_code(read_key(state.keys), cursor);
      continue;
    }
    if (key == key_backspace) {
      move_left(cursor);
    } else if (key == key_return) {
      return true;
    } else if (key == key_escape || key == key_end_of_input) {
      return false;
    } else if (key >= 0x20 && key <= 0x7F && cursor <= name_last) {
      line[cursor++] = char(key);
    } else if (hex_value(char(key)) >= 0 && cursor >= digits_first && cursor <= digits_last) {
      line[cursor++] = key >= 'a' ? char(key - 'a' + 'A') : char(key);
    }
  }
}

// The name field without its trailing blanks; bytes of 0x80 and above count as blanks,
// as does every control character.
void take_name(const char* line, TapeEntry& entry) {
  int last = name_last;
  while (last >= name_first) {
    unsigned char c = static_cast<unsigned char>(line[last]);
    if (c > 0x20 && c < 0x80) break;
    --last;
  }
  int length = last - name_first + 1;
  std::memcpy(entry.name, line + name_first, size_t(length));
  entry.name[length] = '\0';
}

// Moves the entry to the start address in the line when its end stays within $FFFF.
void take_start_address(const char* line, TapeEntry& entry) {
  long span = long(entry.end_address) - long(entry.start_address);
  // An entry without data has no span; any range given to it would claim bytes it lacks.
  if (span < 0) return;
  long start = 0;
  for (int column = digits_first; column <= digits_last; ++column) {
    start = start * 16 + hex_value(line[column]);
  }
  if (start + span > 0xFFFF) return;
  set_addresses(entry, uint16_t(start), uint16_t(start + span));
}

}  // namespace

void edit_header(ConsoleState& state, char* line, int index, TapeEntry& entry) {
  bool terminal = stream_is_terminal(stderr);
  char printable[summary_size];
  format_summary(line, index, entry);
  // The lines already printed go first, also when both streams share one file.
  check_standard_output(state);
  std::fputs(shown(line, terminal, printable), stderr);

  if (edit_line(state, line, terminal)) take_name(line, entry);
  take_start_address(line, entry);

  format_summary(line, index, entry);
  std::fprintf(stderr, "\r%s\n", shown(line, terminal, printable));
  std::fflush(stderr);
}
