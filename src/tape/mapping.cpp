#include "tape/mapping.h"

bool map_tape(TapeFile file, TapeMapping& mapping) {
  TapeMapping made;
  // A file that says it is empty may still give bytes when read, as those of /proc do.
  if (!identify_tape_file(file, made.identity) || !made.identity.regular ||
      made.identity.size == 0) {
    return false;
  }
  if (!hold_whole_tape_file(file, made.identity.size, made.whole)) return false;
  made.file = file;
  made.tape.bytes = made.whole.bytes;
  made.tape.size = made.whole.size;
  mapping = made;
  return true;
}

void unmap_tape(TapeMapping& mapping) {
  if (mapping.file.handle < 0) return;
  release_whole_tape_file(mapping.whole);
  close_tape_file(mapping.file);
  mapping = TapeMapping();
}

bool mapping_changed(const TapeMapping& mapping) {
  if (mapping.file.handle < 0) return false;
  return mapped_page_lost(mapping) || tape_file_changed(mapping.file, mapping.identity);
}

bool mapped_page_lost(const TapeMapping& mapping) {
  return mapping.file.handle >= 0 && whole_tape_page_lost();
}

bool is_mapped_file(const TapeMapping& mapping, const char* path) {
  return mapping.file.handle >= 0 && path_names_tape_file(path, mapping.identity);
}
