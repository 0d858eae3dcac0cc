#include "listing/separate.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include "listing_support.h"
#include "tape/source.h"

// The nothrow array allocations of this test program can be made to fail on demand, so that
// the listing's fallback without work arrays can be seen. The other array forms are
// replaced with it so that every array allocation and release stays one matched pair.
namespace {
int failing_allocation = 0;  // the n-th nothrow array allocation from now on fails; 0: none
}  // namespace

// With failing_allocation at 2 the first request lowers it to 1 and goes on to malloc, and the
// second lowers it to 0 and gets nullptr. The count then stays at 0, so later requests go through
// again.
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (failing_allocation > 0 && --failing_allocation == 0) return nullptr;
  // malloc may answer a request for 0 bytes with a null pointer, which a caller would take for a
  // failure, so at least 1 byte is asked for.
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size) {
  void* block = std::malloc(size == 0 ? 1 : size);
  // This form must not return null, and it aborts here instead of throwing std::bad_alloc.
  if (block == nullptr) std::abort();
  return block;
}
void operator delete[](void* block) noexcept {
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  std::free(block);
}
// The language calls this form when a constructor throws during a nothrow new[], so it has to pair
// with malloc too.
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

namespace {

std::string classes_of(uint16_t start, const Bytes& data) {
  TapeEntry entry = entry_at(start, data);
  std::string text(data.size(), '-');
  // A case may hold at most 64 bytes; the longest ones below, 32 pairs, fill this exactly.
  ByteClass classes[64];
  if (!classify_bytes(entry, classes)) return "no memory";
  for (size_t i = 0; i < data.size(); ++i) {
    text[i] = classes[i] == code_byte ? 'C' : classes[i] == data_byte ? 'D' : '?';
  }
  return text;
}

// Lists the entry as number 1, hence the 001 in the expected headings; result, if given, receives
// the status of list_asm_and_dump.
std::string mixed_listing_of(const TapeEntry& entry, int* result = nullptr) {
  return listing_of([&](TextBlock& out) {
    int status = list_asm_and_dump(out, 1, entry);
    if (result != nullptr) *result = status;
  });
}

const Bytes worked_example = {0x4C, 0x07, 0x05, 0x41, 0x42, 0x43, 0x03, 0xA0, 0x00, 0xB9, 0x03,
                              0x05, 0xF0, 0x06, 0x20, 0x00, 0xC0, 0xC8, 0xD0, 0xF5, 0x60};

}  // namespace

TEST(Separation, WorkedExample) {
  // JMP leads to $0507, and BEQ at $050C to the RTS at $0514. The bytes 41 42 at $0503 would
  // decode as EOR ($42,X) but run into 43, an undefined opcode, so they are data. The instructions
  // after BEQ are code up to BNE, whose target is $0514 - 11 = $0509.
  TapeEntry entry = entry_at(0x0500, worked_example);
  int result = 0;
  EXPECT_EQ(mixed_listing_of(entry, &result),
            "001: TEST                                - COD NOT - $0500 $0514 ($0015=21)\n"
            "\n"
            "$0500:   4C  07  05   JMP $0507\n"
            "$0503:  41 42 43 03                                      -  ABC.            \n"
            "$0507:   A0  00       LDY #$00 ' '\n"
            "$0509:   B9  03  05   LDA $0503,Y\n"
            "$050C:   F0  06       BEQ $0514\n"
            "$050E:   20  00  C0   JSR $C000\n"
            "$0511:   C8           INY\n"
            "$0512:   D0  F5       BNE $0509\n"
            "$0514:   60           RTS\n"
            "\n");
  EXPECT_EQ(result, 1);
}

// C for code, D for data, one letter per byte.
TEST(Separation, Classes) {
  struct Case {
    const char* what;
    uint16_t start;
    Bytes data;
    // A byte keeps the letter of the last trace that covered it. In 4C 04 05 A9 60 02 the RTS at
    // $0504 is first code as the target of the JMP; then LDA #$60 at $0503 covers it as an
    // operand, runs into 02 and turns it to data.
    const char* classes;
  };
  // A trace follows a single path and takes each branch: F0 01 02 60 goes from $0500 to $0500 + 2
  // + 1 = $0503, the RTS, and leaves $0502 to a trace of its own. Meeting an undefined opcode or a
  // new 0x55 pair makes the trace data. Ending at RTS, RTI or an indirect JMP, leaving the entry,
  // or reaching a byte already classified makes it code.
  const Case cases[] = {
      {"RTS alone is code", 0x0500, {0x60}, "C"},
      {"an undefined opcode alone is data", 0x0500, {0x02}, "D"},
      {"running off the end is code", 0x0500, {0xE8}, "C"},
      {"an undefined opcode after an instruction", 0x0500, {0x41, 0x42, 0x43}, "DDD"},
      {"data even after several instructions",
       0x0500,
       {0xA9, 0x00, 0xEA, 0x41, 0x42, 0x43},
       "DDDDDD"},
      {"each 0x55 before another is data; the last is EOR $60,X",
       0x0500,
       {0x55, 0x55, 0x55, 0x60},
       "DDCC"},
      {"the second byte of a 0x55 pair starts its own trace", 0x0500, {0x55, 0x55, 0x02}, "DCC"},
      {"a last 0x55 has no operand byte to pair with", 0x0500, {0x55, 0x55}, "DC"},
      {"a trace that runs into a 0x55 pair is data", 0x0500, {0xEA, 0x55, 0x55, 0x60}, "DDCC"},
      {"a trace that runs into a 0x55 pair already classified is code",
       0x0500,
       {0x55, 0x55, 0x02, 0xD0, 0xFB},
       "DCCCC"},
      {"an undefined opcode covered as an operand is code",
       0x0500,
       {0xD0, 0x01, 0xA9, 0x02},
       "DDCC"},
      {"JMP to itself", 0x0500, {0x4C, 0x00, 0x05}, "CCC"},
      {"JMP out of the entry", 0x0500, {0x4C, 0x00, 0xC0, 0x02}, "CCCD"},
      {"JMP below the entry", 0x0500, {0x4C, 0xFF, 0x04, 0x02}, "CCCD"},
      {"branch out of the entry", 0x0500, {0xD0, 0x7F}, "CC"},
      {"branch below address 0", 0x0000, {0x10, 0x80}, "CC"},
      {"a branch is followed to its target only", 0x0500, {0xF0, 0x01, 0x02, 0x60}, "CCDC"},
      {"JSR goes on after itself, not at its target",
       0x0500,
       {0x20, 0x04, 0x05, 0x60, 0x02},
       "CCCCD"},
      {"BRK does not end a trace", 0x0500, {0x00, 0x02}, "DD"},
      {"RTI ends a trace", 0x0500, {0x40, 0x02}, "CD"},
      {"JMP indirect ends a trace and is not followed",
       0x0500,
       {0x6C, 0x04, 0x05, 0x02, 0x02},
       "CCCDD"},
      {"a loop back into the same trace is code", 0x0500, {0xEA, 0xD0, 0xFD}, "CCC"},
      {"running into earlier data is still code", 0x0500, {0x41, 0x42, 0x43, 0xD0, 0xFB}, "DDDCC"},
      {"a later data trace overwrites an operand that was code",
       0x0500,
       {0x4C, 0x04, 0x05, 0xA9, 0x60, 0x02},
       "CCCDDD"},
      {"a later code trace overwrites operands that were data",
       0x0500,
       {0x4C, 0x05, 0x05, 0xEA, 0x4C, 0x41, 0x42, 0x02},
       "CCCCCCCD"},
      {"a chain of jumps, each to the next",
       0x0500,
       {0x4C, 0x06, 0x05, 0x60, 0x02, 0x02, 0x4C, 0x0C, 0x05, 0x02, 0x02, 0x02, 0x4C, 0x03, 0x05},
       "CCCCDDCCCDDDCCC"},
  };
  // The bytes of a JMP stay code even if its target turns out to be data: in 4C 05 05 EA 4C 41 42
  // 02 the target $0505 runs into the undefined 02, yet the jump is CCC. The NOP at $0503 then
  // reaches JMP $4241, which leaves the entry, so $0505 and $0506 end as code.
  for (const Case& c : cases) EXPECT_EQ(classes_of(c.start, c.data), c.classes) << c.what;
}

namespace {

Bytes repeated(const Bytes& piece, int count, const Bytes& tail = {}) {
  Bytes data;
  for (int k = 0; k < count; ++k) data.insert(data.end(), piece.begin(), piece.end());
  data.insert(data.end(), tail.begin(), tail.end());
  return data;
}

}  // namespace

static const char* mark_path_name(MarkPath path) {
  return path == MarkPath::plain ? "plain" : "vbmi";
}

// Each way of marking the positions before any trace is held to the classes; a way the
// processor lacks is skipped, and says so.
class MarkPaths : public testing::TestWithParam<MarkPath> {
 protected:
  void SetUp() override {
    if (!mark_path_available(GetParam())) {
      GTEST_SKIP() << "this processor lacks AVX-512 F, BW and VBMI: the "
                   << mark_path_name(GetParam()) << " way of marking is not tested here";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Every, MarkPaths, testing::Values(MarkPath::plain, MarkPath::vbmi),
                         [](const testing::TestParamInfo<MarkPath>& info) {
                           return std::string(mark_path_name(info.param));
                         });

// NOPs with a return now and then, and fill pairs across the ends of the 64 positions the
// fastest way marks at once.
TEST_P(MarkPaths, FillPairsAcrossTheBlocksMarkedAtOnce) {
  Bytes data(192, 0xEA);
  data[60] = 0x60;
  data[120] = 0x60;
  data[191] = 0x60;
  data[63] = data[64] = 0x55;    // a pair, then EOR $EA,X at 64
  data[127] = data[128] = 0x55;  // the same at 127 and 128
  const TapeEntry entry = entry_at(0x0500, data);
  const std::string expected = std::string(61, 'C') + std::string(3, 'D') + std::string(57, 'C') +
                               std::string(7, 'D') + std::string(64, 'C');
  ByteClass classes[192];
  ASSERT_TRUE(classify_bytes_by(GetParam(), entry, classes));
  std::string text(192, '?');
  for (size_t i = 0; i < 192; ++i) text[i] = classes[i] == code_byte ? 'C' : 'D';
  EXPECT_EQ(text, expected);
}

// Traces of many branches, and marks on either side of the sixteen-byte pieces the
// opcodes are first looked at in.
TEST(Separation, LongerClasses) {
  struct Case {
    const char* what;
    Bytes data;
    std::string classes;
  };
  // In the second case the 31st branch leads to the undefined 02 at byte 62, and the 62 bytes
  // before it become data with it. The fill pairs lie at bytes 15 and 16 and at 31 and 32, so each
  // is recognised only by looking past the end of a piece.
  const Case cases[] = {
      {"one trace through 32 branches, each to the next instruction", repeated({0xD0, 0x00}, 32),
       std::string(64, 'C')},
      {"the same trace ending at an undefined opcode", repeated({0xD0, 0x00}, 31, {0x02, 0x02}),
       std::string(64, 'D')},
      {"a trace that branches back into its run before the branch",
       {0xEA, 0xD0, 0x01, 0x02, 0xD0, 0xFB},
       "CCCDCC"},
      {"a fill pair across the end of the first sixteen bytes",
       repeated({0x02}, 15, {0x55, 0x55, 0x60}), "DDDDDDDDDDDDDDDDCC"},
      {"a fill pair's second byte as the last byte", repeated({0x02}, 31, {0x55, 0x55}),
       std::string(32, 'D') + "C"},
  };
  for (const Case& c : cases) EXPECT_EQ(classes_of(0x0500, c.data), c.classes) << c.what;
}

TEST(Separation, OneByteEntries) {
  struct Case {
    Bytes data;
    const char* body;
  };
  const Case cases[] = {
      {{0x60}, "$0500:   60           RTS\n"},
      {{0xE8}, "$0500:   E8           INX\n"},
      {{0x02}, "$0500:  02                                               -  .               \n"},
  };
  for (const Case& c : cases) {
    TapeEntry entry = entry_at(0x0500, c.data);
    EXPECT_EQ(mixed_listing_of(entry),
              std::string("001: TEST                                - COD NOT - $0500 $0500 "
                          "($0001=1)\n\n") +
                  c.body + "\n");
  }
}

// The code run ends with EOR $02,X, whose operand is the one-byte data run that follows:
// the instruction is shown whole and the byte is dumped again.
TEST(Separation, CodeRunReachingIntoData) {
  // BPL leads to $0504, where D0 55 branches out of the entry, so $0505 is code as an operand. The
  // listing decodes the run from its start instead, where 10 D0 takes $0504 as its operand and the
  // next instruction begins at $0505.
  TapeEntry entry = entry_at(0x0500, {0x10, 0x02, 0x00, 0x10, 0xD0, 0x55, 0x02});
  EXPECT_EQ(mixed_listing_of(entry),
            "001: TEST                                - COD NOT - $0500 $0506 ($0007=7)\n"
            "\n"
            "$0500:   10  02       BPL $0504\n"
            "$0502:   00           BRK\n"
            "$0503:   10  D0       BPL $04D5\n"
            "$0505:   55  02       EOR $02,X\n"
            "$0506:  02                                               -  .               \n"
            "\n");
}

TEST(Separation, EntryWithoutData) {
  TapeEntry entry = entry_at(0x0600, {});
  // Starts at -1 so that the 0 expected below has to come from the call.
  int result = -1;
  EXPECT_EQ(mixed_listing_of(entry, &result), "");
  EXPECT_EQ(result, 0);
}

TEST(Separation, WholeAddressSpace) {
  // 02 is an undefined opcode, so what the jump does not reach stays data. The length, $10000, no
  // longer fits in 16 bits.
  Bytes data(65536, 0x02);
  data[0x0000] = 0x4C;  // JMP $FFFD
  data[0x0001] = 0xFD;
  data[0x0002] = 0xFF;
  data[0xFFFD] = 0xEA;
  data[0xFFFE] = 0xEA;
  data[0xFFFF] = 0x10;  // BPL with its operand past the end
  TapeEntry entry = entry_at(0x0000, data);
  std::string text = mixed_listing_of(entry);
  const std::string head =
      "001: TEST                                - COD NOT - $0000 $FFFF ($10000=65536)\n"
      "\n"
      "$0000:   4C  FD  FF   JMP $FFFD\n"
      "$0003:  02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02  -  ................\n";
  const std::string tail =
      "$FFE3:  02 02 02 02 02 02 02 02 02 02 02 02 02 02 02 02  -  ................\n"
      "$FFF3:  02 02 02 02 02 02 02 02 02 02                    -  ..........      \n"
      "$FFFD:   EA           NOP\n"
      "$FFFE:   EA           NOP\n"
      "$FFFF:   10  ??       BPL $0001\n"
      "\n";
  EXPECT_EQ(text.substr(0, head.size()), head);
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
  // Heading, blank line, JMP line, dump lines, two NOP lines, BPL line and last blank line, each
  // with its line end. The data from $0003 to $FFFC is 65530 bytes, which makes 4095 lines of 16
  // and one of 10.
  EXPECT_EQ(text.size(), 80 + 1 + 32 + 4096 * 77 + 2 * 26 + 32 + 1);
}

// Without its work arrays the listing shows the whole data as code, with no message.
TEST(Separation, FallbackWithoutWorkArrays) {
  TapeEntry entry = entry_at(0x0500, worked_example);
  const std::string expected =
      "001: TEST                                - COD NOT - $0500 $0514 ($0015=21)\n"
      "\n"
      "$0500:   4C  07  05   JMP $0507\n"
      "$0503:   41  42       EOR ($42,X)\n"
      "$0505:   43           ???\n"
      "$0506:   03           ???\n"
      "$0507:   A0  00       LDY #$00 ' '\n"
      "$0509:   B9  03  05   LDA $0503,Y\n"
      "$050C:   F0  06       BEQ $0514\n"
      "$050E:   20  00  C0   JSR $C000\n"
      "$0511:   C8           INY\n"
      "$0512:   D0  F5       BNE $0509\n"
      "$0514:   60           RTS\n"
      "\n";
  // Each of the two work arrays, the classes and the classifier's own states and runs, in turn.
  for (int which = 1; which <= 2; ++which) {
    int result = 0;
    failing_allocation = which;
    std::string text = mixed_listing_of(entry, &result);
    // Cleared before the checks, so that a count the call did not use up cannot fail an allocation
    // elsewhere.
    failing_allocation = 0;
    EXPECT_EQ(text, expected) << "allocation " << which << " failing";
    EXPECT_EQ(result, 1);
  }
  // The caller supplies the classes here, so the allocation that fails is one classify_bytes makes
  // itself, and it must report that as false.
  ByteClass classes[21];
  failing_allocation = 1;
  EXPECT_FALSE(classify_bytes(entry, classes));
  failing_allocation = 0;
}

namespace {

std::string upper_case(std::string text) {
  // toupper is undefined for negative values other than EOF, hence the cast.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Address and mnemonic of each instruction line of a mixed listing; dump lines have two
// blanks after the colon where instruction lines have three.
std::map<unsigned, std::string> listed_instructions(const std::string& listing) {
  std::map<unsigned, std::string> found;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    // The mnemonic fills columns 22 to 24, so a shorter line cannot hold one; the heading drops
    // out because it starts with a digit.
    if (line.size() < 25 || line[0] != '$' || line.compare(5, 4, ":   ") != 0) continue;
    found[unsigned(std::stoul(line.substr(1, 4), nullptr, 16))] = line.substr(22, 3);
  }
  return found;
}

// Address and mnemonic of each instruction da65 decoded, from its address comments.
std::map<unsigned, std::string> da65_instructions(const std::string& path) {
  std::map<unsigned, std::string> found;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    size_t semicolon = line.find(';');
    if (line.empty() || line[0] == ';' || semicolon == std::string::npos) continue;
    std::istringstream code(line.substr(0, semicolon));
    std::string mnemonic;
    code >> mnemonic;
    if (!mnemonic.empty() && mnemonic.back() == ':') code >> mnemonic;  // a label
    // Words that start with a dot are assembler directives, not instructions.
    if (mnemonic.empty() || mnemonic[0] == '.') continue;
    std::istringstream comment(line.substr(semicolon + 1));
    std::string address;
    comment >> address;
    // The comment starts with the address in hexadecimal; the mnemonic is raised to upper case to
    // match the listing.
    found[unsigned(std::stoul(address, nullptr, 16))] = upper_case(mnemonic);
  }
  return found;
}

}  // namespace

// A real program built by Debian's cc65 suite: every instruction that da65 finds in its
// code segments is listed as code here too, with the same mnemonic.
TEST(Separation, RealCodeAgreesWithDa65) {
  TapeSource tape;
  ASSERT_EQ(open_source_file(tape, BANDIX_FIXTURES "/cc65/prog.tap", SourceUse::first_entry),
            SourceOpening::opened);
  TapeEntry entry;
  ASSERT_EQ(read_source_entry(tape, entry), ReadStatus::entry_read);
  close_tape_source(tape);
  std::map<unsigned, std::string> ours = listed_instructions(mixed_listing_of(entry));
  std::map<unsigned, std::string> theirs = da65_instructions(BANDIX_FIXTURES "/cc65/code.da65.txt");
  ASSERT_GE(theirs.size(), 100u);
  for (const auto& [address, mnemonic] : theirs) {
    auto at = ours.find(address);
    if (at == ours.end()) {
      ADD_FAILURE() << "no instruction at $" << std::hex << address << " (da65: " << mnemonic
                    << ")";
      continue;
    }
    EXPECT_EQ(at->second, mnemonic) << "at $" << std::hex << address;
  }
}
