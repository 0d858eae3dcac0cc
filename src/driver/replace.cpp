#include "driver/replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "console/keys.h"
#include "driver/messages.h"
#include "tape/paths.h"

namespace {

// As many links as the system itself follows in one path.
constexpr int max_link_hops = 40;

// How much of a new K7 file goes to disk at a time while the rest is written: large
// enough to be written in few pieces, small enough to start early.
constexpr uint64_t writeback_step = uint64_t(8) << 20;

bool has_tmp_extension(const std::string& extension) {
  return extension.size() == 4 && extension[0] == '.' &&
         (extension[1] == 'T' || extension[1] == 't') &&
         (extension[2] == 'M' || extension[2] == 'm') &&
         (extension[3] == 'P' || extension[3] == 'p');
}

// The temporary file's name for the signal handlers, which may not allocate; empty while
// the run owns no temporary file.
char owned_temporary[PATH_MAX];
volatile sig_atomic_t owns_temporary = 0;

void on_ending_signal(int signal_number) {
  remove_temporary();
  restore_terminal();
  // SA_RESETHAND has put back the default action and SA_NODEFER leaves the signal
  // unblocked, so this ends the process the way the signal meant to.
  raise(signal_number);
}

}  // namespace

int open_for_reading(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  int flags = fcntl(fd, F_GETFL);
  if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
    int saved_errno = errno;
    close(fd);
    errno = saved_errno;
    return -1;
  }
  return fd;
}

bool follow_links(const std::string& path, std::string& target) {
  target = path;
  for (int hop = 0; hop <= max_link_hops; ++hop) {
    struct stat info;
    if (lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
    char link[PATH_MAX];
    ssize_t length = readlink(target.c_str(), link, sizeof link - 1);
    if (length < 0) return false;
    link[length] = '\0';
    size_t slash = target.rfind('/');
    // A relative link is read from the folder that holds it.
    target = link[0] == '/' || slash == std::string::npos ? std::string(link)
                                                          : target.substr(0, slash + 1) + link;
  }
  return false;
}

std::string temporary_name(const std::string& target) {
  PathParts parts = split_path(target);
  // A K7 file that already ends in .TMP is rewritten through a name of its own, never
  // through itself.
  if (has_tmp_extension(parts.extension)) return target + ".TMP";
  return join_name(parts.dir_part, parts.base_name, ".TMP");
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int take_turn(RunState& run, int fd, struct stat& info) {
  const std::string& path = run.command.k7_path;
  bool warned = false;
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // A file system without locks leaves the runs without turns, as before.
      if (errno != EWOULDBLOCK) break;
      if (!warned) {
        report(run.console, k7_in_use);
        std::fflush(stdout);
        warned = true;
      }
      while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
    // The run before may have put a new file in the K7 file's place: the lock on the
    // file it replaced guards nothing.
    struct stat named;
    if (stat(path.c_str(), &named) == 0 && fstat(fd, &info) == 0 && same_file(named, info)) break;
    close(fd);
    fd = open_for_reading(path);
    if (fd < 0) fail(run.console, cannot_open);
  }
  if (fstat(fd, &info) != 0) fail(run.console, cannot_open);
  // The lock lives as long as one descriptor of this opening: the reading stream closes
  // its own when loading ends.
  run.lock_fd = dup(fd);
  if (run.lock_fd < 0) fail(run.console, cannot_open);
  fcntl(run.lock_fd, F_SETFD, FD_CLOEXEC);
  return fd;
}

void end_turn(RunState& run) {
  if (run.lock_fd >= 0) close(run.lock_fd);
  run.lock_fd = -1;
}

void start_writeback(RunState& run) {
#ifdef SYNC_FILE_RANGE_WRITE
  int fd = fileno(run.new_k7_stream);
  off_t end = lseek(fd, 0, SEEK_CUR);
  if (end < 0 || uint64_t(end) < run.writeback_start + writeback_step) return;
  off_t start = off_t(run.writeback_start);
  sync_file_range(fd, start, end - start, SYNC_FILE_RANGE_WRITE);
  run.writeback_start = uint64_t(end);
#else
  (void)run;
#endif
}

void keep_properties(const RunState& run, int fd) {
  if (!run.k7_exists) {
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    return;
  }
  // Owner and group come first, since changing them may clear set-id bits. Who may not
  // give the file away keeps it as his own, with the group where he belongs to it.
  if (fchown(fd, run.k7_uid, run.k7_gid) != 0 && errno == EPERM) {
    fchown(fd, uid_t(-1), run.k7_gid);
  }
  fchmod(fd, run.k7_mode & 07777);
}

void own_temporary(const std::string& path) {
  if (path.size() >= sizeof owned_temporary) return;
  std::memcpy(owned_temporary, path.c_str(), path.size() + 1);
  owns_temporary = 1;
}

void forget_temporary() {
  owns_temporary = 0;
}

void remove_temporary() {
  if (owns_temporary == 0) return;
  // Removed before it is forgotten: a signal in between then removes it once more, which
  // finds nothing, instead of finding it forgotten and leaving it.
  unlink(owned_temporary);
  owns_temporary = 0;
}

void install_run_signals() {
  signal(SIGXFSZ, SIG_IGN);
  // These come before the key reader's own, which then leaves them to this handler.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
    catch_signal(signal_number, on_ending_signal, SA_RESETHAND | SA_NODEFER);
  }
}
