#include <errno.h>
#include <sys/uio.h>

#include "platform/gathered_write.h"

bool write_gathered(std::FILE* stream, const WritePiece* pieces, int count) {
  int fd = fileno(stream);
  if (fd < 0 || count < 0 || count > 8 || std::fflush(stream) != 0) return false;
  struct iovec vectors[8];
  for (int i = 0; i < count; ++i) {
    vectors[i] = {const_cast<void*>(pieces[i].bytes), pieces[i].size};
  }
  struct iovec* next = vectors;
  int left = count;
  while (left > 0) {
    ssize_t written = writev(fd, next, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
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
  return true;
}
