/*
 * Feeds the console pager prepared keys and checks where it stops, what it prints and with which
 * status it ends the run. Cases in which the pager comes back go through newlines, which catches
 * both output streams. Cases in which it ends the run go through newlines_then_exit inside a death
 * test, whose child process leaves this one's state and streams alone. A ConsoleState carries the
 * mode, the line count and the waiting keys between calls, so a test can split one run of lines
 * into several calls.
 */
#include "console/pager.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "console_input.h"
#include "platform/signals.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

const std::string page_prompt = "(press key for next screen, return for next line or escape)";
const std::string help_prompt = "(press space for examples)";
// The 79 blanks cover either prompt, the longer being 59 characters, and stay short of the last
// column of an 80-column line, so the cursor does not wrap.
const std::string clearing = "\r" + std::string(79, ' ') + "\r";

struct Output {
  std::string out;
  std::string err;
};

Output newlines(ConsoleState& state, int count) {
  CaptureStdout();
  CaptureStderr();
  for (int i = 0; i < count; ++i) pager_newline(state);
  Output output;
  output.out = GetCapturedStdout();
  output.err = GetCapturedStderr();
  return output;
}

// For death tests: standard error must stay uncaptured, since the test reads it.
void newlines_then_exit(ConsoleState& state, int count) {
  int null_fd = open("/dev/null", O_WRONLY);
  dup2(null_fd, 1);
  for (int i = 0; i < count; ++i) pager_newline(state);
  // Reached only if the pager came back from each line end, so a run that failed to end shows as
  // exit code 0.
  _exit(0);
}

}  // namespace

TEST(Pager, NeverStopsWithoutMoreMode) {
  ConsoleState state;
  give_input(state, "");  // a stop would read end of input and end the run
  Output output = newlines(state, 100);
  EXPECT_EQ(output.out, std::string(100, '\n'));
  EXPECT_EQ(output.err, "");
  close(state.keys.fd);
}

TEST(Pager, FirstStopAtTheTwentyFourthLineEnd) {
  ConsoleState state;
  state.more_mode = true;
  give_input(state, " ");
  Output before = newlines(state, 23);
  EXPECT_EQ(before.out, std::string(23, '\n'));
  EXPECT_EQ(before.err, "");
  Output stop = newlines(state, 1);
  EXPECT_EQ(stop.out, "\n");
  EXPECT_EQ(stop.err, page_prompt + clearing);
  EXPECT_EQ(state.line_count, 0);
  close(state.keys.fd);
}

TEST(Pager, ReturnShowsOneLineOtherKeysAPage) {
  struct Case {
    const char* what;
    std::string answer;
    int lines_to_next_stop;
  };
  const Case cases[] = {
      {"return", "\r", 1}, {"line feed as return", "\n", 1}, {"space", " ", 24},
      {"letter", "q", 24}, {"cursor key", "\x1b[D", 24},     {"delete key", "\x1b[3~", 24},
  };
  for (const Case& c : cases) {
    ConsoleState state;
    state.more_mode = true;
    // The x answers the second stop, which would otherwise meet the end of input and end the whole
    // test program.
    give_input(state, c.answer + "x");
    newlines(state, 24);
    // After Return this is 0 line ends, so the very next one must stop; after the other keys 23
    // pass quietly and the 24th stops.
    Output quiet = newlines(state, c.lines_to_next_stop - 1);
    EXPECT_EQ(quiet.err, "") << c.what;
    Output stop = newlines(state, 1);
    EXPECT_EQ(stop.err, page_prompt + clearing) << c.what;
    close(state.keys.fd);
  }
}

TEST(Pager, ComparesTheSecondCodeOfAnExtendedKey) {
  // Scan codes that equal Return or Escape do not come from a terminal, which is what
  // shows that the code after the zero is the one compared.
  ConsoleState state;
  state.more_mode = true;
  give_input(state, "");
  state.keys.queue[0] = 0;
  state.keys.queue[1] = key_return;
  state.keys.queue[2] = 0;
  state.keys.queue[3] = key_space;
  state.keys.queue_count = 4;
  newlines(state, 24);
  // Return leaves the count at 24, so a single further line end stops again; the space at that
  // stop sets it back to 0.
  EXPECT_EQ(state.line_count, 24);
  newlines(state, 1);
  EXPECT_EQ(state.line_count, 0);

  ConsoleState escape;
  escape.more_mode = true;
  give_input(escape, "");
  escape.keys.queue[0] = 0;
  escape.keys.queue[1] = key_escape;
  escape.keys.queue_count = 2;
  EXPECT_EXIT(newlines_then_exit(escape, 24), testing::ExitedWithCode(27), "");
  close(state.keys.fd);
  close(escape.keys.fd);
}

TEST(Pager, EscapeOrEndOfInputAtAPageStopEndsWith27) {
  for (const char* answer : {"\x1b", ""}) {
    ConsoleState state;
    state.more_mode = true;
    give_input(state, answer);
    EXPECT_EXIT(newlines_then_exit(state, 24), testing::ExitedWithCode(27),
                "^\\(press key for next screen, return for next line or escape\\)\r +\r$");
    close(state.keys.fd);
  }
}

TEST(Pager, HelpStopGoesOnOnlyForSpace) {
  ConsoleState state;
  state.help_mode = true;
  give_input(state, " ");
  Output output = newlines(state, 1);
  // In help mode the first line end already stops, and its line break goes to standard error ahead
  // of the prompt.
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "\n" + help_prompt + clearing);
  close(state.keys.fd);

  // Return, which gives one more line at a page stop, ends the run at a help stop.
  for (const char* answer : {"x", "\r", "\x1b", "\x1b[D", "\x03", ""}) {
    ConsoleState help;
    help.help_mode = true;
    give_input(help, answer);
    EXPECT_EXIT(newlines_then_exit(help, 1), testing::ExitedWithCode(27),
                "^\n\\(press space for examples\\)\r +\r$")
        << "answer " << testing::PrintToString(std::string(answer));
    close(help.keys.fd);
  }
}

TEST(Pager, SeparatorIsSeventyEightHyphens) {
  ConsoleState state;
  give_input(state, "");
  CaptureStdout();
  print_separator(state);
  EXPECT_EQ(GetCapturedStdout(),
            "------------------------------------------------------------------------------\n");
  EXPECT_EQ(state.line_count, 1);
  close(state.keys.fd);
}

TEST(Pager, EndRunExitsWhenTheDriversEndReturns) {
  ConsoleState none;
  EXPECT_EXIT(end_run(none, 13), testing::ExitedWithCode(13), "");
  ConsoleState returning;
  returning.end_run = [](void*, int) {};
  EXPECT_EXIT(end_run(returning, 27), testing::ExitedWithCode(27), "");
  ConsoleState own;
  // Exit code 6 from status 5 proves that the driver's own end ran and was handed the status.
  own.end_run = [](void*, int status) { _exit(status + 1); };
  EXPECT_EXIT(end_run(own, 5), testing::ExitedWithCode(6), "");
}

// The end runs once: an end met while ending (a failure in the driver's own end) leaves
// at once with its status, and a signal that would end the run waits until it is over.
TEST(Pager, EndRunCannotBeginAgainNorBeCutShortBySignals) {
  ConsoleState again;
  again.context = &again;
  again.end_run = [](void* context, int status) {
    end_run(*static_cast<ConsoleState*>(context), status + 1);
  };
  // The driver's end gets 5 and calls end_run with 6; that inner call must exit at once, since
  // running the driver's end again would recurse without limit.
  EXPECT_EXIT(end_run(again, 5), testing::ExitedWithCode(6), "");
  ConsoleState signalled;
  signalled.end_run = [](void*, int) {
    // Under the default action SIGTERM would kill the child at the raise, so the text and exit
    // code 4 appear only if the signal is held back.
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
    std::fputs("ended whole", stderr);
  };
  EXPECT_EXIT(end_run(signalled, 4), testing::ExitedWithCode(4), "^ended whole$");
}
