#include "driver/run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "console/output.h"
#include "console/pager.h"
#include "driver/messages.h"
#include "driver/paths.h"
#include "driver/state.h"
#include "driver/steps.h"
#include "tape/entry.h"
#include "tape/summary.h"

RunState run;

void release_all() {
  for (int slot = 0; slot < table_slots; ++slot) {
    free_entry(run.entries[slot]);
    free_entry(run.merges[slot]);
  }
  run.line_buffer.reset();
  for (std::FILE** stream :
       {&run.k7_stream, &run.source_stream, &run.new_k7_stream, &run.output_stream}) {
    if (*stream != nullptr) std::fclose(*stream);
    *stream = nullptr;
  }
}

namespace {

enum class Family { view, rewrite, extract, listing, create };

Family family_of(const OptionSet& o) {
  if (o.view) return Family::view;
  if (o.set_auto || o.clear_auto || o.header_file || o.delete_selected || o.merge_replace) {
    return Family::rewrite;
  }
  if (o.extract || o.extract_new || o.extract_code) return Family::extract;
  if (o.listing) return Family::listing;
  return Family::create;
}

void end_run_from_console(int status) {
  end_run_now(status);
}

// A standard stream that the caller closed would lend its descriptor to the first file the
// run opens, and the console text meant for it would then be written into a tape or an
// output file. Each closed one is held by /dev/null instead; the lowest free descriptor
// is the one being filled, since those below it are open by then. Without /dev/null the
// run stops before it opens anything, as when a file cannot be opened, with no message:
// there may be nowhere to write one.
void hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd) _exit(3);
  }
}

void print_banner() {
  std::fputs("Bandix " BANDIX_VERSION " - tape images of the Oric computers", stdout);
  pager_newline(run.console);
  std::fputs("View, repair, extract and list the entries of K7 files.", stdout);
  pager_newline(run.console);
  pager_newline(run.console);
}

bool is_directory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A file whose size fits the header's addresses (1 to 65,535 bytes) becomes one machine
// code entry from $0001; any other size wraps nothing.
void wrap_plain_file(std::FILE* stream) {
  EntryPointer& slot = run.entries[1];
  slot = new_entry();
  if (!slot) fail(no_memory);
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
  if (!entry.data) fail(no_memory);
  if (std::fread(entry.data.get(), 1, size, stream) != size) {
    free_entry(slot);
    return;
  }
  run.entry_count = 1;
}

void load_k7() {
  const std::string& path = run.command.k7_path;
  run.k7_stream = is_directory(path) ? nullptr : std::fopen(path.c_str(), "rb");
  if (run.k7_stream == nullptr) {
    if (run.command.options.merge_replace && !is_directory(path)) return;
    fail(cannot_open);
  }
  for (int slot = 1; slot <= max_entries; ++slot) {
    run.entries[slot] = new_entry();
    if (!run.entries[slot]) fail(no_memory);
    if (!read_entry(run.k7_stream, *run.entries[slot])) {
      free_entry(run.entries[slot]);
      break;
    }
    ++run.entry_count;
  }
  if (run.entry_count == max_entries) {
    run.entries[0] = new_entry();
    if (!run.entries[0]) fail(no_memory);
    bool more = read_entry(run.k7_stream, *run.entries[0]);
    free_entry(run.entries[0]);
    if (more) report(too_many_read);
  }
  if (run.entry_count == 0 && run.command.options.header_file) wrap_plain_file(run.k7_stream);
  std::fclose(run.k7_stream);
  run.k7_stream = nullptr;
}

bool has_tmp_extension(const std::string& extension) {
  return extension.size() == 4 && extension[0] == '.' &&
         (extension[1] == 'T' || extension[1] == 't') &&
         (extension[2] == 'M' || extension[2] == 'm') &&
         (extension[3] == 'P' || extension[3] == 'p');
}

void form_names() {
  const OptionSet& o = run.command.options;
  const std::string& path = run.command.k7_path;
  PathParts parts = split_path(path);
  // A K7 file that already ends in .TMP is rewritten through a name of its own, never
  // through itself.
  run.temp_name = has_tmp_extension(parts.extension)
                      ? path + ".TMP"
                      : join_name(parts.dir_part, parts.base_name, ".TMP");
  bool named_rewrite =
      (o.set_auto || o.clear_auto || o.header_file || o.delete_selected) && run.argc > 3;
  if (named_rewrite || o.extract || o.extract_new || o.extract_code || o.listing) {
    run.output_name = run.argc > 3 ? run.argv[3] : "output";
    run.has_output_name = true;
    run.temp_name = run.output_name;
  }
}

bool writes_new_k7(const OptionSet& o) {
  return o.set_auto || o.clear_auto || o.extract_new || o.header_file || o.merge_replace ||
         o.delete_selected;
}

void slot_loop(Family family) {
  const OptionSet& o = run.command.options;
  for (int slot = 1; slot <= max_entries; ++slot) {
    bool selected = is_selected(run.command.indexes, slot);
    if (o.merge_replace) merge_hook(selected);
    if (!run.entries[slot]) continue;
    TapeEntry& entry = *run.entries[slot];
    if (selected) {
      if (run.shown_count == 0) print_separator(run.console);
      ++run.shown_count;
      if (family != Family::rewrite) print_summary(slot, entry);
    }
    if (family == Family::extract) {
      if (selected) extraction_step(slot, entry);
    } else if (family == Family::rewrite) {
      rewrite_step(slot, entry, selected);
    } else if (family == Family::listing) {
      if (selected) listing_step(slot, entry);
    } else if (family == Family::create) {
      if (selected) fail(not_implemented);
    }
  }
}

// Flushes and closes the new K7 file, and for a file that replaces the K7 file syncs it
// to disk first. false when anything written did not reach the file whole.
bool close_new_k7(bool sync_to_disk) {
  std::FILE* stream = run.new_k7_stream;
  run.new_k7_stream = nullptr;
  bool ok = !run.new_k7_failed && std::fflush(stream) == 0 && std::ferror(stream) == 0;
  if (ok && sync_to_disk && fsync(fileno(stream)) != 0) ok = false;
  if (std::fclose(stream) != 0) ok = false;
  return ok;
}

void sync_directory_of(const std::string& path) {
  PathParts parts = split_path(path);
  std::string dir = parts.dir_part.empty() ? "." : parts.dir_part;
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

void finish(Family family) {
  bool in_place = family == Family::rewrite && !run.has_output_name;
  if (run.new_k7_stream != nullptr && !close_new_k7(in_place && run.entry_count > 0)) {
    fail(cannot_write_new);
  }
  release_all();
  if (in_place) {
    if (run.entry_count > 0) {
      // One rename replaces the K7 file, so it is never missing, even for a moment.
      if (std::rename(run.temp_name.c_str(), run.command.k7_path.c_str()) != 0) {
        fail(cannot_write_new);
      }
      sync_directory_of(run.command.k7_path);
    } else {
      std::remove(run.temp_name.c_str());
    }
  }
  if (run.shown_count > 0) print_separator(run.console);
  if (run.has_output_name) {
    std::string shown = run.output_name;
    if (family == Family::listing || run.command.options.extract ||
        run.command.options.extract_code) {
      shown += ".xxx (xxx=index)";
    }
    std::printf("Out File: %*.*s\n", -68, 68, shown.c_str());
  }
  if (run.entry_count == 0) fail(not_a_tape);
}

}  // namespace

int bandix_main(int argc, char** argv) {
  hold_standard_descriptors();
  std::setvbuf(stderr, nullptr, _IONBF, 0);
  run.argc = argc;
  run.argv = argv;
  run.console.end_run = end_run_from_console;
  print_banner();
  if (!parse_command_line(argc, argv, run.command)) fail(usage_error);
  run.console.more_mode = run.command.more_mode;
  std::printf("OricFile: %*.*s", -68, 68, run.command.k7_path.c_str());
  pager_newline(run.console);
  const OptionSet& o = run.command.options;
  Family family = family_of(o);
  load_k7();
  if (o.merge_replace) load_merge_sources();
  form_names();
  if (writes_new_k7(o)) {
    run.new_k7_stream = open_output(run.console, run.temp_name);
    if (run.new_k7_stream == nullptr) fail(cannot_write_new);
  }
  run.line_buffer.reset(new (std::nothrow) char[summary_size]);
  if (!run.line_buffer) fail(no_memory);
  slot_loop(family);
  if (o.merge_replace) append_merges();
  finish(family);
  std::fflush(stdout);
  return 0;
}
