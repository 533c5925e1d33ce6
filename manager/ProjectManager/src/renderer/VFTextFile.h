#pragma once
// Text-file field: each label shows LineCount consecutive lines of a text file
// (relative to the data root); the next label continues further down the file.

#include <cstdint>
#include <fstream>
#include <string>

#include "VariableFieldsManager.h"

struct QLineWindow;

class QVariableFTxtFile : public QVariableFieldsManager {
public:
    static constexpr int MaxLineCount = 50;
    static constexpr int MaxLinePos = 1000000;

    explicit QVariableFTxtFile(Renderable* AParent);
    ~QVariableFTxtFile() override;

    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode) override;
    int XML_SaveShortInfo(xmlNodePtr ANode) override;
    void RenderingBefore() override;
    void RenderingAfter() override;
    int VF_First() override;
    int VF_Next(int AMode) override;
    int VF_Store() override;
    void VF_RecordLastLabel() override;
    int VF_Reset() override;
    std::unique_ptr<QStoreAhead> VF_Ahead() override;

    // Reads the next window of lines from CurrentLineEnd on.
    std::u16string CreateVFContent();
    // LineLastVal from the store entry (missing attribute: LineStartVal).
    int LoadStoredVal();
    // 1 no file configured; 0 open (reading goes on where it stands); -10 stream
    // error; -51 the file cannot be opened (missing, not a regular file, or outside
    // the data root); -52 the position lies beyond the end of the file.
    int OpenTxtFile(int ALinePos);
    // Rewinds and skips to line ALinePos (0..1000000); 0, -51 not open, -52 end of file.
    int PositionTxtFile(int ALinePos);
    // Where a run or a pass through the file begins for position ALinePos.
    // Position 0 shows the first line but numbers the lines one lower; a
    // field that continues from its store (StartMode 1) records line numbers,
    // so it begins at line 1 instead.
    int PassStart(int ALinePos) const;

    std::string FilePath;
    int LineCount = 1;
    int LineMax = 0;
    int LineStep = 1;
    int LineStartVal = 1;
    int StartMode = 0;
    int LineLastVal = 0;
    int32_t CurrentLineStart_buffered = 1;
    bool StoreActive = false;
    std::u16string VFText;
    std::string FullFilePath;
    std::ifstream InFile;
    int CurrentLineStart = 1;
    int CurrentLineEnd = 1;

protected:
    void StoreWriteFailed() override;

private:
    // The window of lines of one label, LineCount and LineStep limited to 50.
    QLineWindow Window() const;
};
