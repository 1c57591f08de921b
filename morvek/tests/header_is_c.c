/*
 * Compiling this as C shows that the header needs no C++.
 */
#include "morvek.h"

int morvek_header_is_c(void) { return 0; }
