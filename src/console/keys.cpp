#include "console/keys.h"

#include <errno.h>
#include <signal.h>

#include <cstdio>
#include <initializer_list>

#include "platform/console_input.h"

namespace {

// A terminal sends the bytes of one key sequence together; a longer pause after ESC
// means the Escape key itself.
constexpr int sequence_wait_ms = 50;

constexpr int no_byte = input_ended;        // end of input or a read error
constexpr int timed_out = input_timed_out;  // nothing arrived within the wait

// Bytes of the input that stand for another key or begin a key sequence.
constexpr int byte_line_feed = 10;  // Return, as a pipe or a terminal without ICRNL sends it
constexpr int byte_delete = 127;    // Backspace, as most terminals send it
constexpr int byte_escape = 27;     // Escape, or the start of a key sequence

void on_ending_signal(int signal_number) {
  restore_terminal();
  // SA_RESETHAND has put back the default action and SA_NODEFER leaves the signal
  // unblocked, so this ends the process the way the signal meant to.
  raise(signal_number);
}

// A stop during a key read gives the shell the terminal as the program found it; the
// read goes on raw once the process is continued.
void on_continue(int) {
  resume_raw_input();
}

void on_stop(int signal_number) {
  int saved_errno = errno;
  suspend_raw_input();
  // Stopped by the default action; SIGCONT lets raise return.
  struct sigaction stop_action = {}, own_action;
  stop_action.sa_handler = SIG_DFL;
  sigemptyset(&stop_action.sa_mask);
  sigaction(signal_number, &stop_action, &own_action);
  sigset_t unblocked;
  sigemptyset(&unblocked);
  sigaddset(&unblocked, signal_number);
  sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  raise(signal_number);
  sigaction(signal_number, &own_action, nullptr);
  on_continue(SIGCONT);
  errno = saved_errno;
}

// Only signals that would end or stop the process with the terminal left raw are caught,
// and a signal the process was started with ignored stays ignored.
void install_signal_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    catch_signal(signal_number, on_ending_signal, SA_RESETHAND | SA_NODEFER);
  }
  // Restarted rather than failed with EINTR: a stop must not turn a pending read or
  // write elsewhere in the run (a pipe, a FIFO, a stalled terminal) into an error.
  catch_signal(SIGTSTP, on_stop, SA_RESTART);
  catch_signal(SIGCONT, on_continue, SA_RESTART);
}

// The signal handlers come first, so that no signal finds the terminal raw without them.
bool enter_raw(int fd) {
  install_signal_handlers();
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

void catch_signal(int signal_number, void (*handler)(int), int flags) {
  struct sigaction old_action;
  if (sigaction(signal_number, nullptr, &old_action) != 0) return;
  if (old_action.sa_handler != SIG_DFL) return;
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signal_number, &action, nullptr);
}
