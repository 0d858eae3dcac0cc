#include "platform/console_writes.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// The characters of the console's screen from the cursor's place on, as many as wanted.
std::wstring screen_at(HANDLE console, COORD place, size_t count) {
  std::wstring shown(count, L'\0');
  DWORD read = 0;
  ReadConsoleOutputCharacterW(console, shown.data(), DWORD(count), place, &read);
  shown.resize(read);
  return shown;
}

}  // namespace

// A name in UTF-8 written as the program writes it, by the runtime's calls on standard
// output, shows as its characters though the console's code page is another, a character
// cut between two writes included.
TEST(WindowsConsole, AUtf8NameShowsAsItsCharacters) {
  HANDLE console = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!is_console_stream(stdout) || GetConsoleScreenBufferInfo(console, &info) == 0) {
    if (std::getenv("BANDIX_NEEDS_CONSOLE") != nullptr) FAIL() << "no console";
    GTEST_SKIP() << "no console: the process runs on no terminal";
  }
  UINT code_page = GetConsoleOutputCP();
  SetConsoleOutputCP(437);
  struct Case {
    const char* what;
    const char* first;
    const char* second;
    const wchar_t* shown;
  };
  const Case cases[] = {
      {"whole", "OricFile: Jeu \xC3\xA9t\xC3\xA9.tap", "", L"OricFile: Jeu \u00E9t\u00E9.tap"},
      {"cut in two", "Jeu \xC3", "\xA9t\xE2\x82", L"Jeu \u00E9t"},
  };
  for (const Case& c : cases) {
    std::fputs("\r\n", stdout);
    GetConsoleScreenBufferInfo(console, &info);
    COORD place = info.dwCursorPosition;
    std::fputs(c.first, stdout);
    std::fprintf(stdout, "%s", c.second);
    EXPECT_EQ(screen_at(console, place, std::wcslen(c.shown)), std::wstring(c.shown)) << c.what;
  }
  // The euro sign's last byte, held since the second case, completes it.
  GetConsoleScreenBufferInfo(console, &info);
  COORD place = info.dwCursorPosition;
  std::fwrite("\xAC!", 1, 2, stdout);
  EXPECT_EQ(screen_at(console, place, 2), std::wstring(L"\u20AC!"));
  std::fputs("\r\n", stdout);
  SetConsoleOutputCP(code_page);
}
