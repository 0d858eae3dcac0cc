// The clean-up register: the files that the run has made and not yet committed, which the
// signal handlers remove however the run ends, found by their identity.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "platform/new_file_posix.h"
#include "platform/signals.h"

namespace {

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

}  // namespace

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

void remove_if_written(const NewFile& file, const std::string& name) {
  if (name.empty() || !file.written.known) return;
  if (same_file(identity_in(file.folder, name), file.written)) {
    unlinkat(fd_of(file.folder), name.c_str(), 0);
  }
}

void rename_registered(int slot, const std::string& name) {
  std::strncpy(registered[slot].names[0], name.c_str(), NAME_MAX);
}

void record_identity(int slot, const struct stat& info) {
  Registered& entry = registered[slot];
  entry.device = info.st_dev;
  entry.inode = info.st_ino;
  entry.identity_known.store(true);
}

void forget_registered_identity(int slot) {
  registered[slot].identity_known.store(false);
}

void remove_registered_names(const NewFile& file) {
  for (const char* name : registered[file.cleanup_slot].names) remove_if_written(file, name);
}
