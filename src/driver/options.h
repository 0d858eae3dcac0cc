// The command line: the option table, which alone describes each option word (what the
// run flow does for it, what its step does with each entry, its lines on the help
// screens), and the parse of the arguments into the option word's row, its index list and
// the file names that follow.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// The step that the slot loop calls for each entry.
enum class Family { view, rewrite, extract, listing, create };

// What the rewrite step does to a selected entry.
enum class RewriteAction {
  set_auto,     // sets its auto-run flag
  clear_auto,   // clears its auto-run flag
  leave_out,    // writes it nowhere
  edit_header,  // edits its name and start address
  replace,      // writes the next merge entry instead
};

// What the extraction step writes of a selected entry, and where.
enum class Extraction {
  entry_file,  // the whole entry into its numbered file
  new_k7,      // the whole entry into the new K7 file
  data_file,   // its data alone into its numbered file
};

// The listing that the listing step writes of a selected entry.
enum class ListingKind { dump, asm_and_dump, basic, basic_and_dump };

// What the step of the row's family does; the fields of the other families are not read.
// A field left out takes its first value, and the table does not build when two rows of
// one family come to share a step that way.
struct Step {
  RewriteAction rewrite = RewriteAction::set_auto;
  Extraction extraction = Extraction::entry_file;
  ListingKind listing = ListingKind::dump;
};

// A line of the usage screen's "Option:" block: the form, padded to 11 columns, ": ", the
// meaning. The texts of the table are held in its rows rather than pointed to, so that the
// table is constant data that the start of the program need not relocate; a text too long
// for its room does not build.
struct UsageLine {
  char form[12] = {};  // empty: no usage line
  char meaning[64] = {};
};

// The lines of the usage screen's "File(s):" block that name the word.
struct FileLines {
  bool output_file = false;     // "creat (or not) output file"
  bool numbered_files = false;  // "creat output.xxx files (xxx=index)"
  bool input_files = false;     // "need an input file or list file"
  bool missing_k7 = false;      // "creat k7file if not exists"
  bool error_files = false;     // "creat error.xxx files (xxx=index)"
};

// The row's part of the help screens. A row with a usage line begins a group, which the
// rows below it without one join; on the examples screen a blank line ends each group
// that has examples.
struct OptionHelp {
  UsageLine usage = {};     // none: the usage line of the group covers the word
  char examples[192] = {};  // its lines of the examples screen, '\n' between them; or none
  FileLines files = {};
};

// One option word and everything the run flow needs to know about it. A new option is a
// new row and, where its family's step must do something new, a new value of that
// family's kind with its case in the step.
struct OptionRow {
  char word[4] = {};  // upper case, without the leading '-'
  Family family = Family::view;
  Step step = {};
  bool writes_new_k7 = false;     // the run writes a new K7 file, in place or under the output name
  bool names_output = false;      // argument 3, when given, names the output
  bool always_output = false;     // without argument 3 the output is named default_output_name
  bool numbered_output = false;   // one output file per selected entry: the output name, '.', index
  bool selects_all = false;       // without an index list every entry is selected (else none)
  bool merges = false;            // arguments 3 on are merge sources
  bool creates_k7 = false;        // a K7 file that does not exist is no error (it is created)
  bool wraps_plain_file = false;  // a K7 file without entries is taken as one plain file
  bool more_mode = false;         // the view output stops every page
  OptionHelp help = {};
};

constexpr const char* default_output_name = "output";

// In the order of the help screens, which are made from these rows: a row with a usage line
// begins a group of the "Option:" block, and the rows below it without one belong to it.
inline constexpr OptionRow option_rows[] = {
    {.word = "V",
     .family = Family::view,
     .selects_all = true,
     .help = {.usage = {"v[m]", "View k7file [More]"}}},
    {.word = "VM",
     .family = Family::view,
     .selects_all = true,
     .more_mode = true,
     .help = {.examples = "Bandix -vm k7file                    Bandix -vm:1:3-5:7 k7file"}},
    {.word = "A",
     .family = Family::rewrite,
     .step = {.rewrite = RewriteAction::set_auto},
     .writes_new_k7 = true,
     .names_output = true,
     .selects_all = true,
     .help = {.usage = {"[n]a", "[Not] Auto"},
              .examples = "Bandix -a k7file [newfile]           Bandix -a:1:7 k7file [newfile]",
              .files = {.output_file = true}}},
    {.word = "NA",
     .family = Family::rewrite,
     .step = {.rewrite = RewriteAction::clear_auto},
     .writes_new_k7 = true,
     .names_output = true,
     .selects_all = true,
     .help = {.files = {.output_file = true}}},
    {.word = "E",
     .family = Family::extract,
     .step = {.extraction = Extraction::entry_file},
     .names_output = true,
     .always_output = true,
     .numbered_output = true,
     .selects_all = true,
     .help = {.usage = {"e[n][c][d]", "Extract [in New k7file] [Code only] [Delete with index]"},
              .examples = "Bandix -e k7file [outfile]           Bandix -e:3-5:7 k7file [outfile]",
              .files = {.numbered_files = true}}},
    {.word = "EN",
     .family = Family::extract,
     .step = {.extraction = Extraction::new_k7},
     .writes_new_k7 = true,
     .names_output = true,
     .always_output = true,
     .selects_all = true,
     .help = {.examples = "Bandix -en k7file [newfile]          Bandix -en:7 k7file [newfile]",
              .files = {.output_file = true}}},
    {.word = "EC",
     .family = Family::extract,
     .step = {.extraction = Extraction::data_file},
     .names_output = true,
     .always_output = true,
     .numbered_output = true,
     .selects_all = true,
     .help = {.examples = "Bandix -ec k7file [outfile]          Bandix -ec:1:6 k7file [outfile]",
              .files = {.numbered_files = true}}},
    {.word = "ED",
     .family = Family::rewrite,
     .step = {.rewrite = RewriteAction::leave_out},
     .writes_new_k7 = true,
     .names_output = true,
     .help = {.examples = "Bandix -ed:3-5 k7file [newfile]", .files = {.output_file = true}}},
    {.word = "HF",
     .family = Family::rewrite,
     .step = {.rewrite = RewriteAction::edit_header},
     .writes_new_k7 = true,
     .names_output = true,
     .selects_all = true,
     .wraps_plain_file = true,
     .help = {.usage = {"hf", "add or replace Header File"},
              .examples = "Bandix -hf file [newfile]            Bandix -hf k7file [newfile]\n"
                          "Bandix -hf:2:6 k7file [newfile]\n"
                          "Home-End-Del-Cursor-Return and ESC to change name or/and start memory.",
              .files = {.output_file = true}}},
    {.word = "MR",
     .family = Family::rewrite,
     .step = {.rewrite = RewriteAction::replace},
     .writes_new_k7 = true,
     .merges = true,
     .creates_k7 = true,
     .help = {.usage = {"mr", "Merge or Replace file to k7file"},
              .examples = "Bandix -mr k7file file1 file2...     Bandix -mr newfile file1 file2...\n"
                          "Bandix -mr:2:7 k7file file1 file2",
              .files = {.input_files = true, .missing_k7 = true}}},
    {.word = "LD",
     .family = Family::listing,
     .step = {.listing = ListingKind::dump},
     .names_output = true,
     .always_output = true,
     .numbered_output = true,
     .selects_all = true,
     .help = {.usage = {"l{d|a|b|bd}", "Listing - Dump, Asm & dump, Basic or Basic & Dump"},
              .examples = "Bandix -ld k7file [outfile]          Bandix -ld:1:3-5 k7file [outfile]\n"
                          "Same usage: -la, -lb and -lbd",
              .files = {.numbered_files = true}}},
    {.word = "LA",
     .family = Family::listing,
     .step = {.listing = ListingKind::asm_and_dump},
     .names_output = true,
     .always_output = true,
     .numbered_output = true,
     .selects_all = true,
     .help = {.files = {.numbered_files = true}}},
    {.word = "LB",
     .family = Family::listing,
     .step = {.listing = ListingKind::basic},
     .names_output = true,
     .always_output = true,
     .numbered_output = true,
     .selects_all = true,
     .help = {.files = {.numbered_files = true}}},
    {.word = "LBD",
     .family = Family::listing,
     .step = {.listing = ListingKind::basic_and_dump},
     .names_output = true,
     .always_output = true,
     .numbered_output = true,
     .selects_all = true,
     .help = {.files = {.numbered_files = true}}},
    {.word = "CD",
     .family = Family::create,
     .selects_all = true,
     .help = {.usage = {"c{d|a|b|bd}", "Creat, merge or replace file - Dump, Asm... , Basic..."},
              .files = {.input_files = true, .missing_k7 = true, .error_files = true}}},
    {.word = "CA",
     .family = Family::create,
     .selects_all = true,
     .help = {.files = {.input_files = true, .missing_k7 = true, .error_files = true}}},
    {.word = "CB",
     .family = Family::create,
     .selects_all = true,
     .help = {.files = {.input_files = true, .missing_k7 = true, .error_files = true}}},
    {.word = "CBD",
     .family = Family::create,
     .selects_all = true,
     .help = {.files = {.input_files = true, .missing_k7 = true, .error_files = true}}},
};

// Every option word, one row each, in the order of the help screens; known when the
// program is built, so that the help screens are made then.
constexpr std::span<const OptionRow> option_table() {
  return option_rows;
}
// The row of an upper-case option word, or null when there is none.
const OptionRow* find_option(const std::string& word);

constexpr int index_capacity = 1000;

// The numbers in the order given, and those below index_capacity (every slot of a tape)
// also as a set, made as they are added, so that a slot is looked up at once rather than
// compared with every number. The set is kept that small so that the run's state is
// small enough to start in few pages.
struct IndexList {
  uint16_t values[index_capacity] = {};
  uint16_t index_count = 0;
  std::bitset<index_capacity> chosen;  // bit n set when n is among the values
};

struct CommandLine {
  const OptionRow* row = nullptr;  // set by a successful parse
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
