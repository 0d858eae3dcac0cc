// The listings of an entry made from arbitrary bytes: the first two are its start
// address, the rest its data. The listing text must be well formed whatever the bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "check.h"
#include "input_entry.h"
#include "listing/basic.h"
#include "listing/disasm.h"
#include "listing/dump.h"
#include "listing/separate.h"
#include "tape/entry.h"
#include "tape/summary.h"
#include "unit/listing_support.h"

namespace {

constexpr int entry_index = 7;

size_t count_of(const std::string& text, char c) {
  size_t count = 0;
  for (char t : text) count += t == c;
  return count;
}

// Listing files are plain text with a single line feed ending each line: with a name of
// plain letters, nothing but printable bytes (0x7F included) and line feeds may appear.
void check_text(const std::string& text) {
  FUZZ_CHECK(!text.empty());
  FUZZ_CHECK(text.back() == '\n');
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    FUZZ_CHECK(u == '\n' || (u >= 0x20 && u <= 0x7F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A dump or disassembly line begins "$XXXX:"; gives XXXX, or -1 when the line does not.
long line_address(const std::string& line) {
  if (line.size() < 6 || line[0] != '$' || line[5] != ':') return -1;
  long address = 0;
  for (int i = 1; i <= 4; ++i) {
    int digit = hex_digit(line[size_t(i)]);
    if (digit < 0) return -1;
    address = address * 16 + digit;
  }
  return address;
}

// Splits text into its lines, without their line feeds.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t begin = 0;
  for (size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1) {
    lines.push_back(text.substr(begin, end - begin));
  }
  return lines;
}

void check_dump(const TapeEntry& entry, const std::string& heading) {
  long n = entry_length(entry);
  std::string text =
      listing_of([&](TextBlock& s) { FUZZ_CHECK(list_dump(s, entry_index, entry) == 1); });
  check_text(text);
  size_t rows = size_t((n + 15) / 16);
  FUZZ_CHECK(count_of(text, '\n') == 3 + rows);
  FUZZ_CHECK(text.size() == heading.size() + 77 * rows + 1);
  FUZZ_CHECK(text.compare(0, heading.size(), heading) == 0);
  std::vector<std::string> lines = lines_of(text);
  for (size_t row = 0; row < rows; ++row) {
    FUZZ_CHECK(line_address(lines[2 + row]) == long(entry.start_address) + long(row) * 16);
  }
  FUZZ_CHECK(lines.back().empty());
}

void check_asm_and_dump(const TapeEntry& entry, const std::string& heading) {
  std::string text =
      listing_of([&](TextBlock& s) { FUZZ_CHECK(list_asm_and_dump(s, entry_index, entry) == 1); });
  check_text(text);
  FUZZ_CHECK(text.compare(0, heading.size(), heading) == 0);
  std::vector<std::string> lines = lines_of(text);
  FUZZ_CHECK(lines.size() >= 4);
  FUZZ_CHECK(lines.back().empty());
  // Every run starts inside the data, and the first at its first byte.
  FUZZ_CHECK(line_address(lines[2]) == entry.start_address);
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    long address = line_address(lines[i]);
    FUZZ_CHECK(address >= entry.start_address && address <= entry.end_address);
  }
}

void check_basic(const TapeEntry& entry, const std::string& heading) {
  std::string plain =
      listing_of([&](TextBlock& s) { FUZZ_CHECK(list_basic(s, entry_index, entry, false) == 1); });
  std::string dumped =
      listing_of([&](TextBlock& s) { FUZZ_CHECK(list_basic(s, entry_index, entry, true) == 1); });
  check_text(plain);
  check_text(dumped);
  FUZZ_CHECK(plain.compare(0, heading.size(), heading) == 0);
  // The dump only ever follows the listing without it.
  FUZZ_CHECK(dumped.compare(0, plain.size(), plain) == 0);
  if (dumped.size() == plain.size()) return;
  FUZZ_CHECK(plain.find("\nBasic: $") != std::string::npos);
  std::vector<std::string> tail = lines_of(dumped.substr(plain.size()));
  FUZZ_CHECK(tail.size() >= 2 && tail[0].empty());
  for (size_t i = 1; i < tail.size(); ++i) {
    FUZZ_CHECK(tail[i].size() == 76);
    long address = line_address(tail[i]);
    FUZZ_CHECK(address > entry.start_address && address <= entry.end_address);
  }
}

// Any range inside the data disassembles; the first line is at the range's start.
void check_disassembly(const TapeEntry& entry, const uint8_t* data, size_t size) {
  long n = entry_length(entry);
  long first = long(data[0] | data[size - 1] << 8) % n;
  long last = first + long(data[size / 2]) * 5;
  if (last > n - 1) last = n - 1;
  std::string text = output_of([&](std::FILE* s) { disassemble_range(s, entry, first, last); });
  check_text(text);
  std::vector<std::string> lines = lines_of(text);
  FUZZ_CHECK(line_address(lines[0]) == long(entry.start_address) + first);
  FUZZ_CHECK(long(lines.size()) <= last - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  TapeEntry entry = entry_of_input(data, size);

  char summary[summary_size];
  std::string heading = std::string(format_summary(summary, entry_index, entry)) + "\n\n";
  check_dump(entry, heading);
  check_asm_and_dump(entry, heading);
  check_basic(entry, heading);
  check_disassembly(entry, data + 2, size_t(entry_length(entry)));
  return 0;
}
