#include "listing/disasm.h"

#include <cstring>

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

// The longest line: "$XXXX:   XX  XX  XX   " (22), a mnemonic (3), " #$XX 'c'" (9), "\n".
constexpr int longest_line = 35;

// Lines are gathered here and written in one go rather than field by field.
constexpr int block_size = 8192;

char* put_hex2(char* p, uint8_t value) {
  p[0] = hex_digits[value >> 4];
  p[1] = hex_digits[value & 0x0F];
  return p + 2;
}

char* put_hex4(char* p, unsigned value) {
  p[0] = hex_digits[(value >> 12) & 0x0F];
  p[1] = hex_digits[(value >> 8) & 0x0F];
  p[2] = hex_digits[(value >> 4) & 0x0F];
  p[3] = hex_digits[value & 0x0F];
  return p + 4;
}

char* put_text(char* p, const char* text, size_t length) {
  std::memcpy(p, text, length);
  return p + length;
}

// An operand byte in the bytes column; one beyond the data shows as "??".
char* put_operand_byte(char* p, const Instruction& in, int which) {
  if (in.present < which) return put_text(p, "??", 2);
  return put_hex2(p, which == 1 ? in.b1 : in.b2);
}

char immediate_character(uint8_t value) {
  int c = value & 0x7F;
  return c > 31 ? char(c) : ' ';
}

// One line for the instruction in at address; returns the end of what was written.
char* put_instruction(char* p, unsigned address, const Instruction& in) {
  *p++ = '$';
  p = put_hex4(p, address);
  p = put_text(p, ":   ", 4);
  p = put_hex2(p, in.opcode);
  switch (in.length) {
    case 1:
      p = put_text(p, "           ", 11);
      break;
    case 2:
      p = put_text(p, "  ", 2);
      p = put_operand_byte(p, in, 1);
      p = put_text(p, "       ", 7);
      break;
    default:
      p = put_text(p, "  ", 2);
      p = put_operand_byte(p, in, 1);
      p = put_text(p, "  ", 2);
      p = put_operand_byte(p, in, 2);
      p = put_text(p, "   ", 3);
      break;
  }
  p = put_text(p, opcode_table[in.opcode].mnemonic, 3);
  switch (in.mode) {
    case implied:
      break;
    case accumulator:
      p = put_text(p, " A", 2);
      break;
    case immediate:
      p = put_text(p, " #$", 3);
      p = put_hex2(p, in.b1);
      p = put_text(p, " '", 2);
      *p++ = immediate_character(in.b1);
      *p++ = '\'';
      break;
    case zero_page:
      p = put_hex2(put_text(p, " $", 2), in.b1);
      break;
    case zero_page_x:
      p = put_text(put_hex2(put_text(p, " $", 2), in.b1), ",X", 2);
      break;
    case zero_page_y:
      p = put_text(put_hex2(put_text(p, " $", 2), in.b1), ",Y", 2);
      break;
    case indexed_indirect:
      p = put_text(put_hex2(put_text(p, " ($", 3), in.b1), ",X)", 3);
      break;
    case indirect_indexed:
      p = put_text(put_hex2(put_text(p, " ($", 3), in.b1), "),Y", 3);
      break;
    case relative:
      // The target wraps around the 64 KiB address space like the processor's own.
      p = put_hex4(put_text(p, " $", 2), (address + 2 + unsigned(int8_t(in.b1))) & 0xFFFF);
      break;
    case absolute:
      p = put_hex4(put_text(p, " $", 2), in.w);
      break;
    case absolute_x:
      p = put_text(put_hex4(put_text(p, " $", 2), in.w), ",X", 2);
      break;
    case absolute_y:
      p = put_text(put_hex4(put_text(p, " $", 2), in.w), ",Y", 2);
      break;
    case indirect:
      p = put_text(put_hex4(put_text(p, " ($", 3), in.w), ")", 1);
      break;
  }
  *p++ = '\n';
  return p;
}

}  // namespace

void disassemble_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  long size = entry_length(entry);
  if (last > size - 1) last = size - 1;
  if (first < 0) first = 0;
  if (last < first) return;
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
