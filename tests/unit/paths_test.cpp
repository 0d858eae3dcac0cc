#include "platform/paths.h"

#include <gtest/gtest.h>

#include <string>

// The names the program forms from a path are split alike on every system: a folder ends
// at the last '/' or '\', or after a drive.
TEST(Paths, SplitAndJoin) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* extension;
  };
  Case cases[] = {
      {"C:\\GAMES\\ZORGON.TAP", "C:\\GAMES\\", "ZORGON", ".TAP"},
      {"games/old.tapes/zorgon", "games/old.tapes/", "zorgon", ""},
      {"a/b\\c.tap", "a/b\\", "c", ".tap"},
      {"x:game.tap", "x:", "game", ".tap"},
      {".tap", "", "", ".tap"},
      {"game.tar.tap", "", "game.tar", ".tap"},
  };
  for (const Case& c : cases) {
    PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.dir_part, c.dir) << c.path;
    EXPECT_EQ(parts.base_name, c.base) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
  EXPECT_EQ(join_name("C:\\GAMES\\", "ZORGON", ".TMP"), "C:\\GAMES\\ZORGON.TMP");
}

// The folder a file is made in is everything before the last '/': a backslash is part of
// a name on POSIX.
TEST(Paths, TheLastComponentBeginsAfterTheLastSlash) {
  struct Case {
    const char* path;
    size_t start;
    const char* last;
  };
  const Case cases[] = {
      {"game.tap", 0, "game.tap"},
      {"dir/game.tap", 4, "game.tap"},
      {"/game.tap", 1, "game.tap"},
      {"a/b/c.TMP", 4, "c.TMP"},
      {"dir/", 4, ""},
      {"a\\game.tap", 0, "a\\game.tap"},
      {"C:game.tap", 0, "C:game.tap"},
      {"", 0, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(last_component_start(c.path), c.start) << c.path;
    EXPECT_EQ(last_component(c.path), c.last) << c.path;
  }
}
