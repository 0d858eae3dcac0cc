/*
 * Checks which console codes runs of key events turn into. Single events are built by two small
 * helpers, and codes_of passes a run of them through codes_of_key_event in order, joining the
 * results into one list that the tests compare whole. One test holds literal numbers, the other
 * the names from console/keys.h, so a number changed on one side alone shows up as a failure.
 */
#include "platform/key_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/keys.h"

namespace {

// A fake console: the codes that a run of key events gives, in order.
std::vector<int> codes_of(const std::vector<KeyEvent>& events) {
  std::vector<int> codes;
  for (const KeyEvent& event : events) {
    // A fresh buffer for each event. Its first count values alone are taken, so a 0 in the result
    // is a code that was given, not filler.
    int out[max_key_codes] = {};
    int count = codes_of_key_event(event, out);
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and would not
    // compile in a function that returns a vector.
    EXPECT_GE(count, 0);
    EXPECT_LE(count, max_key_codes);
    for (int i = 0; i < count; ++i) codes.push_back(out[i]);
  }
  return codes;
}

// character is one UTF-16 unit; 0 stands for an event that carries none, as with the arrows.
KeyEvent press(uint16_t virtual_key, uint16_t character = 0) {
  return KeyEvent{true, virtual_key, character};
}

KeyEvent release(uint16_t virtual_key, uint16_t character = 0) {
  return KeyEvent{false, virtual_key, character};
}

// A letter's virtual key is its capital whatever the case typed; the character tells 'a' from 'A'.
constexpr uint16_t virtual_key_a = 'A';
constexpr uint16_t virtual_key_c = 'C';
constexpr uint16_t virtual_key_f1 = 0x70;
constexpr uint16_t virtual_key_prior = 0x21;  // Page Up

}  // namespace

TEST(KeyEvents, GiveTheCodesOfTheKeyTable) {
  struct Case {
    const char* what;
    std::vector<KeyEvent> events;
    std::vector<int> codes;
  };
  // Keys such as the arrows give two codes, 0 and a scan code; an unknown key gives 0 and 0, so F1
  // and Page Up together give four zeros. For return and backspace the key outweighs the
  // character: 10 still gives 13, and 127 gives 8. Other characters become UTF-8, so 0xE9 gives
  // 0xC3, 0xA9. A release gives nothing unless it is Alt's and carries a character.
  const Case cases[] = {
      {"left", {press(virtual_key_left)}, {0, 0x4B}},
      {"right", {press(virtual_key_right)}, {0, 0x4D}},
      {"up", {press(virtual_key_up)}, {0, 0x48}},
      {"down", {press(virtual_key_down)}, {0, 0x50}},
      {"home", {press(virtual_key_home)}, {0, 0x47}},
      {"end", {press(virtual_key_end)}, {0, 0x4F}},
      {"delete", {press(virtual_key_delete)}, {0, 0x53}},
      {"escape", {press(virtual_key_escape, 27)}, {27}},
      {"return", {press(virtual_key_return, 13)}, {13}},
      {"ctrl-return is return", {press(virtual_key_return, 10)}, {13}},
      {"backspace", {press(virtual_key_backspace, 8)}, {8}},
      {"ctrl-backspace is backspace", {press(virtual_key_backspace, 127)}, {8}},
      {"escape without a character", {press(virtual_key_escape)}, {27}},
      {"return without a character", {press(virtual_key_return)}, {13}},
      {"backspace without a character", {press(virtual_key_backspace)}, {8}},
      {"tab", {press(virtual_key_tab, 9)}, {9}},
      {"tab without a character", {press(virtual_key_tab)}, {9}},
      {"home, end and delete without a character",
       {press(virtual_key_home), press(virtual_key_end), press(virtual_key_delete)},
       {0, 0x47, 0, 0x4F, 0, 0x53}},
      {"released without a character give nothing",
       {release(virtual_key_escape), release(virtual_key_return), release(virtual_key_tab)},
       {}},
      {"a letter", {press(virtual_key_a, 'a')}, {'a'}},
      {"shift and a letter",
       {press(virtual_key_shift), press(virtual_key_a, 'A'), release(virtual_key_a, 'A'),
        release(virtual_key_shift)},
       {'A'}},
      {"ctrl-c is a key", {press(virtual_key_control), press(virtual_key_c, 3)}, {3}},
      {"releases give nothing", {release(virtual_key_left), release(virtual_key_a, 'a')}, {}},
      {"modifiers alone give nothing",
       {press(virtual_key_shift), press(virtual_key_control), press(virtual_key_menu),
        press(virtual_key_capital), press(virtual_key_numlock), press(virtual_key_left_shift),
        press(virtual_key_right_menu), press(virtual_key_left_windows)},
       {}},
      {"an unknown key is 0 and 0",
       {press(virtual_key_f1), press(virtual_key_prior)},
       {0, 0, 0, 0}},
      {"a character beyond ASCII in UTF-8",
       {press(0, 0xE9), press(0, 0x20AC)},
       {0xC3, 0xA9, 0xE2, 0x82, 0xAC}},
      {"half a surrogate pair gives nothing", {press(0, 0xD83D), press(0, 0xDE00)}, {}},
      {"a character composed with alt comes with its release",
       {press(virtual_key_menu), release(virtual_key_menu, 'q')},
       {'q'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codes_of(c.events), c.codes) << c.what;
  }
}

// The editor and the prompts read these names; the console must give the same numbers.
TEST(KeyEvents, AgreeWithTheKeyNames) {
  // The parentheses around the expected vector keep the macro from splitting its arguments at the
  // comma inside the braces.
  EXPECT_EQ(codes_of({press(virtual_key_home)}), (std::vector<int>{0, scan_home}));
  EXPECT_EQ(codes_of({press(virtual_key_end)}), (std::vector<int>{0, scan_end}));
  EXPECT_EQ(codes_of({press(virtual_key_left)}), (std::vector<int>{0, scan_left}));
  EXPECT_EQ(codes_of({press(virtual_key_right)}), (std::vector<int>{0, scan_right}));
  EXPECT_EQ(codes_of({press(virtual_key_up)}), (std::vector<int>{0, scan_up}));
  EXPECT_EQ(codes_of({press(virtual_key_down)}), (std::vector<int>{0, scan_down}));
  EXPECT_EQ(codes_of({press(virtual_key_delete)}), (std::vector<int>{0, scan_delete}));
  // From here on the keys give a single code, with no 0 before it.
  EXPECT_EQ(codes_of({press(virtual_key_escape, 27)}), (std::vector<int>{key_escape}));
  EXPECT_EQ(codes_of({press(virtual_key_return, 13)}), (std::vector<int>{key_return}));
  EXPECT_EQ(codes_of({press(virtual_key_backspace, 8)}), (std::vector<int>{key_backspace}));
}
