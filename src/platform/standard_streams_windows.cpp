#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <initializer_list>

#include "platform/standard_streams.h"

// A stream without a handle of the system is closed (-1) or was never given one (-2, a
// process started without a console or those streams); either is held with the null
// device. A text-mode stream would write CR LF for every line end, read CR LF as one and
// take Ctrl-Z for the end of a file: none of that may reach a tape or a listing.
bool prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    int null_fd = _open("NUL", fd == 0 ? _O_RDONLY | _O_BINARY : _O_WRONLY | _O_BINARY);
    if (null_fd < 0) return false;
    if (null_fd != fd) {
      bool moved = _dup2(null_fd, fd) == 0;
      _close(null_fd);
      if (!moved) return false;
    }
  }
  bool ok = true;
  for (std::FILE* stream : {stdin, stdout, stderr}) {
    if (_setmode(_fileno(stream), _O_BINARY) == -1) ok = false;
  }
  return ok;
}

// The runtime counts the null device as a terminal too; only a console has a console mode.
bool stream_is_terminal(std::FILE* stream) {
  DWORD mode;
  intptr_t handle = _get_osfhandle(_fileno(stream));
  return handle != -1 && handle != -2 &&
         GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}
