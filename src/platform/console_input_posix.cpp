#include <errno.h>
#include <signal.h>
#ifdef BANDIX_PORTABLE
#include <sys/select.h>
#else
#include <poll.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <atomic>

#include "platform/console_input.h"

namespace {

// The settings in force before the current raw read, for restore_terminal, and the raw
// ones, for going on after a stop. raw_active is raised before the terminal goes raw, so
// a signal can never find it raw and unflagged.
struct termios saved_settings;
struct termios raw_settings;
int saved_fd = -1;
volatile sig_atomic_t raw_active = 0;

// Waits until fd has a byte, at most wait_ms (-1: without limit): 1 when it has one (or
// has ended), 0 on a timeout, -1 when it cannot be waited on. The generic POSIX build
// waits with select, as some systems' poll never wakes for a terminal (Escape alone would
// wait for the next key).
int wait_readable(int fd, int wait_ms) {
#ifdef BANDIX_PORTABLE
  if (fd < 0 || fd >= FD_SETSIZE) return -1;
  for (;;) {
    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(fd, &watched);
    struct timeval limit = {wait_ms / 1000, (wait_ms % 1000) * 1000};
    int ready = select(fd + 1, &watched, nullptr, nullptr, wait_ms < 0 ? nullptr : &limit);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
#else
  for (;;) {
    struct pollfd watch = {fd, POLLIN, 0};
    int ready = poll(&watch, 1, wait_ms);
    if (ready > 0) return 1;
    if (ready == 0) return 0;
    if (errno != EINTR) return -1;
  }
#endif
}

}  // namespace

bool input_is_terminal(int fd) {
  return isatty(fd) == 1;
}

bool terminal_gives_keys() {
  return false;
}

// Ctrl-C must arrive as a key and Return as 13, so signals, echo, line editing and the
// translations of CR and LF are all off while a key is awaited. Output settings stay as
// they are, so prompts and redraws look the same as the rest of the output.
bool enter_raw_input(int fd) {
  struct termios settings;
  if (tcgetattr(fd, &settings) != 0) return false;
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

void restore_terminal() {
  if (raw_active == 0) return;
  tcsetattr(saved_fd, TCSANOW, &saved_settings);
  raw_active = 0;
}

void suspend_raw_input() {
  int saved_errno = errno;
  if (raw_active != 0) tcsetattr(saved_fd, TCSANOW, &saved_settings);
  errno = saved_errno;
}

void resume_raw_input() {
  int saved_errno = errno;
  if (raw_active != 0) tcsetattr(saved_fd, TCSANOW, &raw_settings);
  errno = saved_errno;
}

int read_input_byte(int fd, int wait_ms) {
  if (wait_ms >= 0 && wait_readable(fd, wait_ms) == 0) return input_timed_out;
  for (;;) {
    unsigned char byte;
    ssize_t got = read(fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_readable(fd, -1) == 1) {
      continue;
    }
    return input_ended;
  }
}

int read_console_key(int, int*) {
  return input_ended;
}
