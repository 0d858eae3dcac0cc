#include "driver/load.h"

#include <sys/stat.h>

#include <cstring>
#include <string>

#include "driver/messages.h"

namespace {

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A file whose size fits the header's addresses (1 to 65,535 bytes) becomes one machine
// code entry from $0001; any other size wraps nothing.
void wrap_plain_file(RunState& run, std::FILE* stream) {
  EntryPointer& slot = run.entries[1];
  slot = new_entry();
  if (!slot) fail(run.console, no_memory);
  struct stat info;
  if (fstat(fileno(stream), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 1 ||
      info.st_size > 0xFFFF || std::fseek(stream, 0, SEEK_SET) != 0) {
    free_entry(slot);
    return;
  }
  uint16_t size = uint16_t(info.st_size);
  TapeEntry& entry = *slot;
  entry.header = EntryHeader{};
  entry.header.file_type = file_type_code;
  std::memcpy(entry.signature, tape_signature, 4);
  entry.name[0] = '\0';
  set_addresses(entry, 1, size);
  entry.data = new_buffer(size);
  if (!entry.data) fail(run.console, no_memory);
  if (std::fread(entry.data.get(), 1, size, stream) != size) {
    free_entry(slot);
    return;
  }
  run.entry_count = 1;
}

}  // namespace

void load_k7(RunState& run) {
  const std::string& path = run.command.k7_path;
  run.k7_stream = is_directory(path) ? nullptr : std::fopen(path.c_str(), "rb");
  if (run.k7_stream == nullptr) {
    if (run.command.row->creates_k7 && !is_directory(path)) return;
    fail(run.console, cannot_open);
  }
  for (int slot = 1; slot <= max_entries; ++slot) {
    run.entries[slot] = new_entry();
    if (!run.entries[slot]) fail(run.console, no_memory);
    if (!read_entry(run.k7_stream, *run.entries[slot])) {
      free_entry(run.entries[slot]);
      break;
    }
    ++run.entry_count;
  }
  if (run.entry_count == max_entries) {
    run.entries[0] = new_entry();
    if (!run.entries[0]) fail(run.console, no_memory);
    bool more = read_entry(run.k7_stream, *run.entries[0]);
    free_entry(run.entries[0]);
    if (more) report(run.console, too_many_read);
  }
  if (run.entry_count == 0 && run.command.row->wraps_plain_file) {
    wrap_plain_file(run, run.k7_stream);
  }
  std::fclose(run.k7_stream);
  run.k7_stream = nullptr;
}

void load_merge_sources(RunState& run) {
  const std::vector<std::string>& sources = run.command.files;
  for (int k = 1; k <= max_entries && size_t(k) <= sources.size(); ++k) {
    run.source_stream = std::fopen(sources[size_t(k) - 1].c_str(), "rb");
    if (run.source_stream == nullptr) continue;
    run.merges[k] = new_entry();
    if (!run.merges[k]) fail(run.console, no_memory);
    if (!read_entry(run.source_stream, *run.merges[k])) free_entry(run.merges[k]);
    std::fclose(run.source_stream);
    run.source_stream = nullptr;
  }
}
