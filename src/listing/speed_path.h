// The way the listings build their text: the fastest this processor has, unless a test or
// a benchmark chooses another within its own process (the program itself never does).
#pragma once

#include <cstdint>

// The ways, slowest first. ssse3 builds the dump lines with SSSE3 and marks the mixed
// listing's positions the plain way; vbmi does both with AVX-512 VBMI.
enum class SpeedPath : uint8_t { plain, ssse3, vbmi };

// true when this processor can take path.
bool speed_path_available(SpeedPath path);
// The fastest way this processor has.
SpeedPath fastest_speed_path();
// The way the listings take from now on: the one last chosen, else the fastest.
SpeedPath listing_speed_path();
// Makes the listings take path; false, with nothing changed, when the processor lacks it.
bool choose_speed_path(SpeedPath path);
