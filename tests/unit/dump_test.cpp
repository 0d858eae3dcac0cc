/*
 * Checks the hex dump of tape entries at three levels: the lines that put_dump_lines builds in
 * each of its ways, the range that dump_range writes, and the full listing of list_dump with its
 * summary line. Some expected texts are written out by hand; the others come from formatted_lines,
 * a slow and simple second way to make the same lines. The tests of single ways run once for each
 * DumpPath and are skipped where the processor lacks the instructions. The last test ties the
 * levels together by comparing dump_range with the plain way.
 */
#include "listing/dump.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "listing_support.h"

namespace {

// Both first and last are offsets into the data, not addresses, and last is included: 0 and 17
// dump 18 bytes.
std::string dump_of(const TapeEntry& entry, long first, long last) {
  return output_of([&](std::FILE* stream) { dump_range(stream, entry, first, last); });
}

// The dump lines of bytes written field by field from the formats of the dump, to hold
// every way of building them against. An address shows its low 16 bits.
std::string formatted_lines(unsigned address, const Bytes& bytes) {
  // Each line comes to 77 characters: 8 for the address, 48 for sixteen bytes of three characters,
  // 4 for the separator, 16 for the text and the line end.
  std::string text;
  for (size_t a = 0; a < bytes.size(); a += 16, address += 16) {
    char field[16];
    std::snprintf(field, sizeof field, "$%0*X:  ", 4, address & 0xFFFF);
    text += field;
    std::string shown;
    for (size_t i = a; i < a + 16; ++i) {
      if (i < bytes.size()) {
        std::snprintf(field, sizeof field, "%0*X ", 2, unsigned(bytes[i]));
        // The text column drops the top bit before it chooses a character: 0xC1 shows as A, and
        // 0x9B becomes 0x1B, a control code, and shows as a dot. 0x7F is not below 32, so it is
        // written as it is.
        int c = bytes[i] & 0x7F;
        shown += c < 32 ? '.' : char(c);
      } else {
        // A missing byte still takes three spaces here and one in the text column, so a short last
        // line is as long as the others.
        std::snprintf(field, sizeof field, "%*c ", 2, ' ');
        shown += ' ';
      }
      text += field;
    }
    text += " -  " + shown + "\n";
  }
  return text;
}

// The lines one way builds, from a buffer holding exactly the bytes, so that a read beyond
// them is caught by the sanitizers.
std::string built_lines(DumpPath path, unsigned address, const Bytes& bytes) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), exact.get());
  // Rounds up, so that a short last line counts as a whole one: 18 bytes give 2 lines. The text
  // starts as zero characters, so a place that the way under test leaves unwritten shows as a
  // difference.
  size_t lines = (bytes.size() + 15) / 16;
  std::string text(lines * dump_line_length, '\0');
  put_dump_lines(path, text.data(), address, exact.get(), long(bytes.size()));
  return text;
}

// These names also become part of the test names, where googletest takes only letters, digits and
// underscores. A new way needs a case here, or it would come out as "?", which cannot be used
// there.
const char* path_name(DumpPath path) {
  switch (path) {
    case DumpPath::plain:
      return "plain";
    case DumpPath::ssse3:
      return "ssse3";
    case DumpPath::vbmi:
      return "vbmi";
  }
  return "?";
}

}  // namespace

// The way's name in the tests' names and messages.
static void PrintTo(DumpPath path, std::ostream* out) {
  *out << path_name(path);
}

// Each way of building dump lines is held to the lines formatted field by field; a way the
// processor lacks is skipped, and says so.
class DumpPaths : public testing::TestWithParam<DumpPath> {
 protected:
  // A skip in SetUp keeps the test body from running, which is needed here: calling a way whose
  // instructions the processor lacks would end the whole test program.
  void SetUp() override {
    if (!dump_path_available(GetParam())) {
      GTEST_SKIP() << "this processor lacks "
                   << (GetParam() == DumpPath::ssse3 ? "SSSE3" : "AVX-512 F, BW and VBMI")
                   << ": the " << path_name(GetParam())
                   << " way of building dump lines is not tested here";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Every, DumpPaths,
                         testing::Values(DumpPath::plain, DumpPath::ssse3, DumpPath::vbmi),
                         [](const testing::TestParamInfo<DumpPath>& info) {
                           return std::string(path_name(info.param));
                         });

TEST(Dump, WorkedExample) {
  // The second half shows the dropped top bit: C1, E2, A0 and 9B read as "A", "b", a space and a
  // dot.
  TapeEntry entry = entry_at(0x0500, {0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x0D, 0x0A, 0x00, 0xC1, 0xE2,
                                      0xA0, 0x9B, 0x20, 0x31, 0x32, 0x33, 0x34, 0x35});
  EXPECT_EQ(dump_of(entry, 0, 17),
            "$0500:  48 65 6C 6C 6F 0D 0A 00 C1 E2 A0 9B 20 31 32 33  -  Hello...Ab . 123\n"
            "$0510:  34 35                                            -  45              \n");
}

TEST(Dump, LinesAndColumns) {
  struct Case {
    const char* what;
    uint16_t start;
    Bytes data;
    long first, last;
    const char* text;
  };
  // Byte i has the value 0x20 + i, so the text shows which offset a line began with: the range
  // from 5 starts with 0x25, at $0805.
  Bytes forty;
  for (int i = 0; i < 40; ++i) forty.push_back(uint8_t(0x20 + i));
  const Case cases[] = {
      {"one byte",
       0x0500,
       {0x41},
       0,
       0,
       "$0500:  41                                               -  A               \n"},
      {"sixteen bytes, one line",
       0x1234,
       {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
        0x0F},
       0,
       15,
       "$1234:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  -  ................\n"},
      {"seventeen bytes, two lines",
       0x1234,
       {0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E,
        0x3F, 0x40},
       0,
       16,
       "$1234:  30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F  -  0123456789:;<=>?\n"
       "$1244:  40                                               -  @               \n"},
      {"range inside the data, lines counted from its first byte", 0x0800, forty, 5, 30,
       "$0805:  25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34  -  %&'()*+,-./01234\n"
       "$0815:  35 36 37 38 39 3A 3B 3C 3D 3E                    -  56789:;<=>      \n"},
      {"character classes",
       0x0600,
       {0x00, 0x1F, 0x20, 0x7F, 0x80, 0x9F, 0xA0, 0xFF, 0x41, 0xC1, 0x7E, 0xFE, 0x3F, 0xBF, 0x2E,
        0xAE},
       0,
       15,
       "$0600:  00 1F 20 7F 80 9F A0 FF 41 C1 7E FE 3F BF 2E AE  -  .. \x7f.. \x7f"
       "AA~~??..\n"},
      {"last below first", 0x0500, {0x41, 0x42}, 1, 0, ""},
      {"last below first, far", 0x0500, {0x41, 0x42}, 1, -5, ""},
  };
  for (const Case& c : cases) {
    TapeEntry entry = entry_at(c.start, c.data);
    EXPECT_EQ(dump_of(entry, c.first, c.last), c.text) << c.what;
  }
}

TEST(Dump, ListingOfOneByteAtZero) {
  TapeEntry entry = entry_at(0x0000, {0xEA});
  std::string text;
  // Preset to a value that the call must not give, so that the check proves list_dump returned 1;
  // the next test starts from -1 for the same reason.
  int result = 0;
  text = listing_of([&](TextBlock& out) { result = list_dump(out, 1, entry); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(text,
            "001: TEST                                - COD NOT - $0000 $0000 ($0001=1)\n"
            "\n"
            "$0000:  EA                                               -  j               \n"
            "\n");
}

TEST(Dump, ListingOfEntryWithoutData) {
  TapeEntry entry = entry_at(0x0600, {});
  int result = -1;
  std::string text = listing_of([&](TextBlock& out) { result = list_dump(out, 3, entry); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "");
}

// The whole address space: the last line is at $FFF0 and no address grows a fifth digit.
TEST(Dump, WholeAddressSpace) {
  Bytes data(65536);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  TapeEntry entry = entry_at(0x0000, data);
  // With 65536 bytes the length no longer fits in 16 bits, and the summary line must show $10000
  // and not $0000.
  std::string text = listing_of([&](TextBlock& out) { list_dump(out, 999, entry); });
  const std::string head =
      "999: TEST                                - COD NOT - $0000 $FFFF ($10000=65536)\n"
      "\n"
      "$0000:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  -  ................\n"
      "$0010:  10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F  -  ................\n";
  const std::string tail =
      "$FFE0:  E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF  -  `abcdefghijklmno\n"
      "$FFF0:  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF  -  pqrstuvwxyz{|}~\x7f\n"
      "\n";
  // The summary line has 80 characters with its line end, the empty line has 1, then come 4096
  // dump lines of 77 and the closing empty line. The line for $8000 is number 2048 counted from 0,
  // which gives the position checked last.
  ASSERT_EQ(text.size(), 80 + 1 + 4096 * 77 + 1);
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find("$8000:  00 01 02"), 80 + 1 + 2048 * 77);
}

TEST_P(DumpPaths, EveryByteValueAtEveryPosition) {
  // With a fixed seed this generator gives the same numbers on each run, so a failure can be
  // repeated.
  std::mt19937 random(15);
  const DumpPath path = GetParam();
  for (int position = 0; position < 16; ++position) {
    for (int value = 0; value < 256; ++value) {
      Bytes line(16);
      for (uint8_t& byte : line) byte = uint8_t(random());
      line[size_t(position)] = uint8_t(value);
      // Gives at most 0xFFF0, so that all sixteen addresses of the line stay within 16 bits;
      // wrapping has its own test.
      unsigned address = unsigned(random() % 0xFFF1);
      ASSERT_EQ(built_lines(path, address, line), formatted_lines(address, line))
          << path_name(path) << ", value " << value << " at position " << position;
    }
  }
}

// Every byte value at every position of a run of 64 bytes, which the widest way builds as
// one group of four lines: byte 64q + p holds 65q + p, and 65 is odd.
TEST_P(DumpPaths, EveryByteValueAtEveryPositionOfFourLines) {
  Bytes bytes(64 * 256);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(65 * (k / 64) + k % 64);
  const DumpPath path = GetParam();
  // From 0xFFFF the second line already shows $000F, so the address wraps inside the first group
  // of four lines.
  for (unsigned address : {0x0000u, 0x0501u, 0xFFFFu}) {
    EXPECT_EQ(built_lines(path, address, bytes), formatted_lines(address, bytes))
        << path_name(path) << ", from " << address;
  }
}

// Lines past $FFFF go on from $0000, and only the low 16 bits of an address are shown.
TEST_P(DumpPaths, AddressesWrapAtSixteenBits) {
  Bytes bytes(16 * 6 + 3);
  for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = uint8_t(0x41 + k % 26);
  const std::string expected =
      "$FFC8:  41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50  -  ABCDEFGHIJKLMNOP\n"
      "$FFD8:  51 52 53 54 55 56 57 58 59 5A 41 42 43 44 45 46  -  QRSTUVWXYZABCDEF\n"
      "$FFE8:  47 48 49 4A 4B 4C 4D 4E 4F 50 51 52 53 54 55 56  -  GHIJKLMNOPQRSTUV\n"
      "$FFF8:  57 58 59 5A 41 42 43 44 45 46 47 48 49 4A 4B 4C  -  WXYZABCDEFGHIJKL\n"
      "$0008:  4D 4E 4F 50 51 52 53 54 55 56 57 58 59 5A 41 42  -  MNOPQRSTUVWXYZAB\n"
      "$0018:  43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 51 52  -  CDEFGHIJKLMNOPQR\n"
      "$0028:  53 54 55                                         -  STU             \n";
  const DumpPath path = GetParam();
  // All three have the low bits 0xFFC8 and must read the same. From the last one, the fifth line
  // also passes the end of a 32-bit unsigned, which goes on from 0 just as the shown address does.
  for (unsigned address : {0xFFC8u, 0x1FFC8u, 0xFFFFFFC8u}) {
    EXPECT_EQ(built_lines(path, address, bytes), expected)
        << path_name(path) << ", from " << address;
  }
  // Long enough to wrap far from the start: from 0xF123 the address passes $FFFF after 238 lines.
  // The five bytes over leave a short last line after the wrap.
  Bytes long_run(16 * 300 + 5);
  for (size_t k = 0; k < long_run.size(); ++k) long_run[k] = uint8_t(k * 37 + 11);
  for (unsigned address : {0xFFF0u, 0xF123u, 0x12345u}) {
    EXPECT_EQ(built_lines(path, address, long_run), formatted_lines(address, long_run))
        << path_name(path) << ", from " << address;
  }
}

TEST_P(DumpPaths, RandomLinesAndShortLastLines) {
  std::mt19937 random(12);
  const DumpPath path = GetParam();
  // Takes each count up to 64, then 93, 122 and so on up to 1108. That covers each length of a
  // short last line, both alone and after full lines.
  for (size_t count = 1; count <= 16 * 70; count += count < 64 ? 1 : 29) {
    Bytes bytes(count);
    for (uint8_t& byte : bytes) byte = uint8_t(random());
    unsigned address = unsigned(random() % (0x10000 - count));
    ASSERT_EQ(built_lines(path, address, bytes), formatted_lines(address, bytes))
        << path_name(path) << ", " << count << " bytes from " << address;
  }
}

// Whichever way the processor offers, a dump reads the same as one built the plain way.
TEST(DumpPaths, DumpRangeAgreesWithThePlainWay) {
  std::mt19937 random(5);
  Bytes data(5000);
  for (uint8_t& byte : data) byte = uint8_t(random());
  TapeEntry entry = entry_at(0x1000, data);
  // The end of an iterator range is left out, so 4998 here matches the included last offset 4997
  // below. These 4995 bytes make 312 full lines and one of 3 bytes, and begin at 0x1000 + 3.
  Bytes inner(data.begin() + 3, data.begin() + 4998);
  EXPECT_EQ(dump_of(entry, 3, 4997), built_lines(DumpPath::plain, 0x1003, inner));
}
