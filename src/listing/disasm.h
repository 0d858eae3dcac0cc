// 6502 disassembly of a range of an entry's bytes, one line per instruction.
#pragma once

#include <cstdio>

#include "tape/entry.h"

// Decodes from offset first straight through while the instruction start is at most last;
// the last instruction is written whole. Operand bytes beyond the data are never read:
// they count as 0 and show as "??". Nothing when last < first.
void disassemble_range(std::FILE* stream, const TapeEntry& entry, long first, long last);
