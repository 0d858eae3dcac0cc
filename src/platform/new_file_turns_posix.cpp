// Taking turns: the lock that tells a live run's file, the waits for it, and the turn on
// the K7 file that a run replaces.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file_posix.h"

namespace {

// How long a run that holds a K7 file's turn waits for a locked file of more than one name,
// and how often it looks at it meanwhile. Such a file may be another run's K7 file, linked
// as this run's temporary name while that run waits for this run's in turn (tapes linked
// crosswise under each other's temporary names): of two runs so linked, the one whose K7
// file comes first by identity waits for the other as long as it takes, and the other
// gives up once this time is out. A live run's temporary file with a second name (a
// folder linked elsewhere, or the moment between a link and an unlink where the system
// cannot rename without replacing) is waited for all the same, never taken as free.
constexpr int linked_wait_looks = 100;
const struct timespec linked_wait_pause = {0, 10 * 1000 * 1000};

// How often, and how far apart, a file found free with more than one name is looked at
// again before it counts as free.
constexpr int linked_lock_looks = 20;
const struct timespec linked_lock_pause = {0, 5 * 1000 * 1000};

bool identity_before(const FileIdentity& first, const struct stat& second) {
  if (first.device != uint64_t(second.st_dev)) return first.device < uint64_t(second.st_dev);
  return first.file < uint64_t(second.st_ino);
}

}  // namespace

// A file that this run holds already, under another name, goes on without a second lock.
bool lock_waiting(int fd, const NewFileCalls& calls) {
  struct stat info;
  if (fstat(fd, &info) == 0 && held_by_this_run(info)) return true;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  if (errno != EWOULDBLOCK) return false;
  if (calls.waiting != nullptr) calls.waiting(calls.context);
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A file just created under its name takes its turn at once, so that a run that finds it
// waits until it is written. The run never comes back to such a file, so it need not know
// it by its identity. false when another run has had the turn first: it found the name
// between the creation and the lock, and empties and writes the file now, or has written
// it whole already (the file is no longer empty). The file is then one that exists, to be
// waited for and emptied again. Without locks on the file system the runs go without
// turns, as on every other file.
bool hold_turn_on(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno != EWOULDBLOCK;
  struct stat info;
  return fstat(fd, &info) == 0 && info.st_size == 0;
}

// Waits while another run holds the file open on held, of which info was taken, after
// calls.waiting: as long as it takes for a file of one name, and for one of more where
// this run holds no K7 file's turn that could keep that run waiting, or holds one that
// comes first; else for linked_wait_looks looks at most, waiting as long as it takes from
// the moment the file has one name left.
Wait wait_for_holder(const NewFile& file, int held, struct stat& info, const NewFileCalls& calls) {
  if (calls.waiting != nullptr) calls.waiting(calls.context);
  bool unbounded = info.st_nlink <= 1 || file.tape == no_handle || !file.replaced.known ||
                   identity_before(file.replaced, info);
  for (int look = 0; !unbounded; ++look) {
    if (flock(held, LOCK_EX | LOCK_NB) == 0) return Wait::let_go;
    if (errno != EWOULDBLOCK) return Wait::failed;
    if (look == linked_wait_looks) return Wait::timed_out;
    nanosleep(&linked_wait_pause, nullptr);
    if (fstat(held, &info) != 0) return Wait::failed;
    unbounded = info.st_nlink <= 1;
  }
  while (flock(held, LOCK_EX) != 0) {
    if (errno != EINTR) return Wait::failed;
  }
  return Wait::let_go;
}

// Waits, without a word (all that the run prints is out by now), while a live run holds
// a file under name; true when it did (or the name moved on meanwhile), and the name is to
// be looked at again.
bool wait_for_live_temporary(const NewFile& file, const std::string& name) {
  int held =
      openat(fd_of(file.folder), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (held < 0) return errno == ENOENT;
  struct stat opened;
  if (fstat(held, &opened) != 0) {
    close(held);
    return false;
  }
  FileIdentity found = identity_of(opened);
  bool waited = S_ISREG(opened.st_mode) && !held_by_this_run(opened) &&
                flock(held, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK &&
                wait_for_holder(file, held, opened, NewFileCalls{}) == Wait::let_go;
  // A run that let go just now has moved its file on: the name is looked at again.
  bool moved = !same_file(identity_in(file.folder, name), found);
  close(held);
  return waited || moved;
}

// A lock keeps no one from opening a file.
bool wait_while_target_in_use(const NewFile&, const NewFileCalls&) {
  return false;
}

SystemHandle take_tape_turn(NewFile& file, SystemHandle tape, const NewFileCalls& calls) {
  int fd = fd_of(tape);
  for (;;) {
    if (!lock_waiting(fd, calls)) break;
    // The run before may have put a new file in the K7 file's place: the lock on the
    // file it replaced guards nothing.
    struct stat info;
    if (fstat(fd, &info) == 0 &&
        same_file(identity_in(file.folder, file.target_name), identity_of(info))) {
      break;
    }
    close(fd);
    SystemHandle reopened =
        open_for_reading_in(fd_of(file.folder), file.target_name.c_str(), O_NOFOLLOW);
    if (reopened == no_handle) return no_handle;
    fd = fd_of(reopened);
  }
  struct stat info;
  // The lock lives as long as one handle of this opening: the caller's reading closes its
  // own when loading ends.
  int held = fstat(fd, &info) == 0 ? fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (held < 0) {
    close(fd);
    return no_handle;
  }
  forget_held(file.replaced);
  close_handle(file.tape);
  file.tape = held;
  note_held(info);
  file.replaced = identity_of(info);
  file.mode = uint32_t(info.st_mode);
  file.owner = uint32_t(info.st_uid);
  file.group = uint32_t(info.st_gid);
  return fd;
}

bool locked_soon(int fd, struct stat& info) {
  for (int look = 0; look < linked_lock_looks && info.st_nlink > 1; ++look) {
    flock(fd, LOCK_UN);
    nanosleep(&linked_lock_pause, nullptr);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK;
    if (fstat(fd, &info) != 0) return false;
  }
  return false;
}
