#include "VFCounter.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "Conversions.h"
#include "DebugLevel.h"
#include "LogSystem.h"
#include "Renderable.h"
#include "XmlAccess.h"

namespace {
constexpr size_t MaxSectionChars = 49;

int32_t ToInt32(long v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

std::string Attr(const char* AName, const char* ASuffix) {
    return std::string(AName) + ASuffix;
}

// At most AMax UTF-16 units, never splitting a surrogate pair.
void CutUtf16(std::u16string& s, size_t AMax) {
    if (s.size() <= AMax) return;
    size_t n = AMax;
    if (n > 0 && s[n - 1] >= 0xD800 && s[n - 1] <= 0xDBFF) --n;
    s.resize(n);
}
}  // namespace

bool CounterFormatToPrintf(const std::string& AFormat, std::string& APrintf) {
    std::string out;
    int conversions = 0;
    const size_t n = AFormat.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = AFormat[i];
        if (c == '\0') return false;
        if (c != '%') {
            out += c;
            continue;
        }
        if (i + 1 < n && AFormat[i + 1] == '%') {
            out += "%%";
            ++i;
            continue;
        }
        std::string spec = "%";
        size_t j = i + 1;
        while (j < n && AFormat[j] != '\0' && std::strchr("-+ #0", AFormat[j]) != nullptr)
            spec += AFormat[j++];
        const size_t widthStart = j;
        while (j < n && AFormat[j] >= '0' && AFormat[j] <= '9') ++j;
        if (j - widthStart > 3) return false;
        spec.append(AFormat, widthStart, j - widthStart);
        if (j < n && AFormat[j] == '.') {
            const size_t precisionStart = ++j;
            while (j < n && AFormat[j] >= '0' && AFormat[j] <= '9') ++j;
            if (j - precisionStart > 3) return false;
            spec += '.';
            spec.append(AFormat, precisionStart, j - precisionStart);
        }
        if (j < n && AFormat[j] == 'l') ++j;
        if (j >= n || AFormat[j] == '\0' || std::strchr("diouxX", AFormat[j]) == nullptr)
            return false;
        if (++conversions > 1) return false;
        spec += 'l';
        spec += AFormat[j];
        out += spec;
        i = j;
    }
    APrintf = out;
    return true;
}

// ---------------------------------------------------------------- section

void QCounterSection::VF_First() {
    switch (StartMode) {
        case 0: CounterValue = Min; break;
        case 1: CounterValue = Max; break;
        case 2: CounterValue = StartVal; break;
        case 3: CounterValue = LastValue; break;
        default: break;
    }
}

void QCounterSection::VF_Next(int AMode) {
    if (AMode == 1) RecordDrawn();
}

bool QCounterSection::VF_Store(xmlNodePtr AElement, const char* AName) {
    if (!StoreActive || AElement == nullptr) return false;
    xmlWriteFormatAttribute(AElement, AName, "%d", LastValue);
    StoreActive = false;
    return true;
}

bool QCounterSection::Tick(bool ACarry) {
    if (!ACarry) return false;
    // Wide arithmetic: a step past the int32 range wraps like any other step.
    int64_t value = static_cast<int64_t>(CounterValue) + Step;
    bool carry = false;
    if (value > Max) {
        value = Min;
        carry = true;
    }
    if (value < Min) {
        value = Max;
        carry = true;
    }
    CounterValue = static_cast<int32_t>(value);
    return carry;
}

std::u16string QCounterSection::GetWString(bool* AFormatError) const {
    if (Visible == 0) return std::u16string();
    std::string format;
    try {
        if (!CounterFormatToPrintf(UtfConverter::ToUtf8(FormattingString), format)) {
            if (AFormatError) *AFormatError = true;
            return std::u16string();
        }
    } catch (const std::exception&) {
        if (AFormatError) *AFormatError = true;
        return std::u16string();
    }
    const long value = CounterValue;
    const int len = std::snprintf(nullptr, 0, format.c_str(), value);
    if (len <= 0) return std::u16string();
    std::vector<char> buffer(static_cast<size_t>(len) + 1);
    std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
    std::u16string text;
    try {
        text = UtfConverter::FromUtf8(std::string(buffer.data(), static_cast<size_t>(len)));
    } catch (const std::exception&) {
        if (AFormatError) *AFormatError = true;
        return std::u16string();
    }
    CutUtf16(text, MaxSectionChars);
    return text;
}

void QCounterSection::XML_Load(xmlNodePtr ANode, const char* ASuffix) {
    Min = ToInt32(xml2long(ANode, Attr("Min", ASuffix).c_str(), 0));
    Max = ToInt32(xml2long(ANode, Attr("Max", ASuffix).c_str(), 0));
    StartVal = ToInt32(xml2long(ANode, Attr("StartVal", ASuffix).c_str(), 0));
    Step = ToInt32(xml2long(ANode, Attr("Step", ASuffix).c_str(), 0));
    StartMode = xml2int(ANode, Attr("StartMode", ASuffix).c_str(), 0);
    Visible = xml2int(ANode, Attr("Visible", ASuffix).c_str(), 0);
    Event = xml2int(ANode, Attr("Event", ASuffix).c_str(), 0);
    FormattingString =
        UtfConverter::FromUtf8(xml2string(ANode, Attr("FormattingString", ASuffix).c_str(), ""));
    StoreActive = false;
}

void QCounterSection::XML_Save(xmlNodePtr ANode, const char* ASuffix) const {
    xmlWriteFormatAttribute(ANode, Attr("Min", ASuffix).c_str(), "%ld", static_cast<long>(Min));
    xmlWriteFormatAttribute(ANode, Attr("Max", ASuffix).c_str(), "%ld", static_cast<long>(Max));
    xmlWriteFormatAttribute(ANode, Attr("StartVal", ASuffix).c_str(), "%ld",
                            static_cast<long>(StartVal));
    xmlWriteFormatAttribute(ANode, Attr("Step", ASuffix).c_str(), "%ld", static_cast<long>(Step));
    xmlWriteFormatAttribute(ANode, Attr("StartMode", ASuffix).c_str(), "%d", StartMode);
    xmlWriteFormatAttribute(ANode, Attr("Visible", ASuffix).c_str(), "%d", Visible);
    xmlWriteFormatAttribute(ANode, Attr("Event", ASuffix).c_str(), "%d", Event);
    xmlWriteFormatAttribute(ANode, Attr("LastValue", ASuffix).c_str(), "%d", LastValue);
    xmlWriteFormatAttribute(ANode, Attr("FormattingString", ASuffix).c_str(), "%s",
                            UtfConverter::ToUtf8(FormattingString).c_str());
}

// ---------------------------------------------------------------- counter field

static const char* const SectionSuffix[3] = {"_1", "_2", "_3"};
static const char* const StoreName[3] = {"S1", "S2", "S3"};

QVariableCounter::QVariableCounter(Renderable* AParent) : QVariableFieldsManager(AParent) {
    Cntr[1].Visible = 0;
    Cntr[2].Visible = 0;
    CascadeDir = 0;
    VF_FreqErrorLock = false;
    RenameParentByDefault("Counter");
}

int QVariableCounter::XML_Load(xmlNodePtr ANode) {
    if (ANode == nullptr) return 0;
    if (DebugLevel > 101)
        lcout << "(Project Manager)QVariableCounter::XML_Load " << GetObjectIDString() << std::endl;
    LoadIdentity(ANode);
    CascadeDir = xml2int(ANode, "CascadeDir", 0);
    for (int i = 0; i < 3; ++i) Cntr[i].XML_Load(ANode, SectionSuffix[i]);
    return 0;
}

int QVariableCounter::XML_Save(xmlNodePtr ANode) {
    if (ANode == nullptr) return 0;
    xmlNodePtr node = xmlNewChild(ANode, nullptr, BAD_CAST "VariableFManager", nullptr);
    xmlWriteFormatAttribute(node, "VarFManType", "%s", "Counter");
    xmlWriteFormatAttribute(node, "UniqeID", "%s", UniqeID.c_str());
    xmlWriteFormatAttribute(node, "CascadeDir", "%d", CascadeDir);
    for (int i = 0; i < 3; ++i) Cntr[i].XML_Save(node, SectionSuffix[i]);
    return 0;
}

int QVariableCounter::XML_SaveShortInfo(xmlNodePtr ANode) {
    xmlWriteFormatAttribute(ANode, "VarFManType", "%s", "Counter");
    return 0;
}

std::u16string QVariableCounter::CreateVFContent() {
    std::u16string text;
    bool formatError = false;
    for (int i = 0; i < 3; ++i) text += Cntr[i].GetWString(&formatError);
    if (formatError)
        VF_ReportFrequentError(GetObjectIDString() +
                               "(Project Manager) Variable field 'Counter': formatting string not "
                               "allowed (one integer conversion only); section shows no text");
    return text;
}

std::string QVariableCounter::GetPreview() {
    for (auto& section : Cntr) section.VF_First();
    return UtfConverter::ToUtf8(CreateVFContent());
}

void QVariableCounter::RenderingBefore() {
    const bool changed = VF_SetObjectText(CreateVFContent(), true);
    if (Parent) Parent->Refresh = changed;
    for (auto& section : Cntr) section.BufferCntrValue();
}

void QVariableCounter::RenderingAfter() {
    RecordPreviousDim();
}

int QVariableCounter::LoadStoredVal() {
    // An unread store leaves the values as they were.
    if (Store().Doc == nullptr) return 0;
    xmlNodePtr entry = StoreEntry(false);
    if (entry == nullptr) {
        // Nothing stored (no file, no element): a first run starts from the start
        // values; values the field recorded itself (a project saved under a new
        // name, not stored yet) stay.
        if (!LastValuesKnown)
            for (auto& section : Cntr) section.LastValue = section.StartVal;
        return 0;
    }
    LastValuesKnown = true;
    for (int i = 0; i < 3; ++i) Cntr[i].LastValue = xml2int(entry, StoreName[i], Cntr[i].StartVal);
    if (DebugLevel > 100)
        lcout << "(Project Manager)Loaded cntr last values:" << Cntr[0].LastValue << ", "
              << Cntr[1].LastValue << ", " << Cntr[2].LastValue << std::endl;
    return 0;
}

int QVariableCounter::VF_First() {
    if (DebugLevel > 101)
        lcout << "(Project Manager)QVariableCounter::VF_First " << GetObjectIDString() << std::endl;
    // An unreadable store leaves the stored values as they were: the start values
    // are shown, and nothing is printed or stored until it can be read.
    const int loaded = StoreXmlDocInit();
    LoadStoredVal();
    for (auto& section : Cntr) section.VF_First();
    return loaded;
}

void QVariableCounter::CountStep(QCounterSection (&ASections)[3], int ACascadeDir) {
    if (ACascadeDir == 0) {
        const bool carry1 = ASections[0].Tick(true);
        const bool carry2 = ASections[1].Tick(carry1);
        ASections[2].Tick(carry2);
    } else {
        const bool carry3 = ASections[2].Tick(true);
        const bool carry2 = ASections[1].Tick(carry3);
        ASections[0].Tick(carry2);
    }
}

int QVariableCounter::VF_Next(int AMode) {
    CountStep(Cntr, CascadeDir);
    for (auto& section : Cntr) section.VF_Next(AMode);
    if (AMode == 1) LastValuesKnown = true;
    return 0;
}

namespace {
// The sections counted on as the field counts: wrapping, down and cascaded alike.
//
// A power cut never takes the field back in its current cycle. A cycle that the
// reservation can reach around (ALabels + 1 labels or fewer) would store a value
// anywhere in it, also behind what was printed: such a field stores the start
// of its next cycle instead (every counting section at the value it wraps to),
// and the restart after a power cut begins the next cycle. A longer cycle stores
// the value ALabels labels on: the restart continues forward, a gap.
class QCounterAhead : public QStoreAhead {
public:
    QCounterAhead(const QCounterSection (&ASections)[3], int ACascadeDir) : CascadeDir(ACascadeDir) {
        for (int i = 0; i < 3; ++i) Sections[i] = ASections[i];
    }
    void CountAhead(int ALabels) override {
        const int64_t limit = static_cast<int64_t>(ALabels) + 1;
        if (CycleLength(limit + 1) <= limit) {
            ToCycleStart();
            return;
        }
        for (int n = 0; n < ALabels; ++n) QVariableCounter::CountStep(Sections, CascadeDir);
    }
    void Put(xmlNodePtr AEntry) const override {
        for (int i = 0; i < 3; ++i)
            xmlWriteFormatAttribute(AEntry, StoreName[i], "%d", Sections[i].CounterValue);
    }

private:
    // The sections in the order the carry passes them.
    int Order(int AIndex) const { return CascadeDir == 0 ? AIndex : 2 - AIndex; }
    // The values one section passes through before it wraps; 0 for a section
    // that never moves (step 0), where the carry ends.
    static int64_t SectionCycle(const QCounterSection& ASection) {
        const int64_t step = ASection.Step;
        if (step == 0) return 0;
        const int64_t span = static_cast<int64_t>(ASection.Max) - ASection.Min;
        if (span < 0) return 1;
        return span / (step > 0 ? step : -step) + 1;
    }
    // The labels of one cycle of the whole field, at most ACap.
    int64_t CycleLength(int64_t ACap) const {
        int64_t length = 1;
        for (int i = 0; i < 3; ++i) {
            const int64_t cycle = SectionCycle(Sections[Order(i)]);
            if (cycle == 0) break;
            length = cycle >= ACap || length * cycle >= ACap ? ACap : length * cycle;
        }
        return length;
    }
    // Every section the carry reaches at the value it wraps to: the state right
    // after the field's last label of a cycle. Sections past one that never
    // moves keep their values.
    void ToCycleStart() {
        for (int i = 0; i < 3; ++i) {
            QCounterSection& s = Sections[Order(i)];
            if (s.Step == 0) break;
            s.CounterValue = s.Step > 0 ? s.Min : s.Max;
        }
    }

    QCounterSection Sections[3];
    int CascadeDir;
};
}  // namespace

std::unique_ptr<QStoreAhead> QVariableCounter::VF_Ahead() {
    return std::make_unique<QCounterAhead>(Cntr, CascadeDir);
}

int QVariableCounter::VF_Store() {
    if (StoreReserved) {
        // What is recorded replaces the reservation, every section of it.
        for (auto& section : Cntr) section.StoreActive = true;
        StoreReserved = false;
    }
    bool any = false;
    for (int i = 0; i < 3; ++i) any |= (StoreMarked[i] = Cntr[i].StoreActive);
    if (!any) return 0;
    if (StoreXmlDocInit() != 0) return -1;  // still marked: a later store writes them
    xmlNodePtr entry = StoreEntry(true);
    if (entry == nullptr) return 0;
    for (int i = 0; i < 3; ++i) Cntr[i].VF_Store(entry, StoreName[i]);
    if (StoreWriteDoc() != 0) {
        StoreWriteFailed();
        return -1;
    }
    if (DebugLevel > 100)
        lcout << "(Project Manager)Saved cntr last values:" << Cntr[0].LastValue << ", "
              << Cntr[1].LastValue << ", " << Cntr[2].LastValue << std::endl;
    return 0;
}

void QVariableCounter::StoreWriteFailed() {
    // Not on disk: marked again, so that the next store writes them.
    for (int i = 0; i < 3; ++i) Cntr[i].StoreActive = Cntr[i].StoreActive || StoreMarked[i];
}

void QVariableCounter::VF_RecordLastLabel() {
    for (auto& section : Cntr) section.RecordDrawn();
    LastValuesKnown = true;
}

int QVariableCounter::VF_Reset() {
    for (auto& section : Cntr) {
        section.LastValue = section.StartVal;
        section.StoreActive = true;
    }
    LastValuesKnown = true;
    const int stored = VF_Store();
    for (auto& section : Cntr) section.VF_First();
    return stored;
}
