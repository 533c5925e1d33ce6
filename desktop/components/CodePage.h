#pragma once
// Conversion between 8-bit text in the system ANSI code page and UTF-16.
// On Windows this is the platform's conversion with the active code page;
// natively it is one of two fixed tables (Windows-1252 by default, or
// Windows-1250), chosen with SetNative, so that the same code is tested on
// both.

#include <string>
#include <string_view>

namespace codepage {

// The active ANSI code page (GetACP on Windows).
unsigned Active();

// Native builds only: 1250 or 1252 (anything else selects 1252).
void SetNative(unsigned cp);

// Every byte becomes one unit (multi-byte code pages: as the platform converts).
std::u16string ToWide(std::string_view ansi);

// Characters that the code page lacks become its default character "?".
std::string FromWide(std::u16string_view wide);

}  // namespace codepage
