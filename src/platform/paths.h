// Splitting paths, in one place for every layer. The names the program forms from a path
// (split_path, join_name) follow one rule on every system, so that the files a tape gives
// are named alike everywhere: a folder ends at the last '/' or '\', or after a drive
// ("X:"). Where the system itself ends a path's folder (last_component_start) follows the
// system's rule, which on POSIX is the last '/' alone.
#pragma once

#include <cstddef>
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

// Where the last component of path begins, as the system reads its separators. Everything
// before it, separator kept, is the folder ("" for the current one).
size_t last_component_start(const std::string& path);

// The last component of path, from last_component_start on.
std::string last_component(const std::string& path);

// Whether the system reads '\' and a drive as ending a folder, as split_path does
// (Windows), rather than '/' alone; each system's file handle unit says which.
extern const bool system_reads_backslashes;
