#include "console/keys.h"

#include <cstdio>

#include "platform/console_input.h"
#include "platform/signals.h"

namespace {

// A terminal sends the bytes of one key sequence together; a longer pause after ESC
// means the Escape key itself.
constexpr int sequence_wait_ms = 50;

constexpr int no_byte = input_ended;  // end of input or a read error

// Bytes of the input that stand for another key or begin a key sequence.
constexpr int byte_line_feed = 10;  // Return, as a pipe or a terminal without ICRNL sends it
constexpr int byte_delete = 127;    // Backspace, as most terminals send it
constexpr int byte_escape = 27;     // Escape, or the start of a key sequence

// The terminal is put back by every signal that ends the run, and by a stop; the read
// goes on raw once the process is continued.
void register_with_signals() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  set_cleanup(CleanupSlot::terminal, restore_terminal);
  set_stop_hooks(suspend_raw_input, resume_raw_input);
  install_signal_handlers();
}

// The signal handlers come first, so that no signal finds the terminal raw without them.
bool enter_raw(int fd) {
  register_with_signals();
  return enter_raw_input(fd);
}

// One byte, unbuffered, so nothing beyond the current key is taken from the input.
int next_byte(KeyReader& keys, int wait_ms) {
  if (keys.held_byte >= 0) {
    int byte = keys.held_byte;
    keys.held_byte = -1;
    return byte;
  }
  if (keys.at_end) return no_byte;
  int byte = read_input_byte(keys.fd, wait_ms);
  if (byte == no_byte) keys.at_end = true;
  return byte;
}

void push_code(KeyReader& keys, int code) {
  if (keys.queue_count < int(sizeof keys.queue / sizeof keys.queue[0])) {
    keys.queue[keys.queue_count++] = code;
  }
}

void push_extended(KeyReader& keys, int scan_code) {
  push_code(keys, 0);
  push_code(keys, scan_code);
}

int scan_of_final(int final_byte) {
  switch (final_byte) {
    case 'A':
      return scan_up;
    case 'B':
      return scan_down;
    case 'C':
      return scan_right;
    case 'D':
      return scan_left;
    case 'H':
      return scan_home;
    case 'F':
      return scan_end;
    default:
      return 0;
  }
}

int scan_of_tilde(int number) {
  switch (number) {
    case '1':
    case '7':
      return scan_home;
    case '4':
    case '8':
      return scan_end;
    case '3':
      return scan_delete;
    default:
      return 0;
  }
}

// After ESC [ or ESC O: reads the sequence up to its final byte and gives it as one
// extended key, scan code 0 when it is none the program knows. A byte that cannot belong
// to a sequence ends it and is kept for the next key, so a stray Return is not lost.
void decode_sequence(KeyReader& keys, int introducer, int wait_ms) {
  int parameter = 0;
  int parameter_count = 0;
  for (;;) {
    int byte = next_byte(keys, wait_ms);
    if (byte < 0) {
      push_extended(keys, 0);
      return;
    }
    if (byte >= 0x40 && byte <= 0x7E) {
      int scan = 0;
      if (parameter_count == 0) {
        scan = scan_of_final(byte);
      } else if (introducer == '[' && parameter_count == 1 && byte == '~') {
        scan = scan_of_tilde(parameter);
      }
      push_extended(keys, scan);
      return;
    }
    if (byte >= 0x20 && byte <= 0x3F) {
      parameter = byte;
      ++parameter_count;
      continue;
    }
    keys.held_byte = byte;
    push_extended(keys, 0);
    return;
  }
}

// Reads the bytes of one key and queues its codes; queues nothing at end of input.
void decode_key(KeyReader& keys) {
  int wait_ms = keys.terminal == 1 ? sequence_wait_ms : -1;
  int byte = next_byte(keys, -1);
  if (byte < 0) return;
  switch (byte) {
    case 0:
      // A NUL from the input is no scan code prefix of ours; giving it alone would make
      // the next key read as a scan code.
      push_extended(keys, 0);
      return;
    case byte_line_feed:
      push_code(keys, key_return);
      return;
    case byte_delete:
      push_code(keys, key_backspace);
      return;
    case byte_escape:
      break;
    default:
      push_code(keys, byte);
      return;
  }
  int next = next_byte(keys, wait_ms);
  if (next == '[' || next == 'O') {
    decode_sequence(keys, next, wait_ms);
    return;
  }
  if (next >= 0) keys.held_byte = next;
  push_code(keys, key_escape);
}

// A console that gives keys already coded: they are queued as they come.
void read_whole_key(KeyReader& keys) {
  if (keys.at_end) return;
  int codes[max_key_codes];
  int count = read_console_key(keys.fd, codes);
  if (count == input_ended) {
    keys.at_end = true;
    return;
  }
  for (int i = 0; i < count; ++i) push_code(keys, codes[i]);
}

int pop_code(KeyReader& keys) {
  if (keys.queue_count == 0) return key_end_of_input;
  int code = keys.queue[0];
  for (int i = 1; i < keys.queue_count; ++i) keys.queue[i - 1] = keys.queue[i];
  --keys.queue_count;
  return code;
}

}  // namespace

int read_key(KeyReader& keys) {
  std::fflush(stdout);
  if (keys.queue_count > 0) return pop_code(keys);
  if (keys.terminal < 0) keys.terminal = input_is_terminal(keys.fd) ? 1 : 0;
  bool raw = keys.terminal == 1 && !keys.at_end && enter_raw(keys.fd);
  if (keys.terminal == 1 && terminal_gives_keys()) {
    read_whole_key(keys);
  } else {
    decode_key(keys);
  }
  if (raw) restore_terminal();
  return pop_code(keys);
}
