#include "tape/mapping.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "platform/signals.h"

namespace {

// The one live mapping, for the SIGBUS handler, which may not allocate: a run maps its K7
// file alone (merge sources are read as streams).
struct MappedRange {
  uintptr_t begin;
  uintptr_t end;
  volatile sig_atomic_t page_lost;
};

MappedRange mapped_range;
uintptr_t page_size = 0;
bool guard_installed = false;

// A read from a page beyond the end of a file that was shortened under its mapping raises
// SIGBUS. When the page is ours, it is replaced by a page of zeros, so that the read that
// failed is made again and goes on; the run then learns of it through mapped_page_lost.
// Any other SIGBUS takes its default course when the read is made again.
bool mend_lost_page(void* address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (at < mapped_range.begin || at >= mapped_range.end) return false;
  void* page = static_cast<char*>(address) - (at & (page_size - 1));
  if (mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
      MAP_FAILED) {
    return false;
  }
  mapped_range.page_lost = 1;
  return true;
}

void install_guard() {
  if (guard_installed) return;
  page_size = uintptr_t(sysconf(_SC_PAGESIZE));
  guard_installed = install_fault_guard(mend_lost_page);
}

bool same_content(const TapeMapping& mapping, const struct stat& info) {
  return info.st_dev == mapping.device && info.st_ino == mapping.inode &&
         uint64_t(info.st_size) == mapping.tape.size &&
         int64_t(info.st_mtim.tv_sec) == mapping.modified_seconds &&
         info.st_mtim.tv_nsec == mapping.modified_nanoseconds;
}

}  // namespace

bool map_tape(int fd, TapeMapping& mapping) {
  struct stat info;
  // A file that says it is empty may still give bytes when read, as those of /proc do.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) return false;
  if (uint64_t(info.st_size) > SIZE_MAX) return false;
  install_guard();
  if (!guard_installed || mapped_range.begin != mapped_range.end) return false;
  TapeMapping made;
  made.fd = fd;
  made.device = info.st_dev;
  made.inode = info.st_ino;
  made.modified_seconds = int64_t(info.st_mtim.tv_sec);
  made.modified_nanoseconds = info.st_mtim.tv_nsec;
  made.tape.size = uint64_t(info.st_size);
  void* bytes = mmap(nullptr, size_t(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (bytes == MAP_FAILED) return false;
  mapped_range.page_lost = 0;
  mapped_range.end = reinterpret_cast<uintptr_t>(bytes) + made.tape.size;
  mapped_range.begin = reinterpret_cast<uintptr_t>(bytes);
  made.tape.bytes = static_cast<const uint8_t*>(bytes);
  mapping = made;
  return true;
}

void unmap_tape(TapeMapping& mapping) {
  if (mapping.fd < 0) return;
  mapped_range.begin = mapped_range.end = 0;
  munmap(const_cast<uint8_t*>(mapping.tape.bytes), size_t(mapping.tape.size));
  close(mapping.fd);
  mapping = TapeMapping();
}

bool mapping_changed(const TapeMapping& mapping) {
  if (mapping.fd < 0) return false;
  struct stat info;
  return mapped_page_lost(mapping) || fstat(mapping.fd, &info) != 0 || !same_content(mapping, info);
}

bool mapped_page_lost(const TapeMapping& mapping) {
  return mapping.fd >= 0 && mapped_range.page_lost != 0;
}

bool is_mapped_file(const TapeMapping& mapping, const char* path) {
  struct stat info;
  return mapping.fd >= 0 && stat(path, &info) == 0 && info.st_dev == mapping.device &&
         info.st_ino == mapping.inode;
}
