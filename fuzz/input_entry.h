// The code entry that the listing targets make of an input: its first two bytes are the
// start address, the rest (64 KiB at most) the data, exactly as long as the input gives.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/tape_builder.h"
#include "tape/entry.h"

// size is at least 3. An entry reaching past $FFFF cannot be stored, so such a one starts
// lower; one that reaches $FFFF exactly is the case where sixteen-bit addresses wrap.
inline TapeEntry entry_of_input(const uint8_t* data, size_t size) {
  long start = data[0] << 8 | data[1];
  long n = long(size) - 2;
  if (n > 65536) n = 65536;
  if (start + n - 1 > 0xFFFF) start = 0x10000 - n;
  // Exactly the data's size, so that a read past its end is caught.
  return entry_from(entry_header(file_type_code, 0, uint16_t(start), uint16_t(start + n - 1)),
                    "FUZZ", data + 2, size_t(n));
}
