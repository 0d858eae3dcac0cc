// What becomes of the entries recovered from recordings: several recordings of one tape
// merged byte by byte, the stored form of each entry, and the error map that names every
// doubtful byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cassette/decoder.h"

using Recording = std::vector<RecoveredEntry>;

// One tape from several recordings of it. Entries are matched in order when the
// recordings hold as many, else by their clean headers and names; each byte is taken from
// a recording where it is clean, and where clean bytes disagree the first is kept and
// marked flag_conflict. An entry that only some recordings hold is kept as they have it;
// an entry lost whole is kept in the list, for the map, unless another recording gives it.
Recording merge_recordings(const std::vector<Recording>& recordings);

// The entry as a K7 file stores it: 16 16 16 24, header, name, its 0, data.
void append_stored_entry(const RecoveredEntry& entry, std::vector<uint8_t>& out);

// true when some byte of the entries is doubtful.
bool has_doubtful_bytes(const Recording& entries);

// The error map: one line for each run of doubtful bytes of one region and reasons,
//   ENTRY REGION OFFSET ADDRESS REASONS
// ENTRY the entry's number in the K7 file, from 1; REGION header, name or data; OFFSET
// the byte's offset in the region, or FIRST-LAST; ADDRESS the Oric address of a data byte
// as $HHHH (or $HHHH-$HHHH), - elsewhere; REASONS among parity, framing, timing, lost
// signal and conflict, joined by ", ". An entry lost whole, of which only a lead-in was
// found, is the line "- entry SECONDSs - lost signal", SECONDS where the lead-in began in
// the recording. Each line ends in a line feed.
std::string error_map_text(const Recording& entries);
