// The keywords of Oric BASIC, by token byte 0x80 to 0xF6.
#pragma once

#include <cstdint>

constexpr uint8_t first_token = 0x80;
constexpr uint8_t last_token = 0xF6;
constexpr int token_count = last_token - first_token + 1;  // 119

using TokenTable = const char* const[token_count];
extern const TokenTable token_table;
