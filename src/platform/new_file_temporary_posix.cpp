// Temporary naming and its sweep: the temporary file made without a name where the system
// can, else under a private name; the private names that killed runs left, removed; what
// lies under the temporary name, waited for or asked about; and the name given at last.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/new_file_posix.h"
#include "platform/signals.h"

namespace {

// Tries at a name of the run's own for a temporary file before it gets its real name.
constexpr int private_name_tries = 100;

// The private names, ".bandix-PID-N.TMP": a pattern of this program's alone, so that a
// run that finds one unlocked knows it for a file that a killed run left behind.
constexpr char private_prefix[] = ".bandix-";

bool is_private_name(const char* name) {
  size_t length = std::strlen(name);
  size_t prefix = sizeof private_prefix - 1;
  size_t suffix = sizeof temporary_extension - 1;
  if (length <= prefix + suffix || std::strncmp(name, private_prefix, prefix) != 0 ||
      std::strcmp(name + length - suffix, temporary_extension) != 0) {
    return false;
  }
  int dashes = 0;
  bool digit_before = false;
  for (size_t k = prefix; k < length - suffix; ++k) {
    if (name[k] == '-' && digit_before && dashes == 0) {
      ++dashes;
      digit_before = false;
    } else if (name[k] >= '0' && name[k] <= '9') {
      digit_before = true;
    } else {
      return false;
    }
  }
  return dashes == 1 && digit_before;
}

// Removes the private names in the folder that no live run holds: each was left by a run
// killed before it gave its file the temporary name. A folder that cannot be read (one that
// may only be searched) is passed by.
void remove_left_private_names(int folder) {
  int listing = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* dir = fdopendir(listing);
  if (dir == nullptr) {
    close(listing);
    return;
  }
  while (struct dirent* item = readdir(dir)) {
    if (!is_private_name(item->d_name)) continue;
    int fd = openat(folder, item->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        same_file(identity_in(folder, item->d_name), identity_of(info))) {
      unlinkat(folder, item->d_name, 0);
    }
    close(fd);
  }
  closedir(dir);
}

// What lies under the temporary name: waits for a live run that holds it, and otherwise
// asks and removes it. false when it is in the way for good.
bool clear_temporary_name(NewFile& file, const NewFileCalls& calls) {
  const char* name = file.temp_name.c_str();
  int held = openat(fd_of(file.folder), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held < 0 && errno == ENOENT) return true;
  struct stat opened;
  bool known = held >= 0 && fstat(held, &opened) == 0;
  // Whatever its names, a locked file is a live run's, and only its lock tells. A file
  // that this run holds itself (the K7 file linked there) is waited for by no one: this
  // run would be waiting for itself.
  bool may_be_live = known && S_ISREG(opened.st_mode) && !held_by_this_run(opened);
  int got = may_be_live ? flock(held, LOCK_EX | LOCK_NB) : -1;
  bool locked = may_be_live && got != 0 && errno == EWOULDBLOCK;
  if (got == 0 && locked_soon(held, opened)) locked = true;
  if (locked) {
    // A live run's: once it lets go, the name is looked at again.
    Wait waited = wait_for_holder(file, held, opened, calls);
    close(held);
    return waited != Wait::timed_out;
  }
  // Held by nobody (a run that was killed, or something else altogether), and now by
  // this run while it is asked about, so that no other run takes it for its own; or the
  // K7 file itself under a second name. The file opened may have been renamed by its run
  // just before the lock, and the name given to another run's new file: then the name is
  // looked at again.
  FileIdentity found = identity_in(file.folder, file.temp_name);
  if (held >= 0 && (!known || !same_file(identity_of(opened), found))) {
    close(held);
    return true;
  }
  bool removed = true;
  if (found.known) {
    if (calls.may_remove != nullptr) calls.may_remove(calls.context, file.temp_name);
    if (same_file(identity_in(file.folder, file.temp_name), found)) {
      removed = unlinkat(fd_of(file.folder), name, 0) == 0 || errno == ENOENT;
    }
  }
  if (held >= 0) close(held);
  return removed;
}

// The file just given the temporary name is known from then on by what that name leads
// to, and its turn is taken through the name as well. A file system that serves names
// rather than files (path-based FUSE) shows no lock taken through one name of a file
// through another, and may give each name an inode number of its own: the lock taken
// before the file had its name would be seen by no run that opens the name, and the file
// written would never be the one the name leads to. Elsewhere the name shows this run's
// own lock, which a second one could not take: the name's descriptor then goes again.
// false when the name leads to no file of this run's any more.
bool hold_name_turn(NewFile& file) {
  int named = openat(fd_of(file.folder), file.temp_name.c_str(),
                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info;
  if (named < 0 || fstat(named, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (named >= 0) close(named);
    return false;
  }
  if (flock(named, LOCK_EX | LOCK_NB) == 0) {
    file.name_turn = SystemHandle(named);
  } else {
    close(named);
  }
  FileIdentity name_identity = identity_of(info);
  if (!same_file(name_identity, file.written)) {
    forget_held(file.written);
    note_held(info);
    hold_ending_signals();
    file.written = name_identity;
    record_identity(file.cleanup_slot, info);
    release_ending_signals();
  }
  return true;
}

// The temporary file open on fd, just given the temporary name, gets its turn through
// that name and its stream: 1, or -1 (its name taken away again) when there is none.
int give_stream(NewFile& file, int fd) {
  file.stream = stream_on(fd);
  if (file.stream != nullptr && hold_name_turn(file)) return 1;
  forget_held(file.written);
  remove_if_written(file, file.temp_name);
  if (file.stream == nullptr) return -1;
  // Another run found the name free and took it: this try gives way to the next.
  std::fclose(file.stream);
  file.stream = nullptr;
  file.written = {};
  forget_registered_identity(file.cleanup_slot);
  return 0;
}

// Takes down the temporary file that a try made and gave up again.
void forget_try(NewFile& file, int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0) forget_held(identity_of(info));
  close(fd);
  file.written = {};
  forget_registered_identity(file.cleanup_slot);
}

#if defined(O_TMPFILE) && !defined(BANDIX_PORTABLE)
// The unnamed file on fd gets the temporary name, only while nothing has it: -1 with
// EEXIST when something has, with another errno when the system cannot name it.
int name_unnamed(int fd, int folder, const char* name) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (linkat(AT_FDCWD, path, folder, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  if (errno == EEXIST) return -1;
  // Without /proc: by the descriptor itself, which needs more rights.
  return linkat(fd, "", folder, name, AT_EMPTY_PATH);
}
#endif

// One try at an unnamed temporary file, locked and only then given the temporary name,
// so that a run killed before leaves nothing behind. 1 when it has the name, 0 when
// something else had it, -1 when it cannot be made, -2 when the system makes no unnamed
// files here.
int try_unnamed(NewFile& file) {
#if defined(O_TMPFILE) && !defined(BANDIX_PORTABLE)
  int folder = fd_of(file.folder);
  hold_ending_signals();
  int fd = openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) record_created(file, fd);
  release_ending_signals();
  if (fd < 0) return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? -2 : -1;
  struct stat info;
  // Without locks on this file system the runs go without turns, as on the K7 file.
  if (fstat(fd, &info) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) note_held(info);
  at_step(NewFileStep::made, file);
  if (name_unnamed(fd, folder, file.temp_name.c_str()) == 0) return give_stream(file, fd);
  int saved_errno = errno;
  forget_try(file, fd);
  if (saved_errno == EEXIST) return 0;
  return saved_errno == ENOENT || saved_errno == EPERM || saved_errno == ENOTSUP ? -2 : -1;
#else
  (void)file;
  return -2;
#endif
}

// One try at the temporary file where the system makes no unnamed ones: made under a
// private name, locked, then given the temporary name only while nothing has it, so that
// no run ever finds it unlocked there. 1 when it has the name, 0 when something else had
// it (or a run took the private name for a left one), -1 when it cannot be made.
int try_private(NewFile& file, int attempt) {
  std::string private_name = private_prefix + std::to_string(getpid()) + "-" +
                             std::to_string(attempt) + temporary_extension;
  rename_registered(file.cleanup_slot, private_name);
  int folder = fd_of(file.folder);
  hold_ending_signals();
  int fd = openat(folder, private_name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) record_created(file, fd);
  release_ending_signals();
  if (fd < 0) return errno == EEXIST ? 0 : -1;
  at_step(NewFileStep::made, file);
  // A run that looks for left private names holds one for a moment only; one that
  // removed it meanwhile makes this try give way to the next.
  struct stat info;
  int locked = flock(fd, LOCK_EX);
  if (fstat(fd, &info) != 0 ||
      !same_file(identity_in(file.folder, private_name), identity_of(info))) {
    forget_try(file, fd);
    return 0;
  }
  // Without locks on this file system the runs go without turns, as on the K7 file.
  if (locked == 0) note_held(info);
  if (rename_unless_taken(folder, private_name.c_str(), file.temp_name.c_str()) == 0) {
    return give_stream(file, fd);
  }
  int saved_errno = errno;
  remove_if_written(file, private_name);
  forget_try(file, fd);
  return saved_errno == EEXIST ? 0 : -1;
}

}  // namespace

int rename_unless_taken(int folder, const char* from, const char* to) {
#if defined(RENAME_NOREPLACE) && !defined(BANDIX_PORTABLE)
  if (renameat2(folder, from, folder, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return -1;
#endif
  if (linkat(folder, from, folder, to, 0) == 0) {
    unlinkat(folder, from, 0);
    return 0;
  }
  if (errno == EEXIST) return -1;
  // A file system without either: look first, then rename.
  struct stat info;
  if (fstatat(folder, to, &info, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  return renameat(folder, from, folder, to);
}

bool begin_replacement(NewFile& file, const NewFileCalls& calls) {
  file.cleanup_slot = register_file(file, "", file.temp_name);
  if (file.cleanup_slot < 0) return false;
  file.kind = NewFileKind::replacement;
  bool unnamed = true;
  for (int attempt = 0; attempt < private_name_tries;) {
    int made = unnamed ? try_unnamed(file) : try_private(file, attempt);
    if (made == -2) {
      // Where private names are made, those that killed runs left go first.
      unnamed = false;
      remove_left_private_names(fd_of(file.folder));
      continue;
    }
    if (made == 1) {
      at_step(NewFileStep::named, file);
      return true;
    }
    if (made < 0) break;
    // A private name taken is passed by; the temporary name is waited for or cleared.
    if (identity_in(file.folder, file.temp_name).known) {
      if (!clear_temporary_name(file, calls)) break;
    } else {
      ++attempt;
    }
  }
  abandon_new_file(file);
  return false;
}
