#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/file_handle_posix.h"
#include "platform/new_file.h"
#include "platform/paths.h"
#include "platform/signals.h"

namespace {

// As many links as the system itself follows in one path.
constexpr int max_link_hops = 40;

// How much of a new K7 file goes to disk at a time while the rest is written: large
// enough to be written in few pieces, small enough to start early.
[[maybe_unused]] constexpr uint64_t writeback_step = uint64_t(8) << 20;

// Tries at a name of the run's own for a temporary file before it gets its real name.
constexpr int private_name_tries = 100;

// The private names, ".bandix-PID-N.TMP": a pattern of this program's alone, so that a
// run that finds one unlocked knows it for a file that a killed run left behind.
constexpr char private_prefix[] = ".bandix-";

// The files the clean-ups remove, for the signal handlers, which may not allocate. A run
// has at most a new K7 file and one numbered output open at a time.
constexpr int cleanup_capacity = 4;
constexpr int cleanup_names = 2;

struct Registered {
  std::atomic<bool> in_use{false};
  std::atomic<bool> identity_known{false};
  int folder = -1;
  dev_t device = 0;
  ino_t inode = 0;
  char names[cleanup_names][NAME_MAX + 1] = {};
};

Registered registered[cleanup_capacity];

// The files this run holds a turn on, by identity. A name that leads to one of them is
// never waited for: the run would be waiting for itself.
constexpr int held_capacity = 8;
struct HeldTurn {
  bool in_use = false;
  dev_t device = 0;
  ino_t inode = 0;
};
HeldTurn held_turns[held_capacity];

void note_held(const struct stat& info) {
  for (HeldTurn& turn : held_turns) {
    if (turn.in_use) continue;
    turn = {true, info.st_dev, info.st_ino};
    return;
  }
}

bool held_by_this_run(const struct stat& info) {
  for (const HeldTurn& turn : held_turns) {
    if (turn.in_use && turn.device == info.st_dev && turn.inode == info.st_ino) return true;
  }
  return false;
}

void forget_held(const FileIdentity& identity) {
  if (!identity.known) return;
  for (HeldTurn& turn : held_turns) {
    if (turn.in_use && uint64_t(turn.device) == identity.device &&
        uint64_t(turn.inode) == identity.file) {
      turn.in_use = false;
      return;
    }
  }
}

void (*step_hook)(NewFileStep, const NewFile&) = nullptr;

void at_step(NewFileStep step, const NewFile& file) {
  if (step_hook != nullptr) step_hook(step, file);
}

void (*before_commit_hook)(const NewFile&) = nullptr;

int (*close_hook)(int result) = nullptr;

// The result of a close that the run checks, as the test hook would have it.
int close_result(int result) {
  return close_hook != nullptr ? close_hook(result) : result;
}

int fd_of(SystemHandle handle) {
  return int(handle);
}

// What has name in the folder, links not followed; unknown when nothing has it.
FileIdentity identity_in(SystemHandle folder, const std::string& name) {
  struct stat info;
  if (fstatat(fd_of(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return identity_of(info);
}

// Removes every name of the entry that still names its file; safe in a signal handler.
void remove_registered(Registered& entry) {
  if (!entry.in_use.load() || !entry.identity_known.load()) return;
  for (const char* name : entry.names) {
    struct stat info;
    if (name[0] == '\0' || fstatat(entry.folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (info.st_dev == entry.device && info.st_ino == entry.inode) unlinkat(entry.folder, name, 0);
  }
}

void remove_every_registered() {
  for (Registered& entry : registered) remove_registered(entry);
}

// Takes a place among the files to remove, before the file exists; -1 when there is none.
int register_file(const NewFile& file, const std::string& first, const std::string& second) {
  if (first.size() > NAME_MAX || second.size() > NAME_MAX) return -1;
  set_cleanup(CleanupSlot::new_files, remove_every_registered);
  for (int slot = 0; slot < cleanup_capacity; ++slot) {
    Registered& entry = registered[slot];
    if (entry.in_use.load()) continue;
    entry.identity_known.store(false);
    entry.folder = fd_of(file.folder);
    std::memcpy(entry.names[0], first.c_str(), first.size() + 1);
    std::memcpy(entry.names[1], second.c_str(), second.size() + 1);
    entry.in_use.store(true);
    return slot;
  }
  return -1;
}

// Records the file just created on fd; called with the ending signals held.
void record_created(NewFile& file, int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0) file.written = identity_of(info);
  if (file.cleanup_slot < 0 || !file.written.known) return;
  Registered& entry = registered[file.cleanup_slot];
  entry.device = info.st_dev;
  entry.inode = info.st_ino;
  entry.identity_known.store(true);
}

void unregister_file(NewFile& file) {
  if (file.cleanup_slot < 0) return;
  registered[file.cleanup_slot].in_use.store(false);
  file.cleanup_slot = -1;
}

// Removes name in the folder when it still names the file written.
void remove_if_written(const NewFile& file, const std::string& name) {
  if (name.empty() || !file.written.known) return;
  if (same_file(identity_in(file.folder, name), file.written)) {
    unlinkat(fd_of(file.folder), name.c_str(), 0);
  }
}

// The folder that holds path, for every later step to go through. A folder that may be
// searched but not read still gives a handle, though it cannot be synced.
SystemHandle open_folder_of(const std::string& path) {
  size_t start = last_component_start(path);
  std::string folder = start == 0 ? "." : path.substr(0, start);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
// The generic POSIX build (BANDIX_PORTABLE) leaves out what only Linux has.
#if defined(O_PATH) && !defined(BANDIX_PORTABLE)
  if (fd < 0 && errno == EACCES) fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
#endif
  return fd < 0 ? no_handle : SystemHandle(fd);
}

// For a file just opened with O_NONBLOCK as its one status flag (O_CREAT and O_TRUNC are
// none): clearing them all clears O_NONBLOCK alone, in one call.
bool clear_nonblocking(int fd) {
  return fcntl(fd, F_SETFL, 0) != -1;
}

// An unbuffered stream on fd, which it then owns; null, fd closed, when none can be had.
// What is written to these files goes out in large pieces already (listings, entries,
// their data): through a buffer of the stream's own it would only be copied once more.
std::FILE* stream_on(int fd) {
  std::FILE* stream = fdopen(fd, "wb");
  if (stream == nullptr) {
    close(fd);
    return nullptr;
  }
  std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// Locks fd for this run alone, waiting while another run holds it; false when the file
// system has no locks, and the runs then go without turns. A file that this run holds
// already, under another name, goes on without a second lock.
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
// waits until it is written. One call alone, as a run makes up to 999 of these: the run
// never comes back to such a file, so it need not know it by its identity. false when
// another run has taken the turn first (it found the name between the creation and the
// lock, and empties and writes the file now): the file is then one that exists, to be
// waited for and emptied again. Without locks on the file system the runs go without
// turns, as on every other file.
bool hold_turn_on(int fd) {
  return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// path created new, where nothing has the name, with its unbuffered stream; null when
// either cannot be had, and nothing is then left under the name. The C library's own
// open makes both in one call where it takes "x" and "e" (no sharing of the file with
// the programs a run starts) as its open's flags: a stream made on a descriptor would
// first ask the system for the descriptor's flags.
std::FILE* create_stream(const std::string& path) {
#if defined(__GLIBC__) && !defined(BANDIX_PORTABLE)
  std::FILE* stream = std::fopen(path.c_str(), "wbxe");
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
#else
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::FILE* stream = stream_on(fd);
  if (stream == nullptr) unlink(path.c_str());
  return stream;
#endif
}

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

// Gives from the name to, in the folder, only while nothing has that name: -1 with
// EEXIST when something has.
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

bool identity_before(const FileIdentity& first, const struct stat& second) {
  if (first.device != uint64_t(second.st_dev)) return first.device < uint64_t(second.st_dev);
  return first.file < uint64_t(second.st_ino);
}

// How a wait for a locked file ended.
enum class Wait {
  let_go,     // its holder let it go: the name is to be looked at again
  timed_out,  // a file of more names held on: it stays in the way
  failed,     // the system took no lock
};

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
  if (may_be_live && flock(held, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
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
    Registered& entry = registered[file.cleanup_slot];
    entry.device = info.st_dev;
    entry.inode = info.st_ino;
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
  registered[file.cleanup_slot].identity_known.store(false);
  return 0;
}

// Takes down the temporary file that a try made and gave up again.
void forget_try(NewFile& file, int fd) {
  struct stat info;
  if (fstat(fd, &info) == 0) forget_held(identity_of(info));
  close(fd);
  file.written = {};
  registered[file.cleanup_slot].identity_known.store(false);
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
  std::strncpy(registered[file.cleanup_slot].names[0], private_name.c_str(), NAME_MAX);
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

namespace {

// true when the system, guarding the links in a folder that is sticky and writable by all
// (/tmp), would follow the link at path, of which info was taken: its owner is the runner
// or the folder's owner, or the folder is no such folder. A link planted there by another
// user would otherwise lead the run to create or write a file where that user chose.
bool system_would_follow(const std::string& path, const struct stat& info) {
  if (info.st_uid == geteuid()) return true;
  size_t start = last_component_start(path);
  struct stat folder;
  if (stat(start == 0 ? "." : path.substr(0, start).c_str(), &folder) != 0) return false;
  bool guarded = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !guarded || folder.st_uid == info.st_uid;
}

}  // namespace

bool follow_links(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= max_link_hops; ++hop) {
    struct stat info;
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    if (!system_would_follow(target, info)) return false;
    char link[PATH_MAX];
    ssize_t length = readlink(target.c_str(), link, sizeof link - 1);
    if (length < 0) return false;
    link[length] = '\0';
    // A relative link is read from the folder that holds it.
    target =
        link[0] == '/' ? std::string(link) : target.substr(0, last_component_start(target)) + link;
  }
  return false;
}

bool locate_target(NewFile& file, const std::string& path) {
  std::string target;
  if (!follow_links(path, target)) return false;
  SystemHandle folder = open_folder_of(target);
  if (folder == no_handle) return false;
  close_handle(file.folder);
  file.folder = folder;
  file.target = target;
  file.target_name = last_component(target);
  return true;
}

SystemHandle open_target_for_reading(const NewFile& file) {
  return open_for_reading_in(fd_of(file.folder), file.target_name.c_str(), 0);
}

bool target_writable(const NewFile& file) {
  return faccessat(fd_of(file.folder), file.target_name.c_str(), W_OK, AT_EACCESS) == 0;
}

bool target_present(const NewFile& file) {
  return identity_in(file.folder, file.target_name).known;
}

bool folder_writable(const NewFile& file) {
  return faccessat(fd_of(file.folder), ".", W_OK, AT_EACCESS) == 0;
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

bool create_new_file(NewFile& file, const std::string& path, bool remove_on_failure) {
  NewFile made;
  if (!remove_on_failure) {
    // Nothing will look for it again: one call makes it, as many outputs as a run has.
    made.stream = create_stream(path);
    if (made.stream == nullptr) return false;
    made.target = path;
    at_step(NewFileStep::created, made);
    if (!hold_turn_on(fileno(made.stream))) {
      std::fclose(made.stream);
      return false;
    }
    made.kind = NewFileKind::kept;
    file = std::move(made);
    return true;
  }
  made.folder = open_folder_of(path);
  if (made.folder == no_handle) return false;
  made.target = path;
  made.target_name = last_component(path);
  made.cleanup_slot = register_file(made, made.target_name, "");
  if (made.cleanup_slot < 0) {
    close_handle(made.folder);
    return false;
  }
  hold_ending_signals();
  int fd = openat(fd_of(made.folder), made.target_name.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) record_created(made, fd);
  release_ending_signals();
  made.kind = NewFileKind::created;
  if (fd >= 0) at_step(NewFileStep::created, made);
  if (fd >= 0 && !hold_turn_on(fd)) {
    // Another run's now: it is neither removed nor written without its turn.
    close(fd);
    unregister_file(made);
    abandon_new_file(made);
    return false;
  }
  if (fd >= 0) made.stream = stream_on(fd);
  if (made.stream == nullptr) {
    if (fd >= 0) remove_if_written(made, made.target_name);
    abandon_new_file(made);
    return false;
  }
  file = std::move(made);
  return true;
}

bool open_existing_file(NewFile& file, const std::string& path, const NewFileCalls& calls) {
  for (;;) {
    // Without a reader a FIFO refuses a non-blocking open (ENXIO) instead of waiting. Not
    // emptied yet: a live run may hold it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat info;
    if (!clear_nonblocking(fd) || fstat(fd, &info) != 0) {
      close(fd);
      return false;
    }
    NewFile opened;
    opened.kind = NewFileKind::kept;
    opened.target = path;
    if (S_ISREG(info.st_mode)) {
      if (!held_by_this_run(info) && lock_waiting(fd, calls)) note_held(info);
      opened.written = identity_of(info);
      // The run that held it may have put another file under the name meanwhile, or taken
      // the name away: that is the file to write, or none to empty.
      struct stat now;
      if (stat(path.c_str(), &now) != 0 || !same_file(identity_of(now), opened.written)) {
        forget_held(opened.written);
        close(fd);
        continue;
      }
      if (calls.before_emptying != nullptr) calls.before_emptying(calls.context, path);
      if (ftruncate(fd, 0) != 0) {
        forget_held(opened.written);
        close(fd);
        return false;
      }
    }
    opened.stream = stream_on(fd);
    if (opened.stream == nullptr) {
      forget_held(opened.written);
      return false;
    }
    file = std::move(opened);
    return true;
  }
}

namespace {

// As many pieces as one call of the system takes.
// Writes the pieces in order and counts what the file took; false, and failed set, when
// it did not take them whole.
bool write_pieces(NewFile& file, const WritePiece* pieces, size_t count) {
  uint64_t bytes = 0;
  for (size_t k = 0; k < count; ++k) bytes += pieces[k].size;
  if (!write_gathered(file.stream, pieces, count)) {
    file.failed = true;
    return false;
  }
  file.written_bytes += bytes;
  return true;
}

}  // namespace

bool write_new_file(NewFile& file, const WritePiece* pieces, size_t count) {
  if (file.stream == nullptr || !flush_new_file(file)) return false;
  return write_pieces(file, pieces, count);
}

bool add_to_new_file(NewFile& file, const WritePiece* pieces, size_t count) {
  if (file.stream == nullptr || file.failed) return false;
  if (!file.batch) {
    file.batch.reset(new (std::nothrow) WriteBatch);
    // Without room for a batch the pieces go out at once, as they come.
    if (!file.batch) return write_pieces(file, pieces, count);
  }
  WriteBatch& batch = *file.batch;
  if (batch.count + count > WriteBatch::batch_capacity && !flush_new_file(file)) return false;
  if (count > WriteBatch::batch_capacity) return write_pieces(file, pieces, count);
  for (size_t k = 0; k < count; ++k) {
    batch.pieces[batch.count++] = pieces[k];
    batch.bytes += pieces[k].size;
  }
  if (batch.count < WriteBatch::batch_capacity && batch.bytes < WriteBatch::batch_budget) {
    return true;
  }
  return flush_new_file(file);
}

bool flush_new_file(NewFile& file) {
  if (file.failed) return false;
  if (!file.batch || file.batch->count == 0) return true;
  WriteBatch& batch = *file.batch;
  size_t count = batch.count;
  batch.count = 0;
  batch.bytes = 0;
  return file.stream != nullptr ? write_pieces(file, batch.pieces, count) : false;
}

void start_writeback(NewFile& file) {
#if defined(SYNC_FILE_RANGE_WRITE) && !defined(BANDIX_PORTABLE)
  // The file's own count of what it took says where its end is: nothing else writes it.
  uint64_t end = file.written_bytes;
  if (file.stream == nullptr || end < file.writeback_start + writeback_step) return;
  off_t start = off_t(file.writeback_start);
  sync_file_range(fileno(file.stream), start, off_t(end) - start, SYNC_FILE_RANGE_WRITE);
  file.writeback_start = end;
#else
  (void)file;
#endif
}

namespace {

// The replaced K7 file's permission bits, owner and group, as far as the process may give
// them; a K7 file that did not exist gives what a new file gets. false when any of them
// could not be given: the file then keeps what it was created with, its owner's and for
// him alone, the safe side of whatever the replaced file had.
bool keep_properties(const NewFile& file, int fd) {
  if (!file.replaced.known) {
    mode_t mask = umask(0);
    umask(mask);
    return fchmod(fd, 0666 & ~mask) == 0;
  }
  // Owner and group come first, since changing them may clear set-id bits. Who may not
  // give the file away keeps it as his own, with the group where he belongs to it.
  bool kept = fchown(fd, uid_t(file.owner), gid_t(file.group)) == 0;
  if (!kept && errno == EPERM) kept = fchown(fd, uid_t(-1), gid_t(file.group)) == 0;
  return fchmod(fd, mode_t(file.mode) & 07777) == 0 && kept;
}

}  // namespace

namespace {

// A file system that writes at close (NFS, FUSE) reports what it could not write at the
// close of any descriptor of the file: one closed here tells it, while the file's own
// keeps its turn until the file has its name.
bool closes_cleanly(int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  return copy >= 0 && close_result(close(copy)) == 0;
}

}  // namespace

bool complete_new_file(NewFile& file) {
  if (file.stream == nullptr) return false;
  bool ok = flush_new_file(file) && std::fflush(file.stream) == 0 && std::ferror(file.stream) == 0;
  if (file.kind == NewFileKind::replacement) {
    int fd = fileno(file.stream);
    // Properties that the file system or the process's rights refuse cost no rewrite.
    if (ok && !keep_properties(file, fd)) errno = 0;
    return ok && (file.unsynced || fsync(fd) == 0) && closes_cleanly(fd);
  }
  forget_held(file.written);
  if (close_result(std::fclose(file.stream)) != 0) ok = false;
  file.stream = nullptr;
  return ok;
}

CommitResult commit_new_file(NewFile& file) {
  if (file.kind != NewFileKind::replacement) {
    unregister_file(file);
    abandon_new_file(file);
    return CommitResult::done;
  }
  if (before_commit_hook != nullptr) before_commit_hook(file);
  int folder = fd_of(file.folder);
  for (;;) {
    FileIdentity now = identity_in(file.folder, file.target_name);
    if (file.replaced.known ? !same_file(now, file.replaced) : now.known) {
      // A file yet to be made may find its name taken by a live run's temporary file, made
      // since: that run takes it away when it ends.
      if (!file.replaced.known && wait_for_live_temporary(file, file.target_name)) continue;
      return CommitResult::changed;
    }
    // Nor is anything renamed but the run's own file: a program that heeds no turns may
    // have taken the temporary name away and put another file under it.
    if (!same_file(identity_in(file.folder, file.temp_name), file.written)) {
      return CommitResult::failed;
    }
    // From the rename on the run has done what it set out to do: no ending signal may make
    // it end otherwise than with success.
    hold_ending_signals();
    // One rename replaces the K7 file, so it is never missing, even for a moment; a K7
    // file that did not exist is created only while nothing has its name.
    int renamed =
        file.replaced.known
            ? renameat(folder, file.temp_name.c_str(), folder, file.target_name.c_str())
            : rename_unless_taken(folder, file.temp_name.c_str(), file.target_name.c_str());
    if (renamed == 0) break;
    int saved_errno = errno;
    release_ending_signals();
    if (saved_errno != EEXIST) return CommitResult::failed;
    if (file.replaced.known || !wait_for_live_temporary(file, file.target_name)) {
      return CommitResult::changed;
    }
  }
  unregister_file(file);
  at_step(NewFileStep::renamed, file);
  // What the folder holds must reach the disk too; a folder that cannot be synced has
  // its rename on the way all the same.
  if (!file.unsynced && fsync(folder) != 0) errno = 0;
  bool ends_run = file.ends_run;
  abandon_new_file(file);
  if (!ends_run) release_ending_signals();
  return CommitResult::done;
}

void abandon_new_file(NewFile& file) {
  if (file.cleanup_slot >= 0) {
    hold_ending_signals();
    for (const char* name : registered[file.cleanup_slot].names) remove_if_written(file, name);
    unregister_file(file);
    release_ending_signals();
  }
  file.batch.reset();
  if (file.stream != nullptr) {
    forget_held(file.written);
    std::fclose(file.stream);
  }
  file.stream = nullptr;
  if (file.tape != no_handle) forget_held(file.replaced);
  close_handle(file.tape);
  close_handle(file.name_turn);
  close_handle(file.folder);
  file.kind = NewFileKind::none;
}

void set_before_commit_hook(void (*hook)(const NewFile& file)) {
  before_commit_hook = hook;
}

void set_close_hook(int (*hook)(int result)) {
  close_hook = hook;
}

void set_step_hook(void (*hook)(NewFileStep step, const NewFile& file)) {
  step_hook = hook;
}
