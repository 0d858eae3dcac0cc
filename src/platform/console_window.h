// The window of a console that the system opened for the program alone, as Windows does
// for a program started from its icon: it would close the moment the run ends, before its
// last lines can be read. Elsewhere, and where the program shares its console with the
// shell or script that started it, nothing changes.
#pragma once

// Called once, first thing: when the console was made for this process alone, the end of
// the run through exit() then says on the console that a key closes the window, and
// waits for one. Does nothing where there is no such console.
void hold_own_console_window();
