#pragma once
// Texts that a shell would act on: handed to a processing script, each must
// arrive as one unchanged argument and run nothing else (nothing creates `mark`).

#include <string>
#include <vector>

namespace scripttest {

inline std::vector<std::string> ShellHostileTexts(const std::string& mark)
{
    return {
        "plain",
        "$(touch " + mark + ")",
        "`touch " + mark + "`",
        "a; touch " + mark,
        "a && touch " + mark + " || touch " + mark + " &",
        "\"double\" 'single' \\\" \\",
        "> " + mark,
        "$HOME ${PATH} *",
        "-h",
        "--",
        "-f /etc/passwd",
    };
}

}  // namespace scripttest
