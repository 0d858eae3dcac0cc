// A K7 file beyond what 32-bit offsets reach is read as any other, on every build: its
// entries and the rest behind them, as on a 64-bit system. The file is sparse, a few bytes
// on disk whatever its size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "support/harness.h"

namespace {

const Bytes first = stored_entry("BIG", 0x80, 0, 0x0500, pattern(16));
const std::string first_line =
    "001: BIG                                 - COD NOT - $0500 $050F ($0010=16)\n";

// Writes big.tap in dir: the entry, then zeros up to size bytes. False when the file
// system cannot hold a file of that size.
bool sparse_tape(const std::string& dir, int64_t size) {
  std::string path = dir + "/big.tap";
  write_file(path, first);
  int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) return false;
  bool grown = ftruncate(fd, off_t(size)) == 0;
  close(fd);
  return grown;
}

}  // namespace

TEST(LargeFile, ThreeGibibytesAreViewedAndExtractedWithTheirRest) {
  const int64_t size = int64_t(3) << 30;
  // The tests are built as the program is: with 32-bit offsets neither could reach it.
  ASSERT_EQ(sizeof(off_t), 8u) << "built with 32-bit file offsets";
  std::string dir = make_temp_dir();
  if (!sparse_tape(dir, size)) GTEST_SKIP() << "the file system holds no file of 3 GiB";

  RunResult view = in_dir(dir, {"-v", "big.tap"});
  EXPECT_EQ(view.out,
            banner_text + oric_line("big.tap") +
                "Warning (10): Can't read beyond file 001, the rest of k7file is kept.\n" +
                separator + first_line + separator);
  EXPECT_EQ(view.err, "");
  EXPECT_EQ(view.status, 0);

  RunResult extract = in_dir(dir, {"-e", "big.tap", "part"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(read_file(dir + "/part.001"), first);
  EXPECT_FALSE(file_exists(dir + "/part.002"));
}
