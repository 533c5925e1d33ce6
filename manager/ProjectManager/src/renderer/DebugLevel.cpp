/*
 * Storage for the process-wide trace level, which starts at zero.
 */
#include "DebugLevel.h"

int DebugLevel = 0;
