// What only a terminal shows: names from a tape cannot send control sequences to it.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

TEST(ViewOnTerminal, ControlBytesOfNamesShowAsQuestionMarks) {
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", stored_entry("A\x1b]0;X\x07\x9b"
                                             "B",
                                             0x80, 0, 0x0600, pattern(2)));
  PtyRun run = start_pty({"-v", "game.tap"}, dir);
  ASSERT_TRUE(pty_wait_for(run, "$0601"));
  EXPECT_EQ(pty_finish(run), 0);
  EXPECT_NE(run.screen.find("001: A?]0;X??B "), std::string::npos) << run.screen;
  EXPECT_EQ(run.screen.find('\x1b'), std::string::npos);
  // The tape itself keeps every byte.
  EXPECT_EQ(read_file(dir + "/game.tap"), stored_entry("A\x1b]0;X\x07\x9b"
                                                       "B",
                                                       0x80, 0, 0x0600, pattern(2)));
}
