#include "platform/file_handle_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <ctime>

#include "platform/paths.h"

namespace {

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

// The last status change, named as the last write is.
template <typename Info>
struct timespec changed_time(const Info& info) {
  if constexpr (requires { info.st_ctim; }) {
    return info.st_ctim;
  } else {
    return info.st_ctimespec;
  }
}

}  // namespace

FileIdentity identity_of(const struct stat& info) {
  FileIdentity identity;
  identity.device = uint64_t(info.st_dev);
  identity.file = uint64_t(info.st_ino);
  identity.known = true;
  identity.size = info.st_size > 0 ? uint64_t(info.st_size) : 0;
  struct timespec modified = modified_time(info);
  identity.modified_seconds = int64_t(modified.tv_sec);
  identity.modified_nanoseconds = int32_t(modified.tv_nsec);
  struct timespec changed = changed_time(info);
  identity.changed_seconds = int64_t(changed.tv_sec);
  identity.changed_nanoseconds = int32_t(changed.tv_nsec);
  identity.links = uint64_t(info.st_nlink);
  identity.mode = uint32_t(info.st_mode);
  identity.owner = uint32_t(info.st_uid);
  identity.group = uint32_t(info.st_gid);
  identity.regular = S_ISREG(info.st_mode);
  identity.folder = S_ISDIR(info.st_mode);
  return identity;
}

// Opened with O_NONBLOCK as its one status flag, so that clearing them all, in one call,
// clears O_NONBLOCK alone: every read of the run expects to wait.
SystemHandle open_for_reading_in(int folder, const char* name, int flags) {
  int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags);
  if (fd < 0) return no_handle;
  if (fcntl(fd, F_SETFL, 0) == -1) {
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return no_handle;
  }
  return fd;
}

SystemHandle open_for_reading(const std::string& path) {
  return open_for_reading_in(AT_FDCWD, path.c_str(), 0);
}

SystemHandle open_and_identify(const std::string& path, FileIdentity& identity) {
  int fd = openat(AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return no_handle;
  struct stat info;
  if (fstat(fd, &info) != 0 || (!S_ISREG(info.st_mode) && fcntl(fd, F_SETFL, 0) == -1)) {
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return no_handle;
  }
  identity = identity_of(info);
  return fd;
}

bool open_found_nothing() {
  return errno == ENOENT;
}

bool open_lacked_handles() {
  return errno == EMFILE || errno == ENFILE;
}

void close_handle(SystemHandle& handle) {
  if (handle != no_handle) close(int(handle));
  handle = no_handle;
}

bool identify_handle(SystemHandle handle, FileIdentity& identity) {
  struct stat info;
  if (handle == no_handle || fstat(int(handle), &info) != 0) return false;
  identity = identity_of(info);
  return true;
}

const bool system_reads_backslashes = false;
