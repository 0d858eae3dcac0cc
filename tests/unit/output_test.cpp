/*
 * Checks when opening an output file asks before overwriting, which keys answer, and what is left
 * on the screen and on disk. Each console gets its keys in advance from give_input, and running
 * out of keys counts as a refusal that ends the run, so a question too many cannot pass unnoticed.
 * Most cases go through open_and_mark, which carries the file to its commit so that its content
 * shows whether it was replaced; refusals run in a child process.
 */
#include "console/output.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "console_input.h"
#include "support/harness.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

// Wipes the question from its line: back to the first column, 79 blanks over the text, and back
// again.
const std::string clearing = "\r" + std::string(79, ' ') + "\r";

std::string question(const std::string& name) {
  return "WARNING: " + name + " exists - Overwrite (y/n/a)? ";
}

// Opens path, writes a mark so a replacement shows, and closes; false when no stream came.
bool open_and_mark(ConsoleState& state, const std::string& path) {
  NewFile file;
  if (!open_output(state, path, file)) return false;
  std::fputs("new", file.stream);
  // Held in a variable because the file has to be completed before it is committed, while the
  // expression below evaluates the commit first.
  bool complete = complete_new_file(file);
  return commit_new_file(file) == CommitResult::done && complete;
}

}  // namespace

TEST(OpenOutput, AbsentFileOpensWithoutQuestion) {
  std::string path = make_temp_dir() + "/output.001";
  ConsoleState state;
  give_input(state, "");  // a question would read end of input and end the run
  CaptureStderr();
  EXPECT_TRUE(open_and_mark(state, path));
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(text_of(read_file(path)), "new");
  close(state.keys.fd);
}

TEST(OpenOutput, AnswersThatReplace) {
  struct Case {
    std::string keys;
    bool overwrite_all;
  };
  // Both cases of a letter count alike; only a and A leave overwrite_all set for later files.
  const Case cases[] = {{"y", false}, {"Y", false}, {"a", true}, {"A", true}};
  for (const Case& c : cases) {
    std::string dir = make_temp_dir();
    write_file(dir + "/game.k7", std::string("old"));
    ConsoleState state;
    give_input(state, c.keys);
    CaptureStderr();
    EXPECT_TRUE(open_and_mark(state, dir + "/game.k7"));
    EXPECT_EQ(GetCapturedStderr(), question("game.k7") + clearing) << c.keys;
    EXPECT_EQ(text_of(read_file(dir + "/game.k7")), "new") << c.keys;
    EXPECT_EQ(state.overwrite_all, c.overwrite_all) << c.keys;
    close(state.keys.fd);
  }
}

TEST(OpenOutput, YesAsksAgainForTheNextFileAllDoesNot) {
  std::string dir = make_temp_dir();
  write_file(dir + "/out.001", std::string("old"));
  write_file(dir + "/out.002", std::string("old"));
  write_file(dir + "/out.003", std::string("old"));
  ConsoleState state;
  // The y settles out.001 alone; the a settles out.002 and the files after it.
  give_input(state, "ya");
  CaptureStderr();
  EXPECT_TRUE(open_and_mark(state, dir + "/out.001"));
  EXPECT_TRUE(open_and_mark(state, dir + "/out.002"));
  // The input has ended: a third question would end the run.
  EXPECT_TRUE(open_and_mark(state, dir + "/out.003"));
  EXPECT_EQ(GetCapturedStderr(), question("out.001") + clearing + question("out.002") + clearing);
  for (const char* name : {"/out.001", "/out.002", "/out.003"}) {
    EXPECT_EQ(text_of(read_file(dir + name)), "new") << name;
  }
  close(state.keys.fd);
}

TEST(OpenOutput, OtherKeysAreIgnoredAndNotEchoed) {
  std::string dir = make_temp_dir();
  write_file(dir + "/game.k7", std::string("old"));
  ConsoleState state;
  // Control bytes and the escape sequences of special keys must all be passed over until the final
  // y. The literal is cut after \x7f because a hex escape takes every hex digit that follows and
  // would swallow the 0.
  give_input(state,
             "xq \r\x03\x1b\x7f"
             "0"
             "\x1b[D\x1b[3~\x1bOP"
             "y");
  CaptureStderr();
  EXPECT_TRUE(open_and_mark(state, dir + "/game.k7"));
  EXPECT_EQ(GetCapturedStderr(), question("game.k7") + clearing);
  close(state.keys.fd);
}

TEST(OpenOutput, ExtendedKeyIsDroppedWhateverItsSecondCode) {
  std::string dir = make_temp_dir();
  write_file(dir + "/game.k7", std::string("old"));
  ConsoleState state;
  give_input(state, "y");
  // Two extended keys wait in the queue, each a zero and a second code, and are read before the y
  // from the descriptor. Taken as plain letters, n would end the run and a would set
  // overwrite_all. queue_count has to match the slots filled.
  state.keys.queue[0] = 0;
  state.keys.queue[1] = 'n';
  state.keys.queue[2] = 0;
  state.keys.queue[3] = 'a';
  state.keys.queue_count = 4;
  CaptureStderr();
  EXPECT_TRUE(open_and_mark(state, dir + "/game.k7"));
  EXPECT_EQ(GetCapturedStderr(), question("game.k7") + clearing);
  EXPECT_FALSE(state.overwrite_all);
  close(state.keys.fd);
}

TEST(OpenOutput, NoOrEndOfInputEndsWith13AndKeepsTheFile) {
  // The third input holds only ignored keys, so it runs dry like the empty one.
  for (const char* keys : {"n", "N", "x\x1b[D", ""}) {
    std::string dir = make_temp_dir();
    write_file(dir + "/game.k7", std::string("old"));
    ConsoleState state;
    give_input(state, keys);
    NewFile file;
    // Here the question is followed by a line end, not by the clearing. The child works on the
    // same file on disk, so its content can be checked afterwards.
    EXPECT_EXIT(open_output(state, dir + "/game.k7", file), testing::ExitedWithCode(13),
                "^WARNING: game\\.k7 exists - Overwrite \\(y/n/a\\)\\? \n$")
        << testing::PrintToString(std::string(keys));
    EXPECT_EQ(text_of(read_file(dir + "/game.k7")), "old");
    close(state.keys.fd);
  }
}

TEST(OpenOutput, QuestionNamesOnlyTheFilePart) {
  // Here "C:tapes\\old" is one directory name, which still reads as drive and folders.
  std::string dir = make_temp_dir();
  ASSERT_EQ(mkdir((dir + "/C:tapes\\old").c_str(), 0755), 0);
  write_file(dir + "/C:tapes\\old/game.dump.txt", std::string("old"));
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // The path has to begin with C: to look like a drive, so it is given relative to the temporary
  // folder.
  ASSERT_EQ(chdir(dir.c_str()), 0);
  ConsoleState state;
  give_input(state, "y");
  CaptureStderr();
  // The result is kept and checked only after the capture has ended and the old working folder is
  // back, as both outlast this test.
  bool opened = open_and_mark(state, "C:tapes\\old/game.dump.txt");
  std::string err = GetCapturedStderr();
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(opened);
  EXPECT_EQ(err, question("game.dump.txt") + clearing);
  close(state.keys.fd);
}

TEST(OpenOutput, UnopenablePathGivesNullAndNoText) {
  ConsoleState state;
  give_input(state, "");
  CaptureStderr();
  NewFile file;
  EXPECT_FALSE(open_output(state, make_temp_dir() + "/missing/out.001", file));
  EXPECT_EQ(GetCapturedStderr(), "");
  close(state.keys.fd);
}

TEST(OpenOutput, UnreadableFileDrawsNoQuestion) {
  // Root is not bound by the permission bits, so the file would be readable, the question would
  // come and the empty input would end the run.
  if (geteuid() == 0) GTEST_SKIP() << "every file is readable for root";
  std::string path = make_temp_dir() + "/write-only";
  write_file(path, std::string("old"));
  ASSERT_EQ(chmod(path.c_str(), 0200), 0);
  ConsoleState state;
  give_input(state, "");
  CaptureStderr();
  // The question depends on whether the file can be read; mode 0200 forbids that but still allows
  // writing.
  EXPECT_TRUE(open_and_mark(state, path));
  EXPECT_EQ(GetCapturedStderr(), "");
  chmod(path.c_str(), 0644);
  EXPECT_EQ(text_of(read_file(path)), "new");
  close(state.keys.fd);
}

TEST(FilePart, LeavesOffDriveAndDirectories) {
  struct Case {
    const char* path;
    const char* part;
  };
  // A drive is one letter and a colon, so 1: and ab: stay in the name. Slash and backslash both
  // separate, the last one deciding, and a path that ends in a separator has an empty file part.
  const Case cases[] = {
      {"game.k7", "game.k7"},
      {"C:game.k7", "game.k7"},
      {"c:\\tapes\\game.k7", "game.k7"},
      {"D:/tapes/old\\game.k7", "game.k7"},
      {"tapes\\old/game.k7", "game.k7"},
      {"/tmp/x.y/output.001", "output.001"},
      {"1:game.k7", "1:game.k7"},
      {"ab:game", "ab:game"},
      {"tapes/", ""},
      {"C:", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(file_part(c.path), c.part) << c.path;
}
