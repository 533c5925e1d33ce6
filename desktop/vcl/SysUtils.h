#pragma once
// Strings, exceptions and number conversions of the class library, on the
// standard library so that they build on Windows and natively alike.

#include <stdexcept>
#include <string>

using AnsiString = std::string;

// The class library's base exception: a message text.
class Exception : public std::runtime_error {
public:
    explicit Exception(const AnsiString& message) : std::runtime_error(message) {}
    AnsiString Message() const { return what(); }
};

// A text that is no number where a number was asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Decimal or "0x"-prefixed hexadecimal integer; anything else throws EConvertError
// with the message "'text' is not a valid integer value".
int StrToInt(const AnsiString& text);
int StrToIntDef(const AnsiString& text, int def);
AnsiString IntToStr(long long value);

// A file that cannot be opened by a file stream.
class EFOpenError : public Exception {
public:
    using Exception::Exception;
};

// The folder of the running program, with a trailing path delimiter.
AnsiString ProgramFolder();
// The platform's path delimiter.
char PathDelimiter();

// Shows a text in a message box titled with the application's title (Windows);
// natively writes it to the standard error. A test may divert every message
// through ShowMessageHook.
void ShowMessage(const AnsiString& text);
extern void (*ShowMessageHook)(const AnsiString& text);
