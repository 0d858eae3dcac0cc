// The console input as the system gives it: whether it is a terminal, the raw mode a key
// read needs and its restoration, and single bytes read with a time limit; on a console
// that hands out whole keys (Windows), the keys themselves.
#pragma once

constexpr int input_ended = -1;      // end of input or a read error
constexpr int input_timed_out = -2;  // nothing arrived within the wait

// The codes of the keys a prompt or the header editor acts on, as both a terminal's bytes
// and a console's key events are turned into: a character, or 0 followed by the second
// code of an extended key.
constexpr int key_backspace = 8;
constexpr int key_return = 13;
constexpr int key_escape = 27;
constexpr int key_space = 32;

// Second codes of extended keys.
constexpr int scan_home = 0x47;
constexpr int scan_up = 0x48;
constexpr int scan_left = 0x4B;
constexpr int scan_right = 0x4D;
constexpr int scan_end = 0x4F;
constexpr int scan_down = 0x50;
constexpr int scan_delete = 0x53;

// Most codes one key is given as (a character in UTF-8, or 0 and a scan code).
constexpr int max_key_codes = 3;

// true when fd is a terminal or console rather than a pipe, file or device.
bool input_is_terminal(int fd);

// true when a terminal's keys are read with read_console_key, already coded; false when
// they arrive as bytes and escape sequences, to be read with read_input_byte.
bool terminal_gives_keys();

// Puts the terminal on fd in raw mode: no echo, no line editing, Ctrl-C as a key, Return
// as 13; output settings stay. false, with nothing changed, when it cannot.
bool enter_raw_input(int fd);

// Puts back the settings that enter_raw_input changed; nothing when none are changed.
// Safe to call from a signal handler.
void restore_terminal();

// For a stop while raw: the settings of before, with raw mode still remembered; and after
// the process is continued, raw again. Nothing while not raw; safe in a signal handler.
void suspend_raw_input();
void resume_raw_input();

// One byte read unbuffered from fd, so that nothing beyond it is taken from the input:
// 0 to 255, input_ended, or input_timed_out when nothing arrived within wait_ms (-1: no
// limit, and the limit is for terminals: a pipe or file may be waited on as long as it
// takes). A descriptor set non-blocking is waited on rather than read in a loop.
int read_input_byte(int fd, int wait_ms);

// Waits for the next key of the console on fd and writes its codes to codes: how many
// (1 to max_key_codes), or input_ended. Only where terminal_gives_keys.
int read_console_key(int fd, int codes[max_key_codes]);
