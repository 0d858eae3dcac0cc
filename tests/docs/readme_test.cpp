// The examples of the README and of the longer pages in docs/, run as a reader would run
// them: every code block whose first line begins with "$ " is run in a folder holding a
// fresh copy of examples/demo.tap, or, when the text before it says "in the same folder",
// in the folder of the block before it. The commands of a block run in order in one shell,
// with both output streams on one pipe and standard input at its end; what each prints
// must equal the lines under it, byte for byte, but for the program's banner, which the
// pages show once and then leave out. And every `make` target that the pages name is one
// of the Makefile's.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/harness.h"

namespace {

struct Command {
  std::string line;      // what follows "$ "
  std::string expected;  // the lines under it, each with its line feed
};

struct Example {
  bool same_folder = false;
  int first_line = 0;  // of the block in README.md, for the failure message
  std::vector<Command> commands;
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::vector<Example> examples_of(const std::string& readme) {
  std::vector<Example> examples;
  std::vector<std::string> lines = lines_of(readme);
  std::string text_before;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind("```", 0) != 0) {
      text_before += lines[i] + "\n";
      continue;
    }
    size_t end = i + 1;
    while (end < lines.size() && lines[end].rfind("```", 0) != 0) ++end;
    if (end > i + 1 && lines[i + 1].rfind("$ ", 0) == 0) {
      Example example;
      example.same_folder = text_before.find("in the same folder") != std::string::npos;
      example.first_line = int(i + 1);
      for (size_t k = i + 1; k < end; ++k) {
        if (lines[k].rfind("$ ", 0) == 0) {
          example.commands.push_back({lines[k].substr(2), ""});
        } else {
          example.commands.back().expected += lines[k] + "\n";
        }
      }
      examples.push_back(example);
    }
    text_before.clear();
    i = end;
  }
  return examples;
}

std::string directory_of(const std::string& path) {
  return path.substr(0, path.rfind('/'));
}

// Runs the commands one after another in one shell in folder; what each printed.
std::vector<std::string> run_in(const std::string& folder, const std::vector<Command>& commands) {
  // A record separator after each command splits the output; the command's status is
  // kept for the next one, so that "echo $?" shows it.
  std::string script = "exec 2>&1 </dev/null\n";
  for (const Command& command : commands) {
    script += command.line + "\nstatus=$?; printf '\\036'; (exit $status)\n";
  }
  std::string script_path = make_temp_dir() + "/example.sh";
  write_file(script_path, script);
  StartOptions options;
  options.merge_streams = true;
  BackgroundRun shell =
      start_command({"env", "LC_ALL=C", "PATH=" + directory_of(bandix_binary()) + ":/usr/bin:/bin",
                     "sh", script_path},
                    folder, options);
  finish_run(shell, 120000);
  const std::string& output = shell.out_text;
  std::vector<std::string> printed;
  size_t start = 0;
  for (size_t end; (end = output.find('\036', start)) != std::string::npos; start = end + 1) {
    printed.push_back(output.substr(start, end - start));
  }
  return printed;
}

// The banner that every run prints first, which an example may leave out after the first.
const std::string banner = "Bandix " BANDIX_VERSION
                           " - tape images of the Oric computers\n"
                           "View, repair, extract and list the entries of K7 files.\n"
                           "\n";

// What a command printed, as an example that leaves out the banner shows it.
std::string as_shown(const std::string& printed, const std::string& expected) {
  bool shows_banner = expected.rfind("Bandix ", 0) == 0;
  if (!shows_banner && printed.rfind(banner, 0) == 0) return printed.substr(banner.size());
  return printed;
}

// The pages whose examples are run: the README and those that took its longer examples.
const char* const pages_with_examples[] = {"README.md", "docs/examples.md"};
// Every page that tells how to build, install and test.
const char* const pages_with_targets[] = {"README.md", "docs/building.md", "docs/examples.md",
                                          "docs/porting.md"};

void run_examples_of(const std::string& page) {
  Bytes text = read_file(BANDIX_SOURCE_DIR "/" + page);
  std::vector<Example> examples = examples_of(text_of(text));
  ASSERT_FALSE(examples.empty()) << "no example found in " << page;
  std::string folder;
  for (const Example& example : examples) {
    SCOPED_TRACE(page + ", block at line " + std::to_string(example.first_line));
    if (!example.same_folder || folder.empty()) {
      folder = make_temp_dir();
      write_file(folder + "/demo.tap", read_file(BANDIX_SOURCE_DIR "/examples/demo.tap"));
    }
    std::vector<std::string> printed = run_in(folder, example.commands);
    ASSERT_EQ(printed.size(), example.commands.size());
    for (size_t k = 0; k < printed.size(); ++k) {
      EXPECT_EQ(as_shown(printed[k], example.commands[k].expected), example.commands[k].expected)
          << "$ " << example.commands[k].line;
    }
  }
}

}  // namespace

TEST(Readme, EveryExamplePrintsWhatItShows) {
  for (const char* page : pages_with_examples) run_examples_of(page);
}

// The README shows the banner once, as the first lines of its first example.
TEST(Readme, ShowsTheBannerOnce) {
  std::string readme = text_of(read_file(BANDIX_SOURCE_DIR "/README.md"));
  size_t first = readme.find(banner);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(readme.find(banner, first + 1), std::string::npos);
  std::vector<Example> examples = examples_of(readme);
  ASSERT_FALSE(examples.empty());
  EXPECT_EQ(examples[0].commands[0].expected.rfind(banner, 0), 0u);
}

TEST(Readme, NamesOnlyTargetsOfTheMakefile) {
  std::string makefile = text_of(read_file(BANDIX_SOURCE_DIR "/Makefile"));
  std::set<std::string> targets;
  const std::regex rule(R"((^|\n)([a-z][a-z0-9-]*):)");
  for (std::sregex_iterator it(makefile.begin(), makefile.end(), rule), end; it != end; ++it) {
    targets.insert((*it)[2]);
  }
  const std::regex named(R"(`make ([a-z][a-z0-9-]*)[ `])");
  for (const char* page : pages_with_targets) {
    std::string text = text_of(read_file(BANDIX_SOURCE_DIR "/" + std::string(page)));
    for (std::sregex_iterator it(text.begin(), text.end(), named), end; it != end; ++it) {
      EXPECT_EQ(targets.count((*it)[1]), 1u) << page << " names `make " << (*it)[1] << "`";
    }
  }
}
