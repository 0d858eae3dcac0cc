// The files bandix-cassette writes: standard output, or a file that appears under its
// name whole or not at all, through a temporary file beside it and one rename.
//
// Calling sequence
//   open_output_file    once; then
//   write_output        any number of times;
//   finish_output       puts the file in place; then
//   drop_output         on every end: removes what was not put in place
#pragma once

#include <cstddef>
#include <string>

#include "platform/new_file.h"

struct OutputFile {
  std::string path;  // as named on the command line; "-" for standard output
  bool to_standard_output = false;
  NewFile file;
};

enum class OutputOpening {
  opened,
  exists,  // something has the name, and it was not to be replaced
  failed,  // the file cannot be made where its name leads
};

// Opens path to be written ("-": standard output). An existing regular file is replaced
// only when replace is true; any other existing file (a device, a FIFO) is written as it is.
OutputOpening open_output_file(OutputFile& output, const std::string& path, bool replace);

// false when the bytes did not all go out.
bool write_output(OutputFile& output, const void* bytes, size_t size);

// Flushes standard output, or completes the file and puts it in its place; false when
// that failed, and nothing is then under the name that was not there before.
bool finish_output(OutputFile& output);

// Lets the file go, removing it when it was not put in place.
void drop_output(OutputFile& output);
