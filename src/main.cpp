/*
 * Passes the arguments to bandix_main, whose result becomes the exit status.
 */
#include "driver/run.h"

int main(int argc, char** argv) {
  return bandix_main(argc, argv);
}
