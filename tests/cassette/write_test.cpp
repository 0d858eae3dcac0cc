// bandix-cassette write: what it refuses, each with its message and status and nothing
// written, and the WAV file that it replaces whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cassette_run.h"
#include "signal_support.h"

namespace {

RunOptions in_dir(const std::string& dir) {
  RunOptions options;
  options.dir = dir;
  return options;
}

TEST(CassetteWrite, RefusedTapesAreToldApartAndNothingIsWritten) {
  // This entry takes 35 bytes, 20 of data and 15 for the rest, so the two bytes added after it
  // below are reported from offset 35.
  Bytes one = stored_entry("A", file_type_code, 0, 0x0400, pattern(20, 1));
  struct Case {
    const char* what;
    Bytes k7;
    std::vector<std::string> options;
    int status;
    const char* message;
  };
  // Status 4 covers two different refusals, so the message is compared as well. With -e 1:2 entry
  // 1 exists, yet the missing entry 2 refuses the whole run.
  const Case cases[] = {
      {"no K7 file", Bytes{'t', 'e', 'x', 't'}, {}, 4, "tape.k7: is no K7 file"},
      {"bytes after the entries",
       one + Bytes{0x16, 0x16},
       {},
       4,
       "tape.k7: the bytes from offset 35 are no tape entry"},
      {"no entry", Bytes{}, {}, 3, "tape.k7: holds no entry"},
      {"an entry it does not hold",
       one,
       {"-e", "1:2"},
       2,
       "tape.k7: holds no entry 2 (it holds 1)"},
  };
  for (const Case& c : cases) {
    std::string dir = make_temp_dir();
    write_file(dir + "/tape.k7", c.k7);
    std::vector<std::string> args = {"write"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"tape.k7", "out.wav"});
    RunResult run = run_cassette(args, in_dir(dir));
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.err, std::string("bandix-cassette: ") + c.message + "\n") << c.what;
    // The exact listing would show a partial out.wav as well as a temporary file left beside the
    // tape.
    EXPECT_EQ(folder_listing(dir), Names{"tape.k7"}) << c.what;
  }
  // This run names no folder of its own, so the one to list comes from the result.
  RunResult missing = run_cassette({"write", "none.k7", "out.wav"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err, "bandix-cassette: none.k7: cannot be opened: No such file or directory\n");
  EXPECT_EQ(folder_listing(missing.dir), Names{});
}

TEST(CassetteWrite, AnExistingWavIsReplacedWhole) {
  Bytes tape = stored_entry("A", file_type_code, 0, 0x0400, pattern(20, 1));
  std::string dir = make_temp_dir();
  write_file(dir + "/tape.k7", tape);
  write_file(dir + "/out.wav", std::string("old"));
  RunResult run = run_cassette({"write", "-e", "1", "tape.k7", "out.wav"}, in_dir(dir));
  EXPECT_EQ(run.status, 0) << run.err;
  // read_wav16 gives rate 0 for anything but 16-bit mono PCM, so the rate check covers the format
  // too.
  Wav16 wav = read_wav16(read_file(dir + "/out.wav"));
  EXPECT_EQ(wav.rate, 44100u);
  // A round trip: the samples, divided by 32768 to fit the -1 to 1 range, are decoded and stored
  // again, and must give the tape byte for byte.
  EXPECT_EQ(k7_of(decode_signal(
                [&] {
                  std::vector<float> floats;
                  for (int16_t s : wav.samples) floats.push_back(float(s) / 32768.0f);
                  return floats;
                }(),
                wav.rate)),
            tape);
  EXPECT_EQ(folder_listing(dir), (Names{"out.wav", "tape.k7"}));
}

TEST(CassetteWrite, AFolderThatCannotBeWrittenLeavesNothing) {
  SKIP_FOR_WINDOWS("permission bits");
  // Permission bits do not hold root back, so the write would succeed and the expectations below
  // would fail.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  std::string dir = make_temp_dir();
  write_file(dir + "/tape.k7", stored_entry("A", file_type_code, 0, 0x0400, pattern(20, 1)));
  // 0555 allows entering and listing but not creating files, so the folder can still be listed at
  // the end.
  mkdir((dir + "/locked").c_str(), 0555);
  RunResult run = run_cassette({"write", "tape.k7", "locked/out.wav"}, in_dir(dir));
  EXPECT_EQ(run.status, 5);
  // Only the start of the message is compared; the reason after the last colon is left open.
  EXPECT_EQ(run.err.rfind("bandix-cassette: locked/out.wav: cannot be written: ", 0), 0u)
      << run.err;
  EXPECT_EQ(folder_listing(dir + "/locked"), Names{});
}

}  // namespace
