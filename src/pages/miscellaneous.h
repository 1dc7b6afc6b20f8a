#pragma once
// The Misc page: lamp levels, LED and EL switches, update settings, analogue inputs.
#include "app/tab_base_class.h"

class CMiscellaneous : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Misc";
    explicit CMiscellaneous(const PageContext& context, QWidget* parent = nullptr);
    // The panel's analogue report (the link's analogueInputs signal).
    void ShowAnalogueInputs(int input1, int input2, int input3, int battery);
};
