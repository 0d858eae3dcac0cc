#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

#include "platform/file_handle_posix.h"
#include "platform/signals.h"
#include "platform/tape_file.h"

namespace {

// The one file held whole, for the SIGBUS handler, which may not allocate: a run holds its
// K7 file alone (merge sources are read as streams). Published atomically, as the handler
// may read it at any moment.
struct HeldRange {
  std::atomic<uintptr_t> begin{0};
  std::atomic<uintptr_t> end{0};
  std::atomic<bool> page_lost{false};
};
static_assert(std::atomic<uintptr_t>::is_always_lock_free);

HeldRange held_range;
std::atomic<uintptr_t> page_size{0};
bool guard_installed = false;

// A read from a page beyond the end of a file that was shortened under its mapping raises
// SIGBUS. When the page is ours, it is replaced by a page of zeros, so that the read that
// failed is made again and goes on; the run then learns of it through whole_tape_page_lost.
// Any other SIGBUS takes its default course when the read is made again.
bool mend_lost_page(void* address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(address);
  if (at < held_range.begin.load() || at >= held_range.end.load()) return false;
  uintptr_t size = page_size.load();
  void* page = static_cast<char*>(address) - (at & (size - 1));
  if (mmap(page, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) {
    return false;
  }
  held_range.page_lost.store(true);
  return true;
}

void install_guard() {
  if (guard_installed) return;
  page_size.store(uintptr_t(sysconf(_SC_PAGESIZE)));
  guard_installed = install_fault_guard(mend_lost_page);
}

}  // namespace

SystemHandle handle_of_stream(std::FILE* stream) {
  int fd = fileno(stream);
  if (fd < 0) return no_handle;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy < 0 ? no_handle : SystemHandle(copy);
}

std::FILE* stream_of_handle(SystemHandle& handle) {
  std::FILE* stream = fdopen(int(handle), "rb");
  if (stream != nullptr) handle = no_handle;
  return stream;
}

bool identify_stream_file(std::FILE* stream, FileIdentity& identity) {
  int fd = fileno(stream);
  return fd >= 0 && identify_handle(fd, identity);
}

bool path_names_tape_file(const char* path, const FileIdentity& identity) {
  struct stat info;
  return stat(path, &info) == 0 && same_file(identity_of(info), identity);
}

bool read_tape_file_at(SystemHandle handle, uint64_t offset, void* out, size_t count, size_t& got) {
  got = 0;
  if (offset > uint64_t(INT64_MAX)) return false;
  while (got < count) {
    ssize_t part =
        pread(int(handle), static_cast<uint8_t*>(out) + got, count - got, off_t(offset + got));
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return false;
    if (part == 0) break;
    got += size_t(part);
  }
  return true;
}

bool hold_whole_tape_file(SystemHandle handle, uint64_t size, WholeTapeFile& whole) {
  if (size == 0 || size > SIZE_MAX) return false;
  install_guard();
  if (!guard_installed || held_range.begin.load() != held_range.end.load()) return false;
  void* bytes = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, int(handle), 0);
  if (bytes == MAP_FAILED) return false;
  held_range.page_lost.store(false);
  held_range.end.store(reinterpret_cast<uintptr_t>(bytes) + size);
  held_range.begin.store(reinterpret_cast<uintptr_t>(bytes));
  whole.bytes = static_cast<const uint8_t*>(bytes);
  whole.size = size;
  return true;
}

void release_whole_tape_file(WholeTapeFile& whole) {
  if (whole.bytes == nullptr) return;
  // The range empties at the first store, so that no moment holds a wider one.
  held_range.end.store(0);
  held_range.begin.store(0);
  munmap(const_cast<uint8_t*>(whole.bytes), size_t(whole.size));
  whole = WholeTapeFile();
}

bool whole_tape_page_lost() {
  return held_range.begin.load() != held_range.end.load() && held_range.page_lost.load();
}
