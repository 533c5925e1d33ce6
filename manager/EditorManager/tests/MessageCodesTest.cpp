/*
 * Checks the message-code catalogue against fixed tables: each EMessageCode enumerator's integer
 * value, its name and severity letter from MessageCodeName and MessageCodeSeverity, and a
 * non-empty MessageCodeText. Reserved values and values outside 0..MessageCodeCount-1 must have no
 * entry. The table rows and the Reserved list together must cover every value exactly once, so a
 * new code needs a row here or the count check fails. A final table fixes the exact log line
 * MessageLogLine builds, with and without an object number.
 */
#include "MessageCodes.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace
{

// The severity is the first letter of the name, and the value is the integer passed on to the
// message library.
struct CodeCase
{
    EMessageCode code;
    int value;
    const char* name;
    char severity;
};

// Every named code with the value that travels to the message library.
const CodeCase Codes[] = {
    {E1000, 0, "E1000", 'E'},     {E1001, 1, "E1001", 'E'},     {E1002, 2, "E1002", 'E'},
    {E1003, 3, "E1003", 'E'},     {E1004, 4, "E1004", 'E'},     {E1100, 5, "E1100", 'E'},
    {W1111, 6, "W1111", 'W'},     {W1112, 7, "W1112", 'W'},     {W1113, 8, "W1113", 'W'},
    {W3000, 9, "W3000", 'W'},     {I99000, 10, "I99000", 'I'},  {I99001, 11, "I99001", 'I'},
    {I99002, 12, "I99002", 'I'},  {E99000, 13, "E99000", 'E'},  {E99001, 14, "E99001", 'E'},
    {E99002, 15, "E99002", 'E'},  {E99003, 16, "E99003", 'E'},  {E99004, 17, "E99004", 'E'},
    {E99005, 18, "E99005", 'E'},  {E99006, 19, "E99006", 'E'},  {E99020, 20, "E99020", 'E'},
    {E99021, 21, "E99021", 'E'},  {E99022, 22, "E99022", 'E'},  {E99023, 23, "E99023", 'E'},
    {W99023, 25, "W99023", 'W'},  {I99024, 26, "I99024", 'I'},  {I99110, 31, "I99110", 'I'},
    {I99111, 32, "I99111", 'I'},  {I99112, 33, "I99112", 'I'},  {W99112, 34, "W99112", 'W'},
    {E99120, 35, "E99120", 'E'},  {W99121, 36, "W99121", 'W'},  {E99121, 37, "E99121", 'E'},
    {E99122, 38, "E99122", 'E'},  {W99123, 39, "W99123", 'W'},  {W99124, 40, "W99124", 'W'},
    {E99130, 45, "E99130", 'E'},  {I99130, 46, "I99130", 'I'},  {E01000, 47, "E01000", 'E'},
    {E01010, 48, "E01010", 'E'},  {E01011, 49, "E01011", 'E'},  {E01015, 50, "E01015", 'E'},
    {E10000, 51, "E10000", 'E'},  {E10100, 52, "E10100", 'E'},  {E10101, 53, "E10101", 'E'},
    {E10102, 54, "E10102", 'E'},  {E10103, 55, "E10103", 'E'},  {E10104, 56, "E10104", 'E'},
    {E10105, 57, "E10105", 'E'},  {E11010, 58, "E11010", 'E'},  {E11011, 59, "E11011", 'E'},
    {E11020, 60, "E11020", 'E'},  {E11021, 61, "E11021", 'E'},  {E11022, 62, "E11022", 'E'},
    {E11023, 63, "E11023", 'E'},  {E11024, 64, "E11024", 'E'},  {E11030, 65, "E11030", 'E'},
    {E11031, 66, "E11031", 'E'},  {E11035, 67, "E11035", 'E'},  {E11036, 68, "E11036", 'E'},
    {W11040, 69, "W11040", 'W'},  {W2000, 70, "W2000", 'W'},    {W2001, 71, "W2001", 'W'},
    {W99005, 72, "W99005", 'W'},  {E99007, 73, "E99007", 'E'},  {W99200, 74, "W99200", 'W'},
    {I99200, 75, "I99200", 'I'},
    {E11050, 76, "E11050", 'E'},
    {E11051, 77, "E11051", 'E'},
    {E1005, 78, "E1005", 'E'},
    {E11052, 79, "E11052", 'E'},
    {E11053, 80, "E11053", 'E'},
    {E11054, 81, "E11054", 'E'},
    {E11055, 82, "E11055", 'E'},
    {E10106, 83, "E10106", 'E'},
    {E10107, 84, "E10107", 'E'},
    {E10108, 85, "E10108", 'E'},
};

// Values inside the numbered range that carry no code: 24, 27 to 30, and 41 to 44.
const int Reserved[] = {24, 27, 28, 29, 30, 41, 42, 43, 44};

TEST(MessageCodes, EnumeratorsCarryTheirFixedValuesAndCatalogueEntries)
{
    for (const CodeCase& c : Codes)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(static_cast<int>(c.code), c.value);
        EXPECT_EQ(MessageCodeName(c.value), c.name);
        EXPECT_EQ(MessageCodeSeverity(c.value), c.severity);
        EXPECT_FALSE(MessageCodeText(c.value).empty());
    }
}

TEST(MessageCodes, ReservedAndOutOfRangeValuesHaveNoEntry)
{
    for (int v : Reserved)
    {
        SCOPED_TRACE(v);
        // A reserved value yields a null entry, an empty name and a '\0' severity rather than a
        // neighbouring code's data.
        EXPECT_EQ(MessageCodeFind(v), nullptr);
        EXPECT_EQ(MessageCodeName(v), "");
        EXPECT_EQ(MessageCodeSeverity(v), '\0');
    }
    // -1 sits below the range; MessageCodeCount and 1000 sit above its last valid value,
    // MessageCodeCount - 1.
    for (int v : {-1, MessageCodeCount, 1000})
        EXPECT_EQ(MessageCodeFind(v), nullptr) << v;
}

TEST(MessageCodes, EveryValueIsNamedOrReservedExactlyOnce)
{
    std::set<int> named;
    std::set<std::string> names;
    for (const CodeCase& c : Codes)
    {
        // insert(...).second is false on a repeat, so a value or a name listed twice fails here.
        EXPECT_TRUE(named.insert(c.value).second) << c.name;
        EXPECT_TRUE(names.insert(c.name).second) << c.name;
    }
    for (int v : Reserved)
        EXPECT_TRUE(named.insert(v).second) << v;
    // All listed values are non-negative and none repeats, so a set of MessageCodeCount values
    // whose largest is MessageCodeCount - 1 holds every value from 0 up exactly once.
    EXPECT_EQ(static_cast<int>(named.size()), MessageCodeCount);
    EXPECT_EQ(*named.rbegin(), MessageCodeCount - 1);
}

TEST(MessageCodes, LogLinesMatchTheManagersForms)
{
    struct LineCase
    {
        EMessageCode code;
        // -1 selects the MessageLogLine overload without an object; any other value becomes the
        // "[n]" that comes before the code.
        int object;  // -1: not about an object
        const char* line;
    };
    const LineCase cases[] = {
        {E1100, -1, "(E1100) ERROR: Cannot perform this operation because no project is open!"},
        {E1003, -1, "(E1003) ERROR: Loading project failed-project file does not exist!"},
        {E01010, -1,
         "(E01010) ERROR: Project width too small. Width has been automatically corrected by printer to the "
         "available smallest value."},
        {W2001, -1,
         "(W2001) WARNING: Printer has received too much data without an end character! Redundant data entered "
         "into the next item in queue."},
        {W99023, -1, "(W99023) Ink level is critically low!"},
        {I99024, -1, "(I99024) Ink chamber is empty (no ink)"},
        {E99130, -1,
         "(E99130) Internal battery was damaged. Please change them and next restart the Printer! If battery was "
         "changed then please restart printer"},
        {E10000, 2, "[2](E10000) ERROR: Cannot load required object data from project file!"},
        {E11031, 0, "[0](E11031) ERROR: Barcode data length is incorrect! Please correct the data."},
    };
    for (const LineCase& c : cases)
    {
        SCOPED_TRACE(c.line);
        // E10000 with object 2 gives "[2](E10000) ERROR: ..."; without an object the line starts
        // at the code in parentheses.
        EXPECT_EQ(c.object < 0 ? MessageLogLine(c.code) : MessageLogLine(c.code, c.object), c.line);
    }
}

} // namespace
