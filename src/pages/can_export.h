#pragma once
// The CAN-Bus Export page: the eight export messages the panel transmits, one shown at a time:
// destination identifier, when the frame is sent, and what each of its eight data bytes carries
// (FORMAT) from which source (VALUE).
#include "pages/tab_base_class.h"

#include <array>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CCanExport : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "CAN-Bus Export";
    static constexpr int kFormatCount = 9;

    explicit CCanExport(const PageContext& context, QWidget* parent = nullptr);

    void StoreToImage() override;
    void LoadFromImage() override;

    // Refills a VALUE list for FORMAT code `format` and selects entry `wanted`, or entry 0 when
    // the list is shorter (an absent selection, -1, also gives entry 0). Codes above 8 leave
    // the list empty.
    static void FillValueList(int format, QComboBox* list, int wanted);

    int CurrentExport() const { return m_currentExport; }

private:
    QComboBox* m_selector = nullptr;
    QLineEdit* m_destination = nullptr;
    QCheckBox* m_destination29Bit = nullptr;
    QCheckBox* m_onChange = nullptr;
    QCheckBox* m_periodic = nullptr;
    QLineEdit* m_period = nullptr;
    std::array<QComboBox*, 8> m_format{};
    std::array<QComboBox*, 8> m_value{};
    int m_currentExport = 0;
};
