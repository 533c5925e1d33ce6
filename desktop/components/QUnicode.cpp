/*
 * Holds a UTF-16 text in a heap buffer closed by a zero unit, filled from the "FEFF" hex form,
 * from ANSI text through the code page, or from a wide string. The constructors, assignment,
 * Delete and Insert build a fresh buffer through AssignUnits. Length, comparison and views stop at
 * the first zero unit, so a zero inside the text cuts it short there. Pos, SubString, Delete,
 * Insert and operator[] count positions from 1, and a text rebuilt by FromUnits carries an empty
 * ansi_ and unicode_ 1.
 */
#include "QUnicode.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "CodePage.h"

namespace {

// Termination is looked for over at most this many units.
constexpr size_t kMaxUnits = size_t(1) << 31;

// Returns the index of the first zero unit, so u"ab" gives 2; when none appears within limit units
// it throws, which bounds every scan.
size_t TerminatedLength(const char16_t* text, size_t limit)
{
    for (size_t i = 0; i < limit; ++i) {
        if (text[i] == 0)
            return i;
    }
    throw Exception("QUnicode: Cannot find string termination!!!");
}

bool StartsWithHexPrefix(const AnsiString& text)
{
    // The prefix test is case-sensitive: "feff0041" is read as plain ANSI text.
    return text.size() >= 4 && text.compare(0, 4, "FEFF") == 0;
}

}  // namespace

QUnicode::QUnicode()
{
    AssignUnits({});
}

QUnicode::QUnicode(const AnsiString& text) : ansi_(text)
{
    if (StartsWithHexPrefix(text)) {
        unicode_ = 1;
        try {
            ReadHexForm(text);
        } catch (...) {
            // A constructor that throws leaves no object behind to free it.
            delete[] buffer_;
            buffer_ = nullptr;
            // Rethrows so that the caller still sees why the hex form was refused.
            throw;
        }
        return;
    }
    unicode_ = 0;
    AssignUnits(codepage::ToWide(text));
}

QUnicode::QUnicode(const char* text) : QUnicode(AnsiString(text)) {}

QUnicode::QUnicode(const char16_t* text)
{
    // No ansi_ is kept here, and unicode_ keeps its default of 1.
    AssignUnits(std::u16string_view(text, TerminatedLength(text, kMaxUnits - 1)));
}

#ifdef _WIN32
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows wide characters are UTF-16 units");
QUnicode::QUnicode(const wchar_t* text) : QUnicode(reinterpret_cast<const char16_t*>(text)) {}
#endif

QUnicode::QUnicode(const QUnicode& other) : ansi_(other.ansi_), unicode_(other.unicode_)
{
    // A source with no buffer leaves this copy without one as well.
    if (other.buffer_ != nullptr)
        AssignUnits(other.View());
}

QUnicode::~QUnicode()
{
    delete[] buffer_;
}

QUnicode& QUnicode::operator=(const QUnicode& other)
{
    // Without this check the buffer would be freed below before being copied from.
    if (this == &other)
        return *this;
    delete[] buffer_;
    buffer_ = nullptr;
    unicode_ = other.unicode_;
    ansi_ = other.ansi_;
    if (other.buffer_ != nullptr)
        AssignUnits(other.View());
    return *this;
}

void QUnicode::AssignUnits(std::u16string_view units)
{
    // The new buffer is filled before the old one is freed, so units may view the current buffer
    // itself.
    auto* fresh = new char16_t[units.size() + 1];
    std::copy(units.begin(), units.end(), fresh);
    fresh[units.size()] = 0;
    delete[] buffer_;
    buffer_ = fresh;
}

void QUnicode::ReadHexForm(const AnsiString& text)
{
    // The length counts the four-digit prefix: "FEFF0041" gives count (8 - 4) / 4 = 1 and the unit
    // 0x0041. A wrong length leaves an empty text before the throw.
    if (text.size() % 4 != 0) {
        AssignUnits({});
        throw Exception("QUnicode: Wrong intput-string length!!!");
    }
    const size_t count = (text.size() - 4) / 4;
    std::u16string units(count, u'\0');
    for (size_t i = 0; i < count; ++i)
        units[i] = static_cast<char16_t>(StrToInt("0x" + text.substr(4 + 4 * i, 4)));
    AssignUnits(units);
}

std::u16string_view QUnicode::View() const
{
    if (buffer_ == nullptr)
        return {};
    return std::u16string_view(buffer_, TerminatedLength(buffer_, kMaxUnits));
}

AnsiString QUnicode::ToAnsiString() const
{
    return codepage::FromWide(View());
}

AnsiString QUnicode::HexFromWide(const char16_t* text)
{
    // Writes each unit as four uppercase digits, high nibble first, the form ReadHexForm reads
    // back: u"A" gives "FEFF0041", and a null pointer gives "FEFF" alone.
    static const char kDigits[] = "0123456789ABCDEF";
    AnsiString out = "FEFF";
    if (text == nullptr)
        return out;
    const size_t n = TerminatedLength(text, kMaxUnits);
    out.reserve(4 + 4 * n);
    for (size_t i = 0; i < n; ++i) {
        const unsigned u = text[i];
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(kDigits[(u >> shift) & 0xF]);
    }
    return out;
}

AnsiString QUnicode::ToHexString() const
{
    return HexFromWide(buffer_);
}

int QUnicode::Length() const
{
    return static_cast<int>(View().size());
}

bool QUnicode::IsEmpty() const
{
    return buffer_ == nullptr || buffer_[0] == 0;
}

int QUnicode::Pos(const QUnicode& sub) const
{
    const auto text = View();
    const auto pattern = sub.View();
    // Gives the 1-based position, 0 when absent: "abc".Pos("bc") finds index 1 and returns 2; an
    // empty pattern in a non-empty text returns 1.
    if (text.empty() || pattern.size() > text.size())
        return 0;
    const size_t at = text.find(pattern);
    return at == std::u16string_view::npos ? 0 : static_cast<int>(at) + 1;
}

bool QUnicode::operator==(const QUnicode& other) const
{
    return View() == other.View();
}

char16_t& QUnicode::operator[](int pos)
{
    const int len = Length();
    // With length 3, positions 1 to 3 reach buffer_[0] to buffer_[2] and 0 also reaches
    // buffer_[0]; any other position, or an empty text, returns spare_ reset to 0, so a write
    // there changes nothing.
    if (pos < 0 || pos > len || len == 0) {
        spare_ = 0;
        return spare_;
    }
    return buffer_[pos == 0 ? 0 : pos - 1];
}

QUnicode QUnicode::FromUnits(std::u16string_view units)
{
    // Copying into a std::u16string supplies the closing zero that the char16_t constructor scans
    // for.
    const std::u16string copy(units);
    return QUnicode(copy.c_str());
}

QUnicode QUnicode::operator+(const QUnicode& other) const
{
    std::u16string joined(View());
    joined.append(other.View());
    QUnicode result = FromUnits(joined);
    // The ANSI copies are joined on their own and may not match the units when either side did not
    // come from ANSI text.
    result.ansi_ = ansi_ + other.ansi_;
    return result;
}

QUnicode QUnicode::SubString(int start, int count) const
{
    const auto text = View();
    const int len = static_cast<int>(text.size());
    if (start <= 0)
        start = 1;
    if (text.empty() || start > len || count <= 0)
        return FromUnits({});
    // The count is cut at the end: "hello".SubString(4, 10) takes min(10, 2) units and gives "lo".
    const int n = std::min(count, len - start + 1);
    return FromUnits(text.substr(start - 1, n));
}

QUnicode& QUnicode::Delete(int start, int count)
{
    const int len = Length();
    if (start <= 0 || len == 0)
        return *this;
    // Positions past the text leave it as it is; the count stops at its end.
    if (start > len || count <= 0) {
        *this = FromUnits(View());
        return *this;
    }
    // end is the first position kept after the gap: "hello".Delete(2, 2) gives end 4, then "h" +
    // "lo" = "hlo".
    const int end = start + std::min(count, len - start + 1);
    const QUnicode joined = SubString(1, start - 1) + SubString(end, len);
    *this = FromUnits(joined.View());
    return *this;
}

QUnicode& QUnicode::Insert(const QUnicode& text, int pos)
{
    // An empty insert returns at once and keeps ansi_ and unicode_ as they were.
    if (text.IsEmpty())
        return *this;
    const int len = Length();
    if (pos <= 0)
        pos = 1;
    // Positions are clamped to 1..len + 1, so len + 1 or more appends: "ab".Insert("X", 9) gives
    // "abX".
    if (pos > len + 1)
        pos = len + 1;
    const QUnicode joined = SubString(1, pos - 1) + text + SubString(pos, len);
    *this = FromUnits(joined.View());
    return *this;
}
