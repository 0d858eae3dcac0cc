/*
 * Checks how a message code becomes text, which stream the text goes to and whether the run goes
 * on afterwards. Warnings are printed in the test's own process with both streams captured, while
 * the codes that end the run are tried through EXPECT_EXIT in a child process, since the ending
 * would take the test program with it. Where a console may need keys, give_input supplies them
 * before the call.
 */
#include "driver/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "console_input.h"

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

namespace {

// The run's own end, as the driver supplies it: here it shows it was called by adding 100.
void end_run_plus_100(void*, int status) {
  // The offset tells this ending from a plain exit with the code: code 3 ends as 103. An exit
  // status keeps only eight bits, so the sum has to stay below 256.
  _exit(status + 100);
}

}  // namespace

TEST(Messages, TextsByCode) {
  struct Case {
    MessageCode code;
    const char* text;
  };
  Case cases[] = {
      {no_memory, "Not enough memory."},
      {cannot_open, "Can't open file or file not exists."},
      {not_a_tape, "Incorect file, is not a Oric k7file."},
      {not_implemented, "Option not implemented."},
      {cannot_write_new, "Can't write in new file."},
      {too_many_read, "Can't read a new file Max=999."},
      {7, "Can't read a new file Max=999."},
      {too_many_added, "Can't add a new file Max=999."},
      {cannot_write_output, "Can't write in output.xxx file."},
      {rest_kept, "Can't read beyond file NNN, the rest of k7file is kept."},
      {cannot_write_stdout, "Can't write on standard output."},
      {k7_in_use, "k7file is in use, waiting."},
      {usage_error, "???"},
      {13, "???"},
      {-2, "Not enough memory."},
  };
  for (const Case& c : cases) EXPECT_STREQ(message_text(c.code), c.text) << c.code;
}

TEST(Messages, WarningGoesToStandardOutputAndReturns) {
  ConsoleState console;
  give_input(console, "");
  CaptureStdout();
  CaptureStderr();
  report(console, too_many_added);
  EXPECT_EQ(GetCapturedStdout(), "Warning (8): Can't add a new file Max=999.\n");
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(console.line_count, 1);  // a console line like any other, for the pager
  close(console.keys.fd);
}

TEST(Messages, ErrorGoesToStandardErrorAndEndsTheRunWithItsCode) {
  struct Case {
    MessageCode code;
    const char* line;  // as a pattern of standard error, whole
  };
  // Each pattern is matched against the child's standard error. The anchors rule out further
  // output, and brackets and dots are escaped to stand for themselves.
  Case cases[] = {
      {no_memory, "^Warning \\(2\\): Not enough memory\\.\n$"},
      {cannot_open, "^Warning \\(3\\): Can't open file or file not exists\\.\n$"},
      {not_a_tape, "^Warning \\(4\\): Incorect file, is not a Oric k7file\\.\n$"},
      {not_implemented, "^Warning \\(5\\): Option not implemented\\.\n$"},
      {cannot_write_new, "^Warning \\(6\\): Can't write in new file\\.\n$"},
      {cannot_write_output, "^Warning \\(9\\): Can't write in output\\.xxx file\\.\n$"},
  };
  for (const Case& c : cases) {
    ConsoleState console;
    console.end_run = end_run_plus_100;
    // For these codes report ends the run just as fail does, through end_run.
    EXPECT_EXIT(report(console, c.code), testing::ExitedWithCode(100 + c.code), c.line);
    EXPECT_EXIT(fail(console, c.code), testing::ExitedWithCode(100 + c.code), c.line);
  }
}

TEST(Messages, UsageErrorShowsTheHelpScreensWithOneStop) {
  // No end_run is set here, so the statuses come without the added 100. A space at the stop goes
  // on to the examples and ends with 1; x ends at the stop with 27, after the prompt has been
  // blanked by 79 spaces between two carriage returns.
  const std::string usage_start = "^Usage:    Bandix -option\\[index\\] k7file \\[in\\|output\\]";
  const std::string stop = "\n\\(press space for examples\\)\r {79}\r\nExamples: \n";
  const std::string end = "   Same usage: -la, -lb and -lbd\n\n   \n   \n    \n$";
  ConsoleState space;
  give_input(space, " ");
  EXPECT_EXIT(fail(space, usage_error), testing::ExitedWithCode(1),
              usage_start + "(.|\n)*" + stop + "(.|\n)*" + end);
  ConsoleState other_key;
  give_input(other_key, "x");
  EXPECT_EXIT(fail(other_key, usage_error), testing::ExitedWithCode(27),
              usage_start + "(.|\n)*\n\\(press space for examples\\)\r {79}\r$");
}

TEST(Messages, WarningAboutAnEntryNamesItInThreeDigits) {
  ConsoleState console;
  give_input(console, "");
  CaptureStdout();
  // The number takes the place of NNN in the text for rest_kept: 7 is padded to 007, 999 fills it
  // exactly.
  report_about_entry(console, rest_kept, 7);
  report_about_entry(console, rest_kept, 999);
  EXPECT_EQ(GetCapturedStdout(),
            "Warning (10): Can't read beyond file 007, the rest of k7file is kept.\n"
            "Warning (10): Can't read beyond file 999, the rest of k7file is kept.\n");
  close(console.keys.fd);
}
