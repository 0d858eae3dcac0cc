// Single-key input from a file of arbitrary bytes: every call gives a key code or the end
// of input, an extended key is a zero and a scan code, and the input always ends.
#include "console/keys.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "check.h"

namespace {

bool is_scan_code(int code) {
  switch (code) {
    case 0:  // an extended key the program does not know
    case scan_home:
    case scan_up:
    case scan_left:
    case scan_right:
    case scan_end:
    case scan_down:
    case scan_delete:
      return true;
    default:
      return false;
  }
}

// Every code read from the bytes, up to the end of input; terminal 1 decodes them as from
// a terminal, though the bytes never keep it waiting.
std::vector<int> read_all(const uint8_t* data, size_t size, int terminal) {
  KeyReader keys;
  keys.fd = input_file(data, size);
  keys.terminal = terminal;
  std::vector<int> codes;
  // No byte gives more than two codes, so a reader still giving keys after that many
  // calls never ends.
  for (;;) {
    FUZZ_CHECK(codes.size() <= 2 * size);
    int code = read_key(keys);
    if (code == key_end_of_input) break;
    FUZZ_CHECK(code >= 0 && code <= 255);
    codes.push_back(code);
  }
  // The end stays the end.
  FUZZ_CHECK(read_key(keys) == key_end_of_input);
  close(keys.fd);
  return codes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int> codes = read_all(data, size, 0);
  // With every byte already there, the pause that tells Escape from a sequence never
  // comes, so a terminal gives the same keys.
  FUZZ_CHECK(read_all(data, size, 1) == codes);

  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] != 0) continue;
    FUZZ_CHECK(i + 1 < codes.size());
    FUZZ_CHECK(is_scan_code(codes[++i]));
  }
  // Without ESC and NUL no sequence can form: each byte is one key of its own, so no byte
  // is lost or invented.
  if (std::memchr(data, 0x1B, size) == nullptr && std::memchr(data, 0x00, size) == nullptr) {
    FUZZ_CHECK(codes.size() == size);
    for (size_t i = 0; i < size; ++i) {
      if (data[i] != '\n' && data[i] != 0x7F) FUZZ_CHECK(codes[i] == data[i]);
    }
  }
  return 0;
}
