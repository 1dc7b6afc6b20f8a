#pragma once
// The Misc page: lamp levels of both panel generations, the switch de-bounce, the LED and EL
// switches, the switch update settings, and the panel's analogue readings as they arrive.
#include "pages/tab_base_class.h"

#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class CMiscellaneous : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Misc";
    explicit CMiscellaneous(const PageContext& context, QWidget* parent = nullptr);

    void StoreToImage() override;
    void LoadFromImage() override;
    void SetAdminMode(bool enabled) override;

    // The panel's analogue report (the link's analogueInputs signal): three inputs and the
    // battery voltage, shown as they are; never stored.
    void ShowAnalogueInputs(const panel::AnalogueInputs& inputs);

private:
    void FillSwitchList(QComboBox* list, std::uint8_t stored);

    // "Normal LED Level", "Alternative LED Level", "Normal EL Level", "Alternative EL Level",
    // "Switch De-bounce" (PXU1, 0-7 each).
    std::array<QComboBox*, 5> m_levels{};
    QComboBox* m_ledSwitch = nullptr;
    QComboBox* m_elSwitch = nullptr;
    QCheckBox* m_updateOnChange = nullptr;
    QCheckBox* m_updatePeriodic = nullptr;
    QLineEdit* m_updatePeriod = nullptr;
    // PXU2 levels 0-255, in the order of their bytes in the image.
    std::array<QComboBox*, 6> m_pxu2{};
    std::array<QLabel*, 4> m_analogue{};
};
