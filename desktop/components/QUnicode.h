#pragma once
// A UTF-16 text that travels through the class library's 8-bit string
// properties in the "FEFF" hex form ("FEFF" and four hexadecimal digits per
// UTF-16 unit) or as ANSI text in the system code page.

#include <string_view>

#include "SysUtils.h"

class QUnicode {
public:
    QUnicode();
    QUnicode(const AnsiString& text);
    QUnicode(const char* text);
    QUnicode(const char16_t* text);
#ifdef _WIN32
    QUnicode(const wchar_t* text);
#endif
    QUnicode(const QUnicode& other);
    ~QUnicode();
    QUnicode& operator=(const QUnicode& other);

    AnsiString ToAnsiString() const;
    AnsiString ToHexString() const;
    static AnsiString HexFromWide(const char16_t* text);
    const char16_t* c_str() const { return buffer_; }
#ifdef _WIN32
    const wchar_t* wc_str() const { return reinterpret_cast<const wchar_t*>(buffer_); }
#endif
    std::u16string_view View() const;

    int Length() const;
    bool IsEmpty() const;
    int Pos(const QUnicode& sub) const;
    bool operator==(const QUnicode& other) const;
    bool operator!=(const QUnicode& other) const { return !(*this == other); }
    char16_t& operator[](int pos);

    QUnicode operator+(const QUnicode& other) const;
    QUnicode SubString(int start, int count) const;
    QUnicode& Delete(int start, int count);
    QUnicode& Insert(const QUnicode& text, int pos);

    // 1 when the text came from the hex form, a wide string or an operation
    // of this class; 0 when it came from plain ANSI text.
    int IsUnicode() const { return unicode_; }
    const AnsiString& Ansi() const { return ansi_; }

private:
    static QUnicode FromUnits(std::u16string_view units);
    void AssignUnits(std::u16string_view units);
    void ReadHexForm(const AnsiString& text);

    AnsiString ansi_;
    int unicode_ = 1;
    char16_t* buffer_ = nullptr;
    char16_t spare_ = 0;
};
