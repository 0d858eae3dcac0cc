// Hostile input at the command level: tapes damaged behind their first entry, K7 files
// that cannot be read, outputs that cannot be written, input that ends at a prompt, and
// files cut short by the file-size limit, closed console streams. No run may crash,
// hang or cost a file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

// 10 FOR I=1 TO 9 / 20 NEXT, and three bytes stored behind the program.
const Bytes program = {0x0C, 0x05, 0x0A, 0x00, 0x8D, 0x49, 0xD4, 0x31, 0xC3, 0x39, 0x00, 0x13,
                       0x05, 0x14, 0x00, 0x90, 0x07, 0x00, 0x00, 0x00, 0x00, 0xA9, 0x00, 0x60};
const Bytes first = stored_entry("FIRST", 0x00, 0, 0x0501, program);
const Bytes second = stored_entry("SECOND", 0x80, 0, 0x0600, pattern(40, 2));
const Bytes third = stored_entry("THIRD", 0x40, 0, 0x0700, pattern(5, 3));
const Bytes source = stored_entry("MERGED", 0x80, 0, 0x9000, pattern(7, 4));

Bytes cut(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + long(size));
}

Bytes changed(Bytes bytes, size_t position, uint8_t value) {
  bytes[position] = value;
  return bytes;
}

struct Damage {
  const char* name;
  Bytes tape;
};

// The second entry spoilt in each of its fields; where the file goes on, a sound third
// entry follows, which must not be read either.
const Damage damages[] = {
    {"wrong signature", first + changed(second, 2, 0x17) + third},
    {"four sync bytes", first + Bytes{0x16} + second + third},
    {"header cut", first + cut(second, 9)},
    {"name without NUL at end of file", first + cut(second, 13 + 4)},
    {"end below start", first + changed(changed(second, 8, 0x05), 9, 0xFF) + third},
    {"data cut", first + cut(second, second.size() - 1)},
    {"stray bytes", first + Bytes{0x16, 0x16, 0x16}},
};

enum Outcome { tape_kept, tape_rewritten };

struct OptionCase {
  std::vector<std::string> args;
  Outcome outcome;
  Bytes rewritten;  // the tape after a rewrite in place
};

// Every option that reads a tape, with the tape it leaves when only the first entry
// counts. The header editor meets the end of input, which keeps the entry as it is.
const OptionCase option_cases[] = {
    {{"-v", "game.tap"}, tape_kept, {}},
    {{"-vm", "game.tap"}, tape_kept, {}},
    {{"-a", "game.tap"}, tape_rewritten, stored_entry("FIRST", 0x00, 4, 0x0501, program)},
    {{"-na", "game.tap"}, tape_rewritten, first},
    {{"-e", "game.tap"}, tape_kept, {}},
    {{"-en", "game.tap"}, tape_kept, {}},
    {{"-ec", "game.tap"}, tape_kept, {}},
    {{"-ed", "game.tap"}, tape_rewritten, first},
    {{"-hf", "game.tap"}, tape_rewritten, first},
    {{"-mr", "game.tap", "source.tap"}, tape_rewritten, first + source},
    {{"-ld", "game.tap"}, tape_kept, {}},
    {{"-la", "game.tap"}, tape_kept, {}},
    {{"-lb", "game.tap"}, tape_kept, {}},
    {{"-lbd", "game.tap"}, tape_kept, {}},
};

// Every name in dir with its bytes; folders and links are marked instead.
std::map<std::string, Bytes> files_in(const std::string& dir) {
  std::map<std::string, Bytes> files;
  DIR* folder = opendir(dir.c_str());
  if (folder == nullptr) return files;
  while (struct dirent* item = readdir(folder)) {
    std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      files[name] = {'<', 'd', 'i', 'r', '>'};
    } else if (S_ISLNK(info.st_mode)) {
      files[name] = {'<', 'l', 'i', 'n', 'k', '>'};
    } else {
      files[name] = read_file(path);
    }
  }
  closedir(folder);
  return files;
}

std::vector<std::string> names_of(const std::map<std::string, Bytes>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.first);
  return names;
}

std::string dir_with(const Bytes& tape) {
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", tape);
  write_file(dir + "/source.tap", source);
  return dir;
}

RunResult closed_stdin_in(const std::string& dir, const std::vector<std::string>& args) {
  RunOptions options;
  options.dir = dir;
  options.close_stdin = true;
  return run_bandix(args, options);
}

// Runs bandix in dir with standard output or error (closed_fd) closed and the other
// streams on the null device; the exit status, or 128 + the signal that ended it.
int run_with_closed(int closed_fd, const std::string& dir, const std::vector<std::string>& args) {
  StartOptions options;
  options.out = closed_fd == 1 ? Stream::closed : Stream::null_device;
  options.err = closed_fd == 2 ? Stream::closed : Stream::null_device;
  BackgroundRun run = start_bandix(args, dir, options);
  return finish_run(run);
}

const char cannot_open[] = "Warning (3): Can't open file or file not exists.\n";
const char cannot_write_new[] = "Warning (6): Can't write in new file.\n";
const char cannot_write_output[] = "Warning (9): Can't write in output.xxx file.\n";

}  // namespace

// A damaged second entry ends the tape: every option then does exactly what it does on a
// tape that holds the first entry alone, but for the warning that the rest is kept; the
// rewrites write the rest, from the damaged entry on, unchanged behind their entries.
TEST(DamagedTape, OnlyTheFirstEntryIsTaken) {
  for (const OptionCase& option : option_cases) {
    std::string alone = dir_with(first);
    RunResult expected = in_dir(alone, option.args);
    ASSERT_EQ(expected.status, 0) << option.args[0] << expected.err;
    std::map<std::string, Bytes> expected_files = files_in(alone);

    for (const Damage& damage : damages) {
      SCOPED_TRACE(option.args[0] + " on a tape with " + damage.name);
      std::string dir = dir_with(damage.tape);
      RunResult r = in_dir(dir, option.args);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.status, 0);
      const std::string oric = oric_line("game.tap");
      std::string expected_out = expected.out;
      expected_out.insert(
          expected_out.find(oric) + oric.size(),
          "Warning (10): Can't read beyond file 001, the rest of k7file is kept.\n");
      EXPECT_EQ(r.out, expected_out);
      EXPECT_EQ(r.err, expected.err);
      std::map<std::string, Bytes> files = files_in(dir);
      EXPECT_EQ(names_of(files), names_of(expected_files));
      for (const auto& file : expected_files) {
        if (file.first == "game.tap") continue;
        EXPECT_EQ(files[file.first], file.second) << file.first;
      }
      if (option.outcome == tape_rewritten) {
        EXPECT_EQ(
            files["game.tap"],
            option.rewritten + Bytes(damage.tape.begin() + long(first.size()), damage.tape.end()));
      } else {
        EXPECT_EQ(files["game.tap"], damage.tape);
      }
    }
  }
}

TEST(DamagedTape, WhatTheFirstEntryGivesIsWrittenOut) {
  // The comparison above holds only if the lone first entry is handled right.
  std::string dir = dir_with(first + cut(second, 20));
  RunResult e = in_dir(dir, {"-e", "game.tap"});
  EXPECT_EQ(e.status, 0);
  EXPECT_EQ(read_file(dir + "/output.001"), first);
  EXPECT_FALSE(file_exists(dir + "/output.002"));
  RunResult ec = in_dir(dir, {"-ec", "game.tap", "code"});
  EXPECT_EQ(read_file(dir + "/code.001"), program);
  RunResult lb = in_dir(dir, {"-lb", "game.tap", "basic"});
  EXPECT_EQ(text_of(read_file(dir + "/basic.001")),
            "001: FIRST                               - BAS NOT - $0501 $0518 ($0018=24)\n"
            "\n"
            "    10 FORI=1TO9\n"
            "    20 NEXT[7]\n"
            "\n"
            "Basic: $0501 to $0515 - Code: $0516 to $0518\n");
  EXPECT_FALSE(file_exists(dir + "/basic.002"));
}

TEST(UnreadableTape, AFolderIsMessageThreeForEveryOption) {
  for (const OptionCase& option : option_cases) {
    std::string dir = make_temp_dir();
    ASSERT_EQ(mkdir((dir + "/game.tap").c_str(), 0755), 0);
    write_file(dir + "/source.tap", source);
    RunResult r = in_dir(dir, option.args);
    EXPECT_EQ(r.status, 3) << option.args[0];
    EXPECT_EQ(r.err, cannot_open) << option.args[0];
    EXPECT_EQ(names_of(files_in(dir)), (std::vector<std::string>{"game.tap", "source.tap"}))
        << option.args[0];
  }
}

TEST(UnreadableTape, ALinkToNothingIsAMissingTape) {
  SKIP_FOR_WINDOWS("symbolic links of POSIX");
  for (const OptionCase& option : option_cases) {
    std::string dir = make_temp_dir();
    ASSERT_EQ(symlink("nowhere.tap", (dir + "/game.tap").c_str()), 0);
    write_file(dir + "/source.tap", source);
    RunResult r = in_dir(dir, option.args);
    if (option.args[0] == "-mr") {
      // A missing tape is created by a merge where the link leads; the link stays.
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(read_file(dir + "/nowhere.tap"), source);
      char target[32] = {};
      EXPECT_EQ(readlink((dir + "/game.tap").c_str(), target, sizeof target - 1), 11);
      EXPECT_STREQ(target, "nowhere.tap");
      continue;
    }
    EXPECT_EQ(r.status, 3) << option.args[0];
    EXPECT_EQ(r.err, cannot_open) << option.args[0];
    EXPECT_EQ(names_of(files_in(dir)), (std::vector<std::string>{"game.tap", "source.tap"}))
        << option.args[0];
  }
}

TEST(UnreadableTape, NoReadPermissionIsMessageThree) {
  SKIP_FOR_WINDOWS("permission bits are POSIX");
  if (geteuid() == 0) GTEST_SKIP() << "root reads a file whatever its permissions";
  std::string dir = dir_with(first);
  ASSERT_EQ(chmod((dir + "/game.tap").c_str(), 0), 0);
  for (const char* option : {"-v", "-a", "-e", "-ld"}) {
    RunResult r = in_dir(dir, {option, "game.tap"});
    EXPECT_EQ(r.status, 3) << option;
    EXPECT_EQ(r.err, cannot_open) << option;
  }
  chmod((dir + "/game.tap").c_str(), 0644);
  EXPECT_EQ(read_file(dir + "/game.tap"), first);
}

// A name under a regular file can never be created, whoever runs the program.
TEST(UnwritableOutput, APathThroughAFileEndsTheRun) {
  struct Case {
    const char* option;
    const char* err;
    int status;
  };
  const Case cases[] = {
      {"-a", cannot_write_new, 6},      {"-na", cannot_write_new, 6},
      {"-ed", cannot_write_new, 6},     {"-hf", cannot_write_new, 6},
      {"-ec", cannot_write_output, 9},  {"-ld", cannot_write_output, 9},
      {"-la", cannot_write_output, 9},  {"-lb", cannot_write_output, 9},
      {"-lbd", cannot_write_output, 9},
  };
  for (const Case& c : cases) {
    std::string dir = dir_with(first + second);
    write_file(dir + "/plain", std::string("a file, not a folder"));
    std::map<std::string, Bytes> before = files_in(dir);
    RunResult r = in_dir(dir, {c.option, "game.tap", "plain/out"});
    EXPECT_EQ(r.status, c.status) << c.option;
    EXPECT_EQ(r.err, c.err) << c.option;
    EXPECT_EQ(files_in(dir), before) << c.option;
  }
}

TEST(UnwritableOutput, AFolderWithoutWritePermissionKeepsTheTape) {
  SKIP_FOR_WINDOWS("permission bits are POSIX");
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a folder whatever its permissions";
  std::string dir = dir_with(first + second);
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  for (const char* option : {"-a", "-na", "-ed:1", "-hf"}) {
    RunResult r = in_dir(dir, {option, "game.tap"});
    EXPECT_EQ(r.status, 6) << option;
    EXPECT_EQ(r.err, cannot_write_new) << option;
  }
  RunResult e = in_dir(dir, {"-e", "game.tap"});
  EXPECT_EQ(e.status, 9);
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(read_file(dir + "/game.tap"), first + second);
}

// A new file over an existing one in a folder where no file can be made is written where
// it is, as the user may write it.
TEST(UnwritableOutput, AnExistingOutputInAFolderWithoutWritePermissionIsWritten) {
  SKIP_FOR_WINDOWS("permission bits are POSIX");
  if (geteuid() == 0) GTEST_SKIP() << "root writes into a folder whatever its permissions";
  std::string dir = dir_with(first + second);
  write_file(dir + "/out.tap", std::string("old"));
  ASSERT_EQ(chmod(dir.c_str(), 0555), 0);
  RunResult r = in_dir(dir, {"-en", "game.tap", "out.tap"}, "y");
  chmod(dir.c_str(), 0755);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir + "/out.tap"), first + second);
  EXPECT_EQ(folder_listing(dir), (Names{"game.tap", "out.tap", "source.tap"}));
}

// With standard input closed, the first file the run opens takes descriptor 0; no prompt
// may then read a file as keys, or wait.
TEST(InputEnds, ClosedInputAtAPageStopOrTheOverwriteQuestion) {
  Bytes many;
  for (int n = 0; n < 30; ++n) many = many + stored_entry("E", 0x80, 0, 0x0500, pattern(2, n));
  std::string dir = dir_with(many);
  RunResult page = closed_stdin_in(dir, {"-vm", "game.tap"});
  EXPECT_FALSE(page.timed_out);
  EXPECT_EQ(page.status, 27);

  write_file(dir + "/output.002", std::string("old"));
  RunResult question = closed_stdin_in(dir, {"-e:1-3", "game.tap"});
  EXPECT_EQ(question.status, 13);
  EXPECT_EQ(text_of(read_file(dir + "/output.002")), "old");
  EXPECT_FALSE(file_exists(dir + "/output.003"));

  // The question about the temporary file, asked while nothing else is open.
  write_file(dir + "/game.TMP", std::string("old"));
  RunResult temporary = closed_stdin_in(dir, {"-a", "game.tap"});
  EXPECT_EQ(temporary.status, 13);
  EXPECT_EQ(text_of(read_file(dir + "/game.TMP")), "old");
  EXPECT_EQ(read_file(dir + "/game.tap"), many);
}

TEST(InputEnds, TheHeaderEditorTakesTheEndAsEscape) {
  const Bytes tape = first + second;
  for (bool closed : {true, false}) {
    std::string dir = dir_with(tape);
    RunResult r =
        closed ? closed_stdin_in(dir, {"-hf", "game.tap"}) : in_dir(dir, {"-hf", "game.tap"});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << closed;
    EXPECT_EQ(read_file(dir + "/game.tap"), tape) << closed;
    EXPECT_NE(
        r.err.find(
            "\r001: FIRST                               - BAS NOT - $0501 $0518 ($0018=24)\n"),
        std::string::npos);
    EXPECT_NE(
        r.err.find(
            "\r002: SECOND                              - COD NOT - $0600 $0627 ($0028=40)\n"),
        std::string::npos);
  }

  // Input that ends in the middle of an edit: the typed name is dropped as after Escape,
  // the typed start address is kept.
  std::string dir = dir_with(tape);
  RunResult r = in_dir(dir, {"-hf:2", "game.tap"}, "NEWNAME\x1b[F\x1b[D\x1b[D\x1b[Dc000");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir + "/game.tap"),
            first + stored_entry("SECOND", 0x80, 0, 0xC000, pattern(40, 2)));
}

// A closed console stream must not lend its descriptor to a file: the console text would
// be written into it, and a rewritten tape would replace the old one with that text in it.
TEST(ClosedConsole, TextNeverLandsInAFile) {
  SKIP_FOR_WINDOWS(
      "wine hands a stream its POSIX parent closed to the program as a handle "
      "that fails every write");
  Bytes tape, with_auto;
  for (int n = 0; n < 200; ++n) {
    tape = tape + stored_entry("E" + std::to_string(n), 0x80, 0, 0x0500, pattern(3, n));
    with_auto = with_auto + stored_entry("E" + std::to_string(n), 0x80, 4, 0x0500, pattern(3, n));
  }
  // Standard output: enough summary lines to fill its buffer while the new tape is open.
  std::string dir = dir_with(tape);
  EXPECT_EQ(run_with_closed(1, dir, {"-a", "game.tap"}), 0);
  EXPECT_EQ(read_file(dir + "/game.tap"), with_auto);
  EXPECT_EQ(run_with_closed(1, dir, {"-e:7", "game.tap"}), 0);
  EXPECT_EQ(read_file(dir + "/output.007"), stored_entry("E6", 0x80, 4, 0x0500, pattern(3, 6)));

  // Standard error: the header editor draws its line there while the new tape is open.
  std::string edited = dir_with(first + second);
  EXPECT_EQ(run_with_closed(2, edited, {"-hf", "game.tap"}), 0);
  EXPECT_EQ(read_file(edited + "/game.tap"), first + second);
  EXPECT_EQ(run_with_closed(2, edited, {"-ld:1", "game.tap", "list"}), 0);
  EXPECT_EQ(read_file(edited + "/game.tap"), first + second);
  EXPECT_EQ(text_of(read_file(edited + "/list.001")).substr(0, 5), "001: ");
}

// The file-size limit stops a write part way through a file, which the run must notice.
TEST(FileSizeLimit, NumberedFilesCutShortAreMessageNine) {
  SKIP_FOR_WINDOWS("a file-size limit (RLIMIT_FSIZE) is POSIX");
  // The second entry's files are beyond the limit; the first's and the third's are not.
  const Bytes small = stored_entry("SMALL", 0x80, 0, 0x1000, pattern(3, 5));
  const Bytes large = stored_entry("LARGE", 0x80, 0, 0x2000, pattern(3000, 6));
  const Bytes tape = small + large + third;
  for (const char* option : {"-ec", "-ld", "-la", "-lb", "-lbd"}) {
    std::string whole = dir_with(tape);
    ASSERT_EQ(in_dir(whole, {option, "game.tap"}).status, 0) << option;

    std::string dir = dir_with(tape);
    RunResult r = in_dir(dir, {option, "game.tap"}, "", 1000);
    EXPECT_EQ(r.status, 9) << option;
    EXPECT_EQ(r.err, cannot_write_output) << option;
    EXPECT_EQ(read_file(dir + "/output.001"), read_file(whole + "/output.001")) << option;
    EXPECT_TRUE(file_exists(dir + "/output.002")) << option;
    EXPECT_FALSE(file_exists(dir + "/output.003")) << option;
    EXPECT_EQ(read_file(dir + "/game.tap"), tape) << option;
  }
}

TEST(FileSizeLimit, NewTapeCutShortIsMessageSixAndKeepsTheTape) {
  SKIP_FOR_WINDOWS("a file-size limit (RLIMIT_FSIZE) is POSIX");
  const Bytes tape = first + stored_entry("LARGE", 0x80, 0, 0x2000, pattern(3000, 6)) + third;
  struct Case {
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {{"-na", "game.tap"}},           {{"-ed:3", "game.tap"}},
      {{"-hf", "game.tap"}},           {{"-mr", "game.tap", "source.tap"}},
      {{"-a", "game.tap", "new.tap"}},
  };
  for (const Case& c : cases) {
    std::string dir = dir_with(tape);
    RunResult r = in_dir(dir, c.args, "", 1000);
    EXPECT_EQ(r.status, 6) << c.args[0];
    EXPECT_TRUE(r.err.ends_with(cannot_write_new)) << c.args[0] << r.err;
    EXPECT_EQ(read_file(dir + "/game.tap"), tape) << c.args[0];
    EXPECT_EQ(read_file(dir + "/source.tap"), source) << c.args[0];
  }
}

// A tape whose new form goes out in several writes of many entries each: the limit met by
// a later write, with earlier ones taken whole, still fails the run and keeps the tape.
TEST(FileSizeLimit, ALimitMetAfterManyEntriesWereWrittenIsMessageSix) {
  Bytes tape;
  for (int n = 1; n <= 700; ++n) {
    tape = tape +
           stored_entry("E" + std::to_string(n), 0x80, 0xC7, uint16_t(0x0500 + n), pattern(100, n));
  }
  const std::vector<std::string> cases[] = {
      {"-na", "game.tap", "new.tap"}, {"-en", "game.tap", "new.tap"}, {"-na", "game.tap"}};
  for (long limit : {40000L, long(tape.size()) - 1}) {
    for (const std::vector<std::string>& args : cases) {
      SCOPED_TRACE(args[0] + " " + std::to_string(args.size()) + " " + std::to_string(limit));
      std::string dir = make_temp_dir();
      write_file(dir + "/game.tap", tape);
      RunResult r = in_dir(dir, args, "", limit);
      EXPECT_EQ(r.status, 6);
      EXPECT_TRUE(r.err.ends_with(cannot_write_new)) << r.err;
      EXPECT_EQ(read_file(dir + "/game.tap"), tape);
      EXPECT_EQ(folder_listing(dir), Names{"game.tap"});
    }
  }
}
