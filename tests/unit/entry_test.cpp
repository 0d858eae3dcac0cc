/*
 * Tests reading tape entries from streams and writing them back. The helpers build the stored
 * bytes of an entry, with its signature, header, name ended by a 0 and data, and put them in a
 * temporary file, so tapes can be cut or damaged at a chosen byte. read_entry only tells whether a
 * whole entry was read, while read_next_entry also tells why it stopped and keeps the offset where
 * the whole entries end. From that offset read_rest fetches what is left. A second set of helpers
 * makes a stream that fails partway, to tell a read error from the end of a file.
 */
#include "tape/entry.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/tape_builder.h"
#include "tape/reading.h"

namespace {

// The signature as the format gives it, written out so that the reader is held to the bytes
// and not to a constant it shares.
const Bytes signature = {0x16, 0x16, 0x16, 0x24};

// An entry stored as given, with data_size bytes that differ from their neighbours.
Bytes stored(const EntryHeader& header, const std::string& name, size_t data_size,
             const Bytes& signature_bytes = signature) {
  // The data size is given apart from the header, so a test can store bytes that do not match the
  // addresses. The data runs 11, 48, 85 and so on, modulo 256, so a read that is off by a byte
  // gives wrong values.
  Bytes data(data_size);
  for (size_t i = 0; i < data_size; ++i) data[i] = uint8_t(i * 37 + 11);
  return stored_form(signature_bytes, header, name, data);
}

// A header for start..end with the uninterpreted bytes set to odd values.
EntryHeader header_for(uint16_t start, uint16_t end, uint8_t type = 0x80, uint8_t autorun = 0xC7) {
  // The odd values let the round trip test show that these bytes are kept, which zeros would not.
  EntryHeader header = entry_header(type, autorun, start, end);
  header.byte0 = 0xA5;
  header.byte1 = 0x5A;
  header.byte8 = 0x3C;
  return header;
}

// The caller closes the stream, and the temporary file goes with it. The rewind is also what
// allows reading after writing on the same stream. An empty vector may have no data pointer, so
// nothing is written for it.
std::FILE* stream_of(const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  return f;
}

// Gives the whole file wherever the stream stands, and leaves it at the end. The character is kept
// as an int, so that a byte 0xFF is not taken for EOF.
Bytes contents(std::FILE* f) {
  Bytes out;
  std::rewind(f);
  int c;
  while ((c = std::getc(f)) != EOF) out.push_back(uint8_t(c));
  return out;
}

// Counts whole entries from the start and stops at the first thing that is not one, so an entry
// behind a damaged part is not counted.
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
  // Makes the bytes 16 16 16 16 24 in front of the header. The fourth byte is not 24, and the
  // reader must refuse this instead of looking for a signature one byte further on.
  Bytes four_sync = stored(header_for(0x0501, 0x0510), "GAME", 16, {0x16, 0x16, 0x16, 0x16});
  four_sync.insert(four_sync.begin() + 4, 0x24);
  // The good entry has 34 bytes: 4 of signature, 9 of header, 5 of name and 16 of data. A cut at
  // 12 therefore leaves 8 bytes of the header, and one at 15 leaves two letters of the name. The
  // end address is included, so equal addresses mean one byte of data.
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
  // The length is one more than 16 bits can hold, so it must not be worked out or kept in the type
  // of the addresses.
  EXPECT_EQ(entry_length(*entry), 65536);
  EXPECT_EQ(entry->header.file_type, 0x01);
  EXPECT_EQ(entry->header.auto_run, 0xC7);
  EXPECT_STREQ(entry->name, "BIG");
  // The last byte, 230, shows that the data was read to its end.
  EXPECT_EQ(entry->data[65535], uint8_t(65535 * 37 + 11));
}

TEST(ReadEntry, LongNameIsCutAndTheDataStillFound) {
  std::FILE* f = stream_of(stored(header_for(0x0501, 0x0502), std::string(300, 'N'), 2) +
                           stored(header_for(0x0501, 0x0501), "NEXT", 1));
  EntryPointer entry = new_entry();
  ASSERT_TRUE(read_entry(f, *entry));
  // Only 254 letters are kept, but the reader has to go on to the 0 that ends the name. If it
  // stopped at the cut, the remaining letters would be taken for data, and the next entry would
  // not be found.
  EXPECT_EQ(std::string(entry->name), std::string(254, 'N'));
  EXPECT_EQ(entry->data[0], 11);
  EXPECT_EQ(entry->data[1], 48);
  EntryPointer next = new_entry();
  ASSERT_TRUE(read_entry(f, *next));
  EXPECT_STREQ(next->name, "NEXT");
  std::fclose(f);
}

TEST(ReadEntry, RoundTripIsByteExact) {
  // 254 letters is the longest name that is kept whole, and so the longest that can come back
  // unchanged.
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
  // The first entry takes 25 bytes and the whole tape 46. The loop goes down from 45: lengths down
  // to 25 still hold the first entry, and shorter ones hold none.
  for (size_t length = tape.size(); length-- > 0;) {
    int expected = length == tape.size() ? 2 : length >= first.size() ? 1 : 0;
    EXPECT_EQ(count_entries(Bytes(tape.begin(), tape.begin() + long(length))), expected)
        << "cut at " << length;
  }
  EXPECT_EQ(count_entries(tape), 2);
  // Three stray bytes that begin like a signature neither count as an entry nor spoil the two
  // before them.
  EXPECT_EQ(count_entries(tape + Bytes{0x16, 0x16, 0x16}), 2);
}

TEST(WriteEntry, DataAloneAndRefusals) {
  EntryPointer entry = new_entry();
  set_addresses(*entry, 0x0501, 0x05FF);
  uint8_t* data = own_new_data(*entry, 255);
  for (int i = 0; i < 255; ++i) data[i] = uint8_t(i);
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(write_entry_data(out, *entry));
  EXPECT_EQ(contents(out).size(), 255u);
  std::fclose(out);

  EntryPointer empty = new_entry();
  // An end one below the start stands for no data. write_entry reports failure, but only after the
  // signature, the header and the name's 0 have gone out, so a caller must not take false to mean
  // that the file is untouched.
  set_addresses(*empty, 0x0600, 0x05FF);
  out = std::tmpfile();
  EXPECT_FALSE(write_entry(out, *empty));
  EXPECT_EQ(contents(out).size(), 4u + 9u + 1u);  // signature, header and name only
  std::fclose(out);

  std::FILE* full = std::fopen("/dev/full", "wb");
  if (full == nullptr) GTEST_SKIP() << "this system has no /dev/full";
  // Writes to this device fail as on a full disk. Without a buffer the failure comes during the
  // write itself; with one, a small entry could seem written until the stream is closed.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_FALSE(write_entry(full, *entry));
  EXPECT_FALSE(write_entry_data(full, *entry));
  std::fclose(full);
}

namespace {

// A stream over bytes that gives the first fail_after of them and then fails, as a disk
// or a network file system may; fail_after beyond the size gives the end of file instead.
struct FailingSource {
  Bytes bytes;
  size_t fail_after = 0;
  size_t position = 0;
};

// Gives bytes up to fail_after, then -1 with EIO while bytes remain. If fail_after is not below
// the size, the position stops at the size and the count becomes 0, which the stream takes as the
// end of the file. The position never passes the smaller of the two, so the subtraction cannot go
// below zero.
ssize_t failing_read(void* cookie, char* buffer, size_t size) {
  FailingSource& source = *static_cast<FailingSource*>(cookie);
  if (source.position >= source.fail_after && source.position < source.bytes.size()) {
    errno = EIO;
    return -1;
  }
  size_t left = std::min(source.fail_after, source.bytes.size()) - source.position;
  size_t count = std::min(size, left);
  std::memcpy(buffer, source.bytes.data() + source.position, count);
  source.position += count;
  return ssize_t(count);
}

// The source belongs to the test, so there is nothing to release.
int failing_close(void*) {
  return 0;
}

// No seek function: the stream is read like a pipe.
std::FILE* failing_stream(FailingSource& source) {
  // The stream keeps a pointer to the source, which therefore has to live until the stream is
  // closed.
  cookie_io_functions_t functions = {failing_read, nullptr, nullptr, failing_close};
  return fopencookie(&source, "rb", functions);
}

// Lets a failed check show the status in words instead of as a bare enum value.
const char* name_of(ReadStatus status) {
  switch (status) {
    case ReadStatus::entry_read:
      return "entry read";
    case ReadStatus::end_of_file:
      return "end of file";
    case ReadStatus::not_an_entry:
      return "not an entry";
    case ReadStatus::no_memory:
      return "no memory";
    case ReadStatus::read_error:
      return "read error";
  }
  return "?";
}

}  // namespace

// One tape with the status of its first two reads. If the first read fails, no second is made, and
// second repeats first.
struct StatusCase {
  const char* what;
  Bytes bytes;
  ReadStatus first;   // reading the first entry
  ReadStatus second;  // and then the next one
  uint64_t offset;    // where the entries read end
};

TEST(ReadNextEntry, TellsWhyReadingStopsAndWhereTheRestBegins) {
  Bytes good = stored(header_for(0x0501, 0x0510), "GAME", 16);  // 34 bytes
  Bytes long_name = stored(header_for(0x0501, 0x0502), std::string(300, 'N'), 2);
  const ReadStatus read = ReadStatus::entry_read, end = ReadStatus::end_of_file,
                   rest = ReadStatus::not_an_entry;
  const StatusCase cases[] = {
      {"empty file", {}, end, end, 0},
      {"one entry", good, read, end, 34},
      {"two entries", good + good, read, read, 68},
      {"one stray byte", good + Bytes{0x16}, read, rest, 34},
      {"three stray bytes", good + Bytes{0x16, 0x16, 0x16}, read, rest, 34},
      {"four sync bytes", good + Bytes{0x16} + good, read, rest, 34},
      {"cut in the header", good + Bytes(good.begin(), good.begin() + 10), read, rest, 34},
      {"cut in the name", good + Bytes(good.begin(), good.begin() + 15), read, rest, 34},
      {"cut in the data", good + Bytes(good.begin(), good.end() - 1), read, rest, 34},
      {"end below start", good + stored(header_for(0x0600, 0x05FF), "X", 3), read, rest, 34},
      {"name cut to 254 counts whole", long_name + Bytes{1}, read, rest, 4 + 9 + 301 + 2},
      {"not a tape", {0x41, 0x42, 0x43, 0x44, 0x45}, rest, rest, 0},
  };
  for (const StatusCase& c : cases) {
    std::FILE* f = stream_of(c.bytes);
    uint64_t offset = 0;
    EntryPointer one = new_entry();
    EntryPointer two = new_entry();
    ReadStatus first = read_next_entry(f, *one, offset);
    ReadStatus second = first == read ? read_next_entry(f, *two, offset) : first;
    EXPECT_STREQ(name_of(first), name_of(c.first)) << c.what;
    EXPECT_STREQ(name_of(second), name_of(c.second)) << c.what;
    EXPECT_EQ(offset, c.offset) << c.what;

    ByteBlock block;
    if (offset < c.bytes.size()) {
      // The failed read has already taken bytes from the stream, so read_rest must go back to the
      // offset to give the rest in full. Here end_of_file is the good result: all was read up to
      // the end.
      EXPECT_EQ(read_rest(f, offset, block), end) << c.what;
      EXPECT_EQ(Bytes(block.bytes.get(), block.bytes.get() + block.size),
                Bytes(c.bytes.begin() + long(offset), c.bytes.end()))
          << c.what;
    }
    std::fclose(f);
  }
}

TEST(ReadNextEntry, AFailingStreamIsAReadErrorWhereverItFails) {
  Bytes one = stored(header_for(0x0501, 0x0510), "GAME", 16);
  Bytes tape = one + one;
  // In the signature, the header, the name and the data of the second entry, and right
  // where it begins.
  for (size_t fail_after : {size_t(34), size_t(36), size_t(40), size_t(48), size_t(60)}) {
    // The second entry begins at 34, its header at 38, its name at 47 and its data at 52. Failing
    // at 34 is the case most easily confused: no byte of the entry has come, yet this is not the
    // end of the file.
    FailingSource source{tape, fail_after};
    std::FILE* f = failing_stream(source);
    ASSERT_NE(f, nullptr);
    std::setvbuf(f, nullptr, _IONBF, 0);
    uint64_t offset = 0;
    EntryPointer first = new_entry();
    EntryPointer second = new_entry();
    EXPECT_EQ(read_next_entry(f, *first, offset), ReadStatus::entry_read) << fail_after;
    EXPECT_STREQ(name_of(read_next_entry(f, *second, offset)), "read error") << fail_after;
    EXPECT_EQ(offset, 34u) << fail_after;
    std::fclose(f);
  }
  FailingSource early{tape, 2};
  std::FILE* f = failing_stream(early);
  EntryPointer entry = new_entry();
  EXPECT_FALSE(read_entry(f, *entry));
  std::fclose(f);
}

TEST(ReadRest, AStreamIsReadToItsEndOrTheFailureIsTold) {
  Bytes big(200000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13 + 5);
  // A fail_after beyond the size means that this stream ends without a failure.
  FailingSource whole{big, big.size() + 1};
  std::FILE* f = failing_stream(whole);
  ByteBlock block;
  EXPECT_STREQ(name_of(read_to_end(f, block)), "end of file");
  EXPECT_EQ(Bytes(block.bytes.get(), block.bytes.get() + block.size), big);
  // A stream that cannot seek cannot give a rest from an offset.
  EXPECT_STREQ(name_of(read_rest(f, 10, block)), "read error");
  std::fclose(f);

  FailingSource failing{big, 150000};
  f = failing_stream(failing);
  // Although 150000 bytes arrived, the result must be the error, or a cut block would pass for the
  // whole.
  EXPECT_STREQ(name_of(read_to_end(f, block)), "read error");
  std::fclose(f);

  std::FILE* out = std::tmpfile();
  ByteBlock three;
  three.bytes = new_buffer(3);
  three.size = 3;
  for (int i = 0; i < 3; ++i) three.bytes[i] = uint8_t(0xF0 + i);
  EXPECT_TRUE(write_block(out, three));
  // A block without bytes writes nothing and still counts as success.
  EXPECT_TRUE(write_block(out, ByteBlock()));
  EXPECT_EQ(contents(out), (Bytes{0xF0, 0xF1, 0xF2}));
  std::fclose(out);
}
