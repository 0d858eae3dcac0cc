// The keywords of Oric BASIC, by token byte 0x80 to 0xF6.
#pragma once

#include <cstdint>

constexpr uint8_t first_token = 0x80;
constexpr uint8_t last_token = 0xF6;
constexpr int token_count = last_token - first_token + 1;  // 119

// Each keyword held in its row rather than pointed to, so that the table is constant data
// the start need not relocate: the longest keyword has 7 letters.
constexpr int token_room = 8;
using TokenTable = const char[token_count][token_room];
extern const TokenTable token_table;
