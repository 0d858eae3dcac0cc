// The turns held: the mutexes, named after the files' identities, that this run holds
// as its turns.
#include <windows.h>

#include <cwchar>

#include "platform/new_file_windows.h"

namespace {

// The turn on a K7 file is a mutex named after the file's identity rather than a lock on
// the file: the system replaces no file that is open, so a run that waits for its turn
// must not hold the K7 file open meanwhile, and a byte-range lock would keep the runs that
// only read it from reading. A run that ends without letting go gives up its turn with its
// end, as a lock of POSIX does.
// A run holds at most two: on the file its new K7 file replaces, and on a numbered output.
struct Turn {
  HANDLE mutex = nullptr;
  const NewFile* holder = nullptr;
};
Turn turns[2];

}  // namespace

std::wstring turn_name(const FileIdentity& identity) {
  wchar_t name[80];
  swprintf(name, 80, L"Global\\bandix-turn-%08llx-%016llx",
           static_cast<unsigned long long>(identity.device),
           static_cast<unsigned long long>(identity.file));
  return name;
}

void let_turn_go(const NewFile& file) {
  for (Turn& held : turns) {
    if (held.holder != &file || held.mutex == nullptr) continue;
    ReleaseMutex(held.mutex);
    CloseHandle(held.mutex);
    held = Turn();
  }
}

void keep_turn(const NewFile& file, HANDLE mutex) {
  let_turn_go(file);
  for (Turn& held : turns) {
    if (held.mutex != nullptr) continue;
    held = {mutex, &file};
    return;
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}
