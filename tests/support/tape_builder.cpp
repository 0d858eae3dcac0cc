/*
 * Makes tape entries in two forms, a TapeEntry in memory and the flat bytes of a tape.
 * entry_holding and stored_entry work out the end address from the data, build a header with
 * entry_header and hand over to entry_from and stored_form. Those two take the header as given, so
 * a test that wants a header at odds with its data calls them directly.
 */
#include "support/tape_builder.h"

#include <cstdlib>
#include <cstring>

EntryHeader entry_header(uint8_t file_type, uint8_t auto_run, uint16_t start, uint16_t end) {
  EntryHeader header = {};
  header.file_type = file_type;
  header.auto_run = auto_run;
  header.end_hi = uint8_t(end >> 8);
  header.end_lo = uint8_t(end & 0xFF);
  header.start_hi = uint8_t(start >> 8);
  header.start_lo = uint8_t(start & 0xFF);
  return header;
}

TapeEntry entry_from(const EntryHeader& header, const std::string& name, const uint8_t* data,
                     size_t size) {
  TapeEntry entry;
  std::memcpy(entry.signature, tape_signature, sizeof entry.signature);
  entry.header = header;
  entry.start_address = uint16_t(header.start_hi << 8 | header.start_lo);
  entry.end_address = uint16_t(header.end_hi << 8 | header.end_lo);
  std::memcpy(entry.name, name.data(),
              name.size() < max_name_length ? name.size() : max_name_length);
  if (size > 0) {
    uint8_t* buffer = own_new_data(entry, size);
    if (buffer == nullptr) std::abort();
    std::memcpy(buffer, data, size);
  }
  return entry;
}

TapeEntry entry_holding(const std::string& name, uint8_t file_type, uint8_t auto_run,
                        uint16_t start, const Bytes& data) {
  // The end address is that of the last byte, not one past it: 24 bytes from $0501 end at $0518.
  // With empty data the cast wraps to 16 bits, so start $0501 gives $0500 and start 0 gives $FFFF.
  uint16_t end = uint16_t(start + data.size() - 1);
  return entry_from(entry_header(file_type, auto_run, start, end), name, data.data(), data.size());
}

Bytes stored_form(const Bytes& signature, const EntryHeader& header, const std::string& name,
                  const Bytes& data) {
  Bytes out = signature;
  const auto* head = reinterpret_cast<const uint8_t*>(&header);
  out.insert(out.end(), head, head + sizeof header);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

Bytes stored_entry(const std::string& name, uint8_t file_type, uint8_t auto_run, uint16_t start,
                   const Bytes& data) {
  Bytes signature(tape_signature, tape_signature + sizeof tape_signature);
  uint16_t end = uint16_t(start + data.size() - 1);
  return stored_form(signature, entry_header(file_type, auto_run, start, end), name, data);
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
