// 6502 disassembly of a range of an entry's bytes, one line per instruction.
#pragma once

#include <cstdint>
#include <cstdio>

#include "listing/opcodes.h"
#include "listing/text_block.h"
#include "tape/entry.h"

// One instruction as both the disassembly and the code tracer see it.
struct Instruction {
  uint8_t opcode;
  AddressingMode mode;
  uint8_t length;   // 1 to 3
  uint8_t present;  // operand bytes inside the data: length - 1, or fewer at its end
  uint8_t b1;       // 0 when not present
  uint8_t b2;       // 0 when not present
  uint16_t w;       // b1 + 256 * b2
};

// The instruction at offset position (0 <= position < size) of data holding size bytes.
// Operand bytes beyond the data are never read; they count as 0.
inline Instruction decode_instruction(const uint8_t* data, long size, long position) {
  Instruction in;
  in.opcode = data[position];
  in.mode = opcode_table[in.opcode].mode;
  in.length = uint8_t(instruction_length(in.mode));
  long after = size - position - 1;
  in.present = uint8_t(after < in.length - 1 ? after : in.length - 1);
  in.b1 = in.present >= 1 ? data[position + 1] : 0;
  in.b2 = in.present >= 2 ? data[position + 2] : 0;
  in.w = uint16_t(in.b1 | (in.b2 << 8));
  return in;
}

// Decodes from offset first straight through while the instruction start is at most last;
// the last instruction is written whole. Operand bytes beyond the data are never read:
// they count as 0 and show as "??". Nothing when last < first.
void disassemble_range(std::FILE* stream, const TapeEntry& entry, long first, long last);

// The same lines added to block, for a listing that gathers its whole text there.
void disassemble_lines(TextBlock& block, const TapeEntry& entry, long first, long last);
