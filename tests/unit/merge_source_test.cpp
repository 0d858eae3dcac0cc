// A merge source opened by its name and read for its first entry alone: whatever the file
// is, the entry comes out as the stream reader would give it, with data of its own that
// outlives the source.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/harness.h"
#include "tape/source.h"

namespace {

struct Read {
  SourceOpening opening = SourceOpening::not_opened;
  ReadStatus status = ReadStatus::end_of_file;
  std::string name;
  Bytes data;
};

// Opens path as a merge source, reads its first entry and lets the source go before the
// entry's data is looked at.
Read first_entry_of(const std::string& path) {
  Read read;
  TapeSource source;
  read.opening = open_source_file(source, path, SourceUse::first_entry);
  EntryPointer entry = new_entry();
  if (read.opening == SourceOpening::opened) read.status = read_source_entry(source, *entry);
  close_tape_source(source);
  if (read.status == ReadStatus::entry_read) {
    read.name = entry->name;
    read.data.assign(entry->data, entry->data + entry_length(*entry));
  }
  return read;
}

}  // namespace

TEST(MergeSource, TheFirstEntryOfAnyFileWithDataOfItsOwn) {
  const Bytes small = pattern(1000, 1);
  const Bytes largest = pattern(65536, 2);
  const std::string long_name(300, 'N');
  const std::string kept_name(254, 'N');
  const Bytes first = stored_entry("FIRST", 0x80, 0, 0x0400, small);
  struct Case {
    const char* what;
    Bytes file;
    ReadStatus status;
    std::string name;
    Bytes data;
  };
  const Case cases[] = {
      {"one entry", first, ReadStatus::entry_read, "FIRST", small},
      {"more behind it", first + stored_entry("NEXT", 0x80, 0, 0, small) + pattern(70000, 3),
       ReadStatus::entry_read, "FIRST", small},
      {"the largest data", stored_entry("BIG", 0x80, 0, 0, largest), ReadStatus::entry_read, "BIG",
       largest},
      // Longer than the first block: read on as a stream.
      {"a long name and the largest data", stored_entry(long_name, 0x80, 0, 0, largest) + first,
       ReadStatus::entry_read, kept_name, largest},
      {"cut in its data", Bytes(first.begin(), first.end() - 1), ReadStatus::not_an_entry, "", {}},
      {"no entry", pattern(100, 4), ReadStatus::not_an_entry, "", {}},
      {"empty", {}, ReadStatus::end_of_file, "", {}},
  };
  std::string dir = make_temp_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(dir + "/source", c.file);
    Read read = first_entry_of(dir + "/source");
    EXPECT_EQ(read.opening, SourceOpening::opened);
    EXPECT_EQ(read.status, c.status);
    EXPECT_EQ(read.name, c.name);
    EXPECT_EQ(read.data, c.data);
  }
}

TEST(MergeSource, AFifoIsReadAsAStreamAndAFolderOrNothingIsNotOpened) {
  std::string dir = make_temp_dir();
  const Bytes data = pattern(5000, 5);
  std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  // The writer holds the FIFO open before the source is opened, so that nothing waits.
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  Bytes stored = stored_entry("PIPED", 0x80, 0, 0x0500, data);
  ASSERT_EQ(write(writer, stored.data(), stored.size()), ssize_t(stored.size()));
  close(writer);
  Read piped = first_entry_of(fifo);
  close(reader);
  EXPECT_EQ(piped.opening, SourceOpening::opened);
  EXPECT_EQ(piped.status, ReadStatus::entry_read);
  EXPECT_EQ(piped.name, "PIPED");
  EXPECT_EQ(piped.data, data);

  EXPECT_EQ(first_entry_of(dir).opening, SourceOpening::not_opened);
  EXPECT_EQ(first_entry_of(dir + "/none").opening, SourceOpening::not_opened);
}
