/*
 * Builds tape entries that hold tokenised BASIC, runs list_basic over them into memory and
 * compares the whole text with what is expected. Most tests make their entry from bytes through
 * entry_of, while the last two read a tape from the fixtures folder; both kinds then pass through
 * list, which gives back the result and the text. Listings are checked with and without the dump,
 * because the dump may only add text after the plain listing and must leave that part unchanged.
 * One test leaves list_basic aside and holds the token table to a grid written out by hand.
 */
#include "listing/basic.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "listing/tokens.h"
#include "support/harness.h"
#include "tape/source.h"

namespace {

// Makes a BASIC entry whose data begins at start. The name matters only to tests that compare the
// summary line, so the others leave it at the default.
TapeEntry entry_of(uint16_t start, const Bytes& data, const char* name = "PROG") {
  return entry_holding(name, file_type_basic, 0, start, data);
}

// What one call of list_basic gave: its return value, which is 1 for an entry with data and 0 for
// one without, and all the text it wrote.
struct Listing {
  int result;
  std::string text;
};

// Runs list_basic on a memory stream and returns its result with the text. The index is the number
// that opens the summary line, so the default 1 shows as "001:".
Listing list(const TapeEntry& entry, bool with_dump, int index = 1) {
  char* buffer = nullptr;
  size_t size = 0;
  std::FILE* stream = open_memstream(&buffer, &size);
  char room[least_room_size];
  // The block gets a room of just least_room_size characters, so a long listing has to leave it in
  // several pieces. Nothing here empties the block after the call: text that list_basic left in it
  // would be missing from the comparison.
  TextBlock out = {.stream = stream, .text = room, .size = sizeof room};
  int result = list_basic(out, index, entry, with_dump);
  // open_memstream sets buffer and size for good only when the stream is flushed or closed, so the
  // close has to come before they are read. The buffer then belongs to the caller and is freed
  // once the string has copied it.
  std::fclose(stream);
  Listing listing = {result, std::string(buffer, size)};
  std::free(buffer);
  return listing;
}

// The listing after its summary line and the empty line below it.
std::string body_of(const std::string& text) {
  // The first pair of line ends closes the summary line and the empty line. If there is none, the
  // text comes back with a mark in front, so that a missing heading cannot pass for the empty body
  // that some cases expect.
  size_t heading = text.find("\n\n");
  return heading == std::string::npos ? "(no heading) " + text : text.substr(heading + 2);
}

std::string fixture_text(const std::string& name) {
  return text_of(read_file(std::string(BANDIX_FIXTURES) + "/" + name));
}

// Reads the first entry of a fixture tape and sets more to whether another whole entry follows.
// The checks inside do not stop the test, so a tape that cannot be opened shows up as several
// failures.
TapeEntry read_fixture_entry(const std::string& name, bool* more) {
  TapeEntry entry;
  TapeSource source;
  EXPECT_EQ(open_source_file(source, std::string(BANDIX_FIXTURES) + "/" + name, SourceUse::entries),
            SourceOpening::opened)
      << name;
  EXPECT_EQ(read_source_entry(source, entry), ReadStatus::entry_read) << name;
  // The entry takes its own data before the source is read further and closed, since the caller
  // uses the entry after both.
  EXPECT_TRUE(own_data(entry));
  TapeEntry next;
  *more = read_source_entry(source, next) == ReadStatus::entry_read;
  close_tape_source(source);
  return entry;
}

// The first line takes 11 bytes from $0501: link $050C, number 10, the text and its 0. The second
// takes 7 bytes from $050C, and its byte 7 is no token and shows as [7]. The zero link lies at
// $0513 and $0514, the byte at $0515 still counts as BASIC, and the last three bytes are the code
// from $0516 to $0518.
const Bytes worked_example = {0x0C, 0x05, 0x0A, 0x00, 0x8D, 0x49, 0xD4, 0x31,
                              0xC3, 0x39, 0x00, 0x13, 0x05, 0x14, 0x00, 0x90,
                              0x07, 0x00, 0x00, 0x00, 0x00, 0xA9, 0x00, 0x60};

}  // namespace

TEST(Basic, WorkedExample) {
  TapeEntry entry = entry_of(0x0501, worked_example, "EXAMPLE");
  const std::string listing =
      "001: EXAMPLE                             - BAS NOT - $0501 $0518 ($0018=24)\n"
      "\n"
      "    10 FORI=1TO9\n"
      "    20 NEXT[7]\n"
      "\n"
      "Basic: $0501 to $0515 - Code: $0516 to $0518\n";
  Listing plain = list(entry, false);
  EXPECT_EQ(plain.result, 1);
  EXPECT_EQ(plain.text, listing);

  Listing dumped = list(entry, true);
  EXPECT_EQ(dumped.result, 1);
  EXPECT_EQ(dumped.text,
            listing +
                "\n"
                "$0516:  A9 00 60                                         -  ).`             \n");
}

TEST(Basic, EntryWithoutDataWritesNothing) {
  // An entry without data gets no summary line either, and the result 0 tells the caller that
  // nothing was listed.
  TapeEntry entry = entry_holding("", file_type_basic, 0, 0x0501, {});
  for (bool with_dump : {false, true}) {
    Listing listing = list(entry, with_dump);
    EXPECT_EQ(listing.result, 0);
    EXPECT_EQ(listing.text, "");
  }
}

// Every case is listed without and with the dump; dump is what the dump adds, empty when
// no range line is written.
TEST(Basic, EdgeCases) {
  struct Case {
    const char* name;
    uint16_t start;
    Bytes data;
    const char* body;
    const char* dump;
  };
  // The cases share one rule for the code part: it starts three bytes after the start of the zero
  // link. In "two bytes after the zero link give a one-byte code part" the line fills $0501 to
  // $0506 and the link $0507 and $0508, so $0509 is BASIC and $050A is code. Data that is cut
  // short lists what can be read: a line needs its link and its whole number to appear, but not
  // its closing 0.
  const Case cases[] = {
      {"data ends at the zero link",
       0x0501,
       {0x07, 0x05, 0x0A, 0x00, 0x41, 0x00, 0x00, 0x00},
       "    10 A\n",
       ""},
      {"one byte after the zero link belongs to BASIC",
       0x0501,
       {0x07, 0x05, 0x0A, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00},
       "    10 A\n",
       ""},
      {"two bytes after the zero link give a one-byte code part",
       0x0501,
       {0x07, 0x05, 0x0A, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0xEA},
       "    10 A\n"
       "\n"
       "Basic: $0501 to $0509 - Code: $050A to $050A\n",
       "\n"
       "$050A:  EA                                               -  j               \n"},
      {"zero link first",
       0x0501,
       {0x00, 0x00, 0x00, 0x60},
       "\nBasic: $0501 to $0503 - Code: $0504 to $0504\n",
       "\n"
       "$0504:  60                                               -  `               \n"},
      {"zero link alone", 0x0501, {0x00, 0x00}, "", ""},
      {"empty line and line number 0",
       0x0501,
       {0x06, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00},
       "     0 \n",
       ""},
      {"line number 65535 is unsigned",
       0x0501,
       {0x06, 0x05, 0xFF, 0xFF, 0x00, 0x00, 0x00},
       " 65535 \n",
       ""},
      {"control, character and token bytes",
       0x0501,
       {0x10, 0x05, 0x01, 0x00, 0x7F, 0x0D, 0xF7, 0xF6, 0x80, 0x20, 0xFF, 0x01, 0x1F, 0x7E, 0x21,
        0x00, 0x00, 0x00},
       "     1 [127][13][247]MID$END [255][1][31]~!\n",
       ""},
      {"keywords inside quotes and after REM are expanded",
       0x0501,
       {0x0C, 0x05, 0x02, 0x00, 0x22, 0xBA, 0x22, 0x3A, 0x9D, 0x20, 0x8D, 0x00, 0x00, 0x00},
       "     2 \"PRINT\":REM FOR\n",
       ""},
      {"links are only tested for zero",
       0x0501,
       {0xFF, 0xFF, 0x0A, 0x00, 0x41, 0x00, 0x01, 0x00, 0x05, 0x00, 0x42, 0x00, 0x00, 0x00},
       "    10 A\n"
       "     5 B\n",
       ""},
      {"not at $0501: warning, then the same rules",
       0x0500,
       {0x07, 0x05, 0x0A, 0x00, 0x41, 0x00, 0x00, 0x00, 0x00, 0x60},
       "Incorect file, is not a Basic file.\n"
       "\n"
       "    10 A\n"
       "\n"
       "Basic: $0500 to $0508 - Code: $0509 to $0509\n",
       "\n"
       "$0509:  60                                               -  `               \n"},
      {"data ends after a complete line without a zero link",
       0x0501,
       {0x07, 0x05, 0x0A, 0x00, 0x41, 0x00},
       "    10 A\n",
       ""},
      {"cut: one byte of a link",
       0x0501,
       {0x07, 0x05, 0x0A, 0x00, 0x41, 0x00, 0x0E},
       "    10 A\n",
       ""},
      {"cut: a single byte of data", 0x0501, {0x00}, "", ""},
      {"cut: link without line number",
       0x0501,
       {0x07, 0x05, 0x0A, 0x00, 0x41, 0x00, 0x0E, 0x05},
       "    10 A\n",
       ""},
      {"cut: one byte of the line number",
       0x0501,
       {0x07, 0x05, 0x0A, 0x00, 0x41, 0x00, 0x0E, 0x05, 0x14},
       "    10 A\n",
       ""},
      {"cut: text without its 0",
       0x0501,
       {0x07, 0x05, 0x14, 0x00, 0x41, 0xBA, 0xFF},
       "    20 APRINT[255]\n",
       ""},
      {"cut: no text after the line number", 0x0501, {0x07, 0x05, 0x14, 0x00}, "    20 \n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TapeEntry entry = entry_of(c.start, c.data);
    Listing plain = list(entry, false);
    // The result is 1 even for cut data and for a program at the wrong address; it depends on
    // there being data, not on the data being well formed.
    EXPECT_EQ(plain.result, 1);
    EXPECT_EQ(body_of(plain.text), c.body);
    Listing dumped = list(entry, true);
    EXPECT_EQ(dumped.result, 1);
    EXPECT_EQ(body_of(dumped.text), std::string(c.body) + c.dump);
  }
}

// A program whose listing spans many output blocks, with lines of every length up to some
// far longer than a block; the expected text is built here line by line.
TEST(Basic, LongProgramListsEveryLine) {
  Bytes data;
  std::string expected;
  for (unsigned number = 0; number < 1600; ++number) {
    unsigned letters = number * 7 % 41;
    unsigned keywords = number % 400 == 399 ? 1500 : number % 3;
    // The link is $0101 in each line, which works because links are only tested for zero. The line
    // number is stored low byte first.
    Bytes line = {0x01, 0x01, uint8_t(number), uint8_t(number >> 8), 0xBA, 0x22};
    for (unsigned k = 0; k < letters; ++k) line.push_back(uint8_t('A' + k % 26));
    line.push_back(0x22);
    for (unsigned k = 0; k < keywords; ++k) line.push_back(0xA0);
    line.insert(line.end(), {0x0D, 0x00});
    data.insert(data.end(), line.begin(), line.end());

    char column[16];
    std::snprintf(column, sizeof column, "%6u ", number);
    expected += column;
    expected += "PRINT\"";
    for (unsigned k = 0; k < letters; ++k) expected += char('A' + k % 26);
    expected += "\"";
    for (unsigned k = 0; k < keywords; ++k) expected += "RELEASE";
    expected += "[13]\n";
  }
  // The zero link and one more byte, which counts as BASIC. With no code part there is no range
  // line and no dump, so the listing made with the dump on must still equal the lines alone.
  data.insert(data.end(), {0x00, 0x00, 0x00});
  // Keeps the last address of the program within 16 bits; a change to the loop that makes the data
  // too long stops the test here.
  ASSERT_LT(data.size(), 0xFFFFu - 0x0501);
  TapeEntry entry = entry_of(0x0501, data);
  EXPECT_EQ(body_of(list(entry, true).text), expected);
}

// The table printed back in the shape of the keyword grid it was copied from.
TEST(Basic, TokenTableMatchesTheGrid) {
  std::string grid;
  for (int row = 0x8; row <= 0xF; ++row) {
    grid += "| " + std::string(1, "0123456789ABCDEF"[row]) + "_ |";
    for (int column = 0; column < 16; ++column) {
      int byte = row * 16 + column;
      // Bytes above last_token have no place in the table, so the test of the byte has to come
      // before the lookup. The table starts at first_token: byte 0xBA is found at 0xBA -
      // first_token.
      grid += byte <= last_token ? " \"" + std::string(token_table[byte - first_token]) + "\" |"
                                 : std::string(" none |");
    }
    grid += "\n";
  }
  EXPECT_EQ(grid,
            "| 8_ | \"END\" | \"EDIT\" | \"STORE\" | \"RECALL\" | \"TRON\" | \"TROFF\" | \"POP\" | "
            "\"PLOT\" | \"PULL\" | \"LORES\" | \"DOKE\" | \"REPEAT\" | \"UNTIL\" | \"FOR\" | "
            "\"LLIST\" | \"LPRINT\" |\n"
            "| 9_ | \"NEXT\" | \"DATA\" | \"INPUT\" | \"DIM\" | \"CLS\" | \"READ\" | \"LET\" | "
            "\"GOTO\" | \"RUN\" | \"IF\" | \"RESTORE\" | \"GOSUB\" | \"RETURN\" | \"REM\" | "
            "\"HIMEM\" | \"GRAB\" |\n"
            "| A_ | \"RELEASE\" | \"TEXT\" | \"HIRES\" | \"SHOOT\" | \"EXPLODE\" | \"ZAP\" | "
            "\"PING\" | \"SOUND\" | \"MUSIC\" | \"PLAY\" | \"CURSET\" | \"CURMOV\" | \"DRAW\" | "
            "\"CIRCLE\" | \"PATTERN\" | \"FILL\" |\n"
            "| B_ | \"CHAR\" | \"PAPER\" | \"INK\" | \"STOP\" | \"ON\" | \"WAIT\" | \"CLOAD\" | "
            "\"CSAVE\" | \"DEF\" | \"POKE\" | \"PRINT\" | \"CONT\" | \"LIST\" | \"CLEAR\" | "
            "\"GET\" | \"CALL\" |\n"
            "| C_ | \"!\" | \"NEW\" | \"TAB(\" | \"TO\" | \"FN\" | \"SPC(\" | \"@\" | \"AUTO\" | "
            "\"ELSE\" | \"THEN\" | \"NOT\" | \"STEP\" | \"+\" | \"-\" | \"*\" | \"/\" |\n"
            "| D_ | \"^\" | \"AND\" | \"OR\" | \">\" | \"=\" | \"<\" | \"SGN\" | \"INT\" | "
            "\"ABS\" | \"USR\" | \"FRE\" | \"POS\" | \"HEX$\" | \"&\" | \"SQR\" | \"RND\" |\n"
            "| E_ | \"LN\" | \"EXP\" | \"COS\" | \"SIN\" | \"TAN\" | \"ATN\" | \"PEEK\" | "
            "\"DEEK\" | \"LOG\" | \"LEN\" | \"STR$\" | \"VAL\" | \"ASC\" | \"CHR$\" | \"PI\" | "
            "\"TRUE\" |\n"
            "| F_ | \"FALSE\" | \"KEY$\" | \"SCRN\" | \"POINT\" | \"LEFT$\" | \"RIGHT$\" | "
            "\"MID$\" | none | none | none | none | none | none | none | none | none |\n");
}

// A program built by cc65: the start-up code's BASIC line calls the machine code that
// follows the program, and the first code byte is counted to the BASIC part.
TEST(Basic, Cc65ProgramFixture) {
  // Starts as true so that the check below passes only if the helper has looked for a second entry
  // and found none.
  bool more = true;
  TapeEntry entry = read_fixture_entry("cc65/prog.tap", &more);
  EXPECT_FALSE(more) << "the tape holds one entry";
  EXPECT_EQ(list(entry, false).text, fixture_text("cc65/prog.lb.txt"));
  EXPECT_EQ(list(entry, true).text, fixture_text("cc65/prog.lbd.txt"));
}

// Every keyword, tokenised from the source by tests/fixtures/basic/tokenise.py, lists back
// as the source text.
TEST(Basic, AllTokensProgramRoundTrips) {
  bool more = true;
  TapeEntry entry = read_fixture_entry("basic/alltokens.tap", &more);
  EXPECT_FALSE(more) << "the tape holds one entry";

  bool seen[256] = {};
  const long n = entry_length(entry);
  // Walks the lines by their closing 0 and not by their links. Adding 4 steps over the link and
  // the line number, whose bytes could look like tokens; the inner loop marks the text, and the
  // last step passes the 0. The bounds keep a cut tape from being read past its end.
  for (long p = 0; p + 1 < n && (entry.data[p] | entry.data[p + 1]) != 0;) {
    for (p += 4; p < n && entry.data[p] != 0; ++p) seen[entry.data[p]] = true;
    ++p;
  }
  for (int byte = first_token; byte <= last_token; ++byte) {
    EXPECT_TRUE(seen[byte]) << "token " << byte << " is not used";
  }

  const std::string listing =
      "001: ALLTOKENS                           - BAS NOT - $0501 $08B5 ($03B5=949)\n\n" +
      fixture_text("basic/alltokens.bas");
  EXPECT_EQ(list(entry, false).text, listing);
  // The same text is expected with the dump on, as this program has no code part after its BASIC.
  EXPECT_EQ(list(entry, true).text, listing);
}
