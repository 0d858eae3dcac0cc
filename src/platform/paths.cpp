/*
 * Finds the index where a path's last component begins and cuts there; split_path always counts
 * backslashes and drives, last_component_start only when system_reads_backslashes is true.
 */
#include "platform/paths.h"

namespace {

bool has_drive(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' &&
         ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
}

// After the last '/' and, when backslashes count, after the last '\' or a drive.
size_t component_start(const std::string& path, bool backslashes) {
  size_t start = backslashes && has_drive(path) ? 2 : 0;
  size_t slash = path.find_last_of(backslashes ? "/\\" : "/");
  // For "C:a" the start stays at 2, after the drive; for "C:\a" the slash at 2 moves it to 3.
  if (slash != std::string::npos && slash + 1 > start) start = slash + 1;
  return start;
}

}  // namespace

PathParts split_path(const std::string& path) {
  PathParts parts;
  size_t rest = component_start(path, true);
  parts.dir_part = path.substr(0, rest);
  std::string name = path.substr(rest);
  size_t dot = name.rfind('.');
  // Without a dot, npos makes substr take the whole name; ".ab" has its last dot at 0, so the base
  // is empty and all of it is extension.
  parts.base_name = name.substr(0, dot);
  if (dot != std::string::npos) parts.extension = name.substr(dot);
  return parts;
}

std::string join_name(const std::string& dir_part, const std::string& base_name,
                      const std::string& extension) {
  return dir_part + base_name + extension;
}

size_t last_component_start(const std::string& path) {
  return component_start(path, system_reads_backslashes);
}

std::string last_component(const std::string& path) {
  return path.substr(last_component_start(path));
}
