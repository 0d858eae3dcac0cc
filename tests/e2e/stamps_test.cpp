// A tape rewritten under the run with its size kept and the time of its last write put
// back, as a copy that keeps times does: the run ends with message 3 and replaces nothing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/harness.h"

namespace {

const Bytes tape = stored_entry("E1", 0x80, 0, 0x1000, pattern(5000, 1)) +
                   stored_entry("E2", 0x80, 0, 0x1000, pattern(5000, 2));
// The same size and layout, other addresses and other bytes.
const Bytes rewritten = stored_entry("X1", 0x80, 0, 0x2000, pattern(5000, 3)) +
                        stored_entry("X2", 0x80, 0, 0x2000, pattern(5000, 4));

const char cannot_open[] = "Warning (3): Can't open file or file not exists.";

}  // namespace

TEST(Stamps, ASameSizeRewriteWithItsTimePutBackIsMessageThree) {
  SKIP_FOR_WINDOWS("the run waits under a pseudo-terminal, and the times are put back by POSIX");
  ASSERT_EQ(tape.size(), rewritten.size());
  struct Case {
    std::vector<std::string> args;
    const char* in_the_way;  // a file there before, asked about
    const char* wait_for;    // what the run shows while it waits for the key
    const char* key;
    Names left;
  };
  const Case cases[] = {
      {{"-en", "game.tap", "new.tap"},
       "new.tap",
       "Overwrite (y/n/a)?",
       "y",
       {"game.tap", "new.tap"}},
      {{"-a", "game.tap"}, "game.TMP", "Overwrite (y/n/a)?", "y", {"game.tap"}},
      {{"-hf:1", "game.tap"}, nullptr, "E1", "\r", {"game.tap"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::string dir = make_temp_dir();
    write_file(dir + "/game.tap", tape);
    if (c.in_the_way != nullptr) write_file(dir + "/" + c.in_the_way, "old");
    PtyRun run = start_pty(c.args, dir);
    ASSERT_TRUE(pty_wait_for(run, c.wait_for)) << run.screen;
    rewrite_keeping_times(dir + "/game.tap", rewritten);
    pty_send(run, c.key);
    EXPECT_EQ(pty_finish(run), 3) << run.screen;
    EXPECT_NE(run.screen.find(std::string(cannot_open) + "\r\n"), std::string::npos) << run.screen;
    EXPECT_EQ(read_file(dir + "/game.tap"), rewritten);
    if (c.args[0] == "-en") {
      EXPECT_EQ(text_of(read_file(dir + "/new.tap")), "old");
    }
    EXPECT_EQ(folder_listing(dir), c.left);
  }
}
