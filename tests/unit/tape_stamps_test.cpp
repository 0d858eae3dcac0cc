// The stamps that tell a change of the K7 file: a write whose time is put back is seen by
// the change time, a change of what the system keeps of the file alone is not a change of
// its bytes, and a file stamped within the grain of the present is to be read again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/tape_file.h"
#include "support/harness.h"
#include "tape/source.h"

namespace {

// A stamp of seconds and nanoseconds, ahead of now by ahead_ns (behind for a negative one).
FileIdentity stamped(int64_t ahead_ns, bool whole_seconds) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  int64_t at = int64_t(now.tv_sec) * 1000000000 + now.tv_nsec + ahead_ns;
  // A fraction of whole microseconds would count as a coarser file system's.
  if (at % 1000 == 0) ++at;
  FileIdentity identity;
  identity.modified_seconds = at / 1000000000;
  identity.modified_nanoseconds = whole_seconds ? 0 : int32_t(at % 1000000000);
  // A last change long ago, as the status change of a file copied with its times.
  identity.changed_seconds = 1000000;
  identity.changed_nanoseconds = 1;
  return identity;
}

}  // namespace

TEST(TapeStamps, AWriteWithItsTimePutBackIsAChangeAStatusChangeAloneIsNot) {
  std::string dir = make_temp_dir();
  std::string path = dir + "/tape.tap";
  write_file(path, pattern(300, 1));
  SystemHandle file = open_for_reading(path);
  ASSERT_NE(file, no_handle);
  FileIdentity identity;
  ASSERT_TRUE(stamp_tape_file(file, identity));

  // The change time moves with each of these, the bytes stay.
  ASSERT_EQ(link(path.c_str(), (dir + "/hard.tap").c_str()), 0);
  EXPECT_FALSE(tape_file_changed(file, identity)) << "a name made";
  ASSERT_EQ(unlink((dir + "/hard.tap").c_str()), 0);
  ASSERT_TRUE(stamp_tape_file(file, identity));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  EXPECT_FALSE(tape_file_changed(file, identity)) << "permissions";
  ASSERT_TRUE(stamp_tape_file(file, identity));

  rewrite_keeping_times(path, pattern(300, 2));
  EXPECT_TRUE(tape_file_changed(file, identity));
  close_handle(file);
}

TEST(TapeStamps, AFileStampedWithinTheGrainOfNowIsReadAgain) {
  struct Case {
    const char* what;
    int64_t ahead_ns;
    bool whole_seconds;
    bool within;
  };
  const Case cases[] = {
      {"written 50 ms ago", -50000000, false, false},
      {"written a second ago", -1000000000, false, false},
      {"written an hour ago", -3600LL * 1000000000, false, false},
      {"stamped an hour ahead", 3600LL * 1000000000, false, true},
      {"whole seconds, one ago", -1000000000, true, true},
      {"whole seconds, four ago", -4000000000LL, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(stamps_within_grain(stamped(c.ahead_ns, c.whole_seconds)), c.within) << c.what;
  }
#ifdef CLOCK_REALTIME_COARSE
  // A change stamped at the present of the clock that Linux stamps files with: the next
  // change may be given the same stamp.
  // Asked again when that clock stepped meanwhile, which would make the stamp a past one.
  for (int attempt = 0;; ++attempt) {
    struct timespec coarse, after;
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME_COARSE, &coarse), 0);
    FileIdentity at_present = stamped(-3600LL * 1000000000, false);
    at_present.changed_seconds = coarse.tv_sec;
    at_present.changed_nanoseconds = int32_t(coarse.tv_nsec);
    const bool within = stamps_within_grain(at_present);
    ASSERT_EQ(clock_gettime(CLOCK_REALTIME_COARSE, &after), 0);
    if (after.tv_sec == coarse.tv_sec && after.tv_nsec == coarse.tv_nsec) {
      EXPECT_TRUE(within);
      break;
    }
    ASSERT_LT(attempt, 1000);
  }
#endif
  // The change time counts as the last write does.
  FileIdentity changed_now = stamped(-3600LL * 1000000000, false);
  changed_now.changed_seconds = stamped(0, false).modified_seconds;
  changed_now.changed_nanoseconds = 0;
  EXPECT_TRUE(stamps_within_grain(changed_now));
}

// A tape whose last write lies ahead of now is read again before anything taken from it is
// kept: as it was, in blocks and with a short last one, it reads as unchanged; written to
// since, as changed.
TEST(TapeStamps, ATapeToBeReadAgainIsComparedWholeWithWhatWasMapped) {
  for (size_t size : {size_t(100), size_t(3) * 1024 * 1024 + 13}) {
    SCOPED_TRACE(size);
    std::string path = make_temp_dir() + "/tape.tap";
    Bytes bytes = stored_entry("E1", 0x80, 0, 0x1000, pattern(50, 1)) + pattern(size, 2);
    write_file(path, bytes);
    struct timespec ahead[2] = {{0, UTIME_OMIT}, {time(nullptr) + 3600, 5}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ahead, 0), 0);
    TapeSource source;
    open_tape_source(source, std::fopen(path.c_str(), "rb"), SourceUse::entries_and_rest);
    ASSERT_EQ(source.way, SourceWay::mapped);
    EXPECT_TRUE(source.read_again);
    EntryPointer entry = new_entry();
    ASSERT_EQ(read_source_entry(source, *entry), ReadStatus::entry_read);
    EXPECT_FALSE(tape_source_changed(source, true));

    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "x", 1, off_t(bytes.size() - 1)), 1);
    close(fd);
    EXPECT_TRUE(tape_source_changed(source, true));
    free_entry(entry);
    close_tape_source(source);
  }
}
