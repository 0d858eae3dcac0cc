// The manual page's sections, in the order of a manual page: what the program does, how it
// ends, what it reads from its surroundings, where it is weak, who wrote it, what else to
// read.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

std::vector<std::string> section_names(const std::string& page) {
  std::vector<std::string> names;
  for (size_t at = 0; (at = page.find("\n.SH ", at)) != std::string::npos;) {
    at += 5;
    std::string name = page.substr(at, page.find('\n', at) - at);
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
      name = name.substr(1, name.size() - 2);
    }
    names.push_back(name);
  }
  return names;
}

TEST(Manual, HasTheSectionsOfAManualPageInOrder) {
  std::string page = text_of(read_file(BANDIX_SOURCE_DIR "/man/bandix.1"));
  const std::vector<std::string> expected = {
      "NAME",        "SYNOPSIS", "DESCRIPTION", "OPTIONS", "INDEX LISTS", "REWRITING IN PLACE",
      "ENVIRONMENT", "FILES",    "EXIT STATUS", "KEYS",    "EXAMPLES",    "BUGS",
      "AUTHORS",     "SEE ALSO"};
  EXPECT_EQ(section_names(page), expected);
}

// The text of the section called name, up to the next section.
std::string section_text(const std::string& page, const std::string& name) {
  size_t start = page.find("\n.SH " + name + "\n");
  if (start == std::string::npos) return "";
  size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

TEST(Manual, SaysThatNoVariableIsReadAndWhereToReportABug) {
  std::string page = text_of(read_file(BANDIX_SOURCE_DIR "/man/bandix.1"));
  EXPECT_NE(section_text(page, "ENVIRONMENT").find("reads no environment variable"),
            std::string::npos);
  EXPECT_NE(section_text(page, "BUGS").find(".MT dev@bandix.invalid\n"), std::string::npos);
}

}  // namespace

namespace {

// The text of the subsection called name within section, up to the next subsection.
std::string subsection_text(const std::string& section, const std::string& name) {
  size_t start = section.find("\n.SS \"" + name + "\"\n");
  if (start == std::string::npos) return "";
  size_t end = section.find("\n.SS ", start + 1);
  return section.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// A reader who presses Ctrl-C, q or Ctrl-D at a prompt, expecting it to stop the run, finds
// what it does there under that prompt.
TEST(Manual, SaysWhatCtrlCQAndCtrlDDoAtEachPrompt) {
  std::string keys = section_text(text_of(read_file(BANDIX_SOURCE_DIR "/man/bandix.1")), "KEYS");
  for (const char* prompt : {"Page prompts", "Overwrite question", "Header editor"}) {
    std::string text = subsection_text(keys, prompt);
    ASSERT_FALSE(text.empty()) << "KEYS has no subsection " << prompt;
    EXPECT_NE(text.find("Ctrl-C"), std::string::npos) << prompt << " does not tell of Ctrl-C";
    EXPECT_NE(text.find("Ctrl-D"), std::string::npos) << prompt << " does not tell of Ctrl-D";
    EXPECT_TRUE(std::regex_search(text, std::regex(R"((^|[ \n])q[ ,])")))
        << prompt << " does not tell of q";
  }
}

// The examples name their further arguments as the synopsis does.
TEST(Manual, ExamplesUseTheNamesOfTheSynopsis) {
  std::string page = text_of(read_file(BANDIX_SOURCE_DIR "/man/bandix.1"));
  std::string synopsis = section_text(page, "SYNOPSIS");
  std::string examples = section_text(page, "EXAMPLES");
  const std::regex placeholder(R"(\[([a-z]+)\])");
  int found = 0;
  for (std::sregex_iterator it(examples.begin(), examples.end(), placeholder), end; it != end;
       ++it, ++found) {
    EXPECT_NE(synopsis.find(".RI [ " + (*it)[1].str() + " ]"), std::string::npos)
        << "EXAMPLES says [" << (*it)[1] << "], which SYNOPSIS does not name";
  }
  EXPECT_GT(found, 0);
}

TEST(Manual, SeeAlsoNamesThePagesOfExamples) {
  std::string see_also =
      section_text(text_of(read_file(BANDIX_SOURCE_DIR "/man/bandix.1")), "\"SEE ALSO\"");
  EXPECT_NE(see_also.find("docs/examples.md"), std::string::npos);
}

}  // namespace
