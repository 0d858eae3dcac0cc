#include "tape/entry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/tape_builder.h"

namespace {

// The signature as the format gives it, written out so that the reader is held to the bytes
// and not to a constant it shares.
const Bytes signature = {0x16, 0x16, 0x16, 0x24};

// An entry stored as given, with data_size bytes that differ from their neighbours.
Bytes stored(const EntryHeader& header, const std::string& name, size_t data_size,
             const Bytes& signature_bytes = signature) {
  Bytes data(data_size);
  for (size_t i = 0; i < data_size; ++i) data[i] = uint8_t(i * 37 + 11);
  return stored_form(signature_bytes, header, name, data);
}

// A header for start..end with the uninterpreted bytes set to odd values.
EntryHeader header_for(uint16_t start, uint16_t end, uint8_t type = 0x80, uint8_t autorun = 0xC7) {
  EntryHeader header = entry_header(type, autorun, start, end);
  header.byte0 = 0xA5;
  header.byte1 = 0x5A;
  header.byte8 = 0x3C;
  return header;
}

std::FILE* stream_of(const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

Bytes contents(std::FILE* f) {
  Bytes out;
  std::rewind(f);
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(uint8_t(c));
  return out;
}

int count_entries(const Bytes& bytes) {
  std::FILE* f = stream_of(bytes);
  int count = 0;
  for (;;) {
    EntryPointer entry = new_entry();
    if (!read_entry(f, *entry)) break;
    ++count;
  }
  std::fclose(f);
  return count;
}

}  // namespace

struct ReadCase {
  const char* what;
  Bytes bytes;
  bool accepted;
};

TEST(ReadEntry, AcceptsOnlyWholeWellFormedEntries) {
  Bytes good = stored(header_for(0x0501, 0x0510), "GAME", 16);
  Bytes four_sync = stored(header_for(0x0501, 0x0510), "GAME", 16, {0x16, 0x16, 0x16, 0x16});
  four_sync.insert(four_sync.begin() + 4, 0x24);
  std::vector<ReadCase> cases = {
      {"well formed", good, true},
      {"empty file", {}, false},
      {"wrong signature", stored(header_for(0x0501, 0x0510), "GAME", 16, {0x16, 0x16, 0x24, 0x16}),
       false},
      {"four sync bytes before the 24", four_sync, false},
      {"cut in the signature", Bytes(good.begin(), good.begin() + 3), false},
      {"cut in the header", Bytes(good.begin(), good.begin() + 12), false},
      {"cut in the name", Bytes(good.begin(), good.begin() + 15), false},
      {"cut in the data", Bytes(good.begin(), good.end() - 1), false},
      {"end below start", stored(header_for(0x0600, 0x05FF), "X", 0), false},
      {"one byte, start equals end", stored(header_for(0x1234, 0x1234), "", 1), true},
      {"65,536 bytes", stored(header_for(0x0000, 0xFFFF), "BIG", 65536), true},
  };
  for (const ReadCase& c : cases) {
    std::FILE* f = stream_of(c.bytes);
    EntryPointer entry = new_entry();
    EXPECT_EQ(read_entry(f, *entry), c.accepted) << c.what;
    std::fclose(f);
  }
}

TEST(ReadEntry, FieldsOfAnEntry) {
  std::FILE* f = stream_of(stored(header_for(0x0000, 0xFFFF, 0x01, 0xC7), "BIG", 65536));
  EntryPointer entry = new_entry();
  ASSERT_TRUE(read_entry(f, *entry));
  std::fclose(f);
  EXPECT_EQ(entry->start_address, 0x0000);
  EXPECT_EQ(entry->end_address, 0xFFFF);
  EXPECT_EQ(entry_length(*entry), 65536);
  EXPECT_EQ(entry->header.file_type, 0x01);
  EXPECT_EQ(entry->header.auto_run, 0xC7);
  EXPECT_STREQ(entry->name, "BIG");
  EXPECT_EQ(entry->data[65535], uint8_t(65535 * 37 + 11));
}

TEST(ReadEntry, LongNameIsCutAndTheDataStillFound) {
  std::FILE* f = stream_of(stored(header_for(0x0501, 0x0502), std::string(300, 'N'), 2) +
                           stored(header_for(0x0501, 0x0501), "NEXT", 1));
  EntryPointer entry = new_entry();
  ASSERT_TRUE(read_entry(f, *entry));
  EXPECT_EQ(std::string(entry->name), std::string(254, 'N'));
  EXPECT_EQ(entry->data[0], 11);
  EXPECT_EQ(entry->data[1], 48);
  EntryPointer next = new_entry();
  ASSERT_TRUE(read_entry(f, *next));
  EXPECT_STREQ(next->name, "NEXT");
  std::fclose(f);
}

TEST(ReadEntry, RoundTripIsByteExact) {
  for (const std::string& name : {std::string(), std::string("A"), std::string(254, 'z')}) {
    for (int type : {0x00, 0x40, 0x80, 0xC0}) {
      Bytes bytes = stored(header_for(0xBFE0, 0xC01F, uint8_t(type)), name, 64);
      std::FILE* in = stream_of(bytes);
      EntryPointer entry = new_entry();
      ASSERT_TRUE(read_entry(in, *entry));
      std::fclose(in);
      std::FILE* out = std::tmpfile();
      ASSERT_TRUE(write_entry(out, *entry));
      EXPECT_EQ(contents(out), bytes) << "name of " << name.size() << ", type " << type;
      std::fclose(out);
    }
  }
}

TEST(ReadEntry, TapeCutAtEveryLengthLosesOnlyTheCutEntry) {
  Bytes first = stored(header_for(0x0501, 0x0508), "ONE", 8);
  Bytes tape = first + stored(header_for(0x0600, 0x0603), "TWO", 4);
  for (size_t length = tape.size(); length-- > 0;) {
    int expected = length == tape.size() ? 2 : length >= first.size() ? 1 : 0;
    EXPECT_EQ(count_entries(Bytes(tape.begin(), tape.begin() + long(length))), expected)
        << "cut at " << length;
  }
  EXPECT_EQ(count_entries(tape), 2);
  EXPECT_EQ(count_entries(tape + Bytes{0x16, 0x16, 0x16}), 2);
}

TEST(WriteEntry, DataAloneAndRefusals) {
  EntryPointer entry = new_entry();
  set_addresses(*entry, 0x0501, 0x05FF);
  entry->data = new_buffer(255);
  for (int i = 0; i < 255; ++i) entry->data[i] = uint8_t(i);
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(write_entry_data(out, *entry));
  EXPECT_EQ(contents(out).size(), 255u);
  std::fclose(out);

  EntryPointer empty = new_entry();
  set_addresses(*empty, 0x0600, 0x05FF);
  out = std::tmpfile();
  EXPECT_FALSE(write_entry(out, *empty));
  EXPECT_EQ(contents(out).size(), 4u + 9u + 1u);  // signature, header and name only
  std::fclose(out);

  std::FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FALSE(write_entry(full, *entry));
  EXPECT_FALSE(write_entry_data(full, *entry));
  std::fclose(full);
}
