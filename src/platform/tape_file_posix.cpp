#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#if defined(__linux__) && !defined(BANDIX_PORTABLE)
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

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

bool stamp_tape_file(SystemHandle handle, FileIdentity& identity) {
  if (!identify_handle(handle, identity)) return false;
#if defined(FS_IOC_GETVERSION) && !defined(BANDIX_PORTABLE)
  // Left out of the generic POSIX build (BANDIX_PORTABLE), as Linux alone has it. The
  // kernel's own file systems write the generation as an int at the start of the buffer,
  // but a FUSE file system is handed the size the request names, a long's, and may fill
  // it whole: the buffer is that size, and its first int is the generation.
  long buffer = 0;
  if (ioctl(int(handle), FS_IOC_GETVERSION, &buffer) == 0) {
    int generation = 0;
    std::memcpy(&generation, &buffer, sizeof generation);
    identity.generation = uint32_t(generation);
    identity.has_generation = true;
  }
#endif
  return true;
}

namespace {

constexpr int64_t nanoseconds_per_second = 1000000000;

// A file system that stamps whole seconds stamps some of them (FAT) to the even second
// below; one that keeps microseconds or milliseconds, to those.
constexpr int64_t whole_second_grain = 2 * nanoseconds_per_second;
constexpr int64_t fraction_grain = 1000000;

// Linux stamps a file with its coarse clock, or, where a stamp has been asked for since the
// last change (as the run's own has), with a finer time ahead of that clock, which no later
// change can get again. A stamp below the coarse clock's present is below any a later
// change can get; one ahead of it by less than a step of it is such a finer time; only one
// at the present, or further ahead (another system's clock), may come again. Elsewhere,
// not being told, the present is allowed two steps of a clock ticking 100 times a second.
#if defined(CLOCK_REALTIME_COARSE) && !defined(BANDIX_PORTABLE)
constexpr clockid_t stamping_clock = CLOCK_REALTIME_COARSE;
constexpr int64_t clock_grain = 0;
constexpr bool finer_stamps_ahead = true;
#else
constexpr clockid_t stamping_clock = CLOCK_REALTIME;
constexpr int64_t clock_grain = 20000000;
constexpr bool finer_stamps_ahead = false;
#endif

// The step of the stamping clock: how far ahead of it a finer stamp can lie.
int64_t clock_step() {
  struct timespec resolution;
  if (clock_getres(stamping_clock, &resolution) != 0) return 0;
  return int64_t(resolution.tv_sec) * nanoseconds_per_second + resolution.tv_nsec;
}

// true when a stamp may be given again to a change made from now: it lies within its grain
// of now, at now, or too far ahead of it.
bool within_grain(int64_t seconds, int32_t nanoseconds, const struct timespec& now) {
  int64_t grain = clock_grain;
  bool finer = finer_stamps_ahead;
  if (nanoseconds == 0) {
    grain = whole_second_grain;
    finer = false;
  } else if (nanoseconds % 1000 == 0) {
    if (grain < fraction_grain) grain = fraction_grain;
    finer = false;
  }
  const int64_t behind_seconds = int64_t(now.tv_sec) - seconds;
  if (behind_seconds > grain / nanoseconds_per_second + 1) return false;
  if (behind_seconds < -1) return true;
  const int64_t behind = behind_seconds * nanoseconds_per_second + (now.tv_nsec - nanoseconds);
  if (behind < 0) return !(finer && -behind < clock_step());
  return behind == 0 || behind < grain;
}

}  // namespace

bool stamps_within_grain(const FileIdentity& identity) {
  struct timespec now;
  if (clock_gettime(stamping_clock, &now) != 0) return true;
  return within_grain(identity.modified_seconds, identity.modified_nanoseconds, now) ||
         within_grain(identity.changed_seconds, identity.changed_nanoseconds, now);
}

// On Linux a private mapping that is never written shares the system's cache of its file,
// so later writes to the file show in it; POSIX leaves that open.
#if defined(__linux__) && !defined(BANDIX_PORTABLE)
const bool whole_tape_follows_file = true;
#else
const bool whole_tape_follows_file = false;
#endif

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
