#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/paths.h"
#include "support/harness.h"

// The folder a file is made in is everything before the last '/': a backslash is part of
// a name on POSIX.
TEST(FileHandle, TheLastComponentBeginsAfterTheLastSlash) {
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

// Two names of one file give one file, whatever its bytes; another file with the same
// bytes, or an identity that knows nothing, is never the same.
TEST(FileHandle, OneFileByAnyNameAndNoOther) {
  std::string dir = make_temp_dir();
  write_file(dir + "/tape.tap", std::string("same bytes"));
  write_file(dir + "/copy.tap", std::string("same bytes"));
  ASSERT_EQ(link((dir + "/tape.tap").c_str(), (dir + "/hard.tap").c_str()), 0);
  FileIdentity identities[3];
  const char* names[3] = {"/tape.tap", "/hard.tap", "/copy.tap"};
  for (int k = 0; k < 3; ++k) {
    SystemHandle handle = open_for_reading(dir + names[k]);
    ASSERT_NE(handle, no_handle) << names[k];
    ASSERT_TRUE(identify_handle(handle, identities[k])) << names[k];
    close_handle(handle);
    EXPECT_EQ(handle, no_handle);
  }
  EXPECT_TRUE(same_file(identities[0], identities[1]));
  EXPECT_FALSE(same_file(identities[0], identities[2]));
  EXPECT_FALSE(same_file(identities[0], FileIdentity()));
  EXPECT_FALSE(same_file(FileIdentity(), FileIdentity()));
  FileIdentity none;
  EXPECT_FALSE(identify_handle(no_handle, none));
}
