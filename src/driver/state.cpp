#include "driver/state.h"

void release_all(RunState& run) {
  for (int slot = 0; slot < table_slots; ++slot) {
    free_entry(run.entries[slot]);
    free_entry(run.merges[slot]);
  }
  run.line_buffer.reset();
  for (std::FILE** stream :
       {&run.k7_stream, &run.source_stream, &run.new_k7_stream, &run.output_stream}) {
    if (*stream != nullptr) std::fclose(*stream);
    *stream = nullptr;
  }
}
