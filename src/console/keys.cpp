#include "console/keys.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/signals.h"

namespace {

// A terminal sends the bytes of one key sequence together; a longer pause after ESC
// means the Escape key itself.
constexpr int sequence_wait_ms = 50;

constexpr int no_byte = -1;    // end of input or a read error
constexpr int timed_out = -2;  // nothing arrived within the wait

// Bytes of the input that stand for another key or begin a key sequence.
constexpr int byte_line_feed = 10;  // Return, as a pipe or a terminal without ICRNL sends it
constexpr int byte_delete = 127;    // Backspace, as most terminals send it
constexpr int byte_escape = 27;     // Escape, or the start of a key sequence

// The settings in force before the current raw read, for restore_terminal, and the raw
// ones, for going on after a stop. raw_active is raised before the terminal goes raw, so
// a signal can never find it raw and unflagged.
struct termios saved_settings;
struct termios raw_settings;
int saved_fd = -1;
volatile sig_atomic_t raw_active = 0;

// A stop during a key read gives the shell the terminal as the program found it; the
// read goes on raw once the process is continued.
void before_stop() {
  if (raw_active != 0) tcsetattr(saved_fd, TCSANOW, &saved_settings);
}

void after_continue() {
  if (raw_active != 0) tcsetattr(saved_fd, TCSANOW, &raw_settings);
}

// The terminal is put back by every signal that ends the run, and by a stop.
void register_with_signals() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  set_cleanup(CleanupSlot::terminal, restore_terminal);
  set_stop_hooks(before_stop, after_continue);
  install_signal_handlers();
}

// Ctrl-C must arrive as a key and Return as 13, so signals, echo, line editing and the
// translations of CR and LF are all off while a key is awaited. Output settings stay as
// they are, so prompts and redraws look the same as the rest of the output.
bool enter_raw(int fd) {
  struct termios settings;
  if (tcgetattr(fd, &settings) != 0) return false;
  register_with_signals();
  saved_settings = settings;
  settings.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
  settings.c_iflag &= ~tcflag_t(ICRNL | IGNCR | INLCR);
  settings.c_cc[VMIN] = 1;
  settings.c_cc[VTIME] = 0;
  raw_settings = settings;
  saved_fd = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  raw_active = 1;
  if (tcsetattr(fd, TCSANOW, &settings) != 0) {
    restore_terminal();
    return false;
  }
  return true;
}

// Waits until fd has a byte, at most wait_ms (-1: without limit): 1 when it has one (or
// has ended), 0 on a timeout, -1 when it cannot be waited on.
int wait_readable(int fd, int wait_ms) {
  for (;;) {
    struct pollfd watch = {fd, POLLIN, 0};
    int ready = poll(&watch, 1, wait_ms);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
}

// One byte, unbuffered, so nothing beyond the current key is taken from the input.
int next_byte(KeyReader& keys, int wait_ms) {
  if (keys.held_byte >= 0) {
    int byte = keys.held_byte;
    keys.held_byte = -1;
    return byte;
  }
  if (keys.at_end) return no_byte;
  if (wait_ms >= 0 && wait_readable(keys.fd, wait_ms) == 0) return timed_out;
  for (;;) {
    unsigned char byte;
    ssize_t got = read(keys.fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    // A non-blocking descriptor is waited on rather than read in a loop.
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(keys.fd, -1) == 1) {
      continue;
    }
    keys.at_end = true;
    return no_byte;
  }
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
  if (keys.terminal < 0) keys.terminal = isatty(keys.fd) ? 1 : 0;
  bool raw = keys.terminal == 1 && !keys.at_end && enter_raw(keys.fd);
  decode_key(keys);
  if (raw) restore_terminal();
  return pop_code(keys);
}

void restore_terminal() {
  if (raw_active == 0) return;
  tcsetattr(saved_fd, TCSANOW, &saved_settings);
  raw_active = 0;
}
