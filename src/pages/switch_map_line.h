#pragma once
// One row of the Switch Maps page: the position of switch `switchIndex` on each of the eight
// panel types, its LED test boxes and its status icon. Controls are children of the page.
#include "config/config_image.h"

#include <QStringList>

#include <array>
#include <cstdint>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QWidget;

class CSwitchMapLine {
public:
    static constexpr int kNotAvailableItem = 20; // "N/A", stored as 0xFF

    // `columnNames` name the eight lists for assistive tools, with the row in front.
    CSwitchMapLine(QGridLayout* grid, int gridRow, QWidget* parent, ConfigImage* image, int switchIndex,
                   const QStringList& columnNames = {});
    CSwitchMapLine(const CSwitchMapLine&) = delete;
    CSwitchMapLine& operator=(const CSwitchMapLine&) = delete;

    void Load();
    void Store();
    void SetStatusIcon(std::uint32_t greenMask, std::uint32_t redMask);

    int SwitchIndex() const { return m_switchIndex; }
    QComboBox* PositionList(int type) const { return m_lists[static_cast<std::size_t>(type)]; }
    QCheckBox* GreenBox() const { return m_green; }
    QCheckBox* RedBox() const { return m_red; }
    QLabel* StatusIcon() const { return m_status; }

private:
    ConfigImage* m_image;
    int m_switchIndex;
    QLabel* m_number = nullptr;
    std::array<QComboBox*, kPanelTypeCount> m_lists{};
    QCheckBox* m_green = nullptr;
    QCheckBox* m_red = nullptr;
    QLabel* m_status = nullptr;
};
