#include "platform/console_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <vector>

namespace {

// The console's input buffer, opened as a descriptor the way a run's standard input is.
// Under wine a process has a console when it runs on a terminal.
struct Console {
  HANDLE handle = INVALID_HANDLE_VALUE;
  int fd = -1;
};

Console open_console() {
  Console console;
  console.handle =
      CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (console.handle == INVALID_HANDLE_VALUE) return console;
  HANDLE own = INVALID_HANDLE_VALUE;
  DuplicateHandle(GetCurrentProcess(), console.handle, GetCurrentProcess(), &own, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  console.fd = _open_osfhandle(reinterpret_cast<intptr_t>(own), _O_RDONLY);
  FlushConsoleInputBuffer(console.handle);
  return console;
}

INPUT_RECORD key(bool down, WORD virtual_key, WCHAR character, WORD repeats = 1) {
  INPUT_RECORD record = {};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.wRepeatCount = repeats;
  record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
  record.Event.KeyEvent.wVirtualScanCode = WORD(MapVirtualKeyW(virtual_key, MAPVK_VK_TO_VSC));
  record.Event.KeyEvent.uChar.UnicodeChar = character;
  return record;
}

// A key pressed and let go.
void type(std::vector<INPUT_RECORD>& records, WORD virtual_key, WCHAR character = 0) {
  records.push_back(key(true, virtual_key, character));
  records.push_back(key(false, virtual_key, character));
}

}  // namespace

TEST(WindowsConsole, KeyEventsGiveTheCodesOfTheKeyTable) {
  Console console = open_console();
  if (console.fd < 0 || !input_is_terminal(console.fd)) {
    // Run again under a pseudo-terminal by ctest, where it must find one.
    if (std::getenv("BANDIX_NEEDS_CONSOLE") != nullptr) FAIL() << "no console";
    GTEST_SKIP() << "no console: the process runs on no terminal";
  }
  EXPECT_TRUE(input_is_terminal(console.fd));
  EXPECT_TRUE(terminal_gives_keys());

  std::vector<INPUT_RECORD> records;
  type(records, VK_LEFT);
  type(records, VK_RIGHT);
  type(records, VK_UP);
  type(records, VK_DOWN);
  type(records, VK_HOME);
  type(records, VK_END);
  type(records, VK_DELETE);
  type(records, VK_ESCAPE, 27);
  type(records, VK_RETURN, 13);
  type(records, VK_BACK, 8);
  records.push_back(key(true, VK_SHIFT, 0));
  type(records, 'A', 'A');
  records.push_back(key(false, VK_SHIFT, 0));
  type(records, 'C', 3);  // Ctrl-C
  records.push_back(key(true, 'X', 'x', 3));
  records.push_back({});  // a focus event, which is no key
  records.back().EventType = FOCUS_EVENT;
  type(records, 'Q', 'q');
  // As some consoles send them: the key alone, no character.
  type(records, VK_ESCAPE);
  type(records, VK_RETURN);
  type(records, VK_BACK);
  type(records, VK_TAB);
  // Raw before the keys come: Ctrl-C must reach the buffer as a key, not as an event.
  DWORD mode_before = 0;
  GetConsoleMode(console.handle, &mode_before);
  ASSERT_TRUE(enter_raw_input(console.fd));
  DWORD raw_mode = 0;
  GetConsoleMode(console.handle, &raw_mode);
  EXPECT_EQ(raw_mode & DWORD(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT), 0u);

  DWORD written = 0;
  ASSERT_TRUE(WriteConsoleInputW(console.handle, records.data(), DWORD(records.size()), &written));
  ASSERT_EQ(written, DWORD(records.size()));

  const std::vector<int> expected = {0,    0x4B, 0,    0x4D, 0,    0x48, 0,  0x50, 0,
                                     0x47, 0,    0x4F, 0,    0x53, 27,   13, 8,    'A',
                                     3,    'x',  'x',  'x',  'q',  27,   13, 8,    9};
  std::vector<int> codes;
  while (codes.size() < expected.size()) {
    int got[max_key_codes];
    int count = read_console_key(console.fd, got);
    ASSERT_GT(count, 0);
    for (int i = 0; i < count; ++i) codes.push_back(got[i]);
  }
  EXPECT_EQ(codes, expected);

  restore_terminal();
  DWORD mode_after = 0;
  GetConsoleMode(console.handle, &mode_after);
  EXPECT_EQ(mode_after, mode_before);
  _close(console.fd);
  CloseHandle(console.handle);
}

// Ctrl-C that the console makes a control event while a key is awaited comes back as the
// key, as on a POSIX terminal in raw mode, and the run goes on.
TEST(WindowsConsole, CtrlCWhileRawIsAKey) {
  Console console = open_console();
  if (console.fd < 0 || !input_is_terminal(console.fd)) {
    if (std::getenv("BANDIX_NEEDS_CONSOLE") != nullptr) FAIL() << "no console";
    GTEST_SKIP() << "no console: the process runs on no terminal";
  }
  ASSERT_TRUE(enter_raw_input(console.fd));
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  int got[max_key_codes];
  ASSERT_EQ(read_console_key(console.fd, got), 1);
  EXPECT_EQ(got[0], 3);
  restore_terminal();
  _close(console.fd);
  CloseHandle(console.handle);
}

// A pipe is read byte by byte, as on POSIX, and its end is the end of input.
TEST(WindowsConsole, APipeIsReadByteByByte) {
  int ends[2];
  ASSERT_EQ(_pipe(ends, 64, _O_BINARY), 0);
  ASSERT_EQ(_write(ends[1], "a\r\n\x1b", 4), 4);
  _close(ends[1]);
  EXPECT_FALSE(input_is_terminal(ends[0]));
  std::vector<int> bytes;
  for (int byte; (byte = read_input_byte(ends[0], -1)) != input_ended;) bytes.push_back(byte);
  EXPECT_EQ(bytes, (std::vector<int>{'a', '\r', '\n', 27}));
  EXPECT_EQ(read_input_byte(ends[0], -1), input_ended);
  _close(ends[0]);
}
