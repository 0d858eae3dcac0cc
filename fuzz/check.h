// Property checks of the fuzz targets: a broken property aborts, so libFuzzer keeps the
// input as a crash and the run fails.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Writes to descriptor 2 itself: a target may point the stderr stream elsewhere.
[[noreturn]] inline void fuzz_property_failed(const char* file, int line, const char* text) {
  char message[512];
  int length =
      std::snprintf(message, sizeof message, "%s:%d: property failed: %s\n", file, line, text);
  if (length > int(sizeof message) - 1) length = int(sizeof message) - 1;
  if (length > 0 && ::write(2, message, size_t(length)) < 0) std::abort();
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : fuzz_property_failed(__FILE__, __LINE__, #condition))

// A descriptor reading exactly the input bytes, as a file given on standard input.
inline int input_file(const uint8_t* data, size_t size) {
  int fd = memfd_create("keys", 0);
  FUZZ_CHECK(fd >= 0);
  for (size_t done = 0; done < size;) {
    ssize_t put = write(fd, data + done, size - done);
    FUZZ_CHECK(put > 0);
    done += size_t(put);
  }
  FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
  return fd;
}
