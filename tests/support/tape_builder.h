// Tape entries and K7 files made in memory, for the tests and the fuzz targets: an entry as
// the program holds it, the stored bytes of an entry, and a tape of entries back to back.
// It uses nothing but the tape unit, so the fuzz targets can build it without GoogleTest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tape/entry.h"

using Bytes = std::vector<uint8_t>;

// The nine header bytes of an entry from start to end; the uninterpreted bytes are zero.
EntryHeader entry_header(uint8_t file_type, uint8_t auto_run, uint16_t start, uint16_t end);

// An entry in memory with the tape signature, the header as given and its addresses in both
// forms, the name cut after 254 characters, and a copy of the size bytes at data in a buffer
// of exactly that size (no buffer when size is 0). Nothing is checked against the header.
TapeEntry entry_from(const EntryHeader& header, const std::string& name, const uint8_t* data,
                     size_t size);
// A well-formed entry holding data from start on; empty data gives an entry without data
// whose end lies one below its start.
TapeEntry entry_holding(const std::string& name, uint8_t file_type, uint8_t auto_run,
                        uint16_t start, const Bytes& data);

// The stored form exactly as given: signature, header, name, its NUL, data. Nothing is
// checked, so damaged entries can be made too.
Bytes stored_form(const Bytes& signature, const EntryHeader& header, const std::string& name,
                  const Bytes& data);
// The stored form of a well-formed entry holding data from start on: the tape signature,
// the header of entry_header, the name and the data.
Bytes stored_entry(const std::string& name, uint8_t file_type, uint8_t auto_run, uint16_t start,
                   const Bytes& data);

// a followed by b: entries joined into a tape, or bytes added behind one.
Bytes operator+(Bytes a, const Bytes& b);
