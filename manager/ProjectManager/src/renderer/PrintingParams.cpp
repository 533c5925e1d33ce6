/*
 * Constructs print parameters with their defaults and sorts the divider and spacer lists in place
 * with qsort. Both comparators read entries as signed ints, so a value with the high bit set sorts
 * before small ones.
 */
#include "PrintingParams.h"

#include <algorithm>
#include <cstdlib>
#include <ostream>

#include "DebugLevel.h"
#include "LogSystem.h"

// Defaults are an encoder constant of 10000, a conveyor speed of 10.0, resolution 1000, pressure
// 35 and dot size 3. Every other number is 0, and both lists start zeroed with their counts at 0.
QPrintingParams::QPrintingParams()
    : UseExternParamsFile(0),
      EncoderConstant(10000),
      ConveyorSpeed(10.0f),
      ImpulseGeneratorSource(0),
      TriggerType(0),
      TriggerSignalMode(0),
      PhotocellSource(0),
      Resolution(1000),
      PrintDistance(0),
      TxtRepetitions(0),
      RepetitionDistance(0),
      RowMultiply(0),
      UpsideDownPrint(0),
      ReversePrint(0),
      ShaftDirection(0),
      TextHeight(0),
      CleaningRows(0),
      Pressure(35),
      DotSize(3),
      DividerCount(0),
      DividerList{},
      SpacerCount(0),
      SpacerList{} {
    if (DebugLevel > 101) lcout << "(Project Manager)QPrintingParams::QPrintingParams" << std::endl;
}

// Three-way comparison of the values as signed 32-bit ints (a subtraction
// could overflow).
int QPrintingParams::CompareDivider(const void* a, const void* b) {
    const int x = static_cast<int>(*static_cast<const unsigned*>(a));
    const int y = static_cast<int>(*static_cast<const unsigned*>(b));
    return (x > y) - (x < y);
}

// Compares two spacer rows by their position (element 0) only, so rows with equal positions may
// end in either order, since qsort is not stable.
int QPrintingParams::cmprow(const void* a, const void* b) {
    const int x = static_cast<int>(static_cast<const unsigned*>(a)[0]);
    const int y = static_cast<int>(static_cast<const unsigned*>(b)[0]);
    return (x > y) - (x < y);
}

// Clamping keeps qsort within the 15 entries: a Count of 20 sorts all 15, and a negative Count
// sorts none. DividerCount is neither read nor changed.
void QPrintingParams::SortDividers(int Count) {
    Count = std::clamp(Count, 0, ListSize);
    std::qsort(DividerList, static_cast<size_t>(Count), sizeof DividerList[0], CompareDivider);
}

// Each row's two values move together as one element of size sizeof SpacerList[0].
void QPrintingParams::SortSpacers(int Count) {
    Count = std::clamp(Count, 0, ListSize);
    std::qsort(SpacerList, static_cast<size_t>(Count), sizeof SpacerList[0], cmprow);
}
