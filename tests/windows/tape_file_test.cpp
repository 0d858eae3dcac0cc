#include "platform/tape_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "scratch_folder.h"

// The runtime's stat gives every file the number 0: the identity is the volume's and the
// file's own, so a hard link is the file and another file with the same bytes is not.
TEST(WindowsTapeFile, TheIdentityTellsTheFileByAnyNameAndItsChanges) {
  std::string folder = fresh_folder("identity");
  put(folder + "game.tap", "0123456789");
  put(folder + "other.tap", "0123456789");
  ASSERT_NE(CreateHardLinkA((folder + "link.tap").c_str(), (folder + "game.tap").c_str(), nullptr),
            0);
  SystemHandle file = open_for_reading(folder + "game.tap");
  ASSERT_NE(file, no_handle);
  FileIdentity identity;
  ASSERT_TRUE(identify_handle(file, identity));
  EXPECT_TRUE(identity.regular);
  EXPECT_FALSE(identity.folder);
  EXPECT_EQ(identity.size, 10u);
  EXPECT_TRUE(path_names_tape_file((folder + "game.tap").c_str(), identity));
  EXPECT_TRUE(path_names_tape_file((folder + "link.tap").c_str(), identity));
  EXPECT_FALSE(path_names_tape_file((folder + "other.tap").c_str(), identity));
  EXPECT_FALSE(path_names_tape_file((folder + "none.tap").c_str(), identity));
  EXPECT_FALSE(tape_file_changed(file, identity));

  put(folder + "link.tap", "01234567890");
  EXPECT_TRUE(tape_file_changed(file, identity));
  close_handle(file);

  SystemHandle missing = open_for_reading(folder + "none.tap");
  EXPECT_EQ(missing, no_handle);
  EXPECT_TRUE(open_found_nothing());
}

// Reads at an offset, and the file held whole, leave the position of the stream that
// reads the same file where it was.
TEST(WindowsTapeFile, ReadsAtAnOffsetLeaveTheStreamWhereItWas) {
  std::string folder = fresh_folder("offsets");
  put(folder + "game.tap", "abcdefghij");
  std::FILE* stream = std::fopen((folder + "game.tap").c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(std::fgetc(stream), 'a');
  SystemHandle file = handle_of_stream(stream);
  ASSERT_NE(file, no_handle);
  char out[8] = {};
  size_t got = 0;
  ASSERT_TRUE(read_tape_file_at(file, 6, out, sizeof out, got));
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(std::string(out, got), "ghij");
  WholeTapeFile whole;
  ASSERT_TRUE(hold_whole_tape_file(file, 10, whole));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(whole.bytes), size_t(whole.size)),
            "abcdefghij");
  EXPECT_FALSE(whole_tape_page_lost());
  WholeTapeFile second;
  EXPECT_FALSE(hold_whole_tape_file(file, 10, second));
  release_whole_tape_file(whole);
  EXPECT_EQ(whole.bytes, nullptr);
  EXPECT_EQ(std::fseek(stream, 0, SEEK_CUR), 0);
  EXPECT_EQ(std::fgetc(stream), 'b');
  close_handle(file);
  std::fclose(stream);
}

// A path's last component begins after the last '/' or '\\', or after a drive.
TEST(WindowsFileHandle, TheLastComponentBeginsAfterAnySeparatorOrADrive) {
  struct Case {
    const char* path;
    size_t start;
  };
  const Case cases[] = {
      {"game.tap", 0},     {"dir\\game.tap", 4}, {"dir/game.tap", 4},           {"C:game.tap", 2},
      {"C:\\game.tap", 3}, {"a/b\\c.TMP", 4},    {"\\\\host\\share\\g.tap", 13}};
  for (const Case& c : cases) EXPECT_EQ(last_component_start(c.path), c.start) << c.path;
  EXPECT_EQ(last_component("C:\\dir\\game.TMP"), "game.TMP");
}
