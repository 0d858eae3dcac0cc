/*
 * Checks the 6502 disassembler and the opcode table it relies on. The disassembly tests place
 * bytes at a chosen address and compare the lines written for a range of offsets, down to the
 * column spacing. The table tests look at opcode_table from three sides: a written-out grid,
 * counts of its defined and undefined rows, and the output of da65 for the same opcodes. For the
 * last, read_da65 parses the fixture and da65_operand builds the operand text expected for each
 * mode.
 */
#include "listing/disasm.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "listing/opcodes.h"
#include "listing_support.h"

namespace {

// first and last are offsets into the data, both included, and not addresses.
std::string disassembly_of(const TapeEntry& entry, long first, long last) {
  return output_of([&](std::FILE* stream) { disassemble_range(stream, entry, first, last); });
}

// Lists the whole of data placed at start. The size is made signed before 1 is taken off, so empty
// data would give the empty range 0 to -1.
std::string disassembly_of(uint16_t start, const Bytes& data) {
  TapeEntry entry = entry_at(start, data);
  return disassembly_of(entry, 0, long(data.size()) - 1);
}

}  // namespace

// The jump at $0500 skips four data bytes, but the listing doesn't follow jumps and decodes them
// too. 41 takes 42 as its operand, while 43 and 03 are undefined and take one byte each, so
// decoding happens to be in step again at $0507.
TEST(Disassembly, WorkedExample) {
  EXPECT_EQ(
      disassembly_of(0x0500, {0x4C, 0x07, 0x05, 0x41, 0x42, 0x43, 0x03, 0xA0, 0x00, 0xB9, 0x03,
                              0x05, 0xF0, 0x06, 0x20, 0x00, 0xC0, 0xC8, 0xD0, 0xF5, 0x60}),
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
      "$0514:   60           RTS\n");
}

TEST(Disassembly, OperandTextOfEachMode) {
  struct Case {
    Bytes bytes;
    const char* line;
  };
  // Two-byte operands are stored low byte first, so 34 12 shows as $1234. Branch offsets are
  // signed and count from the next instruction, here $1002: FE is -2 and gives $1000, 7F is +127
  // and gives $1081.
  const Case cases[] = {
      {{0xEA}, "$1000:   EA           NOP\n"},
      {{0xFF}, "$1000:   FF           ???\n"},
      {{0x0A}, "$1000:   0A           ASL A\n"},
      {{0xA9, 0x41}, "$1000:   A9  41       LDA #$41 'A'\n"},
      {{0xA5, 0x12}, "$1000:   A5  12       LDA $12\n"},
      {{0xB5, 0x12}, "$1000:   B5  12       LDA $12,X\n"},
      {{0xB6, 0x12}, "$1000:   B6  12       LDX $12,Y\n"},
      {{0xA1, 0x12}, "$1000:   A1  12       LDA ($12,X)\n"},
      {{0xB1, 0x12}, "$1000:   B1  12       LDA ($12),Y\n"},
      {{0xD0, 0xFE}, "$1000:   D0  FE       BNE $1000\n"},
      {{0x90, 0x7F}, "$1000:   90  7F       BCC $1081\n"},
      {{0xAD, 0x34, 0x12}, "$1000:   AD  34  12   LDA $1234\n"},
      {{0xBD, 0x34, 0x12}, "$1000:   BD  34  12   LDA $1234,X\n"},
      {{0xBE, 0x34, 0x12}, "$1000:   BE  34  12   LDX $1234,Y\n"},
      {{0x6C, 0x34, 0x12}, "$1000:   6C  34  12   JMP ($1234)\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(disassembly_of(0x1000, c.bytes), c.line);
}

TEST(Disassembly, BranchTargetsWrapAround) {
  // $0000 + 2 - 128 is -126, which is $FF82 in 16 bits. In the next case $FFFE + 2 + 16 passes
  // $FFFF and comes out as $0010.
  EXPECT_EQ(disassembly_of(0x0000, {0x10, 0x80}), "$0000:   10  80       BPL $FF82\n");
  EXPECT_EQ(disassembly_of(0xFFFE, {0x10, 0x10}), "$FFFE:   10  10       BPL $0010\n");
}

TEST(Disassembly, ImmediateCharacter) {
  struct Case {
    uint8_t value;
    const char* line;
  };
  // The character is the value without its top bit, and a space if that leaves less than $20. So
  // C1 shows as 'A' like 41, 9F becomes 1F and shows as a space, and both 7F and FF put the raw
  // delete byte between the quotes.
  const Case cases[] = {
      {0x00, "$0400:   C9  00       CMP #$00 ' '\n"},
      {0x0D, "$0400:   C9  0D       CMP #$0D ' '\n"},
      {0x1F, "$0400:   C9  1F       CMP #$1F ' '\n"},
      {0x20, "$0400:   C9  20       CMP #$20 ' '\n"},
      {0x41, "$0400:   C9  41       CMP #$41 'A'\n"},
      {0x7E, "$0400:   C9  7E       CMP #$7E '~'\n"},
      {0x7F, "$0400:   C9  7F       CMP #$7F '\x7f'\n"},
      {0x80, "$0400:   C9  80       CMP #$80 ' '\n"},
      {0x9F, "$0400:   C9  9F       CMP #$9F ' '\n"},
      {0xA0, "$0400:   C9  A0       CMP #$A0 ' '\n"},
      {0xC1, "$0400:   C9  C1       CMP #$C1 'A'\n"},
      {0xFF, "$0400:   C9  FF       CMP #$FF '\x7f'\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(disassembly_of(0x0400, {0xC9, c.value}), c.line);
}

// Operand bytes past the data are never read: they count as 0 and show as "??".
TEST(Disassembly, InstructionCutByEndOfData) {
  struct Case {
    uint16_t start;
    Bytes bytes;
    const char* text;
  };
  // A missing high byte turns 4C 34 into a jump to $0034. A missing branch offset leaves the
  // address of the next instruction, which for the branch at $FFFF wraps to $0001.
  const Case cases[] = {
      {0x05FE, {0x4C, 0x34}, "$05FE:   4C  34  ??   JMP $0034\n"},
      {0xFFFF, {0xAD}, "$FFFF:   AD  ??  ??   LDA $0000\n"},
      {0x0600, {0xEA, 0xA9}, "$0600:   EA           NOP\n$0601:   A9  ??       LDA #$00 ' '\n"},
      {0x0500, {0x10}, "$0500:   10  ??       BPL $0502\n"},
      {0xFFFF, {0x30}, "$FFFF:   30  ??       BMI $0001\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(disassembly_of(c.start, c.bytes), c.text);
}

TEST(Disassembly, RangesInsideTheData) {
  TapeEntry entry = entry_at(0x0500, {0x4C, 0x07, 0x05, 0xEA, 0x60});
  // From the middle of an instruction, without resynchronising.
  EXPECT_EQ(disassembly_of(entry, 1, 1), "$0501:   07           ???\n");
  // Offset 2 holds 05, which takes the EA at offset 3 as its operand, so the NOP that a listing
  // from offset 0 would show doesn't appear.
  EXPECT_EQ(disassembly_of(entry, 2, 3), "$0502:   05  EA       ORA $EA\n");
  // The last instruction is written whole, reaching past the range.
  EXPECT_EQ(disassembly_of(entry, 0, 0), "$0500:   4C  07  05   JMP $0507\n");
  EXPECT_EQ(disassembly_of(entry, 4, 4), "$0504:   60           RTS\n");
  // A last offset below the first is an empty range and writes nothing.
  EXPECT_EQ(disassembly_of(entry, 3, 2), "");
  EXPECT_EQ(disassembly_of(entry, 0, -1), "");
}

// With data filling all 65536 addresses, the listing has to stop after $FFFF and not start over at
// $0000. The last instruction is cut there, so its missing byte must not be taken from the start
// of the data.
TEST(Disassembly, WholeAddressSpace) {
  Bytes data(65536, 0xEA);
  data[0xFFFB] = 0xAD;  // LDA $2000 at $FFFB
  data[0xFFFC] = 0x00;
  data[0xFFFD] = 0x20;
  data[0xFFFE] = 0x20;  // JSR with its high byte missing
  data[0xFFFF] = 0x34;
  std::string text = disassembly_of(0x0000, data);
  const std::string tail =
      "$FFFA:   EA           NOP\n"
      "$FFFB:   AD  00  20   LDA $2000\n"
      "$FFFE:   20  34  ??   JSR $0034\n";
  // The NOPs from $0000 to $FFFA make $FFFB lines of 26 characters, newline included. The LDA and
  // JSR lines have 32 each.
  ASSERT_EQ(text.size(), 0xFFFB * 26 + 32 + 32);
  EXPECT_EQ(text.substr(0, 52), "$0000:   EA           NOP\n$0001:   EA           NOP\n");
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The table printed back in the shape of the opcode grid, mnemonic and mode number per cell.
TEST(OpcodeTable, AsGrid) {
  // clang-format off
  const char* grid =
      "0x | BRK 0 | ORA 6 | ??? 0 | ??? 0 | ??? 0 | ORA 3 | ASL 3 | ??? 0 | PHP 0 | ORA 2 | ASL 1 | ??? 0 | ??? 0 | ORA 9 | ASL 9 | ??? 0 |\n"
      "1x | BPL 8 | ORA 7 | ??? 0 | ??? 0 | ??? 0 | ORA 4 | ASL 4 | ??? 0 | CLC 0 | ORA 11 | ??? 0 | ??? 0 | ??? 0 | ORA 10 | ASL 10 | ??? 0 |\n"
      "2x | JSR 9 | AND 6 | ??? 0 | ??? 0 | BIT 3 | AND 3 | ROL 3 | ??? 0 | PLP 0 | AND 2 | ROL 1 | ??? 0 | BIT 9 | AND 9 | ROL 9 | ??? 0 |\n"
      "3x | BMI 8 | AND 7 | ??? 0 | ??? 0 | ??? 0 | AND 4 | ROL 4 | ??? 0 | SEC 0 | AND 11 | ??? 0 | ??? 0 | ??? 0 | AND 10 | ROL 10 | ??? 0 |\n"
      "4x | RTI 0 | EOR 6 | ??? 0 | ??? 0 | ??? 0 | EOR 3 | LSR 3 | ??? 0 | PHA 0 | EOR 2 | LSR 1 | ??? 0 | JMP 9 | EOR 9 | LSR 9 | ??? 0 |\n"
      "5x | BVC 8 | EOR 7 | ??? 0 | ??? 0 | ??? 0 | EOR 4 | LSR 4 | ??? 0 | CLI 0 | EOR 11 | ??? 0 | ??? 0 | ??? 0 | EOR 10 | LSR 10 | ??? 0 |\n"
      "6x | RTS 0 | ADC 6 | ??? 0 | ??? 0 | ??? 0 | ADC 3 | ROR 3 | ??? 0 | PLA 0 | ADC 2 | ROR 1 | ??? 0 | JMP 12 | ADC 9 | ROR 9 | ??? 0 |\n"
      "7x | BVS 8 | ADC 7 | ??? 0 | ??? 0 | ??? 0 | ADC 4 | ROR 4 | ??? 0 | SEI 0 | ADC 11 | ??? 0 | ??? 0 | ??? 0 | ADC 10 | ROR 10 | ??? 0 |\n"
      "8x | ??? 0 | STA 6 | ??? 0 | ??? 0 | STY 3 | STA 3 | STX 3 | ??? 0 | DEY 0 | ??? 0 | TXA 0 | ??? 0 | STY 9 | STA 9 | STX 9 | ??? 0 |\n"
      "9x | BCC 8 | STA 7 | ??? 0 | ??? 0 | STY 4 | STA 4 | STX 5 | ??? 0 | TYA 0 | STA 11 | TXS 0 | ??? 0 | ??? 0 | STA 10 | ??? 0 | ??? 0 |\n"
      "Ax | LDY 2 | LDA 6 | LDX 2 | ??? 0 | LDY 3 | LDA 3 | LDX 3 | ??? 0 | TAY 0 | LDA 2 | TAX 0 | ??? 0 | LDY 9 | LDA 9 | LDX 9 | ??? 0 |\n"
      "Bx | BCS 8 | LDA 7 | ??? 0 | ??? 0 | LDY 4 | LDA 4 | LDX 5 | ??? 0 | CLV 0 | LDA 11 | TSX 0 | ??? 0 | LDY 10 | LDA 10 | LDX 11 | ??? 0 |\n"
      "Cx | CPY 2 | CMP 6 | ??? 0 | ??? 0 | CPY 3 | CMP 3 | DEC 3 | ??? 0 | INY 0 | CMP 2 | DEX 0 | ??? 0 | CPY 9 | CMP 9 | DEC 9 | ??? 0 |\n"
      "Dx | BNE 8 | CMP 7 | ??? 0 | ??? 0 | ??? 0 | CMP 4 | DEC 4 | ??? 0 | CLD 0 | CMP 11 | ??? 0 | ??? 0 | ??? 0 | CMP 10 | DEC 10 | ??? 0 |\n"
      "Ex | CPX 2 | SBC 6 | ??? 0 | ??? 0 | CPX 3 | SBC 3 | INC 3 | ??? 0 | INX 0 | SBC 2 | NOP 0 | ??? 0 | CPX 9 | SBC 9 | INC 9 | ??? 0 |\n"
      "Fx | BEQ 8 | SBC 7 | ??? 0 | ??? 0 | ??? 0 | SBC 4 | INC 4 | ??? 0 | SED 0 | SBC 11 | ??? 0 | ??? 0 | ??? 0 | SBC 10 | INC 10 | ??? 0 |\n";
  // clang-format on
  std::string printed;
  for (int high = 0; high < 16; ++high) {
    printed += "0123456789ABCDEF"[high];
    printed += "x |";
    for (int low = 0; low < 16; ++low) {
      const Opcode& row = opcode_table[high * 16 + low];
      // Printing the mode as a number also pins the order of the AddressingMode values: $A9 must
      // print as "LDA 2" and $6C as "JMP 12".
      printed += " " + std::string(row.mnemonic) + " " + std::to_string(int(row.mode)) + " |";
    }
    printed += "\n";
  }
  EXPECT_EQ(printed, grid);
}

TEST(OpcodeTable, MnemonicsAndUndefinedRows) {
  std::set<std::string> texts;
  int undefined = 0;
  for (int op = 0; op < 256; ++op) {
    const Opcode& row = opcode_table[op];
    texts.insert(row.mnemonic);
    bool unknown = std::string(row.mnemonic) == "???";
    // is_undefined has to agree with the mnemonic in both directions, so this is checked before
    // the defined rows are skipped.
    EXPECT_EQ(is_undefined(uint8_t(op)), unknown) << op;
    if (!unknown) continue;
    ++undefined;
    EXPECT_STREQ(row.mnemonic, undefined_mnemonic) << op;
    // The implied mode has no operand, so an undefined opcode takes up one byte in a listing.
    EXPECT_EQ(row.mode, implied) << op;
  }
  EXPECT_EQ(texts.size(), 57u);
  EXPECT_EQ(undefined, 105);
  EXPECT_STREQ(undefined_mnemonic, "???");
}

namespace {

// One instruction as da65 shows it, in a form that can be compared with opcode_table. The length
// is counted from the bytes in the line's comment and doesn't depend on the mnemonic.
struct Da65Line {
  bool decoded = false;  // false when da65 shows the opcode as a .byte
  std::string mnemonic;  // upper case
  std::string operand;   // labels replaced by their values, upper case
  unsigned address = 0;
  int length = 0;
};

std::string upper(std::string text) {
  // toupper is undefined for negative values, which a plain char can hold, hence the cast.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(' ');
  if (begin == std::string::npos) return "";
  return text.substr(begin, text.find_last_not_of(' ') - begin + 1);
}

bool is_hex_byte(const std::string& token) {
  return token.size() == 2 && std::isxdigit(static_cast<unsigned char>(token[0])) &&
         std::isxdigit(static_cast<unsigned char>(token[1]));
}

// The first instruction line of each opcode's group in the committed da65 output.
std::map<int, Da65Line> read_da65(const std::string& path) {
  std::ifstream file(path);
  std::map<int, Da65Line> lines;
  std::map<std::string, std::string> labels;
  int opcode = -1;
  bool seen = false;
  std::string line;
  while (std::getline(file, line)) {
    // A marker line opens the group of one opcode, with the hex number right after its ten
    // characters. Labels are dropped here because they hold only within their group.
    if (line.rfind("; opcode $", 0) == 0) {
      opcode = std::stoi(line.substr(10), nullptr, 16);
      labels.clear();
      seen = false;
      continue;
    }
    // Skips what comes before the first marker, and the rest of a group once its first instruction
    // has been taken.
    if (opcode < 0 || seen) continue;
    // Label definitions have to be gathered before the instruction is reached, as its operand may
    // name one of them.
    size_t define = line.find(":=");
    if (define != std::string::npos) {
      labels[trim(line.substr(0, define))] = trim(line.substr(define + 2));
      continue;
    }
    // Instruction lines are indented; a line that starts in the first column is not one.
    if (line.empty() || line[0] != ' ') continue;
    size_t semicolon = line.find(';');
    // The part before the semicolon holds the mnemonic and operand; the part after it holds the
    // address and then the instruction's bytes in hex.
    std::istringstream code(line.substr(0, semicolon));
    std::istringstream comment(line.substr(semicolon + 1));
    Da65Line entry;
    std::string mnemonic;
    code >> mnemonic;
    entry.decoded = mnemonic != ".byte";
    entry.mnemonic = upper(mnemonic);
    std::string operand;
    std::getline(code, operand);
    operand = trim(operand);
    // Putting in the values gives operands the numeric form that da65_operand builds.
    for (const auto& [name, value] : labels) {
      size_t at = operand.find(name);
      if (at != std::string::npos) operand.replace(at, name.size(), value);
    }
    entry.operand = upper(operand);
    std::string token;
    comment >> token;
    // After the address, two-digit hex words are counted as instruction bytes until another word
    // comes. The limit of three, the longest instruction, keeps text further along the line from
    // being counted.
    entry.address = unsigned(std::stoul(token, nullptr, 16));
    while (entry.length < 3 && comment >> token && is_hex_byte(token)) ++entry.length;
    lines[opcode] = entry;
    seen = true;
  }
  return lines;
}

// The operand as da65 writes it for each mode, given the fixture's operand bytes $12 $34.
std::string da65_operand(AddressingMode mode, unsigned address) {
  char target[8];
  // Only the relative mode uses this: offset $12 from the end of the two-byte branch. BPL, opcode
  // $10, stands at $1030 in the fixture, so its target is $1044.
  std::snprintf(target, sizeof target, "$%04X", (address + 2 + 0x12) & 0xFFFF);
  switch (mode) {
    case implied:
      return "";
    case accumulator:
      return "A";
    case immediate:
      return "#$12";
    case zero_page:
      return "$12";
    case zero_page_x:
      return "$12,X";
    case zero_page_y:
      return "$12,Y";
    case indexed_indirect:
      return "($12,X)";
    case indirect_indexed:
      return "($12),Y";
    case relative:
      return target;
    case absolute:
      // The operand bytes 12 34 are low byte first, so they read as $3412.
      return "$3412";
    case absolute_x:
      return "$3412,X";
    case absolute_y:
      return "$3412,Y";
    case indirect:
      return "($3412)";
  }
  return "?";
}

}  // namespace

// Every opcode against an outside 6502 disassembler's reading of the same bytes.
TEST(OpcodeTable, AgreesWithDa65) {
  std::map<int, Da65Line> lines = read_da65(BANDIX_FIXTURES "/opcodes/all_opcodes.da65.txt");
  // This must hold before the loop, because indexing the map with a missing opcode would quietly
  // add an empty line.
  ASSERT_EQ(lines.size(), 256u);
  int decoded = 0;
  for (int op = 0; op < 256; ++op) {
    const Da65Line& theirs = lines[op];
    const Opcode& ours = opcode_table[op];
    // The fixture gives each opcode three bytes from $1000 on, so a wrong address means that the
    // groups and opcodes have come apart.
    EXPECT_EQ(theirs.address, 0x1000u + 3 * op) << op;
    // What da65 leaves as a .byte must be undefined in the table as well. There is no instruction
    // to compare, so the row ends here.
    if (!theirs.decoded) {
      EXPECT_TRUE(is_undefined(uint8_t(op))) << "da65 does not decode " << op;
      continue;
    }
    ++decoded;
    EXPECT_EQ(ours.mnemonic, theirs.mnemonic) << op;
    EXPECT_EQ(instruction_length(ours.mode), theirs.length) << op;
    EXPECT_EQ(da65_operand(ours.mode, theirs.address), theirs.operand) << op;
  }
  // Guards against a fixture or parser that takes too many opcodes for data, which would skip the
  // comparisons above.
  EXPECT_EQ(decoded, 151);
}
