/*
 * Windows side of the code-page conversions, using the active ANSI code page; SetNative has no
 * effect here.
 */
#include "CodePage.h"

#ifdef _WIN32

#include <windows.h>

namespace codepage {

unsigned Active()
{
    return GetACP();
}

void SetNative(unsigned) {}

std::u16string ToWide(std::string_view ansi)
{
    if (ansi.empty())
        return {};
    std::u16string out(ansi.size(), u'\0');
    // One unit per byte suffices as a buffer; the result is cut to the units written, or emptied
    // when the conversion fails and n is 0.
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()),
                                      reinterpret_cast<wchar_t*>(out.data()), static_cast<int>(out.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

// Characters that the code page lacks become its default character, not a
// look-alike.
std::string FromWide(std::u16string_view wide)
{
    if (wide.empty())
        return {};
    const auto* src = reinterpret_cast<const wchar_t*>(wide.data());
    const int len = static_cast<int>(wide.size());
    // A first call without a buffer measures the bytes needed, and the second fills exactly that
    // many.
    const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, len, nullptr, 0, nullptr, nullptr);
    if (n <= 0)
        return {};
    std::string out(n, '\0');
    WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, src, len, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace codepage

#endif
