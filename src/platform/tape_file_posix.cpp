#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>

#include "platform/signals.h"
#include "platform/tape_file.h"

namespace {

int descriptor(const TapeFile& file) {
  return int(file.handle);
}

// The last write in nanoseconds: st_mtim where the system names it so (POSIX 2008, Linux,
// FreeBSD), st_mtimespec on macOS.
template <typename Info>
struct timespec modified_time(const Info& info) {
  if constexpr (requires { info.st_mtim; }) {
    return info.st_mtim;
  } else {
    return info.st_mtimespec;
  }
}

void identity_of(const struct stat& info, TapeFileIdentity& identity) {
  identity.device = uint64_t(info.st_dev);
  identity.inode = uint64_t(info.st_ino);
  identity.size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
  struct timespec modified = modified_time(info);
  identity.modified_seconds = int64_t(modified.tv_sec);
  identity.modified_nanoseconds = int32_t(modified.tv_nsec);
  identity.regular = S_ISREG(info.st_mode);
  identity.folder = S_ISDIR(info.st_mode);
}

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

bool open_tape_file(const char* path, TapeFile& file) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  // Opened with no other status flag, so that clearing them all clears O_NONBLOCK alone.
  if (fcntl(fd, F_SETFL, 0) == -1) {
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return false;
  }
  file.handle = fd;
  return true;
}

bool open_found_nothing() {
  return errno == ENOENT;
}

bool open_lacked_handles() {
  return errno == EMFILE || errno == ENFILE;
}

bool tape_file_of_stream(std::FILE* stream, TapeFile& file) {
  int fd = fileno(stream);
  if (fd < 0) return false;
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return false;
  file.handle = copy;
  return true;
}

std::FILE* stream_of_tape_file(TapeFile& file) {
  std::FILE* stream = fdopen(descriptor(file), "rb");
  if (stream != nullptr) file.handle = -1;
  return stream;
}

void close_tape_file(TapeFile& file) {
  if (file.handle >= 0) close(descriptor(file));
  file.handle = -1;
}

bool identify_tape_file(const TapeFile& file, TapeFileIdentity& identity) {
  struct stat info;
  if (file.handle < 0 || fstat(descriptor(file), &info) != 0) return false;
  identity_of(info, identity);
  return true;
}

bool identify_stream_file(std::FILE* stream, TapeFileIdentity& identity) {
  int fd = fileno(stream);
  return fd >= 0 && identify_tape_file(TapeFile{fd}, identity);
}

bool path_names_tape_file(const char* path, const TapeFileIdentity& identity) {
  struct stat info;
  return stat(path, &info) == 0 && uint64_t(info.st_dev) == identity.device &&
         uint64_t(info.st_ino) == identity.inode;
}

bool read_tape_file_at(const TapeFile& file, uint64_t offset, void* out, size_t count,
                       size_t& got) {
  got = 0;
  if (offset > uint64_t(INT64_MAX)) return false;
  while (got < count) {
    ssize_t part =
        pread(descriptor(file), static_cast<uint8_t*>(out) + got, count - got, off_t(offset + got));
    if (part < 0 && errno == EINTR) continue;
    if (part < 0) return false;
    if (part == 0) break;
    got += size_t(part);
  }
  return true;
}

bool hold_whole_tape_file(const TapeFile& file, uint64_t size, WholeTapeFile& whole) {
  if (size == 0 || size > SIZE_MAX) return false;
  install_guard();
  if (!guard_installed || held_range.begin.load() != held_range.end.load()) return false;
  void* bytes = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, descriptor(file), 0);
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
