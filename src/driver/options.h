// The command line: the option table, which alone describes each option word, and the
// parse of the arguments into the option word's row, its flags, its index list and the
// file names that follow.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// What the slot loop does with each entry.
enum class Family { view, rewrite, extract, listing, create };

// One option word and everything the run flow needs to know about it. A new option is a
// new row and, where its family has one, a new case in its step.
struct OptionRow {
  const char* word;            // upper case, without the leading '-'
  bool OptionSet::*operation;  // the operation flag it sets
  bool OptionSet::*kind;       // the listing kind it sets as well, or null
  Family family;
  bool writes_new_k7;     // the run writes a new K7 file (in place, or under the output name)
  bool names_output;      // argument 3, when given, names the output
  bool always_output;     // without argument 3 the output is named default_output_name
  bool numbered_output;   // one output file per selected entry: the output name, '.', index
  bool selects_all;       // without an index list every entry is selected (else none)
  bool merges;            // arguments 3 on are merge sources
  bool creates_k7;        // a K7 file that does not exist is no error (it is created)
  bool wraps_plain_file;  // a K7 file without entries is taken as one plain file
  bool more_mode;         // the view output stops every page
};

constexpr const char* default_output_name = "output";

// Every option word, one row each.
std::span<const OptionRow> option_table();
// The row of an upper-case option word, or null when there is none.
const OptionRow* find_option(const std::string& word);

constexpr int index_capacity = 1000;

// The numbers in the order given, and the same as a set, made as they are added, so that
// a slot is looked up at once rather than compared with every number.
struct IndexList {
  uint16_t values[index_capacity] = {};
  uint16_t index_count = 0;
  std::bitset<65536> chosen;  // bit n set when n is among the values
};

struct CommandLine {
  const OptionRow* row = nullptr;  // set by a successful parse
  OptionSet options;
  bool more_mode = false;
  IndexList indexes;
  std::string k7_path;             // argument 2
  std::vector<std::string> files;  // arguments 3 on
};

// Appends the numbers of an index list (":n1:n2-n3", from its first ':') to list. Never
// fails: stray characters drop the number being built; numbers above 65535 count as 65535.
void parse_index_list(const char* text, IndexList& list);

// false: a usage error (too few arguments, no leading '-', or an unknown option word).
bool parse_command_line(int argc, char** argv, CommandLine& command);

// true when slot equals any of the list's 1000 places (an unfilled place, 0, never does).
// The list must have been filled by parse_index_list or parse_command_line.
bool is_selected(const IndexList& list, int slot);
