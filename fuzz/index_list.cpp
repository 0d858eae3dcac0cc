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

// Each flag of the table is set exactly when the parsed row sets it.
void check_flags(const OptionRow& parsed, const OptionSet& o) {
  for (const OptionRow& row : option_table()) {
    for (bool OptionSet::*flag : {row.operation, row.kind}) {
      if (flag == nullptr) continue;
      FUZZ_CHECK(o.*flag == (flag == parsed.operation || flag == parsed.kind));
    }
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
    check_flags(*command.row, command.options);
    check_list(command.indexes);
    if (command.row->selects_all) FUZZ_CHECK(command.indexes.index_count > 0);
    FUZZ_CHECK(command.files.empty());
    FUZZ_CHECK(command.k7_path == "tape");
  }
  return 0;
}
