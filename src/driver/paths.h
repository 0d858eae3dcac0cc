// Splitting a path into drive and directory, base name and extension, and joining them.
#pragma once

#include <string>

struct PathParts {
  std::string dir_part;   // drive ("X:") and directories up to the last '/' or '\'
  std::string base_name;  // what follows, up to its last '.'
  std::string extension;  // from that '.' on, the dot included
};

PathParts split_path(const std::string& path);
std::string join_name(const std::string& dir_part, const std::string& base_name,
                      const std::string& extension);
