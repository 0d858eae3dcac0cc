/*
 * Cuts a path by its characters alone, taking both slash kinds and a drive letter on every
 * platform.
 */
#include "tape/paths.h"

PathParts split_path(const std::string& path) {
  PathParts parts;
  size_t drive = 0;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    drive = 2;
  }
  size_t slash = path.find_last_of("/\\");
  size_t rest = (slash == std::string::npos || slash < drive) ? drive : slash + 1;
  parts.dir_part = path.substr(0, rest);
  std::string name = path.substr(rest);
  // Searched in name alone, so a dot in a directory is not taken; with none, npos makes base_name
  // the whole name.
  size_t dot = name.rfind('.');
  parts.base_name = name.substr(0, dot);
  if (dot != std::string::npos) parts.extension = name.substr(dot);
  return parts;
}

std::string join_name(const std::string& dir_part, const std::string& base_name,
                      const std::string& extension) {
  return dir_part + base_name + extension;
}
