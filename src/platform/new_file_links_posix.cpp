// Link following and the target: the file that a name leads to, its links followed as the
// system would follow them, and the folder that holds it, through which every later step
// goes.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/new_file_posix.h"
#include "platform/paths.h"

namespace {

// As many links as the system itself follows in one path.
constexpr int max_link_hops = 40;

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
