// Keys as a terminal sends them: raw and unechoed reads, key sequences taken as one key,
// and the terminal's settings given back however the run ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "support/harness.h"
#include "support/pseudo_terminal.h"

namespace {

const char help_prompt[] = "(press space for examples)";
const char page_prompt[] = "(press key for next screen, return for next line or escape)";
const std::string clearing = "\r" + std::string(79, ' ') + "\r";

// The settings every new pseudo-terminal starts with, which a run must leave as it found.
std::string fresh_settings() {
  int master, slave;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "no pty";
  PtyRun probe;
  probe.master = master;
  std::string settings = pty_stty(probe);
  close(master);
  close(slave);
  return settings;
}

// True once the program has the terminal raw, that is waits for a key; keys sent from
// then on are received without echo.
bool wait_until_raw(PtyRun& run) {
  for (int tries = 0; tries < 500; ++tries) {
    struct termios settings;
    if (tcgetattr(run.master, &settings) == 0 && (settings.c_lflag & (ECHO | ICANON)) == 0) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Reads until the program has ended, keeping the pty open for pty_stty.
void wait_until_ended(PtyRun& run) {
  pty_wait_for(run, "\x01 never shown", 10000);
}

std::string after(const std::string& screen, const std::string& text) {
  size_t at = screen.rfind(text);
  return at == std::string::npos ? "(not found)" : screen.substr(at + text.size());
}

// The state letter of /proc/PID/stat: 'T' while stopped.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close_paren = text.rfind(')');
  return close_paren == std::string::npos || close_paren + 2 >= text.size() ? '?'
                                                                            : text[close_paren + 2];
}

bool wait_for_state(pid_t pid, bool stopped) {
  for (int tries = 0; tries < 500; ++tries) {
    if ((process_state(pid) == 'T') == stopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace

TEST(ConsoleOnTerminal, HelpPromptTakesKeysRawAndUnechoed) {
  struct Case {
    const char* what;
    std::string keys;
  };
  // Ctrl-C must arrive as a key (status 27), not as a signal; an arrow's sequence is one
  // key, so none of its bytes is left over or shown.
  const Case cases[] = {
      {"letter", "x"},
      {"ctrl-c", "\x03"},
      {"arrow", "\x1b[D"},
      {"escape", "\x1b"},
  };
  const std::string fresh = fresh_settings();
  for (const Case& c : cases) {
    PtyRun run = start_pty({}, make_temp_dir());
    ASSERT_TRUE(pty_wait_for(run, help_prompt)) << c.what;
    ASSERT_TRUE(wait_until_raw(run)) << c.what;
    pty_send(run, c.keys);
    wait_until_ended(run);
    EXPECT_EQ(pty_stty(run), fresh) << c.what;
    EXPECT_EQ(pty_finish(run), 27) << c.what;
    EXPECT_EQ(after(run.screen, help_prompt), clearing) << c.what;
  }
}

TEST(ConsoleOnTerminal, SpaceAtHelpPromptShowsExamples) {
  PtyRun run = start_pty({}, make_temp_dir());
  ASSERT_TRUE(pty_wait_for(run, help_prompt));
  ASSERT_TRUE(wait_until_raw(run));
  pty_send(run, " ");
  wait_until_ended(run);
  EXPECT_EQ(pty_stty(run), fresh_settings());
  EXPECT_EQ(pty_finish(run), 1);
  EXPECT_EQ(after(run.screen, help_prompt).substr(0, clearing.size() + 12),
            clearing + "\r\nExamples: ");
}

TEST(ConsoleOnTerminal, SigtermAtAPromptRestoresTheTerminal) {
  PtyRun run = start_pty({}, make_temp_dir());
  ASSERT_TRUE(pty_wait_for(run, help_prompt));
  ASSERT_TRUE(wait_until_raw(run));
  kill(run.pid, SIGTERM);
  wait_until_ended(run);
  EXPECT_EQ(pty_stty(run), fresh_settings());
  EXPECT_EQ(pty_finish(run), 128 + SIGTERM);
}

TEST(ConsoleOnTerminal, PagePromptAnsweredByKeys) {
  std::string dir = make_temp_dir();
  Bytes tape;
  for (int i = 0; i < 60; ++i) tape = tape + stored_entry("E", 0x80, 0, 0x0500, pattern(2, i));
  write_file(dir + "/game.tap", tape);
  auto stop_after = [](const std::string& number) {
    return number + ": E" + std::string(34, ' ') + " - COD NOT - $0500 $0501 ($0002=2)\r\n" +
           page_prompt;
  };
  PtyRun run = start_pty({"-vm", "game.tap"}, dir);

  // Three banner lines, the file line and the separator: entry 19 ends the 24th line.
  ASSERT_TRUE(pty_wait_for(run, stop_after("019")));
  ASSERT_TRUE(wait_until_raw(run));
  // An arrow is no Escape, whatever its first byte: a full page follows.
  pty_send(run, "\x1bOD");
  ASSERT_TRUE(pty_wait_for(run, stop_after("043"))) << testing::PrintToString(run.screen);
  ASSERT_TRUE(wait_until_raw(run));
  pty_send(run, "\r");
  ASSERT_TRUE(pty_wait_for(run, stop_after("044"))) << testing::PrintToString(run.screen);
  ASSERT_TRUE(wait_until_raw(run));
  pty_send(run, "\x1b");
  wait_until_ended(run);
  EXPECT_EQ(pty_stty(run), fresh_settings());
  EXPECT_EQ(pty_finish(run), 27);
  EXPECT_EQ(after(run.screen, page_prompt), clearing);
}

TEST(ConsoleOnTerminal, HeaderEditorWithTerminalKeys) {
  std::string dir = make_temp_dir();
  write_file(dir + "/plain.bin", std::string("hello world"));
  PtyRun run = start_pty({"-hf", "plain.bin", "new.k7"}, dir);
  const std::string first_line =
      "001: " + std::string(35, ' ') + " - COD NOT - $0001 $000B ($000B=11)";
  ASSERT_TRUE(pty_wait_for(run, first_line + "\r001: "));
  ASSERT_TRUE(wait_until_raw(run));
  // Backspace as the delete byte, Home and End in both of their forms, Left as ESC O D.
  pty_send(run, "HELXX\x7f\x7fLO\x1b[1~J\x1bOF\x1b[D\x1bOD\x1b[Dc000\r");
  wait_until_ended(run);
  EXPECT_EQ(pty_stty(run), fresh_settings());
  EXPECT_EQ(pty_finish(run), 0);

  const std::string typed = "001: JELLO" + std::string(30, ' ') + " - COD NOT - $000";
  auto upto = [](const std::string& line, size_t n) { return "\r" + line.substr(0, n); };
  const std::string expected = first_line + "\r001: " + "\r001: H" + "\r001: HE" + "\r001: HEL" +
                               "\r001: HELX" + "\r001: HELXX" + "\r001: HELX" + "\r001: HEL" +
                               "\r001: HELL" + "\r001: HELLO" + "\r001: " + "\r001: J" +
                               upto(typed, 57) + upto(typed, 56) + upto(typed, 55) +
                               upto(typed, 54) + upto(typed, 54) + "C" + upto(typed, 54) + "C0" +
                               upto(typed, 54) + "C00" + upto(typed, 54) + "C000" + "\r001: JELLO" +
                               std::string(30, ' ') + " - COD NOT - $C000 $C00A ($000B=11)\r\n";
  size_t start = run.screen.find("001: ");
  ASSERT_NE(start, std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.substr(start, expected.size()), expected)
      << testing::PrintToString(run.screen.substr(start));
}

// Stopped at the overwrite question, the shell gets the terminal as it was before the
// program read a key; continued, however it was stopped, the program reads on without echo.
TEST(ConsoleOnTerminal, StopAndContinueDuringAKeyRead) {
  if (!file_exists("/proc/self/stat")) GTEST_SKIP() << "this system has no /proc";
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", stored_entry("E", 0x80, 0, 0x0500, pattern(2)));
  write_file(dir + "/output.001", std::string("old"));
  const std::string question = "WARNING: output.001 exists - Overwrite (y/n/a)? ";
  const std::string fresh = fresh_settings();
  pid_t job = -1;
  PtyRun run = start_pty_job({"-e", "game.tap"}, dir, job);
  ASSERT_GT(job, 0);
  ASSERT_TRUE(pty_wait_for(run, question));
  ASSERT_TRUE(wait_until_raw(run));

  kill(job, SIGTSTP);
  ASSERT_TRUE(wait_for_state(job, true));
  EXPECT_EQ(pty_stty(run), fresh);

  kill(job, SIGCONT);
  ASSERT_TRUE(wait_for_state(job, false));
  ASSERT_TRUE(wait_until_raw(run));

  // A stop that cannot be caught, after which the shell puts its own settings back.
  struct termios cooked;
  ASSERT_EQ(tcgetattr(run.master, &cooked), 0);
  cooked.c_lflag |= ECHO | ICANON | ISIG;
  kill(job, SIGSTOP);
  ASSERT_TRUE(wait_for_state(job, true));
  ASSERT_EQ(tcsetattr(run.master, TCSANOW, &cooked), 0);
  kill(job, SIGCONT);
  ASSERT_TRUE(wait_for_state(job, false));
  ASSERT_TRUE(wait_until_raw(run));
  // Both keys in one write: a key that arrived between two reads, while the terminal is
  // given back its own settings, would be echoed.
  pty_send(run, "xn");
  wait_until_ended(run);
  EXPECT_EQ(pty_stty(run), fresh);
  EXPECT_EQ(pty_finish(run), 13);
  EXPECT_EQ(after(run.screen, question), "\r\n");
  EXPECT_EQ(text_of(read_file(dir + "/output.001")), "old");
}
