// The run of one command, from the start-up lines to the exit status: the passes over the
// command line, the K7 file, the names, the slots and the finish.
#pragma once

// Returns 0 at the normal end; every other end leaves the process from inside the run,
// through the console's end_run.
int bandix_main(int argc, char** argv);
