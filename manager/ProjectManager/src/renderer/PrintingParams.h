#pragma once
// Print-head parameters of a project, with the divider and spacer lists that
// every full render fills from the line dividers and spacers.

#include <cstdint>
#include <string>

class QPrintingParams {
public:
    static constexpr int ListSize = 15;   // entries of DividerList, rows of SpacerList

    QPrintingParams();
    virtual ~QPrintingParams() = default;
    QPrintingParams(const QPrintingParams&) = default;
    QPrintingParams& operator=(const QPrintingParams&) = default;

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
};
