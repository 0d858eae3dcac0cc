/*
 * Feeds bytes through pipes and a pseudo-terminal to read_key, which hands back one code per call.
 * A key such as left takes three bytes and two calls, 0 and then 0x4B, so one KeyReader has to
 * serve a whole run of reads. Besides the decoding, the tests check what a read leaves in the
 * input, that errors count as the end, that pending output is flushed first, and how the stop
 * signal is set up afterwards.
 */
#include "console/keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console_input.h"
#include "support/pseudo_terminal.h"

namespace {

// Every code read from bytes up to end of input; a few more reads must stay at the end.
std::vector<int> keys_of(const std::string& bytes) {
  KeyReader keys;
  keys.fd = input_pipe(bytes);
  std::vector<int> codes;
  // The bound makes a reader that never reports the end fail the comparison instead of looping
  // forever; the longest row below expects 7 codes.
  for (int guard = 0; guard < 64; ++guard) {
    int code = read_key(keys);
    if (code == key_end_of_input) break;
    codes.push_back(code);
  }
  for (int again = 0; again < 3; ++again) EXPECT_EQ(read_key(keys), key_end_of_input);
  close(keys.fd);
  return codes;
}

}  // namespace

TEST(Keys, DecodesBytesAndSequences) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<int> codes;
  };
  // An escape opens a sequence only when [ or O follows; otherwise it is a key of its own and the
  // next byte is decoded afresh, so escape, escape, [D gives 27, 0, 0x4B. An unknown sequence is
  // consumed up to its final byte and gives 0, 0 once: after ESC[1;5D the x is still read as a
  // key. The NUL row passes a length because a plain literal would end at the NUL.
  const Case cases[] = {
      {"plain bytes pass unchanged", "aZ \x03\r\x08\xff", {'a', 'Z', ' ', 3, 13, 8, 0xFF}},
      {"delete byte is backspace", "\x7f", {8}},
      {"line feed is return", "\n", {13}},
      {"NUL stays one key", std::string("\0x", 2), {0, 0x00, 'x'}},
      {"CSI left", "\x1b[D", {0, 0x4B}},
      {"CSI right", "\x1b[C", {0, 0x4D}},
      {"CSI up", "\x1b[A", {0, 0x48}},
      {"CSI down", "\x1b[B", {0, 0x50}},
      {"CSI home", "\x1b[H", {0, 0x47}},
      {"CSI end", "\x1b[F", {0, 0x4F}},
      {"SS3 left", "\x1bOD", {0, 0x4B}},
      {"SS3 right", "\x1bOC", {0, 0x4D}},
      {"SS3 up", "\x1bOA", {0, 0x48}},
      {"SS3 down", "\x1bOB", {0, 0x50}},
      {"SS3 home", "\x1bOH", {0, 0x47}},
      {"SS3 end", "\x1bOF", {0, 0x4F}},
      {"home 1~", "\x1b[1~", {0, 0x47}},
      {"home 7~", "\x1b[7~", {0, 0x47}},
      {"end 4~", "\x1b[4~", {0, 0x4F}},
      {"end 8~", "\x1b[8~", {0, 0x4F}},
      {"delete 3~", "\x1b[3~", {0, 0x53}},
      {"insert is unknown", "\x1b[2~", {0, 0x00}},
      {"F5 is unknown", "\x1b[15~", {0, 0x00}},
      {"ctrl-left is unknown", "\x1b[1;5D", {0, 0x00}},
      {"F1 is unknown", "\x1bOP", {0, 0x00}},
      {"shift-tab is unknown", "\x1b[Z", {0, 0x00}},
      {"unknown sequence leaves the next key", "\x1b[1;5Dx\x1b[3~", {0, 0x00, 'x', 0, 0x53}},
      {"keys follow one another", "a\x1b[Db\x1bOHc", {'a', 0, 0x4B, 'b', 0, 0x47, 'c'}},
      {"lone escape then a letter", "\x1bx", {27, 'x'}},
      {"lone escape then return", "\x1b\r", {27, 13}},
      {"lone escape then delete byte", "\x1b\x7f", {27, 8}},
      {"lone escape then a sequence", "\x1b\x1b[D", {27, 0, 0x4B}},
      {"two lone escapes", "\x1b\x1b", {27, 27}},
      {"escape at the end", "\x1b", {27}},
      {"sequence cut by the end", "\x1b[", {0, 0x00}},
      {"sequence cut inside its parameters", "\x1b[1", {0, 0x00}},
      {"control byte ends a sequence and is kept", "\x1b[\r", {0, 0x00, 13}},
      {"no input", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(keys_of(c.bytes), c.codes) << c.what;
  }
}

TEST(Keys, ReadsNothingBeyondTheKey) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Six bytes: a, the three of the right arrow, b and c. The four reads below use up five of them.
  ASSERT_EQ(write(ends[1], "a\x1b[Cbc", 6), 6);
  KeyReader keys;
  keys.fd = ends[0];
  EXPECT_EQ(read_key(keys), 'a');
  EXPECT_EQ(read_key(keys), 0);
  EXPECT_EQ(read_key(keys), 0x4D);
  EXPECT_EQ(read_key(keys), 'b');
  // Whatever comes after the last key stays in the input for whoever reads it next.
  char rest[8];
  // The write end is still open, so reading an emptied pipe would wait forever; without blocking
  // it fails at once and the assertion reports it.
  ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
  ASSERT_EQ(read(ends[0], rest, sizeof rest), 1);
  EXPECT_EQ(rest[0], 'c');
  close(ends[0]);
  close(ends[1]);
}

TEST(Keys, ReadErrorIsEndOfInput) {
  KeyReader keys;
  // Reading from descriptor -1 fails, and the second call checks that the end is reported again.
  keys.fd = -1;
  EXPECT_EQ(read_key(keys), key_end_of_input);
  EXPECT_EQ(read_key(keys), key_end_of_input);
}

TEST(Keys, FlushesStandardOutputBeforeReading) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  // Empties the buffer into the real output first; text left by earlier tests would otherwise land
  // in the pipe ahead of the prompt.
  std::fflush(stdout);
  int saved = dup(1);
  ASSERT_EQ(dup2(out[1], 1), 1);
  // No line end: the text waits in the stream's buffer whatever its buffering.
  std::fputs("prompt above", stdout);

  KeyReader keys;
  keys.fd = input_pipe("y");
  int key = read_key(keys);
  // If nothing was flushed, the read returns -1 instead of hanging, and the check on got below
  // turns that into an empty string.
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  char seen[64] = {};
  ssize_t got = read(out[0], seen, sizeof seen - 1);

  // Descriptor 1 is put back before the expectations, so that their failure messages reach the
  // real output and not the pipe.
  dup2(saved, 1);
  close(saved);
  close(out[0]);
  close(out[1]);
  close(keys.fd);
  EXPECT_EQ(key, 'y');
  EXPECT_EQ(std::string(seen, got > 0 ? size_t(got) : 0), "prompt above");
}

// The stop handler is there for the key read; a read or write that a stop interrupts
// anywhere else in the run goes on afterwards instead of failing.
TEST(Keys, StopDuringOtherCallsRestartsThem) {
  int master, slave;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // No line end follows the y, so the key must be read without waiting for a whole line.
  ASSERT_EQ(write(master, "y", 1), 1);
  KeyReader keys;
  keys.fd = slave;
  EXPECT_EQ(read_key(keys), 'y');
  close(slave);
  close(master);

  struct sigaction action;
  // With no new action given, this only asks for the current one. It comes after the key read, by
  // which time the handler is expected to be in place.
  ASSERT_EQ(sigaction(SIGTSTP, nullptr, &action), 0);
  if (action.sa_handler == SIG_IGN) GTEST_SKIP() << "started with SIGTSTP ignored";
  EXPECT_NE(action.sa_handler, SIG_DFL);
  EXPECT_NE(action.sa_flags & SA_RESTART, 0);
}
