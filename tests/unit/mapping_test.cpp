#include "tape/mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// One entry as a reader took it, with the status and the offset after it.
struct Taken {
  ReadStatus status;
  uint64_t offset = 0;
  Bytes head;    // signature, header and name as the entry holds them
  Bytes stored;  // the head and the data
  bool has_data = false;
};

Taken taken(ReadStatus status, uint64_t offset, const TapeEntry& entry) {
  Taken t{status, offset, {}, {}, entry.data != nullptr};
  if (status != ReadStatus::entry_read) return t;
  t.head.assign(entry.signature, entry.signature + 4);
  const auto* header = reinterpret_cast<const uint8_t*>(&entry.header);
  t.head.insert(t.head.end(), header, header + sizeof entry.header);
  t.head.insert(t.head.end(), entry.name, entry.name + std::strlen(entry.name) + 1);
  t.stored = t.head;
  if (entry.data != nullptr) {
    t.stored.insert(t.stored.end(), entry.data, entry.data + entry_length(entry));
  }
  return t;
}

// Everything read takes, entry by entry, up to its first stop.
template <typename Read>
std::vector<Taken> read_all(Read read) {
  std::vector<Taken> all;
  uint64_t offset = 0;
  for (;;) {
    EntryPointer entry = new_entry();
    ReadStatus status = read(*entry, offset);
    all.push_back(taken(status, offset, *entry));
    if (status != ReadStatus::entry_read) return all;
  }
}

std::vector<Taken> read_as_stream(const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  std::vector<Taken> all = read_all(
      [f](TapeEntry& entry, uint64_t& offset) { return read_next_entry(f, entry, offset); });
  std::fclose(f);
  return all;
}

std::vector<Taken> read_as_bytes(const Bytes& bytes) {
  TapeBytes tape{bytes.data(), bytes.size()};
  return read_all(
      [&tape](TapeEntry& entry, uint64_t& offset) { return read_next_entry(tape, entry, offset); });
}

std::vector<Taken> headers_of_stream(const Bytes& bytes) {
  std::FILE* f = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::rewind(f);
  std::vector<Taken> all = read_all(
      [f](TapeEntry& entry, uint64_t& offset) { return read_next_header(f, entry, offset); });
  std::fclose(f);
  return all;
}

std::vector<Taken> headers_of_file(const Bytes& bytes) {
  std::string path = make_temp_dir() + "/tape.tap";
  write_file(path, bytes);
  TapeFile file;
  EXPECT_TRUE(open_tape_file(path.c_str(), file));
  HeaderWindow window;
  std::vector<Taken> all = read_all([&file, &bytes, &window](TapeEntry& entry, uint64_t& offset) {
    return read_next_header(file, bytes.size(), window, entry, offset);
  });
  close_tape_file(file);
  return all;
}

// Tapes cut at every length, a long name, stray bytes, a leader of four 16 bytes, an end
// below the start, and the largest entry.
std::vector<Bytes> reading_cases() {
  Bytes two = stored_entry("FIRST", 0x80, 0, 0x0501, pattern(40, 1)) +
              stored_entry(std::string(300, 'N'), 0x00, 0xC7, 0x1000, pattern(3, 2));
  std::vector<Bytes> tapes;
  for (size_t size = 0; size <= two.size(); ++size)
    tapes.emplace_back(two.begin(), two.begin() + long(size));
  tapes.push_back(two + Bytes{0x16, 0x16, 0x16});
  tapes.push_back(two + Bytes{0x16, 0x16, 0x16, 0x16, 0x24});
  tapes.push_back(
      stored_form({0x16, 0x16, 0x16, 0x24}, entry_header(0x80, 0, 0x0600, 0x05FF), "X", {1, 2, 3}));
  tapes.push_back(stored_entry("BIG", 0x40, 0, 0x0000, pattern(65536, 3)));
  // A name longer than what one read of a header takes, then another entry.
  tapes.push_back(stored_entry(std::string(2000, 'L'), 0x80, 0, 0x0400, pattern(9, 4)) + two);
  // Short entries over more than two windows of headers read at offsets, so that headers
  // and names lie across the windows' ends, then a long name across one.
  Bytes many;
  for (int k = 0; k < 7000; ++k) {
    Bytes one = stored_entry(std::string(size_t(k % 23), char('A' + k % 26)), 0x80, 0, 0x0500,
                             pattern(size_t(1 + k % 17), uint8_t(k)));
    many.insert(many.end(), one.begin(), one.end());
  }
  tapes.push_back(many + stored_entry(std::string(70000, 'M'), 0x80, 0, 0x0400, pattern(5, 5)));
  return tapes;
}

// A file holding bytes, mapped; the test folder goes when the test passes.
struct MappedFile {
  std::string path;
  TapeMapping mapping;
};

MappedFile mapped_file(const Bytes& bytes) {
  MappedFile file;
  file.path = make_temp_dir() + "/tape.tap";
  write_file(file.path, bytes);
  int fd = open(file.path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0);
  EXPECT_TRUE(map_tape(TapeFile{fd}, file.mapping));
  return file;
}

}  // namespace

// Whichever way the bytes arrive, the same entries are read and the reading stops at the
// same place for the same reason: the tape cut at every length, a long name, stray bytes.
TEST(MappedReading, AgreesWithTheStreamReader) {
  for (const Bytes& tape : reading_cases()) {
    std::vector<Taken> streamed = read_as_stream(tape);
    std::vector<Taken> in_memory = read_as_bytes(tape);
    ASSERT_EQ(streamed.size(), in_memory.size()) << tape.size() << " bytes";
    for (size_t i = 0; i < streamed.size(); ++i) {
      EXPECT_EQ(in_memory[i].status, streamed[i].status) << tape.size() << " bytes, entry " << i;
      EXPECT_EQ(in_memory[i].offset, streamed[i].offset) << tape.size() << " bytes, entry " << i;
      EXPECT_EQ(in_memory[i].stored, streamed[i].stored) << tape.size() << " bytes, entry " << i;
    }
  }
}

// Reading the headers alone, from a stream or from a file read at offsets, takes the same
// entries but for their data, and stops at the same place for the same reason.
TEST(HeaderReading, AgreesWithTheStreamReader) {
  for (const Bytes& tape : reading_cases()) {
    std::vector<Taken> streamed = read_as_stream(tape);
    for (const std::vector<Taken>& headers : {headers_of_stream(tape), headers_of_file(tape)}) {
      ASSERT_EQ(headers.size(), streamed.size()) << tape.size() << " bytes";
      for (size_t i = 0; i < streamed.size(); ++i) {
        EXPECT_EQ(headers[i].status, streamed[i].status) << tape.size() << " bytes, entry " << i;
        EXPECT_EQ(headers[i].offset, streamed[i].offset) << tape.size() << " bytes, entry " << i;
        EXPECT_EQ(headers[i].head, streamed[i].head) << tape.size() << " bytes, entry " << i;
        EXPECT_FALSE(headers[i].has_data) << tape.size() << " bytes, entry " << i;
      }
    }
  }
}

// A file that gives fewer bytes than it held when the reading began has changed under it:
// a read error, never the end of the tape or bytes that are no entry. What was added
// after the reading began is not read.
TEST(HeaderReading, AFileShortenedUnderTheReadingIsAReadError) {
  Bytes first = stored_entry("FIRST", 0x80, 0, 0x0501, pattern(3000, 1));
  Bytes tape = first + stored_entry("SECOND", 0x80, 0, 0x0600, pattern(40, 2));
  std::string path = make_temp_dir() + "/tape.tap";
  write_file(path, tape);
  TapeFile file;
  ASSERT_TRUE(open_tape_file(path.c_str(), file));
  TapeFileIdentity identity;
  ASSERT_TRUE(identify_tape_file(file, identity));
  EXPECT_EQ(identity.size, tape.size());
  EXPECT_TRUE(identity.regular);
  EntryPointer entry = new_entry();
  uint64_t offset = 0;
  HeaderWindow window;
  ASSERT_EQ(read_next_header(file, identity.size, window, *entry, offset), ReadStatus::entry_read);
  EXPECT_EQ(offset, first.size());
  ASSERT_EQ(truncate(path.c_str(), off_t(first.size() + 5)), 0);
  EXPECT_TRUE(tape_file_changed(file, identity));
  uint64_t at_second = offset;
  EXPECT_EQ(read_next_header(file, identity.size, window, *entry, offset), ReadStatus::read_error);
  EXPECT_EQ(offset, at_second);
  close_tape_file(file);

  write_file(path, tape);
  ASSERT_TRUE(open_tape_file(path.c_str(), file));
  ASSERT_TRUE(identify_tape_file(file, identity));
  write_file(path, tape + tape);
  offset = 0;
  HeaderWindow another;
  EXPECT_EQ(read_next_header(file, identity.size, another, *entry, offset), ReadStatus::entry_read);
  EXPECT_EQ(read_next_header(file, identity.size, another, *entry, offset), ReadStatus::entry_read);
  EXPECT_EQ(read_next_header(file, identity.size, another, *entry, offset),
            ReadStatus::end_of_file);
  EXPECT_TRUE(tape_file_changed(file, identity));
  close_tape_file(file);
}

// A mapped entry's data lies in the mapping; once the entry owns it, it outlives it.
TEST(MappedReading, DataReferredToUntilOwned) {
  Bytes data = pattern(5000, 4);
  MappedFile file = mapped_file(stored_entry("GAME", 0x80, 0, 0x0400, data));
  EntryPointer entry = new_entry();
  uint64_t offset = 0;
  ASSERT_EQ(read_next_entry(file.mapping.tape, *entry, offset), ReadStatus::entry_read);
  EXPECT_EQ(entry->data, file.mapping.tape.bytes + 4 + 9 + 5);
  EXPECT_EQ(entry->owned_data, nullptr);
  ASSERT_TRUE(own_data(*entry));
  EXPECT_NE(entry->owned_data, nullptr);
  EXPECT_EQ(entry->data, entry->owned_data.get());
  EXPECT_FALSE(mapping_changed(file.mapping));
  unmap_tape(file.mapping);
  EXPECT_EQ(Bytes(entry->data, entry->data + data.size()), data);
}

TEST(Mapping, OnlyRegularFilesAreMapped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  TapeMapping mapping;
  EXPECT_FALSE(map_tape(TapeFile{fds[0]}, mapping));
  close(fds[0]);
  close(fds[1]);

  // A file that says it is empty is read as a stream, as those of /proc say so and still
  // give bytes.
  std::string empty = make_temp_dir() + "/empty.tap";
  write_file(empty, Bytes{});
  int fd = open(empty.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(map_tape(TapeFile{fd}, mapping));
  close(fd);
}

TEST(Mapping, TellsTheFileAndItsChanges) {
  Bytes tape = stored_entry("GAME", 0x80, 0, 0x0400, pattern(100, 5));
  MappedFile file = mapped_file(tape);
  EXPECT_TRUE(is_mapped_file(file.mapping, file.path.c_str()));
  std::string link = file.path + ".link";
  ASSERT_EQ(::link(file.path.c_str(), link.c_str()), 0);
  EXPECT_TRUE(is_mapped_file(file.mapping, link.c_str()));
  std::string other = file.path + ".other";
  write_file(other, tape);
  EXPECT_FALSE(is_mapped_file(file.mapping, other.c_str()));
  EXPECT_FALSE(mapping_changed(file.mapping));

  // Written to in place, even with the same bytes and size.
  int fd = open(file.path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(futimens(fd, later), 0);
  close(fd);
  EXPECT_TRUE(mapping_changed(file.mapping));
  unmap_tape(file.mapping);

  MappedFile grown = mapped_file(tape);
  write_file(grown.path, tape + tape);
  EXPECT_TRUE(mapping_changed(grown.mapping));
  unmap_tape(grown.mapping);
}

// A page that its file no longer has reads as zeros instead of ending the process, and
// the mapping says so.
TEST(Mapping, AShortenedFileCostsNoCrash) {
  std::string gap = emulator_gap(EmulatorGap::bus_error_address);
  if (!gap.empty()) GTEST_SKIP() << gap;
  long page = sysconf(_SC_PAGESIZE);
  Bytes data = pattern(size_t(3 * page), 6);
  MappedFile file = mapped_file(stored_entry("GAME", 0x80, 0, 0x0000, data));
  EntryPointer entry = new_entry();
  uint64_t offset = 0;
  ASSERT_EQ(read_next_entry(file.mapping.tape, *entry, offset), ReadStatus::entry_read);
  ASSERT_EQ(truncate(file.path.c_str(), page), 0);
  EXPECT_FALSE(mapped_page_lost(file.mapping));
  EXPECT_EQ(entry->data[2 * page + 5], 0);
  EXPECT_TRUE(mapped_page_lost(file.mapping));
  EXPECT_TRUE(mapping_changed(file.mapping));
  unmap_tape(file.mapping);

  // The next mapping starts with nothing lost.
  MappedFile next = mapped_file(data);
  EXPECT_FALSE(mapped_page_lost(next.mapping));
  EXPECT_FALSE(mapping_changed(next.mapping));
  unmap_tape(next.mapping);
}

// The gathered write gives the bytes write_entry gives, in their place among what the
// stream held before and takes after, for data of the entry's own and data in a mapping.
TEST(MappedReading, GatheredWriteAgreesWithWriteEntry) {
  // The largest entry that starts at $0400.
  const size_t size = 0x10000 - 0x0400;
  Bytes stored = stored_entry("GAME", 0x80, 0xC7, 0x0400, pattern(size, 7));
  MappedFile file = mapped_file(stored);
  EntryPointer mapped = new_entry();
  uint64_t offset = 0;
  ASSERT_EQ(read_next_entry(file.mapping.tape, *mapped, offset), ReadStatus::entry_read);
  TapeEntry owned = entry_from(mapped->header, mapped->name, mapped->data, size);
  for (const TapeEntry* entry : {mapped.get(), &owned}) {
    std::FILE* out = std::tmpfile();
    std::fputs("before", out);
    ASSERT_TRUE(write_entry_gathered(out, *entry));
    std::fputs("after", out);
    std::fflush(out);
    std::rewind(out);
    Bytes written;
    for (int c; (c = std::getc(out)) != EOF;) written.push_back(uint8_t(c));
    std::fclose(out);
    Bytes expected = Bytes{'b', 'e', 'f', 'o', 'r', 'e'} + stored + Bytes{'a', 'f', 't', 'e', 'r'};
    EXPECT_EQ(written, expected);
  }
  unmap_tape(file.mapping);
}
