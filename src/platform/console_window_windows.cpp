#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/console_window.h"

namespace {

// Keys that are only held with others, which a user reaching for a key may press first.
bool is_modifier(WORD key) {
  return key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU || key == VK_LWIN ||
         key == VK_RWIN || key == VK_CAPITAL || key == VK_NUMLOCK || key == VK_SCROLL;
}

HANDLE open_console(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, 0, nullptr);
}

// Runs after every other exit handler, the streams' flush aside, which comes first here
// so that the run's last lines stand above the notice.
void wait_for_key() {
  std::fflush(stdout);
  std::fflush(stderr);
  HANDLE input = open_console(L"CONIN$");
  HANDLE output = open_console(L"CONOUT$");
  if (input == INVALID_HANDLE_VALUE || output == INVALID_HANDLE_VALUE) {
    if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    return;
  }
  static const wchar_t notice[] = L"\r\nPress a key to close this window.";
  DWORD written = 0;
  WriteConsoleW(output, notice, DWORD(sizeof notice / sizeof notice[0] - 1), &written, nullptr);
  // A key pressed during the run, or the release of the one that answered its last
  // prompt, must not close the window at once; Ctrl-C closes it as any key does, rather
  // than reaching the ending handler of a run that has ended.
  FlushConsoleInputBuffer(input);
  DWORD mode = 0;
  if (GetConsoleMode(input, &mode) != 0)
    SetConsoleMode(input, mode & ~DWORD(ENABLE_PROCESSED_INPUT));
  for (;;) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (ReadConsoleInputW(input, &record, 1, &read) == 0 || read == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !is_modifier(record.Event.KeyEvent.wVirtualKeyCode))
      break;
  }
  SetConsoleMode(input, mode);
  CloseHandle(input);
  CloseHandle(output);
}

}  // namespace

// A console that this process alone is attached to was made for it: a shell or a script
// that started it from a console of its own would be attached too.
void hold_own_console_window() {
  DWORD processes[2];
  if (GetConsoleProcessList(processes, 2) != 1) return;
  std::atexit(wait_for_key);
}
