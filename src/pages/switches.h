#pragma once
// The Switches page: twenty switch rows (name, mode, positions, times, LED sources, group and
// extra settings) under a column header, with the panel's live report of every switch.
#include "pages/tab_base_class.h"
#include "pages/switch_line.h"

#include <array>
#include <memory>

class QScrollArea;

class CSwitches : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Switches";
    explicit CSwitches(const PageContext& context, QWidget* parent = nullptr);
    ~CSwitches() override;

    void StoreToImage() override;
    void LoadFromImage() override;
    void OnSwitchStatus(const panel::LedMasks& leds) override;
    void OnSwitchData8(const panel::SwitchPositions& positions) override;
    void OnSwitchData9(const panel::SwitchPositions& positions) override;
    void OnSwitchStateMask(const panel::SwitchStateMask& states) override;

    CSwitchLine& Line(int index) { return *m_lines[static_cast<std::size_t>(index)]; }

    // The "xtra" button of row `index`: runs the extra settings dialog of that switch.
    void OnExtraButton(int index);

signals:
    // The extra settings dialog of `index` is open (tests answer it; nothing else needs it).
    void extraDialogOpened(int index, QWidget* dialog);

private:
    // Each row the report covers shows its switch's position.
    void ShowPositions(const panel::SwitchPositions& positions);

    QScrollArea* m_scroll = nullptr;
    std::array<std::unique_ptr<CSwitchLine>, kSwitchCount> m_lines;
};
