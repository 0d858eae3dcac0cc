// The command line of bandix-cassette: help and version, and wrong usage refused.
#include <gtest/gtest.h>

#include "cassette_cli/options.h"
#include "cassette_run.h"

namespace {

// Each word is a separate run of the program. It must end with status 0 and an empty error output,
// so a script that asks for help sees no failure.
TEST(CassetteCommandLine, HelpAndVersionOnStandardOutput) {
  for (const char* word : {"--help", "-h"}) {
    RunResult run = run_cassette({word});
    EXPECT_EQ(run.status, 0) << word;
    EXPECT_EQ(run.err, "") << word;
    // rfind from position 0 can match at the very start alone, so this is a prefix test: 0 when
    // the output begins with both usage lines, npos otherwise. The text after them may change
    // freely.
    EXPECT_EQ(run.out.rfind("Usage: bandix-cassette write [OPTION]... K7FILE WAVFILE\n"
                            "  or:  bandix-cassette read [OPTION]... WAVFILE... K7FILE\n",
                            0),
              0u)
        << word;
  }
  // The verb comes without its files here, so help must be answered before the files are counted:
  // "read" with too few of them is refused with status 2 below.
  RunResult help_of_verb = run_cassette({"read", "--help"});
  EXPECT_EQ(help_of_verb.status, 0);
  for (const char* word : {"--version", "-V"}) {
    RunResult run = run_cassette({word});
    EXPECT_EQ(run.status, 0);
    // The compiler joins the three literals, so BANDIX_VERSION must be a string literal. The whole
    // output is compared, final newline included.
    EXPECT_EQ(run.out, "bandix-cassette " BANDIX_VERSION "\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(CassetteCommandLine, WrongUsageRefusedWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Numbers lie outside their ranges, some by one step: 7999 and 192001 around 8000 to 192000. A
  // value given by a short option is refused under the long name, so -r must yield "--rate:". In
  // the row ending in --map the missing value is told, although a file is missing too.
  const Case cases[] = {
      {{}, "no verb: write or read"},
      {{"play", "a.k7"}, "'play' is no verb: write or read"},
      {{"write", "a.k7"}, "write takes one K7 file and one WAV file"},
      {{"write", "a.k7", "b.wav", "c.wav"}, "write takes one K7 file and one WAV file"},
      {{"read", "a.wav"}, "read takes one or more WAV files and one K7 file"},
      {{"write", "--rate=7999", "a.k7", "b.wav"}, "--rate: '7999' is not a rate of 8000 to 192000"},
      {{"write", "-r", "192001", "a.k7", "b.wav"},
       "--rate: '192001' is not a rate of 8000 to 192000"},
      {{"write", "--level=0", "a.k7", "b.wav"},
       "--level: '0' is not a level above 0 and at most 1"},
      {{"write", "-l1.5", "a.k7", "b.wav"}, "--level: '1.5' is not a level above 0 and at most 1"},
      {{"write", "--stop-bits=2", "a.k7", "b.wav"}, "--stop-bits: '2' is not a count of 3 to 16"},
      {{"write", "--lead-in=3", "a.k7", "b.wav"}, "--lead-in: '3' is not a count of 4 to 65535"},
      {{"write", "--tail=0.5", "a.k7", "b.wav"},
       "--tail: '0.5' is not a number of seconds from 1 to 3600"},
      {{"write", "-e", "3-1", "a.k7", "b.wav"},
       "--entries: '3-1' is not an index list such as 1:3-5"},
      {{"write", "--entries=1::2", "a.k7", "b.wav"},
       "--entries: '1::2' is not an index list such as 1:3-5"},
      {{"write", "--map=m.txt", "a.k7", "b.wav"}, "option '--map' belongs to the verb read"},
      {{"read", "--slow", "a.wav", "b.k7"}, "option '--slow' belongs to the verb write"},
      {{"read", "--colour", "a.wav", "b.k7"}, "unknown option '--colour'"},
      {{"read", "-x", "a.wav", "b.k7"}, "unknown option '-x'"},
      {{"read", "-c0", "a.wav", "b.k7"}, "--channel: '0' is not a channel number from 1"},
      {{"read", "--force=yes", "a.wav", "b.k7"}, "option '--force' takes no value"},
      {{"read", "a.wav", "--map"}, "option '--map' needs a value"},
      {{"read", "-", "-", "b.k7"}, "standard input can be read only once"},
  };
  for (const Case& c : cases) {
    RunResult run = run_cassette(c.args);
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    EXPECT_EQ(run.status, 2) << shown;
    EXPECT_EQ(run.out, "") << shown;
    // The whole error text is compared, so exactly one message and the hint may appear, even where
    // a command line is wrong in two ways.
    EXPECT_EQ(run.err,
              std::string("bandix-cassette: ") + c.message + "\nTry 'bandix-cassette --help'.\n")
        << shown;
    // The folder must end empty: a refused command leaves no output file behind, not even an empty
    // one.
    EXPECT_EQ(folder_listing(run.dir), Names{}) << shown;
  }
}

TEST(CassetteCommandLine, OptionsParsedIntoTheCommand) {
  // The words mix the ways of giving an option: -si bundles two flags, -e1:3-4 has its value
  // attached, --rate takes the next word and --level=0.5 uses an equals sign. No null pointer ends
  // the array, so the parser must stop by the count.
  const char* argv[] = {"bandix-cassette",
                        "write",
                        "-si",
                        "-e1:3-4",
                        "--rate",
                        "48000",
                        "--level=0.5",
                        "--lead-in=16",
                        "--stop-bits=3",
                        "--name-gap=7",
                        "--pause=0.25",
                        "--tail=2",
                        "in.k7",
                        "-"};
  CassetteCommand command;
  std::string message;
  // ASSERT ends the test here, since the checks below mean nothing for a command that was not
  // parsed.
  ASSERT_TRUE(parse_cassette_command(int(std::size(argv)), argv, command, message)) << message;
  EXPECT_EQ(command.verb, CassetteVerb::write);
  EXPECT_TRUE(command.write.slow);
  EXPECT_TRUE(command.write.invert);
  // The colon separates items and a range includes both ends: 1:3-4 gives 1, then 3 and 4.
  EXPECT_EQ(command.write.entries, (std::vector<uint16_t>{1, 3, 4}));
  EXPECT_EQ(command.write.rate, 48000u);
  // 0.5, like 0.25 and 2 below, is exact in binary, so comparing for equality is sound.
  EXPECT_EQ(command.write.level, 0.5);
  EXPECT_EQ(command.write.lead_in, 16u);
  EXPECT_EQ(command.write.stop_bits, 3u);
  EXPECT_EQ(command.write.name_gap, 7u);
  EXPECT_EQ(command.write.pause, 0.25);
  EXPECT_EQ(command.write.tail, 2.0);
  EXPECT_EQ(command.inputs, (std::vector<std::string>{"in.k7"}));
  EXPECT_EQ(command.output, "-");

  // Options may stand between the files. After "--" nothing is an option, so -out.k7 is taken as
  // the output's name.
  const char* read_argv[] = {"bandix-cassette",  "read",  "a.wav", "-fq",    "-c", "2",
                             "--map=errors.txt", "b.wav", "--",    "-out.k7"};
  // The command filled by the first parse is used again, so the parser must clear it: an in.k7
  // left over would show in the inputs below.
  ASSERT_TRUE(parse_cassette_command(int(std::size(read_argv)), read_argv, command, message))
      << message;
  EXPECT_EQ(command.verb, CassetteVerb::read);
  EXPECT_TRUE(command.read.force);
  EXPECT_TRUE(command.read.quiet);
  // Channels count from 1 on the command line and from 0 in the command: -c 2 is stored as 1.
  EXPECT_EQ(command.read.channel, 1);
  EXPECT_EQ(command.read.map_path, "errors.txt");
  EXPECT_EQ(command.inputs, (std::vector<std::string>{"a.wav", "b.wav"}));
  EXPECT_EQ(command.output, "-out.k7");
}

}  // namespace
