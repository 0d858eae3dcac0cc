#include <cstdlib>

#include "driver/run.h"
#include "platform/console_window.h"

// The run ends through exit() everywhere, as returning from main would: where a run may be
// put aside while it waits for a key (the page), main's own return is no longer the end of
// the process, and exit() alone flushes the streams and gives the status.
int main(int argc, char** argv) {
  hold_own_console_window();
  std::exit(bandix_main(argc, argv));
}
