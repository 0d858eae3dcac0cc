// The command line: the option word, its index list and the positional file names.
#pragma once

#include <cstdint>
#include <string>

struct OptionSet {
  bool view = false;
  bool set_auto = false;
  bool clear_auto = false;
  bool extract = false;
  bool extract_new = false;
  bool extract_code = false;
  bool delete_selected = false;
  bool header_file = false;
  bool merge_replace = false;
  bool dump = false;
  bool asm_dump = false;
  bool basic = false;
  bool basic_dump = false;
  bool listing = false;
  bool create = false;
};

constexpr int index_capacity = 1000;

struct IndexList {
  uint16_t values[index_capacity] = {};
  uint16_t index_count = 0;
};

struct CommandLine {
  OptionSet options;
  bool more_mode = false;
  IndexList indexes;
  std::string k7_path;
};

// Appends the numbers of an index list (":n1:n2-n3", from its first ':') to list. Never
// fails: stray characters drop the number being built; numbers above 65535 count as 65535.
void parse_index_list(const char* text, IndexList& list);

// false: a usage error (too few arguments, no leading '-', or an unknown option word).
bool parse_command_line(int argc, char** argv, CommandLine& command);

bool is_selected(const IndexList& list, int slot);
