// A header damaged on the tape is salvaged where its fields can be: the entry is kept, its
// data as read, and the fields in doubt named.
#include <gtest/gtest.h>

#include <bit>

#include "signal_support.h"

namespace {

// A fast signal at 48 kHz of the bytes, each framed with 4 stop bits; the byte at
// bad_parity gets the wrong parity bit. A second of silence follows.
std::vector<float> fast_signal(const Bytes& bytes, size_t bad_parity, int gap_after) {
  std::string bits;
  for (size_t i = 0; i < bytes.size(); ++i) {
    bits += '0';
    for (int b = 0; b < 8; ++b) bits += char('0' + ((bytes[i] >> b) & 1));
    bool parity = std::popcount(bytes[i]) % 2 == 0;
    if (i == bad_parity) parity = !parity;
    bits += parity ? "1111"
                     "1"
                   : "0"
                     "1111";
    if (int(i) == gap_after) bits += std::string(100, '1');
  }
  std::vector<float> samples;
  for (char bit : bits) {
    samples.insert(samples.end(), 10, 0.7f);
    samples.insert(samples.end(), bit == '1' ? 10 : 20, -0.7f);
  }
  samples.insert(samples.end(), 48000, 0.0f);
  return samples;
}

TEST(CassetteSalvage, AnEndAddressInDoubtIsTheLengthRead) {
  Bytes data = pattern(40, 9);
  Bytes stored = stored_entry("AB", file_type_code, 0, 0x0700, data);
  // The lead-in before the entry's own 0x24, then its bytes from 0x24 on.
  Bytes signal(16, 0x16);
  signal.insert(signal.end(), stored.begin() + 3, stored.end());
  size_t end_hi = 16 + 1 + 4;  // header byte 4
  size_t name_end = 16 + 1 + 9 + 2;
  Recording got = decode_signal(fast_signal(signal, end_hi, int(name_end)), 48000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(k7_of(got), stored);
  EXPECT_EQ(error_map_text(got), "1 header 4 - parity, lost signal\n1 header 5 - lost signal\n");
}

TEST(CassetteSalvage, AFileTypeInDoubtKeepsTheEntryWhole) {
  Bytes data = pattern(40, 9);
  Bytes stored = stored_entry("AB", file_type_code, 0, 0x0700, data);
  Bytes signal(16, 0x16);
  signal.insert(signal.end(), stored.begin() + 3, stored.end());
  size_t file_type = 16 + 1 + 2;
  size_t name_end = 16 + 1 + 9 + 2;
  Recording got = decode_signal(fast_signal(signal, file_type, int(name_end)), 48000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(k7_of(got), stored);
  EXPECT_EQ(error_map_text(got), "1 header 2 - parity\n");
}

}  // namespace
