#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/standard_streams.h"

// The lowest free descriptor is the one being filled, since those below it are open by
// then. POSIX streams are binary already.
bool prepare_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) return false;
  }
  return true;
}

bool stream_is_terminal(std::FILE* stream) {
  return isatty(fileno(stream)) == 1;
}
