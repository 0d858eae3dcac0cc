#include "platform/file_handle.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"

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
