#pragma once
// Print-head parameters of a project, with the divider and spacer lists that
// every full render fills from the line dividers and spacers.

#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include <libxml/tree.h>

class QPrintingParams {
public:
    static constexpr int ListSize = 15;   // entries of DividerList, rows of SpacerList

    QPrintingParams();
    virtual ~QPrintingParams() = default;
    QPrintingParams(const QPrintingParams&) = default;
    QPrintingParams& operator=(const QPrintingParams&) = default;

    // ANode: the first child of the project element. Loads the PrintingParams
    // element found among ANode and its following siblings, or, when it names
    // one, the external parameters file (ARootPath + ExternParamsFile).
    // 0 loaded; -1 the external file could not be used and the project's own
    // values were loaded; -2 no PrintingParams element (nothing changes).
    virtual int XML_Load(xmlNodePtr ANode, const std::string& ARootPath);
    // Appends the PrintingParams element to ANode. 0.
    virtual int XML_Save(xmlNodePtr ANode);
    // The sixteen print parameters from / to a PrintingParams element; loading
    // also empties the divider and spacer lists. 0.
    int XML_Load_params(xmlNodePtr ANode);
    int XML_Save_params(xmlNodePtr ANode) const;

    // Appends the eighteen name=value lines for the print head.
    std::stringstream& GetSerialized(std::stringstream& AStream) const;
    // Fills the 13-byte block at AData: 13, or -1 for a null pointer.
    int GetBuffered(unsigned char* AData) const;

    // Sort the first Count entries ascending (Count is clamped to 0..ListSize).
    void SortDividers(int Count);
    // Sort the first Count rows by position ascending; the space moves with its row.
    void SortSpacers(int Count);

    // qsort comparators: a divider difference as signed 32-bit ints, and -1/0/1
    // by the signed first values of two spacer rows.
    static int CompareDivider(const void* a, const void* b);
    static int cmprow(const void* a, const void* b);

    std::string ExternParamsFile;
    int UseExternParamsFile;
    uint32_t EncoderConstant;
    float ConveyorSpeed;
    int ImpulseGeneratorSource;
    int TriggerType;
    int TriggerSignalMode;
    int PhotocellSource;
    int Resolution;
    int PrintDistance;
    int TxtRepetitions;
    int RepetitionDistance;
    int RowMultiply;
    int UpsideDownPrint;
    int ReversePrint;
    int ShaftDirection;
    int TextHeight;
    int CleaningRows;
    int Pressure;
    int DotSize;
    unsigned int DividerCount;
    unsigned int DividerList[ListSize];
    unsigned int SpacerCount;
    unsigned int SpacerList[ListSize][2];   // position, space
    // While the parameters come from an external file: the project's own
    // values, which saving writes back into the project file (never changed
    // once loaded, so copies share them). Null otherwise.
    std::shared_ptr<const QPrintingParams> InlineParams;
};
