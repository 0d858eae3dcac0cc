// Every faster way the machine has of building a listing, held to the plain way on the same
// bytes: the first two bytes are the start address, the rest the data. The dump lines of
// each way must equal the plain way's, and the classes of the mixed listing, with the
// positions marked each way, must equal those of the classification done one instruction
// at a time, as the rules state it.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "input_entry.h"
#include "listing/dump.h"
#include "listing/opcodes.h"
#include "listing/separate.h"
#include "tape/entry.h"
#include "unit/listing_support.h"

namespace {

std::string lines_of(DumpPath path, unsigned address, const uint8_t* bytes, long count) {
  std::string text(size_t((count + 15) / 16) * dump_line_length, '\0');
  put_dump_lines(path, text.data(), address, bytes, count);
  return text;
}

void check_dump_paths(unsigned address, const uint8_t* bytes, long count) {
  const std::string plain = lines_of(DumpPath::plain, address, bytes, count);
  for (DumpPath path : {DumpPath::ssse3, DumpPath::vbmi}) {
    if (!dump_path_available(path)) continue;
    FUZZ_CHECK(lines_of(path, address, bytes, count) == plain);
  }
}

// The classification one position at a time: each trace clears its own marks, covers its
// positions in a list and gives them its class at its end; a JMP absolute chains.
std::vector<uint8_t> plain_classes(const uint8_t* data, long n, long start_address) {
  std::vector<uint8_t> classes(size_t(n), unclassified);
  std::vector<uint8_t> visited(size_t(n), 0);
  std::vector<long> covered;
  for (long i = 0; i < n; ++i) {
    if (classes[size_t(i)] != unclassified) continue;
    long j = i;
    for (;;) {
      for (long k : covered) visited[size_t(k)] = 0;
      covered.clear();
      uint8_t result = code_byte;
      bool chained = false;
      uint16_t w = 0;
      while (j >= 0 && j < n && classes[size_t(j)] == unclassified && !visited[size_t(j)]) {
        const uint8_t op = data[j];
        if (is_undefined(op)) {
          result = data_byte;
          break;
        }
        const uint8_t b1 = j + 1 < n ? data[j + 1] : 0;
        const uint8_t b2 = j + 2 < n ? data[j + 2] : 0;
        w = uint16_t(b1 | b2 << 8);
        visited[size_t(j)] = 1;
        covered.push_back(j);
        if (op == 0x55 && b1 == 0x55) {
          result = data_byte;
          break;
        }
        const AddressingMode mode = opcode_table[op].mode;
        const int length = instruction_length(mode);
        for (long k = j + 1; k < j + length && k < n; ++k) {
          visited[size_t(k)] = 1;
          covered.push_back(k);
        }
        j = mode == relative ? j + 2 + int8_t(b1) : j + length;
        if (op == 0x4C || op == 0x6C || op == 0x40 || op == 0x60) {
          chained = op == 0x4C;
          break;
        }
      }
      for (long k : covered) classes[size_t(k)] = result;
      if (!chained) break;
      j = long(w) - start_address;
    }
  }
  for (uint8_t& c : classes) {
    if (c == unclassified) c = data_byte;
  }
  return classes;
}

void check_classes(const TapeEntry& entry) {
  const long n = entry_length(entry);
  std::unique_ptr<ByteClass[]> classes(new ByteClass[size_t(n)]);
  const std::vector<uint8_t> expected = plain_classes(entry.data, n, entry.start_address);
  for (MarkPath path : {MarkPath::plain, MarkPath::vbmi}) {
    if (!mark_path_available(path)) continue;
    FUZZ_CHECK(classify_bytes_by(path, entry, classes.get()));
    FUZZ_CHECK(std::memcmp(classes.get(), expected.data(), size_t(n)) == 0);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  TapeEntry entry = entry_of_input(data, size);
  // Addresses past $FFFF too, which show their low 16 bits.
  check_dump_paths(unsigned(data[0] << 8 | data[1]) * 17, entry.data, entry_length(entry));
  check_classes(entry);
  return 0;
}
