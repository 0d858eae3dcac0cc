#include "driver/options.h"

#include <cstring>

namespace {

// Two rows of one family that do the same to an entry: one of them has been given the
// step of the other (or none of its own).
constexpr bool same_step(const OptionRow& a, const OptionRow& b) {
  if (a.family != b.family) return false;
  switch (a.family) {
    case Family::view:
    case Family::create:
      return false;
    case Family::rewrite:
      return a.step.rewrite == b.step.rewrite;
    case Family::extract:
      return a.step.extraction == b.step.extraction;
    case Family::listing:
      return a.step.listing == b.step.listing;
  }
  return false;
}

// What the run flow does for a row agrees with what its step does: the steps that write
// into the new K7 file have one opened for them, and a replacing step has merge sources.
constexpr bool agrees(const OptionRow& row) {
  bool rewrites = row.family == Family::rewrite;
  bool into_new_k7 =
      rewrites || (row.family == Family::extract && row.step.extraction == Extraction::new_k7);
  bool replaces = rewrites && row.step.rewrite == RewriteAction::replace;
  return row.writes_new_k7 == into_new_k7 && row.merges == replaces &&
         !(row.numbered_output && into_new_k7);
}

constexpr bool table_is_sound() {
  for (const OptionRow& row : option_rows) {
    if (!agrees(row)) return false;
    for (const OptionRow& other : option_rows) {
      if (&other != &row && same_step(row, other)) return false;
    }
  }
  // The first row begins the usage screen's "Option:" block.
  return option_rows[0].help.usage.form[0] != '\0';
}
static_assert(table_is_sound(), "a row's step is missing, repeated, or at odds with its flags");

bool store(IndexList& list, long value) {
  if (list.index_count >= index_capacity) return false;
  list.values[list.index_count++] = uint16_t(value);
  if (value < index_capacity) list.chosen.set(size_t(value));
  return true;
}

}  // namespace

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
  if (slot < 0) return false;
  if (slot < index_capacity) return list.chosen[size_t(slot)];
  // A number past the slots of any tape: no run asks, and the values are looked through.
  for (uint16_t i = 0; i < list.index_count; ++i) {
    if (list.values[i] == slot) return true;
  }
  return false;
}
