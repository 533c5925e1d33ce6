// User message codes: the value of a code is what travels to the message library.
#pragma once

#include <string>

// Values are fixed (message files identify messages by them). The unnamed
// positions 24, 27-30 and 41-44 are reserved.
enum EMessageCode : int
{
    E1000 = 0,
    E1001 = 1,
    E1002 = 2,
    E1003 = 3,
    E1004 = 4,
    E1100 = 5,
    W1111 = 6,
    W1112 = 7,
    W1113 = 8,
    W3000 = 9,
    I99000 = 10,
    I99001 = 11,
    I99002 = 12,
    E99000 = 13,
    E99001 = 14,
    E99002 = 15,
    E99003 = 16,
    E99004 = 17,
    E99005 = 18,
    E99006 = 19,
    E99020 = 20,
    E99021 = 21,
    E99022 = 22,
    E99023 = 23,
    W99023 = 25,
    I99024 = 26,
    I99110 = 31,
    I99111 = 32,
    I99112 = 33,
    W99112 = 34,
    E99120 = 35,
    W99121 = 36,
    E99121 = 37,
    E99122 = 38,
    W99123 = 39,
    W99124 = 40,
    E99130 = 45,
    I99130 = 46,
    E01000 = 47,
    E01010 = 48,
    E01011 = 49,
    E01015 = 50,
    E10000 = 51,
    E10100 = 52,
    E10101 = 53,
    E10102 = 54,
    E10103 = 55,
    E10104 = 56,
    E10105 = 57,
    E11010 = 58,
    E11011 = 59,
    E11020 = 60,
    E11021 = 61,
    E11022 = 62,
    E11023 = 63,
    E11024 = 64,
    E11030 = 65,
    E11031 = 66,
    E11035 = 67,
    E11036 = 68,
    W11040 = 69,
    W2000 = 70,
    W2001 = 71,
    W99005 = 72,
    E99007 = 73,
    W99200 = 74,
    I99200 = 75,
    E11050 = 76,
    E11051 = 77,
    E1005 = 78,
    E11052 = 79,
    E11053 = 80,
    E11054 = 81,
    E11055 = 82,
    E10106 = 83,
    E10107 = 84,
    E10108 = 85,
};

// One more than the highest value in use.
constexpr int MessageCodeCount = 86;

struct QMessageCodeInfo
{
    EMessageCode code;
    const char* name;  // "E1100", "W11040", "E01010"...
    char severity;     // 'E', 'W' or 'I'
    bool plainLog;     // log line has no "ERROR:"/"WARNING:" word after the code
    const char* text;  // catalogue text shown to the user
};

// Catalogue entry of a value; nullptr for reserved or out-of-range values.
const QMessageCodeInfo* MessageCodeFind(int value);

// Code name of a value, "" for reserved or out-of-range values.
std::string MessageCodeName(int value);
// Catalogue text of a value, "" for reserved or out-of-range values.
std::string MessageCodeText(int value);
// Severity letter of a value, '\0' for reserved or out-of-range values.
char MessageCodeSeverity(int value);

// Log line of a code: "(E1100) ERROR: " + text, "(W11040) WARNING: " + text,
// "(I99024) " + text.
std::string MessageLogLine(EMessageCode code);
// Log line of a code about one label object: "[2](E10000) ERROR: " + text.
std::string MessageLogLine(EMessageCode code, int objectId);
// The code's log line to the main log, and the code posted as a message.
void LogAndPost(EMessageCode code);
// The same with a text after the catalogue text in both (a file of the data
// root, by its path there).
void LogAndPost(EMessageCode code, const std::string& text);
