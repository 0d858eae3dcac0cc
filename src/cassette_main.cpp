/*
 * Ends the process with the status that cassette_main returns.
 */
#include <cstdlib>

#include "cassette_cli/run.h"

int main(int argc, char** argv) {
  std::exit(cassette_main(argc, argv));
}
