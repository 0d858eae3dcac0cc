#include "listing/speed_path.h"

#include <initializer_list>

#include "platform/processor.h"

namespace {

// The way chosen; none until a listing first asks, so that a run that lists nothing never
// asks the processor.
bool chosen = false;
SpeedPath chosen_path = SpeedPath::plain;

}  // namespace

// The processor has no features off x86, where the faster ways are not built.
bool speed_path_available(SpeedPath path) {
  switch (path) {
    case SpeedPath::plain:
      return true;
    case SpeedPath::ssse3:
      return processor_features().ssse3;
    case SpeedPath::vbmi:
      return processor_features().avx512_vbmi;
  }
  return false;
}

SpeedPath fastest_speed_path() {
  for (SpeedPath path : {SpeedPath::vbmi, SpeedPath::ssse3}) {
    if (speed_path_available(path)) return path;
  }
  return SpeedPath::plain;
}

SpeedPath listing_speed_path() {
  if (!chosen) choose_speed_path(fastest_speed_path());
  return chosen_path;
}

bool choose_speed_path(SpeedPath path) {
  if (!speed_path_available(path)) return false;
  chosen_path = path;
  chosen = true;
  return true;
}
