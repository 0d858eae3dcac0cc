/*
 * Gathers pieces of text in the lent room and writes them out in the order they came.
 */
#include "listing/text_block.h"

#include "tape/summary.h"

void flush_block(TextBlock& block) {
  if (block.used > 0) std::fwrite(block.text, 1, block.used, block.stream);
  block.used = 0;
}

void put_text(TextBlock& block, const char* text, size_t length) {
  if (length > block.size) {
    // What is held must go first, or the oversized text would overtake it.
    flush_block(block);
    std::fwrite(text, 1, length, block.stream);
    return;
  }
  std::memcpy(block_room(block, length), text, length);
  block.used += length;
}

void put_heading(TextBlock& block, int index, const TapeEntry& entry) {
  char line[summary_size];
  put_text(block, format_summary(line, index, entry));
  put_text(block, "\n\n", 2);
}
