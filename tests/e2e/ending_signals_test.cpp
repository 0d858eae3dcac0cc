// Signals that end a process by default, beyond the terminal's own, sent while a rewrite in
// place waits at the header editor: each ends the run as termination does, with the tape
// whole and no temporary file left.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "support/harness.h"

TEST(EndingSignals, EachLeavesTheTapeWholeAndNoTemporary) {
  SKIP_FOR_WINDOWS("POSIX signals; Ctrl-C and Ctrl-Break are tested on the console handler");
  const Bytes tape = stored_entry("E1", 0x80, 0, 0x0400, pattern(2000, 1));
  // Those whose default would dump a core are left out, as the core would be left too.
  std::vector<int> signals = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO};
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  signals.push_back(SIGRTMIN);
  if (emulator_gap(EmulatorGap::last_realtime_signal).empty()) signals.push_back(SIGRTMAX);
#endif
  for (int signal_number : signals) {
    SCOPED_TRACE(signal_number);
    std::string dir = make_temp_dir();
    write_file(dir + "/game.tap", tape);
    PtyRun run = start_pty({"-hf", "game.tap"}, dir);
    ASSERT_TRUE(pty_wait_for(run, "001: E1"));
    ASSERT_TRUE(file_exists(dir + "/game.TMP"));
    kill(run.pid, signal_number);
    EXPECT_EQ(pty_finish(run), 128 + signal_number);
    EXPECT_EQ(read_file(dir + "/game.tap"), tape);
    EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
  }
}
