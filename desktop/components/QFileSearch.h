#pragma once
// Lists the files of one folder whose names match a pattern ("*" and "?",
// without regard to case), as full paths in ascending order of their names
// (ordinal, without regard to case).

#include "Classes.h"

class QFileSearch {
public:
    QFileSearch();
    ~QFileSearch();
    QFileSearch(const QFileSearch&) = delete;
    QFileSearch& operator=(const QFileSearch&) = delete;

    // Fills List with folder + delimiter + name for every hit; always true.
    bool Search(const AnsiString& folder, const AnsiString& pattern);
    TStringList* List;
};

// Whether name matches a pattern of "*" and "?" without regard to ASCII case.
bool MatchesWildcard(const AnsiString& name, const AnsiString& pattern);
