#include "listing/disasm.h"

#include <bit>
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

// The room a line is built in: the longest line, "$XXXX:   XX  XX  XX   " (22), a mnemonic
// (3), " #$XX 'c'" (9) and "\n", within the three 16-byte pieces of its template, the end
// of which takes the stores a line has no place for.
constexpr int line_room = 48;
constexpr int spare_at = line_room - 4;  // four bytes beyond every line's end

char immediate_character(uint8_t value) {
  int c = value & 0x7F;
  return c > 31 ? char(c) : ' ';
}

// The two digits of each byte value as one number that stores them in line order.
struct HexPairs {
  uint32_t pair[256];
};

constexpr HexPairs make_hex_pairs() {
  HexPairs pairs = {};
  for (int value = 0; value < 256; ++value) {
    pairs.pair[value] =
        uint8_t(hex_digits.pair[value][0]) | uint32_t(uint8_t(hex_digits.pair[value][1])) << 8;
  }
  return pairs;
}

constexpr HexPairs hex = make_hex_pairs();

// Stores the first count (at most 4) bytes of word at out, byte 0 first.
inline void store_word(char* out, uint32_t word, size_t count) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(out, &word, count);
}

// Where the numbers of every line go: "$XXXX:   OP  b1  b2   ".
constexpr int address_at = 1;
constexpr int opcode_at = 9;
constexpr int first_at = 13;
constexpr int second_at = 17;
constexpr int mnemonic_at = 22;

// The line of each opcode with everything that follows from the opcode alone, its
// mnemonic and operand text among them, and the places of the numbers that its bytes
// fill in: a line is its template and a few stores of fixed size, with no branch on the
// mode, whose value in arbitrary data the processor cannot predict. Places that a mode has
// no use for lie beyond the line's end, where the next line's template covers them.
struct alignas(64) LineTemplate {
  char text[line_room];
  uint8_t length;         // of the line, its line feed included
  uint8_t first_at;       // b1's two digits in the operand bytes column
  uint8_t second_at;      // b2's
  uint8_t number_at;      // the number of the operand text, always stored as four bytes
  uint8_t character_at;   // the immediate character
  uint8_t number_shift;   // 8 when the number is b1 alone, which then comes first
  uint8_t instruction;    // the instruction's length: 1 to 3
  bool relative;          // the number is the branch target
  uint32_t number_mask;   // the bits of the number's digits in the four bytes stored
  uint32_t number_after;  // the template's bytes that the four bytes store over otherwise
};

struct LineTemplates {
  LineTemplate row[256];
};

LineTemplates make_line_templates() {
  LineTemplates table = {};
  for (int op = 0; op < 256; ++op) {
    const Opcode& opcode = opcode_table[op];
    const OperandText& operand = operand_texts[opcode.mode];
    LineTemplate& line = table.row[op];
    std::memset(line.text, ' ', sizeof line.text);
    line.text[0] = '$';
    line.text[5] = ':';
    std::memcpy(line.text + mnemonic_at, opcode.mnemonic, 3);
    int at = mnemonic_at + 3;
    std::memcpy(line.text + at, operand.prefix, operand.prefix_length);
    at += operand.prefix_length;
    const int number_at = at;
    at += operand.digits;
    std::memcpy(line.text + at, operand.suffix, operand.suffix_length);
    at += operand.suffix_length;
    line.text[at++] = '\n';
    line.length = uint8_t(at);
    line.instruction = uint8_t(instruction_length(opcode.mode));
    line.first_at = line.instruction >= 2 ? first_at : spare_at;
    line.second_at = line.instruction >= 3 ? second_at : spare_at;
    line.number_at = uint8_t(operand.digits > 0 ? number_at : spare_at);
    // The character goes between the apostrophes of " ' '".
    line.character_at = uint8_t(opcode.mode == immediate ? number_at + 2 + 2 : spare_at);
    line.number_shift = operand.digits == 2 ? 8 : 0;
    line.relative = opcode.mode == relative;
    line.number_mask = operand.digits == 2 ? 0xFFFF : 0xFFFFFFFF;
    if (operand.digits == 2) {
      for (int k = 2; k < 4; ++k) {
        line.number_after |= uint32_t(uint8_t(line.text[number_at + k])) << 8 * k;
      }
    }
  }
  return table;
}

// One line for the instruction op at address from its template; b1 and b2 are the bytes
// after it, and first and second the two characters that the operand bytes column shows
// for each where the instruction has them, in line order. Writes up to line_room bytes and
// returns the end of the line. Always inlined: it is the whole of the loop that calls it.
[[gnu::always_inline]] inline char* put_instruction(char* p, unsigned address, uint8_t op,
                                                    const LineTemplate& line, uint8_t b1,
                                                    uint8_t b2, uint32_t first, uint32_t second) {
  std::memcpy(p, line.text, line_room);
  store_word(p + address_at, hex.pair[address >> 8 & 0xFF] | hex.pair[address & 0xFF] << 16, 4);
  store_word(p + opcode_at, hex.pair[op], 2);
  store_word(p + line.first_at, first, 2);
  store_word(p + line.second_at, second, 2);
  // The target wraps around the 64 KiB address space like the processor's.
  const unsigned target = (address + 2 + unsigned(int8_t(b1))) & 0xFFFF;
  const unsigned operand = (unsigned(b1 | b2 << 8) << line.number_shift) & 0xFFFF;
  const unsigned number = line.relative ? target : operand;
  const uint32_t digits = hex.pair[number >> 8] | hex.pair[number & 0xFF] << 16;
  store_word(p + line.number_at, (digits & line.number_mask) | line.number_after, 4);
  p[line.character_at] = immediate_character(b1);
  return p + line.length;
}

}  // namespace

void disassemble_lines(TextBlock& block, const TapeEntry& entry, long first, long last) {
  if (!clip_to_data(entry, first, last)) return;
  static const LineTemplates table = make_line_templates();
  const long size = entry_length(entry);
  const uint8_t* const data = entry.data;
  const unsigned start = entry.start_address;
  // Nearly every instruction has both bytes after it in the data: these go as many at a
  // time as the block has room for.
  long fast_end = last < size - 2 ? last + 1 : size - 2;
  long a = first;
  char* line = block.text + block.used;
  // The block is written out when a line might not fit behind this.
  const char* const last_line = block.text + block.size - line_room;
  while (a < fast_end) {
    if (line > last_line) {
      block.used = size_t(line - block.text);
      flush_block(block);
      line = block.text;
    }
    uint8_t op = data[a];
    const LineTemplate& row = table.row[op];
    uint8_t b1 = data[a + 1];
    uint8_t b2 = data[a + 2];
    line = put_instruction(line, start + unsigned(a), op, row, b1, b2, hex.pair[b1], hex.pair[b2]);
    a += row.instruction;
  }
  block.used = size_t(line - block.text);
  // At the end of the data, operand bytes beyond it count as 0 and show as "??".
  constexpr uint32_t unknown = '?' | '?' << 8;
  for (; a <= last;) {
    Instruction in = decode_instruction(data, size, a);
    char* line = block_room(block, line_room);
    char* end = put_instruction(
        line, unsigned(entry.start_address + a), in.opcode, table.row[in.opcode], in.b1, in.b2,
        in.present >= 1 ? hex.pair[in.b1] : unknown, in.present >= 2 ? hex.pair[in.b2] : unknown);
    block.used += size_t(end - line);
    a += in.length;
  }
}

void disassemble_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  char room[small_room_size];
  TextBlock block = {.stream = stream, .text = room, .size = sizeof room};
  disassemble_lines(block, entry, first, last);
  flush_block(block);
}
