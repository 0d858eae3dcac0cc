// The 256 opcodes of the 6502: mnemonic and addressing mode of each opcode byte.
#pragma once

#include <cstdint>

// Numbered so that the order gives the length: 0-1 one byte, 2-8 two, 9-12 three.
enum AddressingMode : uint8_t {
  implied = 0,
  accumulator = 1,
  immediate = 2,
  zero_page = 3,
  zero_page_x = 4,
  zero_page_y = 5,
  indexed_indirect = 6,
  indirect_indexed = 7,
  relative = 8,
  absolute = 9,
  absolute_x = 10,
  absolute_y = 11,
  indirect = 12,
};

// The mnemonic is held in the row rather than pointed to, so that the table is constant
// data that the start of the program need not relocate.
struct Opcode {
  char mnemonic[4];  // three upper-case letters, or "???" for an undefined opcode
  AddressingMode mode;
};

using OpcodeTable = Opcode[256];
extern const OpcodeTable opcode_table;

extern const char undefined_mnemonic[];  // "???"

// The bytes of an instruction in this mode, opcode included: 1, 2 or 3.
inline int instruction_length(AddressingMode mode) {
  // Counted rather than chosen: arbitrary bytes give the processor no pattern to predict.
  return 1 + (mode > accumulator) + (mode > relative);
}

// True for the 105 opcodes outside the documented instruction set.
bool is_undefined(uint8_t opcode);
