#include <errno.h>
#include <limits.h>
#include <sys/uio.h>

#include <algorithm>

#include "platform/gathered_write.h"

namespace {

// As many pieces as one call may be given.
constexpr int pieces_per_call = std::min(IOV_MAX, 1024);

}  // namespace

bool write_gathered(std::FILE* stream, const WritePiece* pieces, size_t count) {
  int fd = fileno(stream);
  if (fd < 0 || std::fflush(stream) != 0) return false;
  struct iovec vectors[pieces_per_call];
  while (count > 0) {
    int left = 0;
    // An empty piece is left out: a write of nothing alone would take nothing and read as
    // a write refused.
    for (; count > 0 && left < pieces_per_call; ++pieces, --count) {
      if (pieces->size != 0) vectors[left++] = {const_cast<void*>(pieces->bytes), pieces->size};
    }
    struct iovec* next = vectors;
    while (left > 0) {
      ssize_t written = writev(fd, next, left);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) return false;
      // A write cut short goes on from the first byte it did not take.
      size_t done = size_t(written);
      while (left > 0 && done >= next->iov_len) {
        done -= next->iov_len;
        ++next;
        --left;
      }
      if (left > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + done;
        next->iov_len -= done;
      }
    }
  }
  return true;
}
