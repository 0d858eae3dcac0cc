// The documents that name the option words against the option table: the bash completion,
// the manual page and the README each name every word of the table and no other, in the
// way each presents them. The options that are not implemented are named where the words
// are listed, but not where their use is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "driver/options.h"
#include "support/harness.h"

namespace {

using Words = std::vector<std::string>;

std::string document(const char* path) {
  return text_of(read_file(std::string(BANDIX_SOURCE_DIR "/") + path));
}

Words sorted(Words words) {
  std::sort(words.begin(), words.end());
  return words;
}

// The table's words in lower case, as the documents write them; all of them, or those of
// the options that are implemented (every family but create).
Words table_words(bool implemented_only) {
  Words words;
  for (const OptionRow& row : option_table()) {
    if (implemented_only && row.family == Family::create) continue;
    std::string word = row.word;
    for (char& c : word) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    words.push_back(word);
  }
  return sorted(words);
}

// Every match of the first group of pattern in text.
Words matches(const std::string& text, const std::string& pattern) {
  Words found;
  std::regex expression(pattern);
  for (std::sregex_iterator it(text.begin(), text.end(), expression), end; it != end; ++it) {
    found.push_back((*it)[1]);
  }
  return found;
}

// The part of text from the line that begins with start up to the next line that begins
// with end (or to the end of text); empty when start is not there.
std::string section(const std::string& text, const std::string& start, const std::string& end) {
  size_t from = text.find("\n" + start);
  if (from == std::string::npos) return "";
  size_t to = text.find("\n" + end, from + 1);
  return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

Words split_words(const std::string& text) {
  return matches(text, R"(([^\s]+))");
}

TEST(OptionWords, TheCompletionOffersEveryWord) {
  std::string script = document("packaging/bash-completion/bandix");
  Words lists = matches(script, R"re(local options="([^"]*)")re");
  ASSERT_EQ(lists.size(), 1u) << "the completion's list of option words";
  Words offered;
  for (const std::string& word : split_words(lists[0])) {
    ASSERT_EQ(word[0], '-') << word;
    offered.push_back(word.substr(1));
  }
  EXPECT_EQ(sorted(offered), table_words(false));
}

TEST(OptionWords, TheManualDescribesEveryWordAndShowsTheUseOfTheImplementedOnes) {
  std::string page = document("man/bandix.1");
  // Each option is the tag of a .TP paragraph of OPTIONS, its word set in bold.
  std::string options = section(page, ".SH OPTIONS", ".SH ");
  ASSERT_FALSE(options.empty()) << "no OPTIONS section";
  Words described;
  for (const std::string& tag : matches(options, R"(\n\.TP\n([^\n]*))")) {
    for (const std::string& word : matches(tag, R"(\\-([a-z]+))")) described.push_back(word);
  }
  EXPECT_EQ(sorted(described), table_words(false));

  // The synopsis: one line of words per way of calling, each word once.
  std::string synopsis = section(page, ".SH SYNOPSIS", ".SH ");
  ASSERT_FALSE(synopsis.empty()) << "no SYNOPSIS section";
  Words shown;
  for (const std::string& line : matches(synopsis, R"(\n\.BR? (\\-[^\n]*))")) {
    for (const std::string& word : matches(line, R"(\\-([a-z]+))")) shown.push_back(word);
  }
  EXPECT_EQ(sorted(shown), table_words(true));
}

TEST(OptionWords, TheReadmeListsEveryWordAndTablesTheImplementedOnes) {
  std::string calling = section(document("README.md"), "## Calling it", "## ");
  ASSERT_FALSE(calling.empty()) << "no section \"Calling it\"";
  // "The option word is one of `...` (any case; `...` are accepted and answer that they
  // are not implemented)."
  size_t list_at = calling.find("The option word is one of ");
  ASSERT_NE(list_at, std::string::npos);
  std::string paragraph = calling.substr(list_at, calling.find("\n\n", list_at) - list_at);
  Words lists = matches(paragraph, R"(`([^`]*)`)");
  ASSERT_GE(lists.size(), 2u) << paragraph;
  Words implemented = sorted(split_words(lists[0]));
  Words not_implemented = split_words(lists[1]);
  EXPECT_EQ(implemented, table_words(true));
  Words all = implemented;
  all.insert(all.end(), not_implemented.begin(), not_implemented.end());
  EXPECT_EQ(sorted(all), table_words(false));

  // The table of options: its first column names the words of each row.
  Words tabled;
  for (const std::string& cell : matches(calling, R"(\n\| (`[^|]*)\|)")) {
    for (const std::string& word : matches(cell, R"(`([^`]*)`)")) tabled.push_back(word);
  }
  EXPECT_EQ(sorted(tabled), table_words(true));
}

}  // namespace
