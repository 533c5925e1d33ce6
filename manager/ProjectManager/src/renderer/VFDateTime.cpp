/*
 * Builds the date-time field's text. The current instant is moved by whole days and hours, broken
 * into local time, and formatted by wcsftime; the field's UTF-16 format is converted to wide
 * characters for the call and the result is converted back. XML_Load and XML_Save carry the format
 * and the two offsets as attributes. RenderingBefore puts the text into the parent and flags a
 * refresh only when the text changed, and RenderingAfter records the parent's size.
 */
#include "VFDateTime.h"

#include <cwchar>
#include <ostream>

#include "Conversions.h"
#include "DebugLevel.h"
#include "LogSystem.h"
#include "Renderable.h"
#include "Stopwatch.h"
#include "XmlAccess.h"

namespace {
// Room for the formatted text in wide characters, terminator included, so wcsftime can return at
// most 1023 characters.
constexpr size_t FormatBufferChars = 1024;

// UTF-16 to the C library's wide characters (UTF-32), pairs joined.
std::wstring ToWide(const std::u16string& s) {
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) out += static_cast<wchar_t>(NextCodePoint(s, i));
    return out;
}

std::u16string FromWide(const wchar_t* s, size_t n) {
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const char32_t c = static_cast<char32_t>(s[i]);
        // A code point above U+FFFF becomes a surrogate pair, e.g. U+1F600: 0xF600 after
        // subtracting 0x10000, high 0xD800+0x3D = 0xD83D, low 0xDC00+0x200 = 0xDE00; values past
        // U+10FFFF match neither branch and are dropped.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else if (c < 0x10000) {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

// With lo <= hi, holds v inside lo..hi, e.g. Clamp(9000, -7300, 7300) is 7300.
int Clamp(int v, int lo, int hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}
}  // namespace

QVariableFDateTime::QVariableFDateTime(Renderable* AParent) : QVariableFieldsManager(AParent) {
    RenameParentByDefault("Date & time");
}

// Missing attributes read as an empty format and zero offsets; the result is 0 in every case, a
// null node included.
int QVariableFDateTime::XML_Load(xmlNodePtr ANode) {
    if (ANode == nullptr) return 0;
    FormattingString = UtfConverter::FromUtf8(xml2string(ANode, "FormattingString", ""));
    DateOffset = xml2int(ANode, "DateOffset", 0);
    TimeOffset = xml2int(ANode, "TimeOffset", 0);
    return 0;
}

// The type name written here is the one XML_CreateVariableManager maps back to this class; the
// format goes out as UTF-8.
int QVariableFDateTime::XML_Save(xmlNodePtr ANode) {
    if (ANode == nullptr) return 0;
    xmlNodePtr node = xmlNewChild(ANode, nullptr, BAD_CAST "VariableFManager", nullptr);
    xmlWriteFormatAttribute(node, "VarFManType", "%s", "UnivDateTime");
    xmlWriteFormatAttribute(node, "FormattingString", "%s",
                            UtfConverter::ToUtf8(FormattingString).c_str());
    xmlWriteFormatAttribute(node, "DateOffset", "%d", DateOffset);
    xmlWriteFormatAttribute(node, "TimeOffset", "%d", TimeOffset);
    return 0;
}

int QVariableFDateTime::XML_SaveShortInfo(xmlNodePtr ANode) {
    xmlWriteFormatAttribute(ANode, "VarFManType", "%s", "UnivDateTime");
    return 0;
}

std::u16string QVariableFDateTime::CreateVFContentAt(time_t ANow) {
    time_t t = ANow;
    if (DateOffset != 0 || TimeOffset != 0) {
        DateOffset = Clamp(DateOffset, -7300, 7300);
        TimeOffset = Clamp(TimeOffset, -24, 24);
        // e.g. DateOffset 1 and TimeOffset -2 move t by 86400 - 7200 = 79200 seconds.
        t += static_cast<time_t>(DateOffset) * 86400 + static_cast<time_t>(TimeOffset) * 3600;
    }
    // An empty format gives an empty text before any time conversion is done.
    if (FormattingString.empty()) return std::u16string();
    // localtime_r is not required to read the time-zone setting itself, so tzset is called first
    // to follow a changed TZ.
    tzset();
    struct tm local;
    // A time that cannot be broken into local time gives an empty text.
    if (localtime_r(&t, &local) == nullptr) return std::u16string();
    const std::wstring format = ToWide(FormattingString);
    wchar_t buffer[FormatBufferChars];
    // 0 also for a result that does not fit: the text is then empty.
    const size_t n = wcsftime(buffer, FormatBufferChars, format.c_str(), &local);
    return FromWide(buffer, n);
}

std::u16string QVariableFDateTime::CreateVFContent() {
    return CreateVFContentAt(time(nullptr));
}

std::string QVariableFDateTime::GetPreview() {
    return UtfConverter::ToUtf8(CreateVFContent());
}

void QVariableFDateTime::RenderingBefore() {
    if (DebugLevel > 101)
        lcout << "(Project Manager)QVariableFDateTime::RenderingBefore " << GetObjectIDString()
              << std::endl;
    // DebugLevel 99 times the text building, in microseconds, between these two calls.
    if (DebugLevel == 99) QusPerformanceTest(0);
    std::u16string text = CreateVFContent();
    if (DebugLevel == 99)
        lcout << "(Project Manager)QVariableFDateTime::RenderingBefore (CreateVFContent())[us]:"
              << QusPerformanceTest(1) << std::endl;
    const bool changed = VF_SetObjectText(std::move(text), true);
    // An equal text leaves the parent's text and clears Refresh; only a changed text sets it.
    if (Parent) Parent->Refresh = changed;
}

void QVariableFDateTime::RenderingAfter() {
    RecordPreviousDim();
}
