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

// The longest line: "$XXXX:   XX  XX  XX   " (22), a mnemonic (3), " #$XX 'c'" (9), "\n",
// and the few bytes that the fixed-size pieces may store beyond it.
constexpr int longest_line = 40;

char immediate_character(uint8_t value) {
  int c = value & 0x7F;
  return c > 31 ? char(c) : ' ';
}

// The two digits of each byte value as one number that stores them in line order.
struct HexPairs {
  uint64_t pair[256];
};

constexpr HexPairs make_hex_pairs() {
  HexPairs pairs = {};
  for (int value = 0; value < 256; ++value) {
    pairs.pair[value] =
        uint8_t(hex_digits.pair[value][0]) | uint64_t(uint8_t(hex_digits.pair[value][1])) << 8;
  }
  return pairs;
}

// Eight bytes of a line as one word, byte k in bits 8k to 8k + 7: the order a
// little-endian store keeps, and store_word keeps on any processor.
constexpr uint64_t word_of(const char (&text)[9]) {
  uint64_t word = 0;
  for (int k = 7; k >= 0; --k) word = word << 8 | uint8_t(text[k]);
  return word;
}

// Stores the first count (at most 8) bytes of word at out, byte 0 first.
inline void store_word(char* out, uint64_t word, size_t count) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  std::memcpy(out, &word, count);
}

// Where the pieces of a line's first 24 characters lie in the three words that store them:
// "$XXXX:  ", " OP  b1 ", " b2     ".
constexpr int address_high_at = 8;
constexpr int address_low_at = 24;
constexpr int opcode_at = 8;
constexpr int first_at = 40;
constexpr int second_at = 8;
constexpr uint64_t pair_mask = 0xFFFF;

// Everything of a line that follows from the opcode alone, one row per opcode, so that a
// line takes its pieces from one place and is put together without a branch on the mode,
// whose value in arbitrary data the processor cannot predict. A row fills 64 bytes, so that
// finding one is a shift.
struct alignas(64) LineParts {
  uint64_t middle;       // " OP  b1 " with the opcode's place, and b1's where it shows, 0
  uint64_t tail;         // " b2     " with b2's place 0 where it shows
  uint64_t shows_b1;     // the bits of b1's place in middle where it shows, else 0
  uint64_t shows_b2;     // the same for b2 in tail
  char text[8];          // the mnemonic, then the operand text up to its number: "LDA ($"
  char suffix[4];        // the operand text after its number
  uint8_t text_length;   // 3 to 6
  uint8_t digits;        // of the number: 0, 2 or 4
  uint8_t number_shift;  // 8 when the number is b1 alone, which then comes first
  uint8_t suffix_length;
  uint8_t length;  // of the instruction: 1 to 3
  bool immediate;  // b1's character goes between the suffix's apostrophes
  bool relative;   // the number is the branch target
};

constexpr HexPairs hex = make_hex_pairs();

struct LinePartsTable {
  LineParts row[256];
};

LinePartsTable make_line_parts() {
  LinePartsTable table = {};
  constexpr uint64_t blanks = word_of("        ");
  for (int op = 0; op < 256; ++op) {
    const Opcode& opcode = opcode_table[op];
    const OperandText& operand = operand_texts[opcode.mode];
    LineParts& parts = table.row[op];
    std::memcpy(parts.text, opcode.mnemonic, 3);
    std::memcpy(parts.text + 3, operand.prefix, operand.prefix_length);
    std::memcpy(parts.suffix, operand.suffix, operand.suffix_length);
    parts.text_length = uint8_t(3 + operand.prefix_length);
    parts.digits = operand.digits;
    parts.number_shift = operand.digits == 2 ? 8 : 0;
    parts.suffix_length = operand.suffix_length;
    parts.length = uint8_t(instruction_length(opcode.mode));
    parts.shows_b1 = parts.length >= 2 ? pair_mask << first_at : 0;
    parts.shows_b2 = parts.length >= 3 ? pair_mask << second_at : 0;
    parts.middle = blanks & ~(pair_mask << opcode_at) & ~parts.shows_b1;
    parts.tail = blanks & ~parts.shows_b2;
    parts.immediate = opcode.mode == immediate;
    parts.relative = opcode.mode == relative;
  }
  return table;
}

// One line for the instruction op at address with the parts of its row; b1 and b2 are the
// bytes after it, and first and second the two characters that the operand bytes column
// shows for each where the instruction has them, in line order. Returns the end of what
// was written. Always inlined: it is the whole of the loop that calls it.
[[gnu::always_inline]] inline char* put_instruction(char* p, unsigned address, uint8_t op,
                                                    const LineParts& parts, uint8_t b1, uint8_t b2,
                                                    uint64_t first, uint64_t second) {
  constexpr uint64_t head_blank = word_of("$\0\0\0\0:  ");
  uint64_t head = head_blank | hex.pair[address >> 8] << address_high_at |
                  hex.pair[address & 0xFF] << address_low_at;
  uint64_t middle = parts.middle | hex.pair[op] << opcode_at | (first << first_at & parts.shows_b1);
  uint64_t tail = parts.tail | (second << second_at & parts.shows_b2);
  store_word(p, head, 8);
  store_word(p + 8, middle, 8);
  store_word(p + 16, tail, 8);
  // The mnemonic overwrites the last two blanks of the tail.
  std::memcpy(p + 22, parts.text, 8);
  p += 22 + parts.text_length;
  // The number, always stored as four digits of which digits count; b1 alone is shifted
  // to come first. The target wraps around the 64 KiB address space like the processor's.
  unsigned target = (address + 2 + unsigned(int8_t(b1))) & 0xFFFF;
  unsigned operand = (unsigned(b1 | b2 << 8) << parts.number_shift) & 0xFFFF;
  unsigned number = parts.relative ? target : operand;
  uint64_t digits = hex.pair[number >> 8] | hex.pair[number & 0xFF] << 16;
  store_word(p, digits, 4);
  p += parts.digits;
  std::memcpy(p, parts.suffix, 4);
  p[2] = parts.immediate ? immediate_character(b1) : parts.suffix[2];
  p += parts.suffix_length;
  *p++ = '\n';
  return p;
}

}  // namespace

void disassemble_lines(TextBlock& block, const TapeEntry& entry, long first, long last) {
  if (!clip_to_data(entry, first, last)) return;
  static const LinePartsTable table = make_line_parts();
  const long size = entry_length(entry);
  const uint8_t* const data = entry.data;
  const unsigned start = entry.start_address;
  // Nearly every instruction has both bytes after it in the data: these go as many at a
  // time as the block has room for.
  long fast_end = last < size - 2 ? last + 1 : size - 2;
  long a = first;
  char* line = block.text + block.used;
  // The block is written out when a line might not fit behind this.
  const char* const last_line = block.text + block.size - longest_line;
  while (a < fast_end) {
    if (line > last_line) {
      block.used = size_t(line - block.text);
      flush_block(block);
      line = block.text;
    }
    uint8_t op = data[a];
    const LineParts& parts = table.row[op];
    uint8_t b1 = data[a + 1];
    uint8_t b2 = data[a + 2];
    line =
        put_instruction(line, start + unsigned(a), op, parts, b1, b2, hex.pair[b1], hex.pair[b2]);
    a += parts.length;
  }
  block.used = size_t(line - block.text);
  // At the end of the data, operand bytes beyond it count as 0 and show as "??".
  constexpr uint64_t unknown = word_of("????????") & pair_mask;
  for (; a <= last;) {
    Instruction in = decode_instruction(data, size, a);
    char* line = block_room(block, longest_line);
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
