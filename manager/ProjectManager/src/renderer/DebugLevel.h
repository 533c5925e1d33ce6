#pragma once
// Trace level of the project library: 0 until Project::SetDebugLevel sets it.
// Defined once, in DebugLevel.cpp.

extern int DebugLevel;
