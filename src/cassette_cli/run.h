// The run of bandix-cassette, from its command line to its exit status: the only place
// that decides what a failure means and prints the messages.
#pragma once

// The exit status of the run (CassetteStatus).
int cassette_main(int argc, char** argv);
