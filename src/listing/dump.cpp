#include "listing/dump.h"

#include <cstring>

#include "platform/processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BANDIX_HAS_X86_PATHS 1
#endif

namespace {

constexpr int bytes_per_line = 16;
constexpr int hex_column = 8;                                 // after "$XXXX:  "
constexpr int tail_column = hex_column + 3 * bytes_per_line;  // " -  "
constexpr int char_column = tail_column + 4;
static_assert(char_column + bytes_per_line + 1 == dump_line_length);

// "XX " and one byte more for each byte value, so that a column is one 4-byte store.
struct HexColumns {
  char column[256][4];
};

constexpr HexColumns make_hex_columns() {
  HexColumns columns = {};
  for (int value = 0; value < 256; ++value) {
    columns.column[value][0] = hex_digits.pair[value][0];
    columns.column[value][1] = hex_digits.pair[value][1];
    columns.column[value][2] = ' ';
    columns.column[value][3] = ' ';
  }
  return columns;
}

constexpr HexColumns hex_columns = make_hex_columns();

constexpr char shown_character(uint8_t value) {
  int c = value & 0x7F;
  return c < 32 ? '.' : char(c);
}

// The character column of eight bytes at once, a byte of the word for each: bit 7 cleared,
// and a full stop for what is then below 32. Adding 0x60 to a value of at most 0x7F sets
// its bit 7 exactly when it is 32 or more, and carries into no other byte.
uint64_t shown_characters(uint64_t bytes) {
  constexpr uint64_t ones = 0x0101010101010101;
  uint64_t c = bytes & 0x7F * ones;
  uint64_t printable = (((c + 0x60 * ones) & 0x80 * ones) >> 7) * 0xFF;
  return (c & printable) | ('.' * ones & ~printable);
}

// "$XXXX:  "
void put_line_address(char* out, unsigned address) {
  put_address(out, address);
  std::memcpy(out + 5, ":  ", 3);
}

void put_line_tail(char* out) {
  std::memcpy(out + tail_column, " -  ", 4);
  out[dump_line_length - 1] = '\n';
}

// One line of 16 bytes, the line nearly every byte of a dump is part of.
void put_full_line_plain(char* out, unsigned address, const uint8_t* bytes) {
  put_line_address(out, address);
  // Each store reaches one byte into the next column, which the next store (or the
  // tail, written after them) overwrites.
  for (int i = 0; i < bytes_per_line; ++i) {
    std::memcpy(out + hex_column + 3 * i, hex_columns.column[bytes[i]], 4);
  }
  put_line_tail(out);
  for (int half = 0; half < 2; ++half) {
    uint64_t word;
    std::memcpy(&word, bytes + 8 * half, 8);
    word = shown_characters(word);
    std::memcpy(out + char_column + 8 * half, &word, 8);
  }
}

#ifdef BANDIX_HAS_X86_PATHS
// The same lines built sixteen bytes at a time: the digits of all 16 bytes of a line come
// from two table shuffles, and three more shuffles spread them into their columns.
__attribute__((target("ssse3"))) void put_full_lines_ssse3(char* out, unsigned address,
                                                           const uint8_t* bytes, long lines) {
  const __m128i digits =
      _mm_setr_epi8('0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F');
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i seven_bits = _mm_set1_epi8(0x7F);
  const __m128i space = _mm_set1_epi8(32);
  const __m128i full_stop = _mm_set1_epi8('.');
  // Column k takes output positions 3k to 3k + 2: digit 2k, digit 2k + 1, a blank. Each
  // 16 positions draw on a window of 16 digits; -1 picks nothing, where the blank goes.
  const __m128i pick0 = _mm_setr_epi8(0, 1, -1, 2, 3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10);
  const __m128i pick1 = _mm_setr_epi8(3, -1, 4, 5, -1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13);
  const __m128i pick2 = _mm_setr_epi8(-1, 6, 7, -1, 8, 9, -1, 10, 11, -1, 12, 13, -1, 14, 15, -1);
  const __m128i blanks0 = _mm_setr_epi8(0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0);
  const __m128i blanks1 = _mm_setr_epi8(0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0);
  const __m128i blanks2 = _mm_setr_epi8(' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ', 0, 0, ' ');
  for (long line = 0; line < lines; ++line, out += dump_line_length, bytes += bytes_per_line) {
    put_line_address(out, address + unsigned(line * bytes_per_line));
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    __m128i high = _mm_shuffle_epi8(digits, _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble));
    __m128i low = _mm_shuffle_epi8(digits, _mm_and_si128(v, low_nibble));
    // The 32 digits in line order: bytes 0 to 7, then 8 to 15, high digit first.
    __m128i first = _mm_unpacklo_epi8(high, low);
    __m128i second = _mm_unpackhi_epi8(high, low);
    __m128i middle = _mm_alignr_epi8(second, first, 8);  // digits 8 to 23
    __m128i* hex = reinterpret_cast<__m128i*>(out + hex_column);
    _mm_storeu_si128(hex, _mm_or_si128(_mm_shuffle_epi8(first, pick0), blanks0));
    _mm_storeu_si128(hex + 1, _mm_or_si128(_mm_shuffle_epi8(middle, pick1), blanks1));
    _mm_storeu_si128(hex + 2, _mm_or_si128(_mm_shuffle_epi8(second, pick2), blanks2));
    put_line_tail(out);
    __m128i c = _mm_and_si128(v, seven_bits);
    __m128i control = _mm_cmplt_epi8(c, space);
    __m128i shown = _mm_or_si128(_mm_and_si128(control, full_stop), _mm_andnot_si128(control, c));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + char_column), shown);
  }
}
#endif

// A line of fewer than 16 bytes: blanks for the columns of the missing ones.
void put_short_line(char* out, unsigned address, const uint8_t* bytes, int count) {
  put_line_address(out, address);
  std::memset(out + hex_column, ' ', dump_line_length - 1 - hex_column);
  for (int i = 0; i < count; ++i) {
    put_hex_byte(out + hex_column + 3 * i, bytes[i]);
    out[char_column + i] = shown_character(bytes[i]);
  }
  put_line_tail(out);
}

DumpPath fastest_dump_path() {
  return dump_path_available(DumpPath::ssse3) ? DumpPath::ssse3 : DumpPath::plain;
}

}  // namespace

bool dump_path_available(DumpPath path) {
  switch (path) {
    case DumpPath::plain:
      return true;
    case DumpPath::ssse3:
#ifdef BANDIX_HAS_X86_PATHS
      return processor_features().ssse3;
#else
      return false;
#endif
  }
  return false;
}

void put_dump_lines(DumpPath path, char* out, unsigned address, const uint8_t* bytes, long count) {
  long full = count / bytes_per_line;
#ifdef BANDIX_HAS_X86_PATHS
  if (path == DumpPath::ssse3) {
    put_full_lines_ssse3(out, address, bytes, full);
  } else
#else
  (void)path;
#endif
  {
    for (long line = 0; line < full; ++line) {
      put_full_line_plain(out + line * dump_line_length, address + unsigned(line * bytes_per_line),
                          bytes + line * bytes_per_line);
    }
  }
  if (count % bytes_per_line != 0) {
    put_short_line(out + full * dump_line_length, address + unsigned(full * bytes_per_line),
                   bytes + full * bytes_per_line, int(count % bytes_per_line));
  }
}

void dump_lines(TextBlock& block, const TapeEntry& entry, long first, long last) {
  if (!clip_to_data(entry, first, last)) return;
  static const DumpPath path = fastest_dump_path();
  const uint8_t* data = entry.data;
  // As many lines at a time as the block has room for.
  for (long a = first; a <= last;) {
    long lines = long(block.size - block.used) / dump_line_length;
    if (lines == 0) {
      flush_block(block);
      continue;
    }
    long count = last - a + 1;
    if (count > lines * bytes_per_line) count = lines * bytes_per_line;
    put_dump_lines(path, block.text + block.used, unsigned(entry.start_address + a), data + a,
                   count);
    block.used += size_t((count + bytes_per_line - 1) / bytes_per_line * dump_line_length);
    a += count;
  }
}

void dump_range(std::FILE* stream, const TapeEntry& entry, long first, long last) {
  char room[small_room_size];
  TextBlock block = {.stream = stream, .text = room, .size = sizeof room};
  dump_lines(block, entry, first, last);
  flush_block(block);
}

int list_dump(TextBlock& out, int index, const TapeEntry& entry) {
  long length = entry_length(entry);
  if (length <= 0) return 0;
  put_heading(out, index, entry);
  dump_lines(out, entry, 0, length - 1);
  put_text(out, "\n", 1);
  flush_block(out);
  return 1;
}
