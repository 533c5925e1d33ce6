#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "CodePage.h"
#include "DesktopTestSupport.h"
#include "QUnicode.h"

using desktoptest::U;

// Run once per locale: the code page is asserted first, then what the
// conversions give in it (Python's codecs agree: b"\xb9".decode("cp1250")
// is U+0105, decode("cp1252") U+00B9, decode("cp1251") U+0439 for 0xE9).
TEST(CodePage, FollowsTheSystemCodePage)
{
    const char* expected = std::getenv("TVQ_EXPECT_ACP");
    if (expected == nullptr)
        GTEST_SKIP() << "run by the code-page tests only";
    ASSERT_EQ(codepage::Active(), static_cast<unsigned>(std::stoi(expected)));
    struct Case {
        unsigned cp;
        const char* ansi;
        std::u16string wide;
    };
    const Case cases[] = {
        {1250, "\xB9", u"\u0105"},
        {1252, "\xB9", u"\u00B9"},
        {1251, "\xE9", u"\u0439"},
        {1250, "\xE9", u"\u00E9"},
    };
    int checked = 0;
    for (const auto& c : cases) {
        if (c.cp != codepage::Active())
            continue;
        const QUnicode q(c.ansi);
        EXPECT_EQ(U(q), c.wide);
        EXPECT_EQ(q.IsUnicode(), 0);
        EXPECT_EQ(QUnicode(c.wide.c_str()).ToAnsiString(), c.ansi);
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_EQ(QUnicode("FEFF4E2D").ToAnsiString(), "?");
    EXPECT_EQ(QUnicode("FEFF00E9").ToHexString(), "FEFF00E9") << "the hex form ignores the code page";
}
