// The manual page's sections, in the order of a manual page: what the program does, how it
// ends, what it reads from its surroundings, where it is weak, who wrote it, what else to
// read.
#include <gtest/gtest.h>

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
