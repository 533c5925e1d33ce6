/*
 * Checks the server configuration helpers. CarriedAsWritten decides whether a destination path can
 * go into the configuration unchanged, and Utf8 converts UTF-16 to the UTF-8 the configuration
 * holds. ConfigLines and AliasLines build directives from the destination and data-root paths.
 */
#include <gtest/gtest.h>

#include "ServerConfig.h"

using namespace serverconfig;

TEST(ServerConfig, PathsCarriedAsWritten)
{
    // A plain $, braces, #, %, spaces and paired surrogates pass. The ${ sequence, quotes, square
    // brackets, control characters, DEL and unpaired surrogates do not.
    struct Case {
        std::u16string path;
        bool carried;
    } cases[] = {
        {u"C:\\Program Files\\TVQ Printers\\", true},
        {u"C:\\Prüfung\\", true},
        {u"C:\\Папка\\", true},
        {u"C:\\表\\", true},
        {u"C:\\sp ace#h%25 x\\", true},
        {u"C:\\a$b\\{c}", true},
        {u"C:\\😀", true},  // a surrogate pair
        {u"C:\\a${TEMP}b\\", false},
        {u"C:\\a\"b\\", false},
        {u"C:\\dest a[1]b\\", false},  // a pattern in <Directory>
        {u"C:\\a[b\\", false},
        {u"C:\\a]b\\", false},
        {u"C:\\a\r\nListen 81\\", false},
        {u"C:\\a\nb", false},
        {u"C:\\a\tb", false},
        {u"C:\\a\x7F", false},
        {std::u16string(u"C:\\a") + char16_t(0xD800) + u"b", false},
        {std::u16string(u"C:\\a") + char16_t(0xDC00), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CarriedAsWritten(c.path), c.carried) << Utf8(c.path);
}

TEST(ServerConfig, Utf8Forms)
{
    EXPECT_EQ(Utf8(u"C:\\Prüfung"), "C:\\Pr\xC3\xBC" "fung");
    EXPECT_EQ(Utf8(u"Ж表"), "\xD0\x96\xE8\xA1\xA8");
    EXPECT_EQ(Utf8(u"😀"), "\xF0\x9F\x98\x80");
    // An unpaired surrogate still produces a three-byte sequence instead of being dropped.
    EXPECT_EQ(Utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");
    EXPECT_EQ(Utf8(u""), "");
}

TEST(ServerConfig, LinesCarryThePathsAsGiven)
{
    const std::string D = Utf8(u"C:\\Prüfung\\");
    const std::string A = Utf8(u"C:\\Данные");
    const auto lines = ConfigLines(D, A, 80);
    // The destination keeps its trailing backslash and is followed by forward slashes.
    EXPECT_EQ(lines[1], "ServerRoot \"C:\\Pr\xC3\xBC" "fung\\/TVQ-Editor/server/\"");
    EXPECT_EQ(lines[3], "ErrorLog \"" + A + "/TVQ/Editor/tmp/error.log\"");
    EXPECT_EQ(AliasLines(A)[0], "Alias /editor_tmp \"" + A + "/TVQ/Editor/tmp/editor\"");
}
