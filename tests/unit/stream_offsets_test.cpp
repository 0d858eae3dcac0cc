#include "platform/stream_offsets.h"

#include <gtest/gtest.h>

#include <cstdio>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "listing_support.h"

namespace {

std::FILE* scratch_file() {
#ifdef _WIN32
  return scratch_stream();
#else
  return std::tmpfile();
#endif
}

}  // namespace

// A place past 4 GiB, where an offset of 32 bits would wrap or fail, is reached and told as
// it is. Nothing is written there, so the file stays empty.
TEST(StreamOffsets, PlacesPastFourGibibytes) {
  std::FILE* stream = scratch_file();
  ASSERT_NE(stream, nullptr);
  EXPECT_TRUE(stream_has_file(stream));
  uint64_t offset = 1;
  ASSERT_TRUE(stream_offset(stream, offset));
  EXPECT_EQ(offset, 0u);
  for (uint64_t place : {(uint64_t(5) << 30) + 3, uint64_t(0x80000000), uint64_t(7)}) {
    ASSERT_TRUE(seek_stream(stream, place));
    ASSERT_TRUE(stream_offset(stream, offset));
    EXPECT_EQ(offset, place);
  }
  EXPECT_FALSE(seek_stream(stream, ~uint64_t(0)));
  std::fclose(stream);
}

#ifndef _WIN32
// A stream in memory has no file under it, and a pipe no place in one.
TEST(StreamOffsets, StreamsWithoutAFileOrAPlace) {
  char text[4] = "abc";
  std::FILE* memory = fmemopen(text, 3, "r");
  ASSERT_NE(memory, nullptr);
  EXPECT_FALSE(stream_has_file(memory));
  std::fclose(memory);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  close(ends[1]);
  std::FILE* pipe = fdopen(ends[0], "r");
  ASSERT_NE(pipe, nullptr);
  uint64_t offset = 0;
  EXPECT_TRUE(stream_has_file(pipe));
  EXPECT_FALSE(stream_offset(pipe, offset));
  EXPECT_FALSE(seek_stream(pipe, 0));
  std::fclose(pipe);
}
#endif
