#pragma once
// Counter field: three cascaded counter sections, like the wheels of an odometer.

#include <cstdint>
#include <string>

#include "VariableFieldsManager.h"

class QCounterSection {
public:
    // Start step: CounterValue from StartMode (0 Min, 1 Max, 2 StartVal,
    // 3 LastValue; any other value keeps it).
    void VF_First();
    // Recording: with AMode 1, LastValue = the value shown last and the section is
    // marked for storing.
    void VF_Next(int AMode);
    // Writes LastValue as attribute AName of AElement when marked; clears the mark.
    // True when it wrote.
    bool VF_Store(xmlNodePtr AElement, const char* AName);
    // The section's text: empty when not visible, else FormattingString applied to
    // CounterValue, at most 49 characters. A format that is not allowed gives an
    // empty text and sets AFormatError.
    std::u16string GetWString(bool* AFormatError = nullptr) const;
    // Adds Step when ACarry is set and wraps to the other end of Min..Max; the
    // result is the carry into the next section.
    bool Tick(bool ACarry);
    void BufferCntrValue() { CounterValue_buffered = CounterValue; }
    // LastValue = the value drawn last, marked for storing.
    void RecordDrawn() {
        LastValue = CounterValue_buffered;
        StoreActive = true;
    }
    // Attributes named with ASuffix ("_1", "_2", "_3"); missing values read as 0.
    void XML_Load(xmlNodePtr ANode, const char* ASuffix);
    void XML_Save(xmlNodePtr ANode, const char* ASuffix) const;

    int32_t CounterValue = 0;
    int32_t Min = 0;
    int32_t Max = 99;
    int32_t StartVal = 0;
    int32_t Step = 1;
    int StartMode = 0;
    int Visible = 1;
    int Event = 0;
    int LastValue = 0;
    std::u16string FormattingString = u"%d";
    int32_t CounterValue_buffered = 0;
    bool StoreActive = false;
};

// Checks a counter format: literal text, "%%" and at most one integer conversion
// ("d", "i", "o", "u", "x" or "X" with the flags "-+ #0", a width and a precision
// of at most three digits each and the size "l"). On success APrintf receives the printf format with
// the conversion's size set to "l" (the value is passed as long).
bool CounterFormatToPrintf(const std::string& AFormat, std::string& APrintf);

class QVariableCounter : public QVariableFieldsManager {
public:
    explicit QVariableCounter(Renderable* AParent);

    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode) override;
    int XML_SaveShortInfo(xmlNodePtr ANode) override;
    std::string GetPreview() override;
    void RenderingBefore() override;
    void RenderingAfter() override;
    int VF_First() override;
    int VF_Next(int AMode) override;
    int VF_Store() override;
    int VF_Reset() override;
    void VF_RecordLastLabel() override;
    std::unique_ptr<QStoreAhead> VF_Ahead() override;

    // One counting step of the cascade: CascadeDir 0 ticks section 1 and carries
    // into 2, 2 into 3; any other value ticks 3, carries into 2, 2 into 1.
    static void CountStep(QCounterSection (&ASections)[3], int ACascadeDir);

    // Sections 1, 2 and 3 joined in this order, whatever CascadeDir is.
    std::u16string CreateVFContent();
    // LastValue of each section from the store entry (no attribute: StartVal; no
    // entry: StartVal unless the field has values of its own); nothing changes
    // while the store is unread.
    int LoadStoredVal();

    // 0: section 1 counts and carries into 2, 2 into 3; else 3 counts, carries to 2, 2 to 1.
    int CascadeDir = 0;
    QCounterSection Cntr[3];

protected:
    void StoreWriteFailed() override;

private:
    // The sections that the last VF_Store wrote into the shared document.
    bool StoreMarked[3] = {false, false, false};
    // LastValue holds values read from the store, recorded or reset (not only
    // those the field was made with).
    bool LastValuesKnown = false;
};
