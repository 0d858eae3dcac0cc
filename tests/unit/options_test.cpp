/*
 * Checks three layers of command-line reading: the option table, the index list grammar, and the
 * parser that joins them into one CommandLine. The table is flattened to text and compared whole,
 * so a changed flag, word or row order shows up as a text difference. Index lists are compared as
 * plain vectors. The parser is given complete argument lists, and its results are read back
 * through the row, the indexes and is_selected. No state is shared between the tests.
 */
#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Only the first index_count entries of list.values are copied, so duplicates and order survive
// for the comparison.
std::vector<int> parsed(const char* text) {
  IndexList list;
  parse_index_list(text, list);
  return std::vector<int>(list.values, list.values + list.index_count);
}

// Both ends are included: range(1, 1000) holds 1000 values. It is empty when from is above to.
std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int v = from; v <= to; ++v) out.push_back(v);
  return out;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The words are taken by value to give writable characters, and argv ends with a null that the
// count leaves out. Both die on return, so nothing a test reads from command afterwards may point
// into them.
bool parse(std::vector<std::string> words, CommandLine& command) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_command_line(int(words.size()), argv.data(), command);
}

const char* family_name(Family family) {
  switch (family) {
    case Family::view:
      return "view";
    case Family::rewrite:
      return "rewrite";
    case Family::extract:
      return "extract";
    case Family::listing:
      return "listing";
    case Family::create:
      return "create";
  }
  return "?";
}

// What the row's step does, in the words of its family.
const char* step_name(const OptionRow& row) {
  // The family decides which member of row.step is read; view and create rows show "-" instead. A
  // value outside the enums falls through to "?".
  switch (row.family) {
    case Family::view:
    case Family::create:
      return "-";
    case Family::rewrite:
      switch (row.step.rewrite) {
        case RewriteAction::set_auto:
          return "set_auto";
        case RewriteAction::clear_auto:
          return "clear_auto";
        case RewriteAction::leave_out:
          return "leave_out";
        case RewriteAction::edit_header:
          return "edit_header";
        case RewriteAction::replace:
          return "replace";
      }
      break;
    case Family::extract:
      switch (row.step.extraction) {
        case Extraction::entry_file:
          return "entry_file";
        case Extraction::new_k7:
          return "new_k7";
        case Extraction::data_file:
          return "data_file";
      }
      break;
    case Family::listing:
      switch (row.step.listing) {
        case ListingKind::dump:
          return "dump";
        case ListingKind::asm_and_dump:
          return "asm_and_dump";
        case ListingKind::basic:
          return "basic";
        case ListingKind::basic_and_dump:
          return "basic_and_dump";
      }
      break;
  }
  return "?";
}

// One line per row: word, family, step, then the run flow's answers that are true.
std::string table_text() {
  std::string text;
  for (const OptionRow& row : option_table()) {
    text += std::string(row.word) + " " + family_name(row.family) + " " + step_name(row);
    std::pair<bool, const char*> flags[] = {
        {row.writes_new_k7, "new_k7"}, {row.names_output, "names"},
        {row.always_output, "always"}, {row.numbered_output, "numbered"},
        {row.selects_all, "all"},      {row.merges, "merges"},
        {row.creates_k7, "creates"},   {row.wraps_plain_file, "wraps"},
        {row.more_mode, "more"},
    };
    // Names are added in the order of the array, not of the row's fields, and the expected text
    // depends on that order.
    for (const auto& [set, name] : flags) {
      if (set) text += std::string(" ") + name;
    }
    text += "\n";
  }
  return text;
}

}  // namespace

TEST(OptionTable, EveryWordWithItsStepAndItsAnswers) {
  EXPECT_EQ(table_text(),
            "V view - all\n"
            "VM view - all more\n"
            "A rewrite set_auto new_k7 names all\n"
            "NA rewrite clear_auto new_k7 names all\n"
            "E extract entry_file names always numbered all\n"
            "EN extract new_k7 new_k7 names always all\n"
            "EC extract data_file names always numbered all\n"
            "ED rewrite leave_out new_k7 names\n"
            "HF rewrite edit_header new_k7 names all wraps\n"
            "MR rewrite replace new_k7 merges creates\n"
            "LD listing dump names always numbered all\n"
            "LA listing asm_and_dump names always numbered all\n"
            "LB listing basic names always numbered all\n"
            "LBD listing basic_and_dump names always numbered all\n"
            "CD create - all\n"
            "CA create - all\n"
            "CB create - all\n"
            "CBD create - all\n");
  for (const OptionRow& row : option_table()) {
    // Addresses are compared, so the lookup must return the table's own row, and two rows with the
    // same word could not both pass.
    EXPECT_EQ(find_option(row.word), &row) << row.word;
  }
  // The lookup itself is case-sensitive, although the parser accepts "-Vm" for VM.
  EXPECT_EQ(find_option("vm"), nullptr);
  EXPECT_EQ(find_option("X"), nullptr);
}

TEST(IndexList, Grammar) {
  struct Case {
    const char* text;
    std::vector<int> values;
  };
  // Zero is dropped, so ":0-5" gives just 5. A falling range such as ":7-3" keeps its two ends.
  // Numbers above 65535 become 65535. A list stops at 1000 entries: after 5 and 6, "1-999" has
  // room for 1 to 998.
  std::vector<Case> cases = {
      {":1:3-5:7", {1, 3, 4, 5, 7}},
      {":3-", {3}},
      {":7-3", {7, 3}},
      {":0-5", {5}},
      {":3-:5", {3, 4, 5}},
      {":12x3", {3}},
      {":1:1:1", {1, 1, 1}},
      {":0", {}},
      {":", {}},
      {"", {}},
      {":3-x5", {3, 4, 5}},
      {":5:6:1-999", join({5, 6}, range(1, 998))},
      {":1-2000", range(1, 1000)},
      {":70000", {65535}},
      {":99999999999999999999:2", {65535, 2}},
      {":65534-70000", {65534, 65535}},
  };
  for (const Case& c : cases) EXPECT_EQ(parsed(c.text), c.values) << c.text;
}

TEST(CommandLine, OptionWordsAndSelection) {
  CommandLine vm;
  ASSERT_TRUE(parse({"bandix", "-Vm:1:3-5:7", "tape"}, vm));
  EXPECT_STREQ(vm.row->word, "VM");
  EXPECT_TRUE(vm.more_mode);
  EXPECT_EQ(vm.indexes.index_count, 5);
  EXPECT_EQ(vm.k7_path, "tape");

  CommandLine v;
  ASSERT_TRUE(parse({"bandix", "-v:0", "tape"}, v));
  EXPECT_FALSE(v.more_mode);
  // ":0" leaves the list empty, and for a row that selects all, an empty list becomes 1000
  // entries.
  EXPECT_EQ(v.indexes.index_count, 1000);
  EXPECT_TRUE(is_selected(v.indexes, 999));

  CommandLine some;
  ASSERT_TRUE(parse({"bandix", "-v:1:3-5:998:70000", "tape"}, some));
  // 65535 is selected because 70000 was clamped to it.
  for (int slot : {1, 3, 4, 5, 998, 65535}) EXPECT_TRUE(is_selected(some.indexes, slot)) << slot;
  for (int slot : {-1, 0, 2, 6, 997, 999, 1000, 65536}) {
    EXPECT_FALSE(is_selected(some.indexes, slot)) << slot;
  }

  // These rows lack the "all" answer, so without indexes nothing is selected.
  for (const char* word : {"-ed", "-MR"}) {
    CommandLine none;
    ASSERT_TRUE(parse({"bandix", word, "tape"}, none)) << word;
    EXPECT_EQ(none.indexes.index_count, 0) << word;
    EXPECT_FALSE(is_selected(none.indexes, 1)) << word;
  }

  // LB is also a word, so the longer LBD must win over its prefix.
  CommandLine lbd;
  ASSERT_TRUE(parse({"bandix", "-lbd", "tape", "out"}, lbd));
  EXPECT_STREQ(lbd.row->word, "LBD");
  CommandLine cd;
  ASSERT_TRUE(parse({"bandix", "-cd", "tape"}, cd));
  EXPECT_STREQ(cd.row->word, "CD");

  // Rejected are a missing tape, a missing dash or word, an unknown word, and digits that follow
  // the word without a colon.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"bandix"},
           {"bandix", "-v"},
           {"bandix", "v", "tape"},
           {"bandix", "-", "tape"},
           {"bandix", "-vmx", "tape"},
           {"bandix", "-v3", "tape"},
           {"bandix", "-e3", "tape"},
           {"bandix", "-ex", "tape"},
       }) {
    CommandLine command;
    EXPECT_FALSE(parse(bad, command)) << bad.back();
  }
}
