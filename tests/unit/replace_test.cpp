/*
 * Checks how a path is followed through symbolic links to the file they lead to, and how the name
 * of a temporary file beside it is formed.
 */
#include "driver/replace.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"

TEST(FollowLinks, LeadsToTheFileTheLinksName) {
  std::string dir = make_temp_dir();
  write_file(dir + "/tape.k7", std::string("tape"));
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../tape.k7", (dir + "/sub/up").c_str()), 0);
  ASSERT_EQ(symlink("sub/up", (dir + "/chain").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/tape.k7").c_str(), (dir + "/absolute").c_str()), 0);
  ASSERT_EQ(symlink("nowhere/new.k7", (dir + "/dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", (dir + "/loop").c_str()), 0);
  struct Case {
    std::string path;
    bool followed;
    std::string target;
  };
  // A relative link is joined to the folder that holds it, and the result is not shortened: chain
  // gives sub/up, whose ../tape.k7 then gives sub/../tape.k7. The target need not exist; only the
  // loop fails.
  const Case cases[] = {
      {dir + "/tape.k7", true, dir + "/tape.k7"},
      {dir + "/chain", true, dir + "/sub/../tape.k7"},
      {dir + "/absolute", true, dir + "/tape.k7"},
      {dir + "/dangling", true, dir + "/nowhere/new.k7"},
      {dir + "/missing.k7", true, dir + "/missing.k7"},
      {dir + "/loop", false, ""},
  };
  for (const Case& c : cases) {
    std::string target;
    EXPECT_EQ(follow_links(c.path, target), c.followed) << c.path;
    if (c.followed) {
      EXPECT_EQ(target, c.target) << c.path;
    }
  }
  // A link in the current folder, named without a folder.
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.c_str()), 0);
  std::string target;
  bool followed = follow_links("chain", target);
  // The current folder belongs to the whole process, so it is restored before the results are
  // checked.
  ASSERT_EQ(chdir(saved), 0);
  EXPECT_TRUE(followed);
  EXPECT_EQ(target, "sub/../tape.k7");
}

TEST(TemporaryName, BesideTheFileWithItsBaseName) {
  struct Case {
    const char* target;
    const char* temporary;
  };
  // An extension gives way to .TMP, but one that is already TMP in either case gets a second .TMP,
  // since replacing it would give the target's own name or one differing only in case.
  const Case cases[] = {
      {"game.tap", "game.TMP"},
      {"dir/sub/game.tap", "dir/sub/game.TMP"},
      {"C:\\GAMES\\ZORGON.TAP", "C:\\GAMES\\ZORGON.TMP"},
      {"game", "game.TMP"},
      {"GAME.TMP", "GAME.TMP.TMP"},
      {"dir/game.tmp", "dir/game.tmp.TMP"},
  };
  for (const Case& c : cases) EXPECT_EQ(temporary_name(c.target), c.temporary) << c.target;
}
