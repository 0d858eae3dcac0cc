// The rest of a tape: whatever follows the last entry that can be read is reported by every
// option and written unchanged at the end of every new K7 file that a rewrite makes.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "numbered_entries.h"
#include "support/harness.h"

namespace {

std::string rest_warning(const char* last) {
  return std::string("Warning (10): Can't read beyond file ") + last +
         ", the rest of k7file is kept.\n";
}

const char too_many[] = "Warning (7): Can't read a new file Max=999.\n";

// An entry whose end address lies below its start.
Bytes end_below_start(int n) {
  Bytes bytes = entry(n);
  bytes[8] = 0x04;
  bytes[9] = 0x00;
  return bytes;
}

struct RestTape {
  const char* what;
  int read;              // entries read
  Bytes rest;            // what follows them
  std::string warnings;  // the lines right after the "OricFile:" line
};

std::vector<RestTape> rest_tapes() {
  return {
      {"second entry behind a leader of four 16 bytes", 1, Bytes{0x16} + entry(2) + entry(3),
       rest_warning("001")},
      {"damaged end address", 2, end_below_start(3) + entry(4), rest_warning("002")},
      {"stray bytes after the last entry", 2, Bytes{0x16, 0x16, 0x16}, rest_warning("002")},
      {"1,000 entries", 999, entry(1000), too_many + rest_warning("999")},
  };
}

const Bytes source = stored_entry("SRC", 0x40, 0, 0x9000, pattern(5, 9));
const std::string source_line =
    "SRC                                 - DAT NOT - $9000 $9004 ($0005=5)\n";

struct RestOption {
  std::vector<std::string> args;
  std::string keys;
  // The output after the warnings, for a tape of n entries read.
  std::function<std::string(int n)> out;
  // The file written (game.tap when rewritten in place, else new.tap) and its bytes.
  std::string written;
  std::function<Bytes(int n, const Bytes& rest)> bytes;
};

std::string framed(const std::string& lines) {
  return separator + lines + separator;
}

std::vector<RestOption> rest_options() {
  return {
      {{"-v:1", "game.tap"}, "", [](int) { return framed(line_of(1, 1)); }, "", nullptr},
      {{"-a:1", "game.tap"},
       "",
       [](int) { return framed(line_of(1, 1, "AUT")); },
       "game.tap",
       [](int n, const Bytes& rest) { return entry(1, 4) + entries(2, n) + rest; }},
      {{"-a:1", "game.tap", "new.tap"},
       "",
       [](int) { return framed(line_of(1, 1, "AUT")) + out_line("new.tap"); },
       "new.tap",
       [](int n, const Bytes& rest) { return entry(1, 4) + entries(2, n) + rest; }},
      {{"-ed:1", "game.tap"},
       "",
       [](int) { return framed(line_of(1, 1)); },
       "game.tap",
       [](int n, const Bytes& rest) { return entries(2, n) + rest; }},
      // Return keeps the name and the start address.
      {{"-hf:1", "game.tap"},
       "\r",
       [](int) { return separator + separator; },
       "game.tap",
       [](int n, const Bytes& rest) { return entries(1, n) + rest; }},
      {{"-mr", "game.tap", "source.tap"},
       "",
       [](int n) {
         if (n == 999) return std::string("Warning (8): Can't add a new file Max=999.\n");
         char number[16];
         std::snprintf(number, sizeof number, "%03d: ", n + 1);
         return framed(number + source_line);
       },
       "game.tap",
       [](int n, const Bytes& rest) {
         return entries(1, n) + (n == 999 ? Bytes() : source) + rest;
       }},
      // A new tape of chosen entries is no rewrite: it takes no rest.
      {{"-en:1", "game.tap", "new.tap"},
       "",
       [](int) { return framed(line_of(1, 1)) + out_line("new.tap"); },
       "new.tap",
       [](int, const Bytes&) { return entry(1); }},
  };
}

}  // namespace

TEST(Rest, EveryOptionTellsOfItAndEveryRewriteKeepsIt) {
  for (const RestTape& tape : rest_tapes()) {
    const Bytes whole = entries(1, tape.read) + tape.rest;
    for (const RestOption& option : rest_options()) {
      SCOPED_TRACE(option.args[0] + " " + std::to_string(option.args.size()) + " on " + tape.what);
      std::string dir = make_temp_dir();
      write_file(dir + "/game.tap", whole);
      write_file(dir + "/source.tap", source);
      RunResult r = in_dir(dir, option.args, option.keys);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, banner_text + oric_line("game.tap") + tape.warnings + option.out(tape.read));
      if (option.written != "game.tap") {
        EXPECT_EQ(read_file(dir + "/game.tap"), whole);
      }
      if (!option.written.empty()) {
        EXPECT_EQ(read_file(dir + "/" + option.written), option.bytes(tape.read, tape.rest));
      }
      Names listing = {"game.tap", "source.tap"};
      if (!option.written.empty() && option.written != "game.tap") {
        listing.insert(listing.begin() + 1, option.written);
      }
      EXPECT_EQ(folder_listing(dir), listing);
    }
  }
}

TEST(Rest, ATapeReadToItsEndHasNone) {
  std::string dir = make_temp_dir();
  write_file(dir + "/game.tap", entries(1, 999));
  RunResult r = in_dir(dir, {"-a:1", "game.tap"});
  EXPECT_EQ(r.out,
            banner_text + oric_line("game.tap") + separator + line_of(1, 1, "AUT") + separator);
  EXPECT_EQ(read_file(dir + "/game.tap"), entry(1, 4) + entries(2, 999));
}
