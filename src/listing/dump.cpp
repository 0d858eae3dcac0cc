#include "listing/dump.h"

#include <cstring>

#include "listing/speed_path.h"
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

// The same lines built four at a time with the byte permutes of AVX-512 VBMI, which place
// any of 128 table bytes anywhere in a 64-byte register. Each pair of lines (154 bytes) is
// drawn from two tables: the 32 high and the 32 low digits of its bytes, and its 32
// characters beside a piece that holds the digits of its two addresses and the
// punctuation of a line. The 308 bytes of a group go out in five stores, the last one
// short, and the middle one drawn from both pairs: a store costs more than a permute.
constexpr int group_lines = 4;
constexpr int group_length = group_lines * dump_line_length;
constexpr int group_stores = (group_length + 63) / 64;
constexpr int pair_bytes = 2 * bytes_per_line;
constexpr int pair_length = 2 * dump_line_length;
// The store the two pairs share: its first bytes come from the first pair.
constexpr int shared_store = pair_length / 64;
constexpr uint64_t shared_from_second = ~uint64_t(0) << (pair_length % 64);
constexpr uint64_t last_store_bytes = ~uint64_t(0) >> (64 * group_stores - group_length);

// Where a pair's piece puts what it holds; the piece of the first pair of a group is in
// bytes 32 to 63 of its register, the one of the second in bytes 0 to 31.
constexpr int piece_address = 0;  // four digits of each line, the first line first
constexpr int piece_dollar = 8;
constexpr int piece_colon = 9;
constexpr int piece_blank = 10;
constexpr int piece_dash = 11;
constexpr int piece_line_feed = 12;

struct alignas(64) GroupTables {
  uint8_t pick[2][group_stores][64];  // the table byte of each position of each store, drawn
                                      // from each pair's tables (0 where it is the other's)
  uint8_t digits[64];                 // the digit of each index's low four bits
  uint8_t shown[128];                 // the character column of each 7-bit value
  uint8_t piece[64];                  // the punctuation of both pieces, digits left out
  uint8_t address_bits[64];           // which bits of the line addresses each digit is taken from
};

// The table byte of position at (0 to 153) of pair p's text: 0 to 63 name the digits,
// 64 to 127 the characters and the piece.
constexpr uint8_t pair_pick(int p, int at) {
  const int digits_high = 0;
  const int digits_low = 32;
  const int shown = p == 0 ? 64 : 96;
  const int piece = p == 0 ? 96 : 64;
  int line = at / dump_line_length;
  int column = at % dump_line_length;
  int first = line * bytes_per_line;  // the line's first byte, counted in the pair
  if (column == 0) return uint8_t(piece + piece_dollar);
  if (column < 5) return uint8_t(piece + piece_address + 4 * line + column - 1);
  if (column == 5) return uint8_t(piece + piece_colon);
  if (column < hex_column) return uint8_t(piece + piece_blank);
  if (column < tail_column) {
    int k = column - hex_column;
    int byte = first + k / 3;
    if (k % 3 == 0) return uint8_t(digits_high + byte);
    if (k % 3 == 1) return uint8_t(digits_low + byte);
    return uint8_t(piece + piece_blank);
  }
  if (column == tail_column + 1) return uint8_t(piece + piece_dash);
  if (column < char_column) return uint8_t(piece + piece_blank);
  if (column < dump_line_length - 1) return uint8_t(shown + first + column - char_column);
  return uint8_t(piece + piece_line_feed);
}

constexpr GroupTables make_group_tables() {
  GroupTables tables = {};
  for (int p = 0; p < 2; ++p) {
    for (int store = 0; store < group_stores; ++store) {
      for (int i = 0; i < 64; ++i) {
        int at = 64 * store + i - p * pair_length;
        if (at >= 0 && at < pair_length) tables.pick[p][store][i] = pair_pick(p, at);
      }
    }
  }
  constexpr char digits[] = "0123456789ABCDEF";
  for (int i = 0; i < 64; ++i) tables.digits[i] = uint8_t(digits[i & 0x0F]);
  for (int i = 0; i < 128; ++i) tables.shown[i] = uint8_t(shown_character(uint8_t(i)));
  for (int half = 0; half < 64; half += 32) {
    tables.piece[half + piece_dollar] = '$';
    tables.piece[half + piece_colon] = ':';
    tables.piece[half + piece_blank] = ' ';
    tables.piece[half + piece_dash] = '-';
    tables.piece[half + piece_line_feed] = '\n';
    // The addresses of a pair's two lines are the low and the next 16 bits of the
    // piece's first quadword; a digit is the low four bits of the 8 taken at its offset.
    for (int i = 0; i < 8; ++i) {
      tables.address_bits[half + i] = uint8_t(16 * (i / 4) + 12 - 4 * (i % 4));
    }
  }
  return tables;
}

constexpr GroupTables group_tables = make_group_tables();

// The zero-masking forms with every element kept, which compile to the plain instructions:
// the plain intrinsics start from an undefined register that GCC 12 warns about.
constexpr __mmask64 every_byte = ~__mmask64(0);
constexpr __mmask8 every_quadword = 0xFF;

// Writes group_lines lines at out from the 64 bytes at bytes; addresses holds the 16-bit
// address of each line where the address bits of the tables look for it.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) inline void put_group_vbmi(
    char* out, const uint8_t* bytes, __m512i addresses) {
  const __m512i digits = _mm512_load_si512(group_tables.digits);
  const __m512i v = _mm512_loadu_si512(bytes);
  const __m512i shown = _mm512_permutex2var_epi8(_mm512_load_si512(group_tables.shown), v,
                                                 _mm512_load_si512(group_tables.shown + 64));
  const __m512i address_nibbles = _mm512_maskz_multishift_epi64_epi8(
      every_byte, _mm512_load_si512(group_tables.address_bits), addresses);
  const __m512i pieces = _mm512_mask_permutexvar_epi8(_mm512_load_si512(group_tables.piece),
                                                      0x000000FF000000FF, address_nibbles, digits);
  // High digits from the low 32 bytes shifted down, low digits from the high 32 as they are.
  const __m512i first = _mm512_maskz_broadcast_i64x4(
      every_quadword, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes)));
  const __m512i second = _mm512_maskz_broadcast_i64x4(
      every_quadword, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes + pair_bytes)));
  const __m512i hex0 = _mm512_maskz_permutexvar_epi8(
      every_byte, _mm512_mask_srli_epi16(first, 0xFFFF, first, 4), digits);
  const __m512i hex1 = _mm512_maskz_permutexvar_epi8(
      every_byte, _mm512_mask_srli_epi16(second, 0xFFFF, second, 4), digits);
  const __m512i rest0 = _mm512_mask_blend_epi8(0xFFFFFFFF00000000, shown, pieces);
  const __m512i rest1 = _mm512_mask_blend_epi8(0x00000000FFFFFFFF, shown, pieces);
  const auto* pick = group_tables.pick;
  static_assert(group_stores == 5 && shared_store == 2);
  __m512i* text = reinterpret_cast<__m512i*>(out);
  _mm512_storeu_si512(text, _mm512_permutex2var_epi8(hex0, _mm512_load_si512(pick[0][0]), rest0));
  _mm512_storeu_si512(text + 1,
                      _mm512_permutex2var_epi8(hex0, _mm512_load_si512(pick[0][1]), rest0));
  _mm512_storeu_si512(
      text + 2,
      _mm512_mask_blend_epi8(shared_from_second,
                             _mm512_permutex2var_epi8(hex0, _mm512_load_si512(pick[0][2]), rest0),
                             _mm512_permutex2var_epi8(hex1, _mm512_load_si512(pick[1][2]), rest1)));
  _mm512_storeu_si512(text + 3,
                      _mm512_permutex2var_epi8(hex1, _mm512_load_si512(pick[1][3]), rest1));
  _mm512_mask_storeu_epi8(text + 4, last_store_bytes,
                          _mm512_permutex2var_epi8(hex1, _mm512_load_si512(pick[1][4]), rest1));
}

constexpr long prefetch_distance = 4096;

__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void put_full_lines_vbmi(
    char* out, unsigned address, const uint8_t* bytes, long lines) {
  // The first pair's addresses in the quadword of bytes 32 to 39, the second's in that of
  // bytes 0 to 7: 16-bit lanes 16, 17, 0 and 1.
  __m512i addresses = _mm512_add_epi16(_mm512_set1_epi16(short(address)),
                                       _mm512_set_epi64(0, 0, 0, 0x00100000, 0, 0, 0, 0x00300020));
  const __m512i step = _mm512_set1_epi16(group_lines * bytes_per_line);
  long line = 0;
  for (; line + group_lines <= lines; line += group_lines) {
    // The bytes come straight from the tape's pages, seldom in any cache: asking for them a
    // page ahead has them there in time. A hint reads nothing, and faults on no page.
    _mm_prefetch(reinterpret_cast<const char*>(bytes) + prefetch_distance, _MM_HINT_T0);
    put_group_vbmi(out, bytes, addresses);
    addresses = _mm512_add_epi16(addresses, step);
    out += group_lines * dump_line_length;
    bytes += group_lines * bytes_per_line;
  }
  if (line < lines) {
    // The last one to three lines through a group of scratch, so that no byte beyond the
    // count is read and no text beyond the lines is written.
    size_t left = size_t(lines - line);
    alignas(64) uint8_t input[group_lines * bytes_per_line] = {};
    char text[group_lines * dump_line_length];
    std::memcpy(input, bytes, left * bytes_per_line);
    put_group_vbmi(text, input, addresses);
    std::memcpy(out, text, left * dump_line_length);
  }
  // The upper halves of the vector registers cleared, or the SSE code that runs next (the
  // C library's among it) pays for keeping them; each compiler issues this on its own
  // rules, so it is asked for here.
  _mm256_zeroupper();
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

// The way of building dump lines that the listings take.
DumpPath listing_dump_path() {
  switch (listing_speed_path()) {
    case SpeedPath::plain:
      return DumpPath::plain;
    case SpeedPath::ssse3:
      return DumpPath::ssse3;
    case SpeedPath::vbmi:
      return DumpPath::vbmi;
  }
  return DumpPath::plain;
}

}  // namespace

// The processor has no features off x86, where the faster ways are not built.
bool dump_path_available(DumpPath path) {
  switch (path) {
    case DumpPath::plain:
      return true;
    case DumpPath::ssse3:
      return processor_features().ssse3;
    case DumpPath::vbmi:
      return processor_features().avx512_vbmi;
  }
  return false;
}

void put_dump_lines(DumpPath path, char* out, unsigned address, const uint8_t* bytes, long count) {
  long full = count / bytes_per_line;
#ifdef BANDIX_HAS_X86_PATHS
  if (path == DumpPath::vbmi) {
    put_full_lines_vbmi(out, address, bytes, full);
  } else if (path == DumpPath::ssse3) {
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
  const DumpPath path = listing_dump_path();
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
