#include "listing/speed_path.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "listing/dump.h"
#include "listing/separate.h"
#include "listing_support.h"

namespace {

const char* path_name(SpeedPath path) {
  switch (path) {
    case SpeedPath::plain:
      return "plain";
    case SpeedPath::ssse3:
      return "ssse3";
    case SpeedPath::vbmi:
      return "vbmi";
  }
  return "?";
}

// Entries that take every part of each way: every byte value at every place of a line and
// of a group of four lines, short last lines, addresses up to $FFFF, random bytes, and code
// with fill pairs across the ends of the 64 positions marked at once.
std::vector<TapeEntry> varied_entries() {
  std::vector<TapeEntry> entries;
  std::mt19937 random(34);
  Bytes every(256 * 67);
  for (size_t k = 0; k < every.size(); ++k) every[k] = uint8_t(k + k / 256);
  entries.push_back(entry_at(0x0500, every));
  for (size_t length : {1, 15, 16, 17, 63, 64, 65, 79, 200}) {
    Bytes bytes(length);
    for (uint8_t& byte : bytes) byte = uint8_t(random());
    entries.push_back(entry_at(uint16_t(0x10000 - length), bytes));
  }
  Bytes noise(65536);
  for (uint8_t& byte : noise) byte = uint8_t(random());
  entries.push_back(entry_at(0x0000, noise));
  Bytes code(4096, 0xEA);
  for (size_t k = 0; k + 2 < code.size(); k += 37) {
    code[k] = 0x55;
    code[k + 1] = 0x55;
  }
  for (size_t k = 63; k + 1 < code.size(); k += 64) code[k] = code[k + 1] = 0x55;
  for (size_t k = 500; k + 3 < code.size(); k += 700) {
    code[k] = 0x4C;  // JMP to a place further on
    code[k + 1] = uint8_t((k + 0x1000 + 350) & 0xFF);
    code[k + 2] = uint8_t((k + 0x1000 + 350) >> 8);
  }
  code.back() = 0x60;
  entries.push_back(entry_at(0x1000, code));
  return entries;
}

// The dump and the mixed listing of every entry, built the way chosen.
std::string listings_by(SpeedPath path, const std::vector<TapeEntry>& entries) {
  EXPECT_TRUE(choose_speed_path(path));
  return output_of([&](std::FILE* stream) {
    std::vector<char> room(listing_room_size);
    TextBlock out = {.stream = stream, .text = room.data(), .size = room.size()};
    for (size_t i = 0; i < entries.size(); ++i) {
      list_dump(out, int(i + 1), entries[i]);
      list_asm_and_dump(out, int(i + 1), entries[i]);
    }
    flush_block(out);
  });
}

// Where two listings first differ, for a message that does not print them whole.
std::string first_difference(const std::string& got, const std::string& expected) {
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  if (at == got.size() && at == expected.size()) return "";
  return "at byte " + std::to_string(at) + ": \"" + got.substr(at > 40 ? at - 40 : 0, 80) +
         "\" instead of \"" + expected.substr(at > 40 ? at - 40 : 0, 80) + "\"";
}

}  // namespace

static void PrintTo(SpeedPath path, std::ostream* out) {
  *out << path_name(path);
}

// Each faster way, chosen for the listings of the process, lists every entry as the plain
// way does; a way the processor lacks is skipped, and says so.
class SpeedPaths : public testing::TestWithParam<SpeedPath> {
 protected:
  void SetUp() override {
    if (!speed_path_available(GetParam())) {
      GTEST_SKIP() << "this processor lacks "
                   << (GetParam() == SpeedPath::ssse3 ? "SSSE3" : "AVX-512 F, BW and VBMI")
                   << ": the " << path_name(GetParam()) << " way of listing is not tested here";
    }
  }
  void TearDown() override { choose_speed_path(fastest_speed_path()); }
};

INSTANTIATE_TEST_SUITE_P(Every, SpeedPaths, testing::Values(SpeedPath::ssse3, SpeedPath::vbmi),
                         [](const testing::TestParamInfo<SpeedPath>& info) {
                           return std::string(path_name(info.param));
                         });

TEST_P(SpeedPaths, ListsAsThePlainWay) {
  const std::vector<TapeEntry> entries = varied_entries();
  const std::string plain = listings_by(SpeedPath::plain, entries);
  const std::string faster = listings_by(GetParam(), entries);
  ASSERT_EQ(listing_speed_path(), GetParam());
  EXPECT_EQ(first_difference(faster, plain), "");
}

// A way is taken exactly when the processor has it; the listings keep the one they had
// otherwise.
TEST(SpeedPath, OnlyAWayTheProcessorHasIsTaken) {
  ASSERT_TRUE(choose_speed_path(SpeedPath::plain));
  for (SpeedPath path : {SpeedPath::ssse3, SpeedPath::vbmi, SpeedPath::plain}) {
    SpeedPath before = listing_speed_path();
    bool available = speed_path_available(path);
    EXPECT_EQ(choose_speed_path(path), available) << path_name(path);
    EXPECT_EQ(listing_speed_path(), available ? path : before) << path_name(path);
  }
  choose_speed_path(fastest_speed_path());
}
