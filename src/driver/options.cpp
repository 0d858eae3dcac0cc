#include "driver/options.h"

#include <cstring>

namespace {

constexpr auto V = Family::view;
constexpr auto R = Family::rewrite;
constexpr auto X = Family::extract;
constexpr auto L = Family::listing;
constexpr auto C = Family::create;

// clang-format off
constexpr OptionRow option_rows[] = {
// word   operation                    kind                   family new_k7 names always numbered all   merges creates wraps  more
  {"V",   &OptionSet::view,            nullptr,               V, false, false, false, false, true,  false, false, false, false},
  {"VM",  &OptionSet::view,            nullptr,               V, false, false, false, false, true,  false, false, false, true},
  {"A",   &OptionSet::set_auto,        nullptr,               R, true,  true,  false, false, true,  false, false, false, false},
  {"NA",  &OptionSet::clear_auto,      nullptr,               R, true,  true,  false, false, true,  false, false, false, false},
  {"E",   &OptionSet::extract,         nullptr,               X, false, true,  true,  true,  true,  false, false, false, false},
  {"EN",  &OptionSet::extract_new,     nullptr,               X, true,  true,  true,  false, true,  false, false, false, false},
  {"EC",  &OptionSet::extract_code,    nullptr,               X, false, true,  true,  true,  true,  false, false, false, false},
  {"ED",  &OptionSet::delete_selected, nullptr,               R, true,  true,  false, false, false, false, false, false, false},
  {"HF",  &OptionSet::header_file,     nullptr,               R, true,  true,  false, false, true,  false, false, true,  false},
  {"MR",  &OptionSet::merge_replace,   nullptr,               R, true,  false, false, false, false, true,  true,  false, false},
  {"LD",  &OptionSet::listing,         &OptionSet::dump,      L, false, true,  true,  true,  true,  false, false, false, false},
  {"LA",  &OptionSet::listing,         &OptionSet::asm_dump,  L, false, true,  true,  true,  true,  false, false, false, false},
  {"LB",  &OptionSet::listing,         &OptionSet::basic,     L, false, true,  true,  true,  true,  false, false, false, false},
  {"LBD", &OptionSet::listing,         &OptionSet::basic_dump, L, false, true, true,  true,  true,  false, false, false, false},
  {"CD",  &OptionSet::create,          &OptionSet::dump,      C, false, false, false, false, true,  false, false, false, false},
  {"CA",  &OptionSet::create,          &OptionSet::asm_dump,  C, false, false, false, false, true,  false, false, false, false},
  {"CB",  &OptionSet::create,          &OptionSet::basic,     C, false, false, false, false, true,  false, false, false, false},
  {"CBD", &OptionSet::create,          &OptionSet::basic_dump, C, false, false, false, false, true, false, false, false, false},
};
// clang-format on

bool store(IndexList& list, long value) {
  if (list.index_count >= index_capacity) return false;
  list.values[list.index_count++] = uint16_t(value);
  list.chosen.set(size_t(value));
  return true;
}

}  // namespace

std::span<const OptionRow> option_table() {
  return option_rows;
}

const OptionRow* find_option(const std::string& word) {
  for (const OptionRow& row : option_rows) {
    if (word == row.word) return &row;
  }
  return nullptr;
}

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
  const OptionRow* row = find_option(word);
  if (row == nullptr) return false;
  command.row = row;
  command.options.*row->operation = true;
  if (row->kind != nullptr) command.options.*row->kind = true;
  command.more_mode = row->more_mode;
  if (colon != std::string::npos) parse_index_list(list_text.c_str(), command.indexes);
  if (command.indexes.index_count == 0 && row->selects_all) {
    for (int i = 1; i <= index_capacity; ++i) store(command.indexes, i);
  }
  command.k7_path = argv[2];
  command.files.assign(argv + 3, argv + argc);
  return true;
}

bool is_selected(const IndexList& list, int slot) {
  return slot >= 0 && size_t(slot) < list.chosen.size() && list.chosen[size_t(slot)];
}
