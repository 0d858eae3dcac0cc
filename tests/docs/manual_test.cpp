// The manual page's EXIT STATUS section against the program's messages: the codes are read
// from their named constants in src/driver/messages.h, so that a new code is checked as
// soon as it is named, and the texts come from message_text.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "driver/messages.h"
#include "support/harness.h"

namespace {

// The statuses that end a run from the console, outside the message table: the normal
// end, a refused overwrite, Escape at a prompt.
const std::set<int> console_statuses = {0, 13, 27};

std::string plain_text(std::string roff) {
  static const std::pair<const char*, const char*> escapes[] = {
      {"\\(aq", "'"}, {"\\-", "-"}, {"\\&", ""},  {"\\fB", ""},
      {"\\fI", ""},   {"\\fR", ""}, {"\\fP", ""}, {"\\e", "\\"}};
  for (const auto& [from, to] : escapes) {
    for (size_t at; (at = roff.find(from)) != std::string::npos;) {
      roff.replace(at, std::string(from).size(), to);
    }
  }
  return roff;
}

std::string exit_status_section() {
  std::string page = text_of(read_file(BANDIX_SOURCE_DIR "/man/bandix.1"));
  size_t start = page.find(".SH \"EXIT STATUS\"\n");
  if (start == std::string::npos) return "";
  size_t end = page.find("\n.SH ", start + 1);
  return page.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

struct ManualEntries {
  std::map<int, std::string> statuses;  // each listed status, with its message ("" if none)
  std::map<int, std::string> warnings;  // each listed warning, with its text
};

ManualEntries manual_entries() {
  ManualEntries entries;
  std::string section = exit_status_section();
  // ".TP", the status in bold, then the message in bold when the status has one.
  std::regex status(R"re(\.TP\n\.B (\d+)\n(?:\.B "([^"\n]*)"\n)?)re");
  for (std::sregex_iterator it(section.begin(), section.end(), status), end; it != end; ++it) {
    entries.statuses[std::stoi((*it)[1])] = plain_text((*it)[2]);
  }
  std::regex warning(R"re(\.TP\n\.B "Warning \((\d+)\): ([^"\n]*)"\n)re");
  for (std::sregex_iterator it(section.begin(), section.end(), warning), end; it != end; ++it) {
    entries.warnings[std::stoi((*it)[1])] = plain_text((*it)[2]);
  }
  return entries;
}

// Every named code of the program, as "constexpr MessageCode name = value;".
std::map<std::string, int> named_codes() {
  std::map<std::string, int> codes;
  std::string header = text_of(read_file(BANDIX_SOURCE_DIR "/src/driver/messages.h"));
  std::regex constant(R"(constexpr\s+MessageCode\s+(\w+)\s*=\s*(-?\d+)\s*;)");
  for (std::sregex_iterator it(header.begin(), header.end(), constant), end; it != end; ++it) {
    codes[(*it)[1]] = std::stoi((*it)[2]);
  }
  return codes;
}

TEST(Manual, ListsEveryExitStatusWithItsMessage) {
  std::map<std::string, int> codes = named_codes();
  ASSERT_FALSE(codes.empty()) << "no named code found in src/driver/messages.h";
  ManualEntries manual = manual_entries();

  std::set<int> program_statuses = console_statuses;
  for (const auto& [name, code] : codes) {
    if (code > 0) program_statuses.insert(code);
  }
  std::set<int> listed;
  for (const auto& [status, text] : manual.statuses) listed.insert(status);
  EXPECT_EQ(listed, program_statuses);

  for (const auto& [name, code] : codes) {
    SCOPED_TRACE(name);
    // Code 1's message is the help screens, which the manual describes in words.
    if (code <= 1) continue;
    EXPECT_EQ(manual.statuses[code], message_text(MessageCode(code))) << "status " << code;
  }
}

TEST(Manual, ListsEveryWarningWithItsText) {
  std::map<int, std::string> program_warnings;
  for (const auto& [name, code] : named_codes()) {
    if (code < 0) program_warnings[-code] = message_text(MessageCode(code));
  }
  EXPECT_EQ(manual_entries().warnings, program_warnings);
}

}  // namespace
