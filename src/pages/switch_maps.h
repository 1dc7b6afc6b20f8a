#pragma once
// The Switch Maps page (admin mode): each switch's position on the eight panel types, an LED
// test over ticked switches, and the LEDs the panel reports as lit.
#include "pages/tab_base_class.h"
#include "pages/switch_map_line.h"

#include <array>
#include <memory>

class QLabel;
class QPushButton;

class CSwitchMaps : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Switch Maps";
    explicit CSwitchMaps(const PageContext& context, QWidget* parent = nullptr);
    ~CSwitchMaps() override;

    void StoreToImage() override;
    void LoadFromImage() override;
    void OnSwitchStatus(const panel::LedMasks& leds) override;

    // "Test": asks the window to light exactly the ticked LEDs. Nothing is stored.
    void OnTest();

    CSwitchMapLine& Line(int index) { return *m_lines[static_cast<std::size_t>(index)]; }
    QLabel* TypeHeader(int type) const { return m_typeHeaders[static_cast<std::size_t>(type)]; }
    QPushButton* TestButton() const { return m_test; }

private:
    std::array<std::unique_ptr<CSwitchMapLine>, kSwitchCount> m_lines;
    std::array<QLabel*, kPanelTypeCount> m_typeHeaders{};
    QPushButton* m_test = nullptr;
};
