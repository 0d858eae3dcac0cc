#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/harness.h"
#include "tape/reading.h"
#include "tape/source.h"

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
  SystemHandle file = open_for_reading(path);
  EXPECT_NE(file, no_handle);
  HeaderWindow window;
  std::vector<Taken> all = read_all([&file, &bytes, &window](TapeEntry& entry, uint64_t& offset) {
    return read_next_header(file, bytes.size(), window, entry, offset);
  });
  close_handle(file);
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

// A file holding bytes, opened as the K7 file of a run that needs use of it; the test
// folder goes when the test passes.
struct SourceFile {
  std::string path;
  TapeSource source;
};

SourceFile source_file(const Bytes& bytes, SourceUse use = SourceUse::entries) {
  SourceFile file;
  file.path = make_temp_dir() + "/tape.tap";
  write_file(file.path, bytes);
  std::FILE* stream = std::fopen(file.path.c_str(), "rb");
  EXPECT_NE(stream, nullptr);
  open_tape_source(file.source, stream, use);
  return file;
}

// A source for use reading bytes through a pipe, written whole before it is read.
TapeSource piped_source(const Bytes& bytes, SourceUse use) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fds[1]);
  TapeSource source;
  open_tape_source(source, fdopen(fds[0], "rb"), use);
  return source;
}

// Every entry of source to its first stop, then the end of the reading.
std::vector<Taken> read_source(TapeSource& source, ReadStatus& ended) {
  std::vector<Taken> all;
  int count = 0;
  for (;;) {
    EntryPointer entry = new_entry();
    ReadStatus status = read_source_entry(source, *entry);
    all.push_back(taken(status, source.offset, *entry));
    if (status != ReadStatus::entry_read) {
      ended = end_source_reading(source, status, count);
      return all;
    }
    ++count;
  }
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
  SystemHandle file = open_for_reading(path);
  ASSERT_NE(file, no_handle);
  FileIdentity identity;
  ASSERT_TRUE(identify_handle(file, identity));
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
  close_handle(file);

  write_file(path, tape);
  file = open_for_reading(path);
  ASSERT_NE(file, no_handle);
  ASSERT_TRUE(identify_handle(file, identity));
  write_file(path, tape + tape);
  offset = 0;
  HeaderWindow another;
  EXPECT_EQ(read_next_header(file, identity.size, another, *entry, offset), ReadStatus::entry_read);
  EXPECT_EQ(read_next_header(file, identity.size, another, *entry, offset), ReadStatus::entry_read);
  EXPECT_EQ(read_next_header(file, identity.size, another, *entry, offset),
            ReadStatus::end_of_file);
  EXPECT_TRUE(tape_file_changed(file, identity));
  close_handle(file);
}

// A mapped entry's data lies in the mapping; once the entry owns it, it outlives it.
TEST(MappedReading, DataReferredToUntilOwned) {
  Bytes data = pattern(5000, 4);
  SourceFile file = source_file(stored_entry("GAME", 0x80, 0, 0x0400, data));
  ASSERT_EQ(file.source.way, SourceWay::mapped);
  EntryPointer entry = new_entry();
  ASSERT_EQ(read_source_entry(file.source, *entry), ReadStatus::entry_read);
  EXPECT_EQ(entry->data, file.source.whole.bytes + 4 + 9 + 5);
  EXPECT_EQ(entry->owned_data, nullptr);
  ASSERT_TRUE(own_data(*entry));
  EXPECT_NE(entry->owned_data, nullptr);
  EXPECT_EQ(entry->data, entry->owned_data.get());
  EXPECT_FALSE(tape_source_changed(file.source, true));
  close_tape_source(file.source);
  EXPECT_EQ(Bytes(entry->data, entry->data + data.size()), data);
}

// A regular file is mapped for its entries and read at offsets for its headers; what cannot
// seek is read whole for a rewrite and as a stream otherwise; a file that says it is empty
// is read as a stream, as those of /proc say so and still give bytes. Each way reads the
// same entries and keeps the same rest.
TEST(TapeSource, TheWayFollowsTheFileAndTheUse) {
  const Bytes entries = stored_entry("FIRST", 0x80, 0, 0x0501, pattern(40, 1)) +
                        stored_entry("SECOND", 0x00, 0xC7, 0x1000, pattern(3, 2));
  const Bytes rest = {0x16, 0x16, 0x16, 0x24, 0x00, 0x55};
  const Bytes tape = entries + rest;
  struct Case {
    bool piped;
    SourceUse use;
    SourceWay way;
  };
  const Case cases[] = {
      {false, SourceUse::headers, SourceWay::headers_at_offsets},
      {false, SourceUse::entries, SourceWay::mapped},
      {false, SourceUse::entries_and_rest, SourceWay::mapped},
      {true, SourceUse::headers, SourceWay::stream},
      {true, SourceUse::entries, SourceWay::stream},
      {true, SourceUse::entries_and_rest, SourceWay::read_whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "piped " << c.piped << ", use " << int(c.use));
    SourceFile file;
    file.source = c.piped ? piped_source(tape, c.use) : source_file(tape, c.use).source;
    TapeSource& source = file.source;
    EXPECT_EQ(source.way, c.way);
    ReadStatus ended = ReadStatus::entry_read;
    std::vector<Taken> all = read_source(source, ended);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1].offset, entries.size());
    EXPECT_EQ(all[2].status, ReadStatus::not_an_entry);
    EXPECT_EQ(all[1].has_data, c.use != SourceUse::headers);
    EXPECT_EQ(ended, ReadStatus::not_an_entry);
    EXPECT_TRUE(source_has_rest(source));
    const Bytes kept(source.rest.bytes.get(), source.rest.bytes.get() + source.rest.size);
    EXPECT_EQ(kept, c.use == SourceUse::entries_and_rest ? rest : Bytes{});
    close_tape_source(source);
  }

  SourceFile empty = source_file(Bytes{});
  EXPECT_EQ(empty.source.way, SourceWay::stream);
  close_tape_source(empty.source);

  // Nothing to read: no entry and no rest.
  TapeSource none;
  open_tape_source(none, nullptr, SourceUse::entries_and_rest);
  EntryPointer entry = new_entry();
  EXPECT_EQ(read_source_entry(none, *entry), ReadStatus::end_of_file);
  EXPECT_EQ(end_source_reading(none, ReadStatus::end_of_file, 0), ReadStatus::end_of_file);
  EXPECT_FALSE(source_has_rest(none));
  EXPECT_EQ(wrap_source_file(none, *entry), ReadStatus::not_an_entry);
}

TEST(TapeSource, TellsTheFileAndItsChanges) {
  Bytes tape = stored_entry("GAME", 0x80, 0, 0x0400, pattern(100, 5));
  SourceFile file = source_file(tape);
  EXPECT_TRUE(is_source_file(file.source, file.path.c_str()));
  std::string link = file.path + ".link";
  ASSERT_EQ(::link(file.path.c_str(), link.c_str()), 0);
  EXPECT_TRUE(is_source_file(file.source, link.c_str()));
  std::string other = file.path + ".other";
  write_file(other, tape);
  EXPECT_FALSE(is_source_file(file.source, other.c_str()));
  EXPECT_FALSE(tape_source_changed(file.source, true));

  // Written to in place, even with the same bytes and size.
  int fd = open(file.path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct timespec later[2] = {{0, UTIME_OMIT}, {1, 0}};
  ASSERT_EQ(futimens(fd, later), 0);
  close(fd);
  EXPECT_TRUE(tape_source_changed(file.source, true));
  // Once its bytes are let go, nothing more is taken from the file.
  release_source_bytes(file.source);
  EXPECT_FALSE(tape_source_changed(file.source, true));
  EXPECT_FALSE(is_source_file(file.source, file.path.c_str()));
  close_tape_source(file.source);

  SourceFile grown = source_file(tape);
  write_file(grown.path, tape + tape);
  EXPECT_TRUE(tape_source_changed(grown.source, true));
  close_tape_source(grown.source);
}

// A page that its file no longer has reads as zeros instead of ending the process, and
// the mapping says so.
TEST(TapeSource, AShortenedFileCostsNoCrash) {
  std::string gap = emulator_gap(EmulatorGap::bus_error_address);
  if (!gap.empty()) GTEST_SKIP() << gap;
  long page = sysconf(_SC_PAGESIZE);
  Bytes data = pattern(size_t(3 * page), 6);
  SourceFile file = source_file(stored_entry("GAME", 0x80, 0, 0x0000, data));
  EntryPointer entry = new_entry();
  ASSERT_EQ(read_source_entry(file.source, *entry), ReadStatus::entry_read);
  ASSERT_EQ(truncate(file.path.c_str(), page), 0);
  EXPECT_FALSE(tape_source_changed(file.source, false));
  EXPECT_EQ(entry->data[2 * page + 5], 0);
  EXPECT_TRUE(tape_source_changed(file.source, false));
  EXPECT_TRUE(tape_source_changed(file.source, true));
  close_tape_source(file.source);

  // The next source starts with nothing lost.
  SourceFile next = source_file(data);
  EXPECT_FALSE(tape_source_changed(next.source, false));
  EXPECT_FALSE(tape_source_changed(next.source, true));
  close_tape_source(next.source);
}

// The gathered write gives the bytes write_entry gives, in their place among what the
// stream held before and takes after, for data of the entry's own and data in a mapping.
TEST(MappedReading, GatheredWriteAgreesWithWriteEntry) {
  // The largest entry that starts at $0400.
  const size_t size = 0x10000 - 0x0400;
  Bytes stored = stored_entry("GAME", 0x80, 0xC7, 0x0400, pattern(size, 7));
  SourceFile file = source_file(stored);
  EntryPointer mapped = new_entry();
  ASSERT_EQ(read_source_entry(file.source, *mapped), ReadStatus::entry_read);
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
  close_tape_source(file.source);
}
