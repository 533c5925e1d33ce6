#pragma once
// Date-time field: the current local date and time, shifted by whole days and
// hours, formatted with a wide strftime format.

#include <ctime>
#include <string>

#include "VariableFieldsManager.h"

class QVariableFDateTime : public QVariableFieldsManager {
public:
    explicit QVariableFDateTime(Renderable* AParent);

    int XML_Load(xmlNodePtr ANode) override;
    int XML_Save(xmlNodePtr ANode) override;
    int XML_SaveShortInfo(xmlNodePtr ANode) override;
    std::string GetPreview() override;
    void RenderingBefore() override;
    void RenderingAfter() override;
    int VF_First() override { return 0; }
    int VF_Next(int) override { return 0; }
    int VF_Store() override { return 0; }
    int VF_Reset() override { return 0; }

    // The text for the current time.
    std::u16string CreateVFContent();
    // The text for the instant ANow (seconds since the epoch). Offsets that are not
    // both 0 are first limited (-7300..7300 days, -24..24 hours) and written back.
    // A result longer than 1023 characters gives an empty text.
    std::u16string CreateVFContentAt(time_t ANow);

    std::u16string FormattingString;
    int DateOffset = 0;
    int TimeOffset = 0;
};
