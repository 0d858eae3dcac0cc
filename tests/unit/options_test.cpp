#include "driver/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tape/paths.h"

namespace {

std::vector<int> parsed(const char* text) {
  IndexList list;
  parse_index_list(text, list);
  return std::vector<int>(list.values, list.values + list.index_count);
}

std::vector<int> range(int from, int to) {
  std::vector<int> out;
  for (int v = from; v <= to; ++v) out.push_back(v);
  return out;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool parse(std::vector<std::string> words, CommandLine& command) {
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return parse_command_line(int(words.size()), argv.data(), command);
}

}  // namespace

TEST(IndexList, Grammar) {
  struct Case {
    const char* text;
    std::vector<int> values;
  };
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
  EXPECT_TRUE(vm.options.view);
  EXPECT_TRUE(vm.more_mode);
  EXPECT_EQ(vm.indexes.index_count, 5);
  EXPECT_EQ(vm.k7_path, "tape");

  CommandLine v;
  ASSERT_TRUE(parse({"bandix", "-v:0", "tape"}, v));
  EXPECT_FALSE(v.more_mode);
  EXPECT_EQ(v.indexes.index_count, 1000);
  EXPECT_TRUE(is_selected(v.indexes, 999));

  CommandLine some;
  ASSERT_TRUE(parse({"bandix", "-v:1:3-5:998:70000", "tape"}, some));
  for (int slot : {1, 3, 4, 5, 998, 65535}) EXPECT_TRUE(is_selected(some.indexes, slot)) << slot;
  for (int slot : {-1, 0, 2, 6, 997, 999, 1000, 65536}) {
    EXPECT_FALSE(is_selected(some.indexes, slot)) << slot;
  }

  for (const char* word : {"-ed", "-MR"}) {
    CommandLine none;
    ASSERT_TRUE(parse({"bandix", word, "tape"}, none)) << word;
    EXPECT_EQ(none.indexes.index_count, 0) << word;
    EXPECT_FALSE(is_selected(none.indexes, 1)) << word;
  }

  CommandLine lbd;
  ASSERT_TRUE(parse({"bandix", "-lbd", "tape", "out"}, lbd));
  EXPECT_TRUE(lbd.options.basic_dump && lbd.options.listing && !lbd.options.create);
  CommandLine cd;
  ASSERT_TRUE(parse({"bandix", "-cd", "tape"}, cd));
  EXPECT_TRUE(cd.options.dump && cd.options.create && !cd.options.listing);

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

TEST(Paths, SplitAndJoin) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;
    const char* extension;
  };
  Case cases[] = {
      {"C:\\GAMES\\ZORGON.TAP", "C:\\GAMES\\", "ZORGON", ".TAP"},
      {"games/old.tapes/zorgon", "games/old.tapes/", "zorgon", ""},
      {"a/b\\c.tap", "a/b\\", "c", ".tap"},
      {"x:game.tap", "x:", "game", ".tap"},
      {".tap", "", "", ".tap"},
      {"game.tar.tap", "", "game.tar", ".tap"},
  };
  for (const Case& c : cases) {
    PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.dir_part, c.dir) << c.path;
    EXPECT_EQ(parts.base_name, c.base) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
  EXPECT_EQ(join_name("C:\\GAMES\\", "ZORGON", ".TMP"), "C:\\GAMES\\ZORGON.TMP");
}
