/*
 * Merges several recordings of one tape into a single list of entries, then turns such a list into
 * stored bytes and a text map of its doubtful bytes. A flag byte runs beside each header, name and
 * data byte, 0 meaning clean, and steers the matching, the merging and the map alike.
 * merge_recordings sets aside entries lost whole, folds the other recordings one by one into the
 * fullest, and adds lost entries last if the result is still short. append_stored_entry writes
 * nothing for a lost entry and error_map_text gives it no number, so the map's numbers follow the
 * stored order.
 */
#include "cassette/recovered.h"

#include <cstdio>

namespace {

// Whether two entries are the same tape file, as far as their clean bytes tell.
bool same_entry(const RecoveredEntry& a, const RecoveredEntry& b) {
  // Header bytes 0, 1 and 8 are not compared, so entries that differ only there still match. A
  // byte doubtful on either side agrees with anything.
  for (int i = 2; i < 8; ++i) {
    if (a.header_flags[i] == 0 && b.header_flags[i] == 0 && a.header[i] != b.header[i]) {
      return false;
    }
  }
  if (a.name.size() != b.name.size()) return false;
  for (size_t i = 0; i < a.name.size(); ++i) {
    if (a.name_flags[i] == 0 && b.name_flags[i] == 0 && a.name[i] != b.name[i]) return false;
  }
  return true;
}

// Takes into value and flags the other's byte where it is cleaner.
void merge_byte(uint8_t& value, uint8_t& flags, uint8_t other, uint8_t other_flags) {
  if (flags == 0 && other_flags == 0) {
    // The value held first stays: a clean 41 against a clean 43 leaves 41, marked flag_conflict.
    if (value != other) flags = flag_conflict;
    return;
  }
  // A conflict is final. Two clean readings already disagreed, so a clean byte from a third
  // recording does not settle it.
  if ((flags & flag_conflict) != 0) return;
  if (other_flags == 0) {
    value = other;
    flags = 0;
  }
}

size_t doubtful_count(const RecoveredEntry& entry) {
  size_t count = 0;
  for (uint8_t flags : entry.header_flags) count += flags != 0;
  for (uint8_t flags : entry.name_flags) count += flags != 0;
  for (uint8_t flags : entry.data_flags) count += flags != 0;
  return count;
}

// Folds other into into, byte by byte when their data has the same length. With different lengths
// the offsets cannot be paired, so one entry is kept whole, its header and name included.
void merge_into(RecoveredEntry& into, const RecoveredEntry& other) {
  bool same_length = into.data.size() == other.data.size();
  bool into_addresses_clean = (into.header_flags[4] | into.header_flags[5] | into.header_flags[6] |
                               into.header_flags[7]) == 0;
  bool other_addresses_clean = (other.header_flags[4] | other.header_flags[5] |
                                other.header_flags[6] | other.header_flags[7]) == 0;
  if (!same_length) {
    // The data of another length is taken whole from the recording whose header says it
    // clean, or else from the one that has fewer doubtful bytes.
    bool take_other = other_addresses_clean && !into_addresses_clean;
    if (into_addresses_clean == other_addresses_clean) {
      // On a tie the entry already held stays.
      take_other = doubtful_count(other) < doubtful_count(into);
    }
    if (take_other) into = other;
    // Both flags were worked out before the assignment above, so they still describe the two
    // entries as they came in. Clean addresses with unlike data lengths contradict each other, so
    // bytes 4 to 7 are marked whichever entry was kept.
    if (into_addresses_clean && other_addresses_clean) {
      for (int i = 4; i < 8; ++i) into.header_flags[i] |= flag_conflict;
    }
    return;
  }
  for (int i = 0; i < 9; ++i) {
    merge_byte(into.header[i], into.header_flags[i], other.header[i], other.header_flags[i]);
  }
  if (into.name.size() == other.name.size()) {
    for (size_t i = 0; i < into.name.size(); ++i) {
      merge_byte(into.name[i], into.name_flags[i], other.name[i], other.name_flags[i]);
    }
  }
  for (size_t i = 0; i < into.data.size(); ++i) {
    merge_byte(into.data[i], into.data_flags[i], other.data[i], other.data_flags[i]);
  }
}

void append_reasons(std::string& line, uint8_t flags) {
  // The order of this table is the order of the words in the map: parity and conflict together
  // give "parity, conflict".
  const struct {
    uint8_t flag;
    const char* word;
  } reasons[] = {{flag_parity, "parity"},
                 {flag_framing, "framing"},
                 {flag_timing, "timing"},
                 {flag_lost, "lost signal"},
                 {flag_conflict, "conflict"}};
  bool first = true;
  for (const auto& reason : reasons) {
    if ((flags & reason.flag) == 0) continue;
    if (!first) line += ", ";
    line += reason.word;
    first = false;
  }
}

// Adds one line to text for each run of neighbouring bytes whose flags are equal and not 0. A
// change of flags starts a new line: flags 0, parity, parity, framing give a line for 1-2 and one
// for 3. A negative base_address means the region has no addresses.
void map_region(std::string& text, size_t number, const char* region, const uint8_t* flags,
                size_t count, long base_address) {
  size_t i = 0;
  while (i < count) {
    if (flags[i] == 0) {
      ++i;
      continue;
    }
    size_t last = i;
    while (last + 1 < count && flags[last + 1] == flags[i]) ++last;
    char field[64];
    std::snprintf(field, sizeof field, "%zu %s ", number, region);
    std::string line = field;
    if (last == i) {
      std::snprintf(field, sizeof field, "%zu ", i);
    } else {
      std::snprintf(field, sizeof field, "%zu-%zu ", i, last);
    }
    line += field;
    if (base_address < 0) {
      line += "- ";
    } else if (last == i) {
      std::snprintf(field, sizeof field, "$%04lX ", (base_address + long(i)) & 0xFFFF);
      line += field;
    } else {
      // The mask keeps addresses to 16 bits, so they wrap: base FFFE and offset 3 give $0001.
      std::snprintf(field, sizeof field, "$%04lX-$%04lX ", (base_address + long(i)) & 0xFFFF,
                    (base_address + long(last)) & 0xFFFF);
      line += field;
    }
    append_reasons(line, flags[i]);
    text += line;
    text += '\n';
    i = last + 1;
  }
}

}  // namespace

Recording merge_recordings(const std::vector<Recording>& with_lost) {
  if (with_lost.empty()) return {};
  // Entries lost whole are kept apart: the entries are matched without them.
  std::vector<Recording> recordings(with_lost.size());
  // Counts lost entries too, unlike the choice of base below. It tells at the end whether the
  // merged list is still short of what one recording saw.
  size_t most_seen = 0;
  size_t most_seen_at = 0;
  for (size_t r = 0; r < with_lost.size(); ++r) {
    for (const RecoveredEntry& entry : with_lost[r]) {
      if (!entry.lost_whole) recordings[r].push_back(entry);
    }
    if (with_lost[r].size() > most_seen) {
      most_seen = with_lost[r].size();
      most_seen_at = r;
    }
  }
  // The recording that holds the most entries is the one the others are matched against.
  size_t base = 0;
  for (size_t r = 1; r < recordings.size(); ++r) {
    if (recordings[r].size() > recordings[base].size()) base = r;
  }
  Recording merged = recordings[base];
  for (size_t r = 0; r < recordings.size(); ++r) {
    if (r == base) continue;
    const Recording& other = recordings[r];
    // merged may have grown in an earlier round, so the count is compared with its present size,
    // not with that of the base recording.
    if (other.size() == merged.size()) {
      for (size_t e = 0; e < merged.size(); ++e) merge_into(merged[e], other[e]);
      continue;
    }
    // Each merged entry takes at most one entry of this recording, so two alike entries on the
    // tape are not folded into one.
    std::vector<bool> used(merged.size(), false);
    for (const RecoveredEntry& entry : other) {
      // merged.size() stands for no match, and the search stops at the first unused entry that
      // fits.
      size_t match = merged.size();
      for (size_t e = 0; e < merged.size() && match == merged.size(); ++e) {
        if (!used[e] && same_entry(merged[e], entry)) match = e;
      }
      if (match == merged.size()) {
        merged.push_back(entry);
        // Keeps used as long as merged, and stops a later entry of the same recording from
        // matching the one just added.
        used.push_back(true);
        continue;
      }
      used[match] = true;
      merge_into(merged[match], entry);
    }
  }
  // Entries lost in a recording that no other recording gives in full stay named.
  if (merged.size() < most_seen) {
    // With 3 entries seen, one of them lost, and only 2 merged, the lost one is added here, after
    // the whole ones.
    for (const RecoveredEntry& entry : with_lost[most_seen_at]) {
      if (entry.lost_whole) merged.push_back(entry);
    }
  }
  return merged;
}

void append_stored_entry(const RecoveredEntry& entry, std::vector<uint8_t>& out) {
  if (entry.lost_whole) return;
  const uint8_t signature[4] = {0x16, 0x16, 0x16, 0x24};
  out.insert(out.end(), signature, signature + 4);
  out.insert(out.end(), entry.header, entry.header + 9);
  // A 0 ends the name in the stored form, so a 0 inside it is written as '?' to keep the name from
  // ending early.
  for (uint8_t c : entry.name) out.push_back(c == 0 ? uint8_t('?') : c);
  out.push_back(0);
  out.insert(out.end(), entry.data.begin(), entry.data.end());
}

bool has_doubtful_bytes(const Recording& entries) {
  for (const RecoveredEntry& entry : entries) {
    // A lost entry has to be tested by itself, since its flags need not show the loss.
    if (entry.lost_whole || doubtful_count(entry) != 0) return true;
  }
  return false;
}

std::string error_map_text(const Recording& entries) {
  std::string text;
  size_t number = 0;
  for (size_t e = 0; e < entries.size(); ++e) {
    const RecoveredEntry& entry = entries[e];
    if (entry.lost_whole) {
      char line[64];
      std::snprintf(line, sizeof line, "- entry %.1fs - lost signal\n", entry.start_seconds);
      text += line;
      continue;
    }
    ++number;
    // The start address lies high byte first: 05 01 gives $0501, the address of data offset 0.
    long start = long(entry.header[6]) << 8 | entry.header[7];
    map_region(text, number, "header", entry.header_flags, 9, -1);
    map_region(text, number, "name", entry.name_flags.data(), entry.name_flags.size(), -1);
    map_region(text, number, "data", entry.data_flags.data(), entry.data_flags.size(), start);
  }
  return text;
}
