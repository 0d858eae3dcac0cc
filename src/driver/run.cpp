#include "driver/run.h"

int bandix_main(int, char**) { return 0; }
