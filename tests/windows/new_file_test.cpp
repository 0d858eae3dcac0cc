/*
 * Exercises the writing of output files on a real folder, judging each outcome by what is then on
 * disk. A NewFile carries the state from step to step: it is created, opened on an existing file,
 * or given a temporary file beside a tape, then written, completed, and committed or abandoned.
 * The rewrite tests share replacement_of, which stops just short of the commit, so that a test can
 * look at or disturb the folder in between. The last test runs a second holder of the turn on a
 * thread, the two kept in step by events.
 */
#include "platform/new_file.h"

#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "scratch_folder.h"

namespace {

std::string contents(const std::string& path) {
  std::FILE* f = _wfopen(wide(path).c_str(), L"rb");
  if (f == nullptr) return "<none>";
  std::string bytes;
  char block[4096];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, got);
  std::fclose(f);
  return bytes;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A missing file gives INVALID_FILE_ATTRIBUTES, which has every bit set and so passes a test for
// one attribute: callers check the file's contents first.
DWORD attributes_of(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str());
}

bool write_text(NewFile& file, const std::string& text) {
  WritePiece piece = {text.data(), text.size()};
  return write_new_file(file, &piece, 1);
}

// The steps of a rewrite in place up to a written and completed temporary file.
void replacement_of(NewFile& file, const std::string& tape, const std::string& text) {
  // A failed ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_TRUE(locate_target(file, tape));
  SystemHandle reading = open_for_reading(tape);
  ASSERT_NE(reading, no_handle);
  SystemHandle turn = take_tape_turn(file, reading, NewFileCalls{});
  ASSERT_NE(turn, no_handle);
  // The handle is a descriptor of the runtime, hence _close and not CloseHandle. An open handle
  // that does not share deletion keeps Windows from replacing a file, so this one is closed before
  // any commit.
  _close(int(turn));
  name_temporary_file(file, "game.TMP");
  ASSERT_TRUE(begin_replacement(file, NewFileCalls{}));
  ASSERT_TRUE(write_text(file, text));
  ASSERT_TRUE(complete_new_file(file));
}

}  // namespace

// What makes the overwrite question be asked: a name that something has is never created
// new, and what had it stays as it was.
TEST(WindowsNewFile, AnExistingOutputIsNeverCreatedNew) {
  std::string folder = fresh_folder("existing");
  put(folder + "out.k7", "old");
  NewFile file;
  EXPECT_FALSE(create_new_file(file, folder + "out.k7", true));
  EXPECT_EQ(contents(folder + "out.k7"), "old");

  NewFile fresh;
  ASSERT_TRUE(create_new_file(fresh, folder + "new.k7", true));
  // Seven bytes that text mode would change: each \n would gain a \r, making nine, and 0x1A would
  // end a reading. The literal is split because the c would otherwise be taken as a third hex
  // digit of the escape.
  EXPECT_TRUE(write_text(fresh,
                         "a\nb\r\n\x1a"
                         "c"));
  EXPECT_TRUE(complete_new_file(fresh));
  EXPECT_EQ(commit_new_file(fresh), CommitResult::done);
  EXPECT_EQ(contents(folder + "new.k7"),
            "a\nb\r\n\x1a"
            "c");
}

TEST(WindowsNewFile, AUtf8NameIsTheNameOnDisk) {
  std::string folder = fresh_folder("names");
  std::string name = folder + "\xC3\xA9t\xC3\xA9.k7";  // "été.k7"
  NewFile file;
  ASSERT_TRUE(create_new_file(file, name, false));
  EXPECT_TRUE(complete_new_file(file));
  EXPECT_EQ(commit_new_file(file), CommitResult::done);
  // Looked up by its UTF-16 characters: had the UTF-8 bytes been taken in a code page such as
  // 1252, each é would be two characters on disk and this name would not be found.
  EXPECT_NE(GetFileAttributesW((wide(folder) + L"\u00E9t\u00E9.k7").c_str()),
            INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsNewFile, ACreatedFileIsRemovedWhenAbandonedAndKeptWhenCommitted) {
  std::string folder = fresh_folder("created");
  NewFile abandoned;
  ASSERT_TRUE(create_new_file(abandoned, folder + "a.k7", true));
  EXPECT_TRUE(exists(folder + "a.k7"));
  abandon_new_file(abandoned);
  EXPECT_FALSE(exists(folder + "a.k7"));

  NewFile kept;
  ASSERT_TRUE(create_new_file(kept, folder + "b.k7", true));
  EXPECT_TRUE(write_text(kept, "tape"));
  EXPECT_TRUE(complete_new_file(kept));
  EXPECT_EQ(commit_new_file(kept), CommitResult::done);
  // Abandoning after a commit must leave the file alone, since it is no longer the NewFile's to
  // remove.
  abandon_new_file(kept);
  EXPECT_EQ(contents(folder + "b.k7"), "tape");
}

TEST(WindowsNewFile, CommitReplacesTheTapeAndKeepsItsAttributes) {
  std::string folder = fresh_folder("commit");
  std::string tape = folder + "game.tap";
  put(tape, "old tape");
  // Only the hidden attribute is checked afterwards: Windows sets the archive one by itself on
  // files it writes, so finding that would prove nothing.
  SetFileAttributesW(wide(tape).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE);
  NewFile file;
  replacement_of(file, tape, "new tape");
  EXPECT_EQ(contents(tape), "old tape");
  EXPECT_TRUE(exists(folder + "game.TMP"));
  EXPECT_EQ(commit_new_file(file), CommitResult::done);
  EXPECT_EQ(contents(tape), "new tape");
  EXPECT_FALSE(exists(folder + "game.TMP"));
  EXPECT_NE(attributes_of(tape) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(WindowsNewFile, AbandonLeavesTheTapeAndNoTemporary) {
  std::string folder = fresh_folder("abandon");
  std::string tape = folder + "game.tap";
  put(tape, "old tape");
  NewFile file;
  replacement_of(file, tape, "new tape");
  abandon_new_file(file);
  EXPECT_EQ(contents(tape), "old tape");
  EXPECT_FALSE(exists(folder + "game.TMP"));
}

// A read-only tape is refused before anything is written, and one that became read-only
// meanwhile is not replaced: it keeps its bytes and its attribute.
TEST(WindowsNewFile, AReadOnlyTapeIsKeptAsItIs) {
  std::string folder = fresh_folder("readonly");
  std::string tape = folder + "game.tap";
  put(tape, "old tape");
  SetFileAttributesW(wide(tape).c_str(), FILE_ATTRIBUTE_READONLY);
  NewFile refused;
  ASSERT_TRUE(locate_target(refused, tape));
  EXPECT_FALSE(target_writable(refused));
  abandon_new_file(refused);

  SetFileAttributesW(wide(tape).c_str(), FILE_ATTRIBUTE_NORMAL);
  NewFile file;
  replacement_of(file, tape, "new tape");
  // Set once the temporary file is complete, so the commit is the only step left that can notice
  // it.
  SetFileAttributesW(wide(tape).c_str(), FILE_ATTRIBUTE_READONLY);
  EXPECT_NE(commit_new_file(file), CommitResult::done);
  abandon_new_file(file);
  EXPECT_EQ(contents(tape), "old tape");
  EXPECT_NE(attributes_of(tape) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_FALSE(exists(folder + "game.TMP"));
  // Windows refuses to delete a read-only file, so the attribute does not outlast the test.
  SetFileAttributesW(wide(tape).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A second run finds the temporary file held, and the tape's turn taken.
TEST(WindowsNewFile, ATemporaryFileHeldByALiveRunIsNotTaken) {
  std::string folder = fresh_folder("held");
  std::string tape = folder + "game.tap";
  put(tape, "old tape");
  NewFile first;
  replacement_of(first, tape, "first");
  // This open shares everything and asks only to read, so a refusal comes from the sharing that
  // the first run's handle allows. The error code tells a held file from a missing one.
  HANDLE other = CreateFileW(wide(folder + "game.TMP").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(other, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(commit_new_file(first), CommitResult::done);
  EXPECT_EQ(contents(tape), "first");
}

namespace {

// A run that holds the turn on path, on a thread of its own as another process would,
// until it is told to let go.
struct Holder {
  std::string path;
  // Both events are manual-reset and stay set, so a wait that begins after the signal still
  // returns.
  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE let_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  int waits = 0;
};

DWORD WINAPI hold_turn(void* context) {
  Holder& holder = *static_cast<Holder*>(context);
  NewFile file;
  if (locate_target(file, holder.path)) {
    SystemHandle turn = take_tape_turn(file, open_for_reading(holder.path), NewFileCalls{});
    if (turn != no_handle) _close(int(turn));
  }
  SetEvent(holder.taken);
  WaitForSingleObject(holder.let_go, INFINITE);
  abandon_new_file(file);
  return 0;
}

// Called from inside the wait for the turn. Letting the holder go here is what ends that wait;
// nothing else sets let_go.
void holder_waited_for(void* context) {
  Holder& holder = *static_cast<Holder*>(context);
  ++holder.waits;
  SetEvent(holder.let_go);
}

}  // namespace

// An output file whose turn another run holds (a rewrite of it in place) is waited for
// before it is emptied, and written once that run lets go.
TEST(WindowsNewFile, AnExistingOutputWaitsForTheTurnOnIt) {
  std::string folder = fresh_folder("output-turn");
  Holder holder;
  holder.path = folder + "out.001";
  put(holder.path, "a tape being rewritten");
  HANDLE thread = CreateThread(nullptr, 0, hold_turn, &holder, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  // Without this wait the open below could come before the holder has its turn, and would find
  // nothing to wait for.
  WaitForSingleObject(holder.taken, INFINITE);
  NewFileCalls calls;
  calls.context = &holder;
  calls.waiting = holder_waited_for;
  NewFile file;
  ASSERT_TRUE(open_existing_file(file, holder.path, calls));
  // The thread uses the Holder on this stack, so it must end before the test returns.
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  EXPECT_EQ(holder.waits, 1);
  ASSERT_TRUE(write_text(file, "extracted"));
  ASSERT_TRUE(complete_new_file(file));
  EXPECT_EQ(commit_new_file(file), CommitResult::done);
  // The new text has 9 bytes and the old 22, so a file written over without being emptied would
  // show the old tail.
  EXPECT_EQ(contents(holder.path), "extracted");
}
