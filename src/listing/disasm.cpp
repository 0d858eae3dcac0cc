#include "listing/disasm.h"

#include <cstring>

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// Each byte's two hexadecimal digits, ready to be stored as one unit.
struct HexPairs {
  char pair[256][2];
};

constexpr HexPairs make_hex_pairs() {
  HexPairs pairs = {};
  for (int value = 0; value < 256; ++value) {
    pairs.pair[value][0] = hex_digits[value >> 4];
    pairs.pair[value][1] = hex_digits[value & 0x0F];
  }
  return pairs;
}

constexpr HexPairs hex = make_hex_pairs();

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

// Lines are gathered here and written in one go rather than field by field.
constexpr int block_size = 1 << 16;

char immediate_character(uint8_t value) {
  int c = value & 0x7F;
  return c > 31 ? char(c) : ' ';
}

// One line for the instruction in at address; returns the end of what was written.
char* put_instruction(char* p, unsigned address, const Instruction& in) {
  p[0] = '$';
  std::memcpy(p + 1, hex.pair[(address >> 8) & 0xFF], 2);
  std::memcpy(p + 3, hex.pair[address & 0xFF], 2);
  std::memcpy(p + 5, ":   ", 4);
  std::memcpy(p + 9, hex.pair[in.opcode], 2);
  // The operand bytes column, 11 characters: "  b1  b2   ", blanks for the bytes the
  // instruction does not have and "??" for those beyond the data.
  const char* first = in.length < 2 ? "  " : in.present < 1 ? "??" : hex.pair[in.b1];
  const char* second = in.length < 3 ? "  " : in.present < 2 ? "??" : hex.pair[in.b2];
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
  const char* high = hex.pair[text.digits == 2 ? in.b1 : word >> 8];
  std::memcpy(p, high, 2);
  std::memcpy(p + 2, hex.pair[word & 0xFF], 2);
  p += text.digits;
  std::memcpy(p, text.suffix, 4);
  if (in.mode == immediate) p[2] = immediate_character(in.b1);
  p += text.suffix_length;
  *p++ = '\n';
  return p;
}

}  // namespace

void disassemble_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  if (!clip_to_data(entry, first, last)) return;
  long size = entry_length(entry);
  const uint8_t* data = entry.data.get();
  char block[block_size];
  char* p = block;
  for (long a = first; a <= last;) {
    Instruction in = decode_instruction(data, size, a);
    p = put_instruction(p, unsigned(entry.start_address + a), in);
    if (p - block > block_size - longest_line) {
      std::fwrite(block, 1, size_t(p - block), stream);
      p = block;
    }
    a += in.length;
  }
  if (p != block) std::fwrite(block, 1, size_t(p - block), stream);
}
