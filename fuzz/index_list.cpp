// The index list and the option word from arbitrary text: whatever is typed, the list
// stays within its 1000 places and holds only entry numbers.
#include <cstdint>
#include <cstring>
#include <string>

#include "check.h"
#include "driver/options.h"

namespace {

void check_list(const IndexList& list) {
  FUZZ_CHECK(list.index_count <= index_capacity);
  for (int i = 0; i < index_capacity; ++i) {
    if (i < list.index_count) {
      FUZZ_CHECK(list.values[i] >= 1);
    } else {
      FUZZ_CHECK(list.values[i] == 0);
    }
  }
}

// The row found is the one whose word is the text up to its first ':', in any case.
void check_row(const OptionRow& parsed, const std::string& text) {
  std::string word = text.substr(0, text.find(':'));
  FUZZ_CHECK(word.size() == std::strlen(parsed.word));
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i] >= 'a' && word[i] <= 'z' ? char(word[i] - 'a' + 'A') : word[i];
    FUZZ_CHECK(c == parsed.word[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy

  IndexList list;
  parse_index_list(text.c_str(), list);
  check_list(list);
  // A second list appends behind the first and still stops at the capacity.
  uint16_t before = list.index_count;
  parse_index_list(text.c_str(), list);
  check_list(list);
  FUZZ_CHECK(list.index_count >= before);

  // The same text as the whole option word.
  std::string word = "-" + std::string(text.c_str());
  std::string program = "bandix", tape = "tape";
  char* argv[] = {program.data(), word.data(), tape.data(), nullptr};
  CommandLine command;
  if (parse_command_line(3, argv, command)) {
    FUZZ_CHECK(command.row != nullptr);
    check_row(*command.row, text.c_str());
    check_list(command.indexes);
    if (command.row->selects_all) FUZZ_CHECK(command.indexes.index_count > 0);
    FUZZ_CHECK(command.files.empty());
    FUZZ_CHECK(command.k7_path == "tape");
  }
  return 0;
}
