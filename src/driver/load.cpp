#include "driver/load.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "driver/messages.h"
#include "driver/replace.h"

namespace {

// A file whose size fits the header's addresses (1 to 65,535 bytes) becomes one machine
// code entry from $0001; any other size wraps nothing.
void wrap_plain_file(RunState& run, std::FILE* stream) {
  EntryPointer& slot = run.entries[1];
  slot = new_entry();
  if (!slot) fail(run.console, no_memory);
  TapeFileIdentity identity;
  if (stream == nullptr || !identify_stream_file(stream, identity) || !identity.regular ||
      identity.size < 1 || identity.size > 0xFFFF || std::fseek(stream, 0, SEEK_SET) != 0) {
    free_entry(slot);
    return;
  }
  uint16_t size = uint16_t(identity.size);
  TapeEntry& entry = *slot;
  entry.header = EntryHeader{};
  entry.header.file_type = file_type_code;
  std::memcpy(entry.signature, tape_signature, 4);
  entry.name[0] = '\0';
  set_addresses(entry, 1, size);
  uint8_t* data = own_new_data(entry, size);
  if (data == nullptr) fail(run.console, no_memory);
  if (std::fread(data, 1, size, stream) != size) {
    free_entry(slot);
    return;
  }
  run.entry_count = 1;
}

// Ends the run when reading stopped for want of memory (2) or because the stream failed
// (3); the end of the data, or bytes that are no entry, let it go on.
void fail_unless_read(RunState& run, ReadStatus status) {
  if (status == ReadStatus::no_memory) fail(run.console, no_memory);
  if (status == ReadStatus::read_error) fail(run.console, cannot_open);
}

// The K7 file open for reading, or null when it does not exist and the option creates it,
// or when it is a pipe read whole into run.k7_bytes, so that the rest behind its entries
// can still be had.
std::FILE* open_k7(RunState& run) {
  const OptionRow& row = *run.command.row;
  const std::string& path = run.command.k7_path;
  run.in_place = row.writes_new_k7 && !run.has_output_name;
  // A K7 file rewritten in place is found once, links followed, and opened through its
  // folder, so that every step of the run looks at the same folder.
  bool located = run.in_place && locate_target(run.new_k7, path);
  TapeFile file{located ? open_target_for_reading(run.new_k7) : open_for_reading(path)};
  // A K7 file that the option creates takes the turn on its temporary name first, and is
  // loaded after all when another run has created it meanwhile.
  while (file.handle < 0) {
    if (!(row.creates_k7 && open_found_nothing())) fail(run.console, cannot_open);
    if (!begin_creating_k7(run)) return nullptr;
    located = locate_target(run.new_k7, path);
    file.handle = located ? open_target_for_reading(run.new_k7) : open_for_reading(path);
  }
  TapeFileIdentity identity;
  if (!identify_tape_file(file, identity) || identity.folder) {
    close_tape_file(file);
    fail(run.console, cannot_open);
  }
  // Argument 3 naming the K7 file itself, by any spelling or link, is a rewrite in place.
  if (row.writes_new_k7 && run.has_output_name &&
      path_names_tape_file(run.output_name.c_str(), identity)) {
    run.in_place = true;
  }
  if (run.in_place) {
    file.handle = prepare_in_place(run, file.handle, identity.regular);
    if (!identify_tape_file(file, identity)) fail(run.console, cannot_open);
  }
  std::FILE* stream = stream_of_tape_file(file);
  if (stream == nullptr) {
    close_tape_file(file);
    fail(run.console, no_memory);
  }
  if (identity.regular || row.family != Family::rewrite) return stream;
  run.k7_stream = stream;
  fail_unless_read(run, read_to_end(stream, run.k7_bytes));
  std::fclose(stream);
  run.k7_stream = nullptr;
  return nullptr;
}

// What follows offset in the bytes of a pipe read whole, as read_rest gives it of a stream.
void copy_rest(RunState& run, uint64_t offset) {
  size_t size = offset < run.k7_bytes.size ? run.k7_bytes.size - size_t(offset) : 0;
  run.rest.bytes = new_buffer(size > 0 ? size : 1);
  if (!run.rest.bytes) fail(run.console, no_memory);
  if (size > 0) std::memcpy(run.rest.bytes.get(), run.k7_bytes.bytes.get() + offset, size);
  run.rest.size = size;
}

// Viewing needs the entries' headers alone: a regular file is read at each entry's offset
// for its header and name, and a stream passes over the data. Any other option reads the
// data too: a regular file is mapped, so that its entries refer to their data where it
// lies instead of each copying it; anything else, or a file that cannot be mapped, is read
// as a stream.
void open_k7_source(RunState& run, std::FILE* stream) {
  run.headers_only = run.command.row->family == Family::view;
  TapeFile file;
  if (!tape_file_of_stream(stream, file)) return;
  if (run.headers_only) {
    if (identify_tape_file(file, run.k7_identity) && run.k7_identity.regular &&
        run.k7_identity.size > 0) {
      run.k7_file = file;
      return;
    }
  } else if (map_tape(file, run.k7_mapping)) {
    return;
  }
  close_tape_file(file);
}

// The next entry, from the mapping or the file read at offsets through window when there
// is one.
ReadStatus read_k7_entry(RunState& run, HeaderWindow& window, TapeEntry& entry, uint64_t& offset) {
  if (run.k7_mapping.file.handle >= 0) {
    return read_next_entry(run.k7_mapping.tape, entry, offset);
  }
  if (run.k7_file.handle >= 0) {
    return read_next_header(run.k7_file, run.k7_identity.size, window, entry, offset);
  }
  if (run.k7_bytes.bytes) {
    return read_next_entry(TapeBytes{run.k7_bytes.bytes.get(), run.k7_bytes.size}, entry, offset);
  }
  if (run.headers_only) return read_next_header(run.k7_stream, entry, offset);
  return read_next_entry(run.k7_stream, entry, offset);
}

// A K7 file that changed while it was read may have given entries it never held in that
// form: the read failed.
ReadStatus unless_changed(const RunState& run, ReadStatus status) {
  if (status == ReadStatus::no_memory) return status;
  bool changed = run.k7_file.handle >= 0 ? tape_file_changed(run.k7_file, run.k7_identity)
                                         : mapping_changed(run.k7_mapping);
  return changed ? ReadStatus::read_error : status;
}

}  // namespace

void load_k7(RunState& run) {
  run.tables_used = true;
  std::FILE* stream = open_k7(run);
  // A pipe read whole is read from its bytes; an empty one holds nothing to load.
  if (stream == nullptr && run.k7_bytes.size == 0) return;
  run.k7_stream = stream;
  const OptionRow& row = *run.command.row;
  if (stream != nullptr) open_k7_source(run, stream);
  uint64_t offset = 0;
  ReadStatus status = ReadStatus::end_of_file;
  HeaderWindow window;
  for (int slot = 1; slot <= max_entries; ++slot) {
    run.entries[slot] = new_entry();
    if (!run.entries[slot]) fail(run.console, no_memory);
    status = read_k7_entry(run, window, *run.entries[slot], offset);
    if (status != ReadStatus::entry_read) {
      free_entry(run.entries[slot]);
      break;
    }
    ++run.entry_count;
  }
  if (run.entry_count == max_entries) {
    run.entries[0] = new_entry();
    if (!run.entries[0]) fail(run.console, no_memory);
    uint64_t probe_offset = offset;
    status = read_k7_entry(run, window, *run.entries[0], probe_offset);
    free_entry(run.entries[0]);
    if (status == ReadStatus::entry_read) report(run.console, too_many_read);
  }
  status = unless_changed(run, status);
  close_tape_file(run.k7_file);
  fail_unless_read(run, status);
  // What follows the last entry read is kept by the rewrites; the others only say so.
  run.has_rest = run.entry_count > 0 && status != ReadStatus::end_of_file;
  if (run.has_rest && row.family == Family::rewrite) {
    if (stream == nullptr) {
      copy_rest(run, offset);
    } else {
      fail_unless_read(run, read_rest(stream, offset, run.rest));
    }
  }
  if (run.has_rest) report_about_entry(run.console, rest_kept, run.entry_count);
  if (run.entry_count == 0 && row.wraps_plain_file) wrap_plain_file(run, stream);
  if (run.k7_stream != nullptr) std::fclose(run.k7_stream);
  run.k7_stream = nullptr;
}

void load_merge_sources(RunState& run) {
  const std::vector<std::string>& sources = run.command.files;
  // One buffer lent to each source's stream in turn, which then need not ask the system
  // for the size of one of its own; without it each has its own.
  constexpr size_t source_room_size = size_t(1) << 16;
  std::unique_ptr<char[]> source_room(new (std::nothrow) char[source_room_size]);
  for (int k = 1; k <= max_entries && size_t(k) <= sources.size(); ++k) {
    // A folder opens but holds no entry to read: it counts as a source that cannot be
    // opened, not as a read that fails.
    TapeFile file;
    if (!open_tape_file(sources[size_t(k) - 1].c_str(), file)) continue;
    TapeFileIdentity identity;
    if (identify_tape_file(file, identity) && !identity.folder) {
      run.source_stream = stream_of_tape_file(file);
    }
    if (run.source_stream == nullptr) {
      close_tape_file(file);
      continue;
    }
    if (source_room) std::setvbuf(run.source_stream, source_room.get(), _IOFBF, source_room_size);
    run.merges[k] = new_entry();
    if (!run.merges[k]) fail(run.console, no_memory);
    uint64_t offset = 0;
    ReadStatus status = read_next_entry(run.source_stream, *run.merges[k], offset);
    if (status != ReadStatus::entry_read) free_entry(run.merges[k]);
    fail_unless_read(run, status);
    std::fclose(run.source_stream);
    run.source_stream = nullptr;
  }
}
