// Splitting a path into drive and directory, base name and extension, and joining them.
// It lives with the tape format, the one layer below both the console (which names the
// file it asks about) and the driver (which forms the names of the files it writes).
#pragma once

#include <string>

struct PathParts {
  std::string dir_part;   // drive ("X:") and directories up to the last '/' or '\'
  std::string base_name;  // what follows, up to its last '.'
  std::string extension;  // from that '.' on, the dot included
};

// The parts of path; a part that is missing is empty, and the three joined give path back.
PathParts split_path(const std::string& path);
// dir_part, base_name and extension written one after the other.
std::string join_name(const std::string& dir_part, const std::string& base_name,
                      const std::string& extension);
