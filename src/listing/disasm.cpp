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

// One line for the instruction in at address; returns the end of what was written.
char* put_instruction(char* p, unsigned address, const Instruction& in) {
  put_address(p, address);
  std::memcpy(p + 5, ":   ", 4);
  put_hex_byte(p + 9, in.opcode);
  // The operand bytes column, 11 characters: "  b1  b2   ", blanks for the bytes the
  // instruction does not have and "??" for those beyond the data.
  const char* first = in.length < 2 ? "  " : in.present < 1 ? "??" : hex_digits.pair[in.b1];
  const char* second = in.length < 3 ? "  " : in.present < 2 ? "??" : hex_digits.pair[in.b2];
  std::memcpy(p + 11, "           ", 11);
  std::memcpy(p + 13, first, 2);
  std::memcpy(p + 17, second, 2);
  // Every mnemonic text is three letters and a NUL.
  std::memcpy(p + 22, opcode_table[in.opcode].mnemonic, 4);
  p += 25;

  const OperandText& text = operand_texts[in.mode];
  std::memcpy(p, text.prefix, 4);
  p += text.prefix_length;
  // The target wraps around the 64 KiB address space like the processor's own.
  unsigned target = (address + 2 + unsigned(int8_t(in.b1))) & 0xFFFF;
  unsigned word = in.mode == relative ? target : in.w;
  const char* high = hex_digits.pair[text.digits == 2 ? in.b1 : word >> 8];
  std::memcpy(p, high, 2);
  std::memcpy(p + 2, hex_digits.pair[word & 0xFF], 2);
  p += text.digits;
  std::memcpy(p, text.suffix, 4);
  if (in.mode == immediate) p[2] = immediate_character(in.b1);
  p += text.suffix_length;
  *p++ = '\n';
  return p;
}

}  // namespace

void disassemble_lines(TextBlock& block, const TapeEntry& entry, long first, long last) {
  if (!clip_to_data(entry, first, last)) return;
  long size = entry_length(entry);
  const uint8_t* data = entry.data.get();
  for (long a = first; a <= last;) {
    Instruction in = decode_instruction(data, size, a);
    char* line = block_room(block, longest_line);
    block.used += size_t(put_instruction(line, unsigned(entry.start_address + a), in) - line);
    a += in.length;
  }
}

void disassemble_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  TextBlock block;
  block.stream = stream;
  disassemble_lines(block, entry, first, last);
  flush_block(block);
}
