#include "platform/tape_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "support/harness.h"

// A FIFO opens at once, writer or not, and cannot be read at an offset.
TEST(TapeFile, AFifoOpensWithoutWaitingForItsWriter) {
  std::string fifo = make_temp_dir() + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  SystemHandle file = open_for_reading(fifo);
  ASSERT_NE(file, no_handle);
  FileIdentity identity;
  ASSERT_TRUE(identify_handle(file, identity));
  EXPECT_FALSE(identity.regular);
  EXPECT_FALSE(identity.folder);
  char byte;
  size_t got = 1;
  EXPECT_FALSE(read_tape_file_at(file, 0, &byte, 1, got));
  EXPECT_EQ(got, 0u);
  close_handle(file);
  EXPECT_EQ(file, no_handle);

  SystemHandle missing = open_for_reading(fifo + ".none");
  EXPECT_EQ(missing, no_handle);
  EXPECT_TRUE(open_found_nothing());
}

// The identity tells a folder from a file, the file by any name, and any change to it, even
// one that keeps its size and bytes.
TEST(TapeFile, TheIdentityTellsTheFileAndItsChanges) {
  std::string dir = make_temp_dir();
  SystemHandle folder = open_for_reading(dir);
  ASSERT_NE(folder, no_handle);
  FileIdentity identity;
  ASSERT_TRUE(identify_handle(folder, identity));
  EXPECT_TRUE(identity.folder);
  EXPECT_FALSE(identity.regular);
  close_handle(folder);

  std::string path = dir + "/tape.tap";
  write_file(path, pattern(100, 1));
  SystemHandle file = open_for_reading(path);
  ASSERT_NE(file, no_handle);
  ASSERT_TRUE(identify_handle(file, identity));
  EXPECT_TRUE(identity.regular);
  EXPECT_EQ(identity.size, 100u);
  EXPECT_FALSE(tape_file_changed(file, identity));
  ASSERT_EQ(link(path.c_str(), (dir + "/hard.tap").c_str()), 0);
  ASSERT_EQ(symlink("tape.tap", (dir + "/soft.tap").c_str()), 0);
  write_file(dir + "/other.tap", pattern(100, 1));
  EXPECT_TRUE(path_names_tape_file(path.c_str(), identity));
  EXPECT_TRUE(path_names_tape_file((dir + "/hard.tap").c_str(), identity));
  EXPECT_TRUE(path_names_tape_file((dir + "/soft.tap").c_str(), identity));
  EXPECT_FALSE(path_names_tape_file((dir + "/other.tap").c_str(), identity));
  EXPECT_FALSE(path_names_tape_file((dir + "/none.tap").c_str(), identity));

  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(futimens(fd, later), 0);
  close(fd);
  EXPECT_TRUE(tape_file_changed(file, identity));
  close_handle(file);
  EXPECT_TRUE(tape_file_changed(file, identity));
}

// A read at an offset gives what lies there, fewer bytes only at the end of the file.
TEST(TapeFile, ReadsAtAnOffsetUpToTheEnd) {
  std::string path = make_temp_dir() + "/tape.tap";
  Bytes bytes = pattern(100, 2);
  write_file(path, bytes);
  SystemHandle file = open_for_reading(path);
  ASSERT_NE(file, no_handle);
  uint8_t out[64] = {};
  size_t got = 0;
  ASSERT_TRUE(read_tape_file_at(file, 10, out, 30, got));
  EXPECT_EQ(Bytes(out, out + got), Bytes(bytes.begin() + 10, bytes.begin() + 40));
  ASSERT_TRUE(read_tape_file_at(file, 80, out, sizeof out, got));
  EXPECT_EQ(Bytes(out, out + got), Bytes(bytes.begin() + 80, bytes.end()));
  ASSERT_TRUE(read_tape_file_at(file, 500, out, sizeof out, got));
  EXPECT_EQ(got, 0u);
  close_handle(file);
}

// A handle taken from a stream outlives the stream; a stream made from a handle takes it
// over. A stream in memory has no file to give.
TEST(TapeFile, StreamsAndHandlesHandOverTheirFile) {
  std::string path = make_temp_dir() + "/tape.tap";
  write_file(path, std::string("tape bytes"));
  std::FILE* stream = std::fopen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  SystemHandle file = handle_of_stream(stream);
  ASSERT_NE(file, no_handle);
  std::fclose(stream);
  char out[4] = {};
  size_t got = 0;
  ASSERT_TRUE(read_tape_file_at(file, 5, out, 3, got));
  EXPECT_EQ(std::string(out, got), "byt");

  std::FILE* again = stream_of_handle(file);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(file, no_handle);
  EXPECT_EQ(std::fgetc(again), 't');
  std::fclose(again);

  char bytes[4] = {'a', 'b', 'c', 'd'};
  std::FILE* in_memory = fmemopen(bytes, sizeof bytes, "rb");
  ASSERT_NE(in_memory, nullptr);
  SystemHandle none = handle_of_stream(in_memory);
  EXPECT_EQ(none, no_handle);
  FileIdentity identity;
  EXPECT_FALSE(identify_stream_file(in_memory, identity));
  std::fclose(in_memory);
}
