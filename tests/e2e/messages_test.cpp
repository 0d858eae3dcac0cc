// Usage errors, the help screens and the error messages with their exit statuses.
#include <gtest/gtest.h>

#include <string>

#include "support/harness.h"

namespace {

// Compared byte for byte with standard error, so any change to the program's usage text has to be
// repeated here. The last line has no line feed, because the program waits for a key with the
// cursor still behind the prompt.
const char first_screen[] =
    "Usage:    Bandix -option[index] k7file [in|output] (k7file=one file or archive)\n"
    "\n"
    "Option:   v[m]       : View k7file [More]\n"
    "          [n]a       : [Not] Auto\n"
    "          e[n][c][d] : Extract [in New k7file] [Code only] [Delete with index]\n"
    "          hf         : add or replace Header File\n"
    "          mr         : Merge or Replace file to k7file\n"
    "          l{d|a|b|bd}: Listing - Dump, Asm & dump, Basic or Basic & Dump\n"
    "          c{d|a|b|bd}: Creat, merge or replace file - Dump, Asm... , Basic...\n"
    "\n"
    "Index:    :n1:n2-n3 are index in k7file (n1, n2 to n3)\n"
    "\n"
    "File(s):  creat (or not) output file        : -a -na -en -ed -hf\n"
    "          creat output.xxx files (xxx=index): -e -ec -ld -la -lb -lbd\n"
    "          need an input file or list file   : -mr -cd -ca -cb -cbd\n"
    "          creat k7file if not exists        : -mr -cd -ca -cb -cbd\n"
    "          creat error.xxx files (xxx=index) : -cd -ca -cb -cbd\n"
    "\n"
    "Credits:  Bandix keeps, repairs and studies tape images of the Oric computers.\n"
    "          Written from scratch by the Bandix developers; free to use and share.\n"
    "(press space for examples)";

// What follows any key or end of input: back to column one, blanks over the prompt, and back
// again, so that later text starts on an empty line.
const char prompt_cleared[] =
    "\r                                                                               \r";

// Follows prompt_cleared directly, so its leading line feed leaves the blanked prompt line empty.
// The blanks at the ends of lines count in the comparison too.
const char second_screen[] =
    "\n"
    "Examples: \n"
    "   Bandix -vm k7file                    Bandix -vm:1:3-5:7 k7file\n"
    "\n"
    "   Bandix -a k7file [newfile]           Bandix -a:1:7 k7file [newfile]\n"
    "\n"
    "   Bandix -e k7file [outfile]           Bandix -e:3-5:7 k7file [outfile]\n"
    "   Bandix -en k7file [newfile]          Bandix -en:7 k7file [newfile]\n"
    "   Bandix -ec k7file [outfile]          Bandix -ec:1:6 k7file [outfile]\n"
    "   Bandix -ed:3-5 k7file [newfile]\n"
    "\n"
    "   Bandix -hf file [newfile]            Bandix -hf k7file [newfile]\n"
    "   Bandix -hf:2:6 k7file [newfile]\n"
    "   Home-End-Del-Cursor-Return and ESC to change name or/and start memory.\n"
    "\n"
    "   Bandix -mr k7file file1 file2...     Bandix -mr newfile file1 file2...\n"
    "   Bandix -mr:2:7 k7file file1 file2\n"
    "\n"
    "   Bandix -ld k7file [outfile]          Bandix -ld:1:3-5 k7file [outfile]\n"
    "   Same usage: -la, -lb and -lbd\n"
    "\n"
    "   \n"
    "   \n"
    "    \n";

}  // namespace

TEST(Help, SpaceShowsTheExamplesAndEndsWithOne) {
  RunOptions options;
  options.input = " ";
  RunResult r = run_bandix({}, options);
  // The banner goes to standard output and the help to standard error; comparing each stream whole
  // catches text that moves from one to the other.
  EXPECT_EQ(r.out, banner_text);
  EXPECT_EQ(r.err, std::string(first_screen) + prompt_cleared + second_screen);
  EXPECT_EQ(r.status, 1);
}

TEST(Help, AnyOtherKeyOrEndOfInputEndsWithTwentySeven) {
  // Escape, Return, a letter, the Ctrl-C byte and no input at all must all end alike. For the
  // empty string keys[0] is its terminating zero, so a failure there is labelled 0.
  for (const char* keys : {"\x1b", "\r", "x", "\x03", ""}) {
    RunOptions options;
    options.input = keys;
    // An unknown option letter leads to the same screen as no arguments, and the tape it names is
    // never reported as missing.
    RunResult r = run_bandix({"-vx", "tape"}, options);
    EXPECT_EQ(r.out, banner_text) << int(keys[0]);
    EXPECT_EQ(r.err, std::string(first_screen) + prompt_cleared) << int(keys[0]);
    EXPECT_EQ(r.status, 27) << int(keys[0]);
  }
  // A closed standard input is a different case from an empty one: reading it fails instead of
  // reporting the end. The option also lacks its dash here.
  RunOptions closed;
  closed.close_stdin = true;
  EXPECT_EQ(run_bandix({"v", "tape"}, closed).status, 27);
}

TEST(Messages, ErrorsGoToStandardErrorWithTheirStatus) {
  std::string dir = make_temp_dir();
  write_file(dir + "/empty.tap", Bytes());
  // A valid entry lets -en and -e get past reading, so that they fail on the output path, whose
  // folder does not exist.
  write_file(dir + "/one.tap", stored_entry("ONE", 0x80, 0, 0x0600, pattern(4)));
  struct Case {
    std::vector<std::string> args;
    std::string err;
    int status;
  };
  // Each status equals the number in its message. The cases share one folder, so none may change
  // one.tap for those after it.
  Case cases[] = {
      {{"-v", "missing.tap"}, "Warning (3): Can't open file or file not exists.\n", 3},
      {{"-v", "empty.tap"}, "Warning (4): Incorect file, is not a Oric k7file.\n", 4},
      {{"-cb", "one.tap"}, "Warning (5): Option not implemented.\n", 5},
      {{"-en", "one.tap", "no/such/dir/new.tap"}, "Warning (6): Can't write in new file.\n", 6},
      {{"-e", "one.tap", "no/such/dir/out"}, "Warning (9): Can't write in output.xxx file.\n", 9},
  };
  for (const Case& c : cases) {
    RunOptions options;
    options.dir = dir;
    RunResult r = run_bandix(c.args, options);
    EXPECT_EQ(r.err, c.err) << c.args[0];
    EXPECT_EQ(r.status, c.status) << c.args[0];
    // Only the start is compared, since what follows the banner depends on how far each option
    // got.
    EXPECT_EQ(r.out.substr(0, std::string(banner_text).size()), banner_text);
  }
  RunOptions options;
  options.dir = dir;
  // Runs the first case again for its whole output: the line naming the K7 file is printed even
  // though opening it fails.
  RunResult missing = run_bandix({"-v", "missing.tap"}, options);
  EXPECT_EQ(missing.out, std::string(banner_text) + oric_line("missing.tap"));
}
