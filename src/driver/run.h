// The run of one command, from the start-up lines to the exit status.
#pragma once

// Returns 0 at the normal end; every other end leaves the process from inside the run.
int bandix_main(int argc, char** argv);
