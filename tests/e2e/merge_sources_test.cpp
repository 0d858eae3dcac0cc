// Merge sources of every kind, each read for its first entry: one longer than a first read
// takes (a long name before the largest data), a folder and a missing name that give
// nothing, and a short one with more behind its entry.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "support/harness.h"

TEST(MergeSources, EachGivesItsFirstEntryWhateverItIs) {
  const Bytes largest = pattern(65536, 7);
  const Bytes small = pattern(300, 8);
  std::string dir = make_temp_dir();
  write_file(dir + "/long.tap", stored_entry(std::string(300, 'L'), 0x80, 0, 0x0000, largest) +
                                    stored_entry("NEXT", 0x80, 0, 0x0400, small));
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
  write_file(dir + "/short.tap", stored_entry("SHORT", 0x00, 0, 0x0501, small) + pattern(100, 9));
  RunResult r = in_dir(dir, {"-mr", "new.tap", "long.tap", "folder", "missing.tap", "short.tap"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The name is kept to its first 254 characters, as the tape's own entries are.
  EXPECT_EQ(read_file(dir + "/new.tap"),
            stored_entry(std::string(254, 'L'), 0x80, 0, 0x0000, largest) +
                stored_entry("SHORT", 0x00, 0, 0x0501, small));
  EXPECT_EQ(folder_listing(dir), (Names{"folder", "long.tap", "new.tap", "short.tap"}));
}
