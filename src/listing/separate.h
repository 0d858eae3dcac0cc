// Mixed listing: bytes reachable as 6502 code are disassembled, all others dumped.
#pragma once

#include <cstdint>

#include "listing/text_block.h"
#include "tape/entry.h"

enum ByteClass : uint8_t {
  unclassified = 0,
  code_byte = 1,
  data_byte = 2,
};

// Classifies every data byte of entry as code_byte or data_byte by following the flow of
// control; classes holds entry_length(entry) bytes. false when the work arrays cannot be had.
bool classify_bytes(const TapeEntry& entry, ByteClass* classes);

// How the positions are marked before any trace. The plain way works on every processor,
// the AVX-512 VBMI way (64 positions at a time) only where mark_path_available says so;
// both give the same classes, and classify_bytes takes the VBMI way where
// listing_speed_path names it.
enum class MarkPath : uint8_t { plain, vbmi };

// true when this processor can mark the positions the given way.
bool mark_path_available(MarkPath path);

// classify_bytes with the positions marked the given way, which the processor must have.
bool classify_bytes_by(MarkPath path, const TapeEntry& entry, ByteClass* classes);

// Summary line, empty line, the runs of code and data, empty line, added to out and
// written out with what it held. 0 when the entry has no data (nothing is written), 1
// otherwise.
int list_asm_and_dump(TextBlock& out, int index, const TapeEntry& entry);
