#include "listing/dump.h"

#include <gtest/gtest.h>

#include <string>

#include "listing_support.h"

namespace {

std::string dump_of(const TapeEntry& entry, long first, long last) {
  return output_of([&](std::FILE* stream) { dump_range(stream, entry, first, last); });
}

}  // namespace

TEST(Dump, WorkedExample) {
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
  int result = 0;
  text = output_of([&](std::FILE* stream) { result = list_dump(stream, 1, entry); });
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
  std::string text = output_of([&](std::FILE* stream) { result = list_dump(stream, 3, entry); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(text, "");
}

// The whole address space: the last line is at $FFF0 and no address grows a fifth digit.
TEST(Dump, WholeAddressSpace) {
  Bytes data(65536);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  TapeEntry entry = entry_at(0x0000, data);
  std::string text = output_of([&](std::FILE* stream) { list_dump(stream, 999, entry); });
  const std::string head =
      "999: TEST                                - COD NOT - $0000 $FFFF ($10000=65536)\n"
      "\n"
      "$0000:  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F  -  ................\n"
      "$0010:  10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F  -  ................\n";
  const std::string tail =
      "$FFE0:  E0 E1 E2 E3 E4 E5 E6 E7 E8 E9 EA EB EC ED EE EF  -  `abcdefghijklmno\n"
      "$FFF0:  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF  -  pqrstuvwxyz{|}~\x7f\n"
      "\n";
  ASSERT_EQ(text.size(), 80 + 1 + 4096 * 77 + 1);
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  EXPECT_EQ(text.find("$8000:  00 01 02"), 80 + 1 + 2048 * 77);
}
