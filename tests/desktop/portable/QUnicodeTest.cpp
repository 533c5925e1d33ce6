/*
 * Checks QUnicode, which holds UTF-16 text built either from ANSI text or from a hex form:
 * upper-case "FEFF" followed by four hex digits per UTF-16 unit. It also keeps the string it was
 * built from (Ansi()) and a flag (IsUnicode()) telling which form was read. The tests cover
 * parsing and its errors, writing hex, a fixture checked in both directions, 1-based positions and
 * indexing, editing, joining and assignment. They also cover conversion through the active ANSI
 * code page.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "CodePage.h"
#include "DesktopTestSupport.h"
#include "QUnicode.h"

using desktoptest::U;

namespace {

// flag is the expected IsUnicode(): 1 only when the input was read as the hex form.
struct BuildCase {
    const char* name;
    const char* ansi;
    std::u16string text;
    int flag;
};

}  // namespace

TEST(QUnicode, BuildsFromAnsiAndHexForms)
{
    // Only an exact upper-case "FEFF" prefix selects the hex form, while the digits after it may
    // be either case. Each four-digit group is one UTF-16 unit, so a surrogate pair takes two
    // groups. Ansi() returns the input unchanged in both forms.
    const BuildCase cases[] = {
        {"prefix alone is the empty text", "FEFF", u"", 1},
        {"one unit", "FEFF0041", u"A", 1},
        {"lower-case digits", "FEFF00e9", u"\u00e9", 1},
        {"surrogate pair as two groups", "FEFFD83DDE00", u"\U0001F600", 1},
        {"lower-case prefix is ANSI text", "feff0041", u"feff0041", 0},
        {"empty ANSI string", "", u"", 0},
        {"plain ANSI", "Hi there", u"Hi there", 0},
        {"prefix needs four letters", "FEF", u"FEF", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QUnicode q{AnsiString(c.ansi)};
        EXPECT_EQ(U(q), c.text);
        EXPECT_EQ(q.IsUnicode(), c.flag);
        EXPECT_EQ(q.Ansi(), c.ansi);
        // The plain const char* constructor must parse the same way as the AnsiString one.
        const QUnicode fromCString(c.ansi);
        EXPECT_EQ(U(fromCString), c.text);
    }
}

TEST(QUnicode, RejectsMalformedHexForms)
{
    // Three digits after the prefix do not make a whole group. This must raise a general Exception
    // with exactly this message, and an EConvertError here fails the test.
    try {
        QUnicode q("FEFF004");
        FAIL() << "no exception";
    } catch (const EConvertError&) {
        FAIL() << "wrong exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "QUnicode: Wrong intput-string length!!!");
    }
    // These inputs have the right length, so they reach digit parsing, where a non-hex character
    // raises EConvertError.
    EXPECT_THROW(QUnicode("FEFF00G1"), EConvertError);
    EXPECT_THROW(QUnicode("FEFF-001"), EConvertError);
    EXPECT_THROW(QUnicode("FEFF 041"), EConvertError);
}

TEST(QUnicode, WritesUpperCaseHexForm)
{
    // Hex output is upper-case and always carries the prefix; an empty text or nullptr writes the
    // prefix alone.
    EXPECT_EQ(QUnicode("Hi").ToHexString(), "FEFF00480069");
    EXPECT_EQ(QUnicode("FEFF00e9").ToHexString(), "FEFF00E9");
    EXPECT_EQ(QUnicode().ToHexString(), "FEFF");
    EXPECT_EQ(QUnicode::HexFromWide(u"\U0001F600z"), "FEFFD83DDE00007A");
    EXPECT_EQ(QUnicode::HexFromWide(nullptr), "FEFF");
}

TEST(QUnicode, HexFormAgreesWithPythonOnRandomTexts)
{
    // Each fixture line holds the text as hex of its UTF-8 bytes, a tab, then the expected hex
    // form. Every line is checked in both directions, and the final count catches a truncated
    // file.
    std::ifstream in(TVQ_DESKTOP_FIXTURES "/hex_cases.txt");
    ASSERT_TRUE(in) << "fixture missing";
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        const auto tab = line.find('\t');
        ASSERT_NE(tab, std::string::npos);
        const std::u16string text = desktoptest::Utf8To16(desktoptest::FromHexBytes(line.substr(0, tab)));
        const std::string hex = line.substr(tab + 1);
        const QUnicode wide(text.c_str());
        EXPECT_EQ(wide.ToHexString(), hex) << line;
        const QUnicode back(hex);
        EXPECT_EQ(U(back), text) << line;
        EXPECT_TRUE(back == wide);
        ++count;
    }
    EXPECT_EQ(count, 300);
}

TEST(QUnicode, QueriesAndPositions)
{
    // Pos returns the 1-based index of the first match, or 0 when there is none. An empty pattern
    // matches at 1 in non-empty text but gives 0 in empty text.
    QUnicode abc("abc");
    EXPECT_EQ(abc.Length(), 3);
    EXPECT_EQ(abc.Pos(QUnicode("")), 1);
    EXPECT_EQ(QUnicode("").Pos(QUnicode("")), 0);
    EXPECT_EQ(abc.Pos(QUnicode("bc")), 2);
    EXPECT_EQ(abc.Pos(QUnicode("abcd")), 0);
    EXPECT_EQ(abc.Pos(QUnicode("x")), 0);
    EXPECT_TRUE(QUnicode("").IsEmpty());
    EXPECT_TRUE(QUnicode("FEFF").IsEmpty());
    EXPECT_FALSE(abc.IsEmpty());

    // Indexing is 1-based, and index 0 aliases index 1. Indexes past the end or below zero, and
    // index 0 on an empty text, return a zeroed spare unit instead of failing.
    EXPECT_EQ(&abc[0], &abc[1]);
    EXPECT_EQ(abc[3], u'c');
    char16_t& spare = abc[4];
    EXPECT_EQ(spare, 0);
    spare = u'Z';
    EXPECT_EQ(abc[4], 0) << "the spare unit is cleared on every call";
    EXPECT_EQ(U(abc), u"abc") << "writes through the spare unit change nothing";
    EXPECT_EQ(abc[-5], 0);
    EXPECT_EQ(abc[1000], 0);
    QUnicode empty;
    EXPECT_EQ(empty[0], 0);

    // Equality compares the text alone, not the form it was built from.
    EXPECT_TRUE(QUnicode("FEFF0041") == QUnicode("A"));
    EXPECT_FALSE(QUnicode("FEFF0041") != QUnicode("A"));
    EXPECT_TRUE(QUnicode("A") != QUnicode("AB"));
}

namespace {

struct EditCase {
    const char* name;
    std::u16string source;
    int a;
    int b;
    std::u16string expected;
};

}  // namespace

TEST(QUnicode, SubStringDeleteInsert)
{
    // SubString(start, count) is 1-based: a start of 0 or below acts as 1, and the count is cut at
    // the end. A start past the end or a negative count gives an empty result. The result always
    // reports IsUnicode() 1 with an empty Ansi().
    const EditCase subs[] = {
        {"count past the end", u"abcd", 2, 10, u"bcd"},
        {"start 0 as 1", u"abcd", 0, 2, u"ab"},
        {"empty source", u"", 1, 3, u""},
        {"start at length + 1", u"abcd", 5, 2, u""},
        {"start far beyond", u"abcd", 99, 2, u""},
        {"negative count", u"abcd", 2, -4, u""},
        {"negative start", u"abcd", -7, 1, u"a"},
    };
    for (const auto& c : subs) {
        SCOPED_TRACE(c.name);
        const QUnicode q(c.source.c_str());
        const QUnicode r = q.SubString(c.a, c.b);
        EXPECT_EQ(U(r), c.expected);
        EXPECT_EQ(r.IsUnicode(), 1);
        EXPECT_EQ(r.Ansi(), "");
    }
    // Unlike SubString, Delete with start 0 removes nothing, and a start past the end leaves the
    // text as is. Delete returns *this.
    const EditCase deletes[] = {
        {"from 0 unchanged", u"abcd", 0, 2, u"abcd"},
        {"middle", u"abcd", 2, 2, u"ad"},
        {"to the end", u"abcd", 3, 2, u"ab"},
        {"count past the end", u"abcd", 3, 50, u"ab"},
        {"start past the end", u"abcd", 9, 1, u"abcd"},
        {"empty text", u"", 1, 1, u""},
    };
    for (const auto& c : deletes) {
        SCOPED_TRACE(c.name);
        QUnicode q(c.source.c_str());
        EXPECT_EQ(&q.Delete(c.a, c.b), &q);
        EXPECT_EQ(U(q), c.expected);
    }
    // Insert puts the text before a 1-based position: 0 and 1 both prepend, and Length() + 1 or
    // more appends. The result reports IsUnicode() 1 even when the text was built from ANSI.
    const EditCase inserts[] = {
        {"at 0", u"ab", 0, 0, u"Xab"},
        {"at 1", u"ab", 1, 0, u"Xab"},
        {"at 3 appends", u"ab", 3, 0, u"abX"},
        {"past the end appends", u"ab", 40, 0, u"abX"},
        {"into empty", u"", 1, 0, u"X"},
    };
    for (const auto& c : inserts) {
        SCOPED_TRACE(c.name);
        QUnicode q(c.source.c_str());
        EXPECT_EQ(&q.Insert(QUnicode("X"), c.a), &q);
        EXPECT_EQ(U(q), c.expected);
        EXPECT_EQ(q.IsUnicode(), 1);
    }
    QUnicode q("ab");
    q.Insert(QUnicode(""), 1);
    EXPECT_EQ(U(q), u"ab");
}

TEST(QUnicode, JoinCopyAndAssign)
{
    // The joined text reports IsUnicode() 1, but its Ansi() is the two source strings concatenated
    // as given, "ab" then "FEFF0063".
    const QUnicode a("ab");
    const QUnicode b("FEFF0063");
    const QUnicode joined = a + b;
    EXPECT_EQ(U(joined), u"abc");
    EXPECT_EQ(joined.IsUnicode(), 1);
    EXPECT_EQ(joined.Ansi(), "abFEFF0063");

    QUnicode copy(a);
    EXPECT_EQ(U(copy), u"ab");
    EXPECT_EQ(copy.IsUnicode(), 0);
    EXPECT_NE(copy.c_str(), a.c_str()) << "a copy owns its buffer";

    // Assignment replaces the text, Ansi() and the flag together, so the earlier hex form leaves
    // no trace.
    QUnicode target("FEFF0078");
    target = a;
    EXPECT_EQ(U(target), u"ab");
    EXPECT_EQ(target.Ansi(), "ab");
    EXPECT_EQ(target.IsUnicode(), 0);

    // Self-assignment through a reference must leave the content intact.
    QUnicode self("FEFF00480069");
    QUnicode& ref = self;
    self = ref;
    EXPECT_EQ(U(self), u"Hi");
    EXPECT_EQ(self.IsUnicode(), 1);
}

TEST(QUnicode, ConvertsThroughTheAnsiCodePage)
{
    // Natively the code page is chosen; on Windows it is the system's.
    codepage::SetNative(1250);
    // Each block runs only when the requested page is really active, because on Windows Active()
    // reports the system code page instead.
    if (codepage::Active() == 1250) {
        EXPECT_EQ(U(QUnicode("\xB9")), u"\u0105");
        EXPECT_EQ(QUnicode("FEFF0105").ToAnsiString(), "\xB9");
    }
    codepage::SetNative(1252);
    if (codepage::Active() == 1252) {
        EXPECT_EQ(U(QUnicode("\xB9")), u"\u00B9");
        EXPECT_EQ(QUnicode("FEFF00B9").ToAnsiString(), "\xB9");
        EXPECT_EQ(QUnicode("FEFF0105").ToAnsiString(), "?");
    }
    // This check runs in whichever page is active and expects the unit to have no mapping there,
    // so it comes out as "?".
    EXPECT_EQ(QUnicode("FEFF4E2D").ToAnsiString(), "?");
}
