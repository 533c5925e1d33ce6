/*
 * Integer parsing and formatting, the program's folder and path delimiter for Windows and for
 * native builds, and ShowMessage. ParseInt does the parsing for both StrToInt, which throws
 * EConvertError, and StrToIntDef, which falls back to the default.
 */
#include "SysUtils.h"

#include <cctype>
#include <climits>

namespace {

// Accepts leading spaces or tabs, an optional sign, then "0x", "0X" or "$" for hexadecimal, then
// digits up to the end. Trailing blanks or any other character fail. " -$1F" gives -31.
bool ParseInt(const AnsiString& text, int& out)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    int base = 10;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < text.size() && text[i] == '$') {
        base = 16;
        ++i;
    }
    // Text that is empty, or a sign or prefix with no digits after it, fails.
    if (i >= text.size())
        return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        int digit;
        if (std::isdigit(c))
            digit = c - '0';
        else if (base == 16 && std::isxdigit(c))
            digit = std::tolower(c) - 'a' + 10;
        else
            return false;
        value = value * base + digit;
        // Hexadecimal numbers may fill all 32 bits; decimal ones stay in range.
        const long long limit = base == 16 ? 0xFFFFFFFFLL : (negative ? -static_cast<long long>(INT_MIN) : INT_MAX);
        // The limit is checked after every digit, so value never grows far past it and the long
        // long cannot overflow. A negative decimal may reach 2147483648, so "-2147483648" parses;
        // "$FFFFFFFF" is accepted as 4294967295 and turns into -1 as an int.
        if (value > limit)
            return false;
    }
    if (negative)
        value = -value;
    out = static_cast<int>(static_cast<long long>(static_cast<int>(value)));
    return true;
}

}  // namespace

int StrToInt(const AnsiString& text)
{
    int value = 0;
    if (!ParseInt(text, value))
        throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

int StrToIntDef(const AnsiString& text, int def)
{
    int value = 0;
    return ParseInt(text, value) ? value : def;
}

AnsiString IntToStr(long long value)
{
    return std::to_string(value);
}

#ifdef _WIN32
#include <windows.h>

AnsiString ProgramFolder()
{
    char path[MAX_PATH + 1] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // n is the number of characters copied, so the path is cut there.
    AnsiString folder(path, n);
    const size_t cut = folder.find_last_of("\\/");
    // Everything up to and including the last separator is kept; a path with no separator gives an
    // empty folder.
    return cut == AnsiString::npos ? AnsiString() : folder.substr(0, cut + 1);
}

char PathDelimiter()
{
    return '\\';
}
#else
#include <unistd.h>

#include <climits>

AnsiString ProgramFolder()
{
    char path[PATH_MAX + 1] = {};
    // readlink adds no terminating null and returns -1 on failure, so n sets the length, and a
    // failure gives an empty folder.
    const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
    AnsiString folder(path, n > 0 ? static_cast<size_t>(n) : 0);
    const size_t cut = folder.rfind('/');
    return cut == AnsiString::npos ? AnsiString() : folder.substr(0, cut + 1);
}

char PathDelimiter()
{
    return '/';
}
#endif

void (*ShowMessageHook)(const AnsiString& text) = nullptr;

#ifdef _WIN32
AnsiString ApplicationTitle();

void ShowMessage(const AnsiString& text)
{
    // A set hook takes every message instead of the message box.
    if (ShowMessageHook != nullptr) {
        ShowMessageHook(text);
        return;
    }
    MessageBoxA(nullptr, text.c_str(), ApplicationTitle().c_str(), MB_OK);
}
#else
#include <cstdio>

void ShowMessage(const AnsiString& text)
{
    if (ShowMessageHook != nullptr) {
        ShowMessageHook(text);
        return;
    }
    // The text goes to standard error on its own line.
    std::fprintf(stderr, "%s\n", text.c_str());
}
#endif
