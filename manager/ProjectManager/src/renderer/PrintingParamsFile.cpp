// The PrintingParams element, the external parameters file and the forms of
// the parameters handed to the print head.

#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>

#include "DebugLevel.h"
#include "Files.h"
#include "LogSystem.h"
#include "MessageCodes.h"
#include "MsgInterface.h"
#include "PrintingParams.h"
#include "XmlAccess.h"

namespace {

// Deleter for the external parameters document, so DocPtr frees it with xmlFreeDoc on every return
// path of XML_Load.
struct DocFree {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocFree>;

// The sixteen print parameters in member order, with their attribute names.
struct ParamField {
    const char* name;
    int QPrintingParams::*member;
};
// Shared by loading, saving and serializing, so this order is also the order of the serialized
// lines after EncoderConstant and ConveyorSpeed. Those two and the external-file fields are
// handled apart from this table.
constexpr ParamField Fields[] = {
    {"ImpulseGeneratorSource", &QPrintingParams::ImpulseGeneratorSource},
    {"TriggerType", &QPrintingParams::TriggerType},
    {"TriggerSignalMode", &QPrintingParams::TriggerSignalMode},
    {"PhotocellSource", &QPrintingParams::PhotocellSource},
    {"Resolution", &QPrintingParams::Resolution},
    {"PrintDistance", &QPrintingParams::PrintDistance},
    {"TxtRepetitions", &QPrintingParams::TxtRepetitions},
    {"RepetitionDistance", &QPrintingParams::RepetitionDistance},
    {"RowMultiply", &QPrintingParams::RowMultiply},
    {"UpsideDownPrint", &QPrintingParams::UpsideDownPrint},
    {"ReversePrint", &QPrintingParams::ReversePrint},
    {"ShaftDirection", &QPrintingParams::ShaftDirection},
    {"TextHeight", &QPrintingParams::TextHeight},
    {"CleaningRows", &QPrintingParams::CleaningRows},
    {"Pressure", &QPrintingParams::Pressure},
    {"DotSize", &QPrintingParams::DotSize},
};

// A value truncated toward zero, held within the int range (NaN gives 0), so
// that a speed read from a file can never make an out-of-range conversion.
long long TruncToInt(double v) {
    if (std::isnan(v)) return 0;
    // Clamping before the cast keeps the conversion defined: 3e9 gives 2147483647, -3e9 gives
    // -2147483648, and 12.7 truncates to 12.
    if (v >= 2147483647.0) return 2147483647LL;
    if (v <= -2147483648.0) return -2147483648LL;
    return static_cast<long long>(std::trunc(v));
}

void ReportExternFailure() {
    // Logs E10103 and also posts it to the message list with an empty argument.
    lcout << MessageLogLine(E10103) << std::endl;
    Msg->Add(E10103, "");
}

// The external file, read beneath the data root; null when it is missing, leads
// out of the data root or cannot be parsed.
xmlDocPtr ReadExternFile(const std::string& ARootPath, const std::string& AFile) {
    // Leading slashes are stripped so the name is taken relative to the root: "/cfg/p.xml" becomes
    // "cfg/p.xml", and a name of only slashes becomes empty. An empty root reads relative to ".".
    const size_t first = AFile.find_first_not_of('/');
    const std::string rel = first == std::string::npos ? std::string() : AFile.substr(first);
    return XML_ReadConfined(ARootPath.empty() ? "." : ARootPath, rel);
}

}  // namespace

int QPrintingParams::XML_Load(xmlNodePtr ANode, const std::string& ARootPath) {
    if (DebugLevel > 101) lcout << "(Project Manager)QPrintingParams::XML_Load" << std::endl;
    // When the element is missing, E10102 is logged and posted and -2 is returned before any
    // member changes.
    xmlNodePtr element = XML_FindNode("PrintingParams", ANode, false);
    if (element == nullptr) {
        lcout << MessageLogLine(E10102) << std::endl;
        Msg->Add(E10102, "");
        return -2;
    }
    // These two attributes are read before the branches, so they keep the project's values even
    // when the external file's parameters are loaded.
    ExternParamsFile = xml2string(element, "ExternParamsFile", "");
    UseExternParamsFile = xml2int(element, "UseExternParamsFile", 0);

    // The project's own values, which a save writes back while the external
    // file's are used.
    const auto inlineFrom = [this](xmlNodePtr AElement) {
        // A new object is filled and then put in place, replacing any earlier InlineParams instead
        // of changing it, because copies may still share the old one.
        auto own = std::make_shared<QPrintingParams>();
        own->XML_Load_params(AElement);
        InlineParams = std::move(own);
    };
    if (UseExternParamsFile == 0) {
        // With the project's own values in use, no separate copy is kept, and XML_Save writes this
        // object's values.
        InlineParams.reset();
        if (DebugLevel > 100)
            lcout << "(Project Manager)QPrintingParams::XML_Load: Loading internal params."
                  << std::endl;
        XML_Load_params(element);
        return 0;
    }
    // External use with no file named: the project's values are loaded and also kept as
    // InlineParams, and -1 reports the fallback.
    if (ExternParamsFile.empty()) {
        ReportExternFailure();
        XML_Load_params(element);
        inlineFrom(element);
        return -1;
    }

    // path is only logged. The read itself goes through ReadExternFile, which confines the name
    // beneath ARootPath.
    const std::string path = ARootPath + ExternParamsFile;
    if (DebugLevel > 99) lcout << "(Project Manager) Full params file path:" << path << std::endl;
    DocPtr doc(ReadExternFile(ARootPath, ExternParamsFile));
    if (!doc) {
        ReportExternFailure();
        lcout << "(Project Manager) Full params file path:" << path << std::endl;
        XML_Load_params(element);
        inlineFrom(element);
        return -1;
    }
    // If the external document has no PrintingParams element, nothing is loaded from it and the
    // values held before this call stay. Even so, 0 is returned and the project's values are still
    // kept for saving.
    if (xmlNodePtr external = XML_FindNode("PrintingParams", xmlDocGetRootElement(doc.get()), true))
        XML_Load_params(external);
    inlineFrom(element);
    return 0;
}

int QPrintingParams::XML_Save(xmlNodePtr ANode) {
    if (DebugLevel > 101) lcout << "(Project Manager)QPrintingParams::XML_Save" << std::endl;
    // A null parent or a failed xmlNewChild writes nothing and still returns 0.
    if (ANode == nullptr) return 0;
    xmlNodePtr element = xmlNewChild(ANode, nullptr, BAD_CAST "PrintingParams", nullptr);
    if (element == nullptr) return 0;
    xmlSetProp(element, BAD_CAST "ExternParamsFile", BAD_CAST ExternParamsFile.c_str());
    // After the two file attributes, the sixteen parameters come from InlineParams while an
    // external file is in use, so the project file keeps its own values, not the external ones.
    // Without InlineParams, this object's values are written.
    xmlWriteFormatAttribute(element, "UseExternParamsFile", "%d", UseExternParamsFile);
    (UseExternParamsFile == 0 || !InlineParams ? *this : *InlineParams).XML_Save_params(element);
    return 0;
}

int QPrintingParams::XML_Load_params(xmlNodePtr ANode) {
    // Each missing attribute reads as 0, not as the constructor's default: an element without
    // Pressure gives Pressure 0.
    for (const ParamField& f : Fields) this->*f.member = xml2int(ANode, f.name, 0);
    // The lists are emptied because a render fills them; they are not stored in the element.
    DividerCount = 0;
    SpacerCount = 0;
    for (int i = 0; i < ListSize; ++i) {
        DividerList[i] = 0;
        SpacerList[i][0] = SpacerList[i][1] = 0;
    }
    return 0;
}

int QPrintingParams::XML_Save_params(xmlNodePtr ANode) const {
    for (const ParamField& f : Fields) xmlWriteFormatAttribute(ANode, f.name, "%d", this->*f.member);
    return 0;
}

std::stringstream& QPrintingParams::GetSerialized(std::stringstream& AStream) const {
    // ConveyorSpeed is sent in tenths as a truncated integer: 10.0 gives 100, and 12.34 gives 123.
    AStream << "EncoderConstant=" << EncoderConstant << '\n'
            << "ConveyorSpeed=" << TruncToInt(static_cast<double>(ConveyorSpeed) * 10.0) << '\n';
    // The sixteen lines follow in the order of Fields, for eighteen lines in all.
    for (const ParamField& f : Fields) AStream << f.name << '=' << this->*f.member << '\n';
    return AStream;
}

int QPrintingParams::GetBuffered(unsigned char* AData) const {
    if (AData == nullptr) return -1;
    // Only the low byte is kept, so values over 255 wrap: Pressure 300 becomes 44.
    const auto low = [](long long v) { return static_cast<unsigned char>(v & 0xFF); };
    // Resolution and EncoderConstant are sent high byte first, keeping only their low 16 bits;
    // Resolution 1000 gives 0x03 then 0xE8.
    AData[0] = low(Resolution >> 8);
    AData[1] = low(Resolution);
    // DotSize is sent offset by 5: the default 3 gives 8.
    AData[2] = low(static_cast<long long>(DotSize) + 5);
    AData[3] = low(Pressure);
    AData[4] = low(UpsideDownPrint);
    AData[5] = low(ImpulseGeneratorSource);
    AData[6] = low(PhotocellSource);
    AData[7] = low(TriggerSignalMode);
    AData[8] = low(TriggerType);
    AData[9] = low(EncoderConstant >> 8);
    AData[10] = low(EncoderConstant);
    // Unlike the serialized form, the speed here is in whole units, truncated: 10.0 gives 10, and
    // 300.0 gives 44 after the low byte is taken.
    AData[11] = low(TruncToInt(static_cast<double>(ConveyorSpeed)));
    AData[12] = low(RowMultiply);
    return 13;
}
