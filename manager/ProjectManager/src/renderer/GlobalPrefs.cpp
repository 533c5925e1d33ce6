/*
 * Definitions of the shared state, starting with double buffering on.
 */
#include "GlobalPrefs.h"

QGlobalPrefs GlobalPrefs;
volatile bool DoubleBuffering = true;
bool isPrintStart = false;
