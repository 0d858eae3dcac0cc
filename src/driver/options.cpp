#include "driver/options.h"

#include <cstring>

namespace {

// One row per option word: the flags it sets.
struct OptionRow {
  const char* word;
  bool OptionSet::*operation;
  bool OptionSet::*family;  // listing or create, or null
};

constexpr OptionRow option_rows[] = {
    {"V", &OptionSet::view, nullptr},
    {"VM", &OptionSet::view, nullptr},
    {"A", &OptionSet::set_auto, nullptr},
    {"NA", &OptionSet::clear_auto, nullptr},
    {"E", &OptionSet::extract, nullptr},
    {"EN", &OptionSet::extract_new, nullptr},
    {"EC", &OptionSet::extract_code, nullptr},
    {"ED", &OptionSet::delete_selected, nullptr},
    {"HF", &OptionSet::header_file, nullptr},
    {"MR", &OptionSet::merge_replace, nullptr},
    {"LD", &OptionSet::dump, &OptionSet::listing},
    {"LA", &OptionSet::asm_dump, &OptionSet::listing},
    {"LB", &OptionSet::basic, &OptionSet::listing},
    {"LBD", &OptionSet::basic_dump, &OptionSet::listing},
    {"CD", &OptionSet::dump, &OptionSet::create},
    {"CA", &OptionSet::asm_dump, &OptionSet::create},
    {"CB", &OptionSet::basic, &OptionSet::create},
    {"CBD", &OptionSet::basic_dump, &OptionSet::create},
};

bool store(IndexList& list, long value) {
  if (list.index_count >= index_capacity) return false;
  list.values[list.index_count++] = uint16_t(value);
  return true;
}

bool has_operation(const OptionSet& o) {
  return o.view || o.set_auto || o.clear_auto || o.extract || o.extract_new || o.extract_code ||
         o.header_file || o.merge_replace || o.delete_selected || o.listing || o.create;
}

}  // namespace

void parse_index_list(const char* text, IndexList& list) {
  long number = 0;
  bool range_pending = false;
  long last_stored = 0;
  for (size_t i = 0;; ++i) {
    if (list.index_count >= index_capacity) return;
    char c = text[i];
    if (c >= '0' && c <= '9') {
      number = number * 10 + (c - '0');
      if (number > 65535) number = 65535;
    } else if ((c == ':' || c == '-' || c == '\0') && number > 0) {
      if (range_pending) {
        for (long v = last_stored + 1; v < number; ++v) {
          if (!store(list, v)) return;
        }
      }
      if (!store(list, number)) return;
      last_stored = number;
      number = 0;
      range_pending = c == '-';
    } else {
      number = 0;
    }
    if (c == '\0') return;
  }
}

bool parse_command_line(int argc, char** argv, CommandLine& command) {
  if (argc < 3) return false;
  if (argv[1][0] != '-') return false;
  std::string word = argv[1] + 1;
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  }
  size_t colon = word.find(':');
  std::string list_text = colon == std::string::npos ? "" : word.substr(colon);
  if (colon != std::string::npos) word.resize(colon);
  for (const OptionRow& row : option_rows) {
    if (word != row.word) continue;
    command.options.*row.operation = true;
    if (row.family != nullptr) command.options.*row.family = true;
  }
  if (!has_operation(command.options)) return false;
  command.more_mode = word == "VM";
  if (colon != std::string::npos) parse_index_list(list_text.c_str(), command.indexes);
  if (command.indexes.index_count == 0 && !command.options.merge_replace &&
      !command.options.delete_selected) {
    for (int i = 0; i < index_capacity; ++i) command.indexes.values[i] = uint16_t(i + 1);
    command.indexes.index_count = index_capacity;
  }
  command.k7_path = argv[2];
  return true;
}

bool is_selected(const IndexList& list, int slot) {
  // Every place is compared, without an early exit, so the loop runs as vector code.
  unsigned matches = 0;
  for (int i = 0; i < index_capacity; ++i) matches |= list.values[i] == slot;
  return matches != 0;
}
