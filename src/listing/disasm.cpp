#include "listing/disasm.h"

#include <cstring>

namespace {

// The operand text of a mode: a prefix, a number written with 0, 2 or 4 digits, a suffix.
// Written as fixed-size pieces, so that a line is put together without a branch on the
// mode, whose value in arbitrary data the processor cannot predict.
struct OperandText {
  char prefix[5];  // stored as four bytes, of which prefix_length count
  uint8_t prefix_length;
  uint8_t digits;
  char suffix[5];  // stored as four bytes, of which suffix_length count
  uint8_t suffix_length;
};

constexpr OperandText operand_texts[] = {
    {"", 0, 0, "", 0},         // implied
    {" A", 2, 0, "", 0},       // accumulator
    {" #$", 3, 2, " ' '", 4},  // immediate; the character goes between the apostrophes
    {" $", 2, 2, "", 0},       // zero_page
    {" $", 2, 2, ",X", 2},     // zero_page_x
    {" $", 2, 2, ",Y", 2},     // zero_page_y
    {" ($", 3, 2, ",X)", 3},   // indexed_indirect
    {" ($", 3, 2, "),Y", 3},   // indirect_indexed
    {" $", 2, 4, "", 0},       // relative
    {" $", 2, 4, "", 0},       // absolute
    {" $", 2, 4, ",X", 2},     // absolute_x
    {" $", 2, 4, ",Y", 2},     // absolute_y
    {" ($", 3, 4, ")", 1},     // indirect
};
static_assert(sizeof operand_texts / sizeof operand_texts[0] == indirect + 1);

// The longest line: "$XXXX:   XX  XX  XX   " (22), a mnemonic (3), " #$XX 'c'" (9), "\n",
// and the few bytes that the fixed-size pieces may store beyond it.
constexpr int longest_line = 40;

char immediate_character(uint8_t value) {
  int c = value & 0x7F;
  return c > 31 ? char(c) : ' ';
}

// Everything of a line that follows from the opcode alone, one row per opcode, so that a
// line takes its pieces from one place.
struct LineParts {
  char text[8];         // the mnemonic, then the operand text up to its number: "LDA ($"
  char suffix[4];       // the operand text after its number
  uint8_t text_length;  // 3 to 6
  uint8_t digits;       // of the number: 0, 2 or 4
  uint8_t suffix_length;
  uint8_t length;  // of the instruction: 1 to 3
  bool immediate;  // b1's character goes between the suffix's apostrophes
  bool relative;   // the number is the branch target
};

struct LinePartsTable {
  LineParts row[256];
};

LinePartsTable make_line_parts() {
  LinePartsTable table = {};
  for (int op = 0; op < 256; ++op) {
    const Opcode& opcode = opcode_table[op];
    const OperandText& operand = operand_texts[opcode.mode];
    LineParts& parts = table.row[op];
    std::memcpy(parts.text, opcode.mnemonic, 3);
    std::memcpy(parts.text + 3, operand.prefix, operand.prefix_length);
    std::memcpy(parts.suffix, operand.suffix, operand.suffix_length);
    parts.text_length = uint8_t(3 + operand.prefix_length);
    parts.digits = operand.digits;
    parts.suffix_length = operand.suffix_length;
    parts.length = uint8_t(instruction_length(opcode.mode));
    parts.immediate = opcode.mode == immediate;
    parts.relative = opcode.mode == relative;
  }
  return table;
}

// One line for the instruction op at address with the parts of its row; b1 and b2 are the
// bytes after it, and first and second what the operand bytes column shows for them.
// Returns the end of what was written.
char* put_instruction(char* p, unsigned address, uint8_t op, const LineParts& parts, uint8_t b1,
                      uint8_t b2, const char* first, const char* second) {
  put_address(p, address);
  std::memcpy(p + 5, ":   ", 4);
  put_hex_byte(p + 9, op);
  // The operand bytes column, 11 characters: "  b1  b2   ".
  std::memcpy(p + 11, "           ", 11);
  std::memcpy(p + 13, first, 2);
  std::memcpy(p + 17, second, 2);
  std::memcpy(p + 22, parts.text, 8);
  p += 22 + parts.text_length;
  // The target wraps around the 64 KiB address space like the processor's own.
  unsigned target = (address + 2 + unsigned(int8_t(b1))) & 0xFFFF;
  unsigned word = parts.relative ? target : unsigned(b1 | b2 << 8);
  std::memcpy(p, hex_digits.pair[parts.digits == 2 ? b1 : word >> 8], 2);
  std::memcpy(p + 2, hex_digits.pair[word & 0xFF], 2);
  p += parts.digits;
  std::memcpy(p, parts.suffix, 4);
  if (parts.immediate) p[2] = immediate_character(b1);
  p += parts.suffix_length;
  *p++ = '\n';
  return p;
}

}  // namespace

void disassemble_lines(TextBlock& block, const TapeEntry& entry, long first, long last) {
  if (!clip_to_data(entry, first, last)) return;
  static const LinePartsTable table = make_line_parts();
  long size = entry_length(entry);
  const uint8_t* data = entry.data;
  for (long a = first; a <= last;) {
    uint8_t op = data[a];
    const LineParts& parts = table.row[op];
    uint8_t b1 = 0, b2 = 0;
    const char* shown_first = "  ";
    const char* shown_second = "  ";
    if (a + 2 < size) {
      // Nearly every instruction: both bytes after it are in the data, and those it does
      // not use show nowhere.
      b1 = data[a + 1];
      b2 = data[a + 2];
      if (parts.length >= 2) shown_first = hex_digits.pair[b1];
      if (parts.length >= 3) shown_second = hex_digits.pair[b2];
    } else {
      // At the end of the data, operand bytes beyond it count as 0 and show as "??".
      Instruction in = decode_instruction(data, size, a);
      b1 = in.b1;
      b2 = in.b2;
      if (in.length >= 2) shown_first = in.present >= 1 ? hex_digits.pair[b1] : "??";
      if (in.length >= 3) shown_second = in.present >= 2 ? hex_digits.pair[b2] : "??";
    }
    char* line = block_room(block, longest_line);
    char* end = put_instruction(line, unsigned(entry.start_address + a), op, parts, b1, b2,
                                shown_first, shown_second);
    block.used += size_t(end - line);
    a += parts.length;
  }
}

void disassemble_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  char room[small_room_size];
  TextBlock block = {.stream = stream, .text = room, .size = sizeof room};
  disassemble_lines(block, entry, first, last);
  flush_block(block);
}
