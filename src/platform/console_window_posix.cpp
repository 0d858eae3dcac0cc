#include "platform/console_window.h"

// A terminal outlives the programs run in it: there is no window to hold.
void hold_own_console_window() {}
