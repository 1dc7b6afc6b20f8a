/*
 * Builds and drives one row of the Switch Maps grid: the switch number in column 0, one position
 * list per panel type in columns 1 to kPanelTypeCount, then the Green and Red test boxes and the
 * status icon. The constructor places every control and ends with Load, so a row shows the image's
 * values as soon as it exists. Load and Store translate between each list's current index and the
 * byte that cfg::SwitchMap and cfg::SetSwitchMap keep, with kNotAvailableItem standing for
 * cfg::kSwitchNotUsed. SetStatusIcon works only from the masks it is handed.
 */
#include "pages/switch_map_line.h"

#include "config/page_rules.h"
#include "pages/accessible_names.h"
#include "pages/led_status_icon.h"
#include "pages/row_combo_box.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>

CSwitchMapLine::CSwitchMapLine(QGridLayout* grid, int gridRow, QWidget* parent, ConfigImage* image, int switchIndex,
                               const QStringList& columnNames)
    : m_image(image), m_switchIndex(switchIndex)
{
    // Shown one-based and zero-padded: switch index 0 reads "01", index 19 reads "20".
    m_number = new QLabel(QString::asprintf("%02d", switchIndex + 1), parent);
    m_number->setMinimumWidth(30);
    grid->addWidget(m_number, gridRow, 0);
    // One list shared by every row's boxes.
    static const QStringList items = [] {
        QStringList texts;
        for (const std::string& item : rules::SwitchMapItems())
            texts << QString::fromStdString(item);
        return texts;
    }();
    for (int k = 0; k < kPanelTypeCount; ++k) {
        auto* list = new CRowComboBox(items, parent);
        list->setMinimumWidth(50);
        // Tall enough to show items 0 through kNotAvailableItem, 21 entries, without scrolling.
        list->setMaxVisibleItems(kNotAvailableItem + 1);
        list->setObjectName(QStringLiteral("switchMap%1_%2").arg(switchIndex + 1).arg(k));
        // A column with no supplied name falls back to "Panel Type k", so the empty default still
        // gives each list a distinct name.
        NameInRow(list, SwitchRowName(switchIndex),
                  k < columnNames.size() ? columnNames[k] : QStringLiteral("Panel Type %1").arg(k));
        m_lists[static_cast<std::size_t>(k)] = list;
        grid->addWidget(list, gridRow, 1 + k);
    }
    m_green = new QCheckBox(QStringLiteral("Green"), parent);
    m_red = new QCheckBox(QStringLiteral("Red"), parent);
    m_status = new QLabel(parent);
    m_status->setMinimumWidth(35);
    m_status->setAlignment(Qt::AlignCenter);
    NameInRow(m_green, SwitchRowName(switchIndex), m_green->text());
    NameInRow(m_red, SwitchRowName(switchIndex), m_red->text());
    NameInRow(m_status, SwitchRowName(switchIndex), QStringLiteral("Status"));
    grid->addWidget(m_green, gridRow, 1 + kPanelTypeCount);
    grid->addWidget(m_red, gridRow, 2 + kPanelTypeCount);
    grid->addWidget(m_status, gridRow, 3 + kPanelTypeCount);
    // Both masks start empty, so the icon has a state before any report arrives.
    SetStatusIcon(0, 0);
    Load();
}

void CSwitchMapLine::Load()
{
    for (int k = 0; k < kPanelTypeCount; ++k) {
        const std::uint8_t b = cfg::SwitchMap(*m_image, m_switchIndex, k);
        // 0-20 select their item (20 is "N/A"); 21-254 leave the list without a selection.
        const int item = b == cfg::kSwitchNotUsed ? kNotAvailableItem : (b <= kNotAvailableItem ? b : -1);
        m_lists[static_cast<std::size_t>(k)]->setCurrentIndex(item);
    }
}

void CSwitchMapLine::Store()
{
    for (int k = 0; k < kPanelTypeCount; ++k) {
        const int item = m_lists[static_cast<std::size_t>(k)]->currentIndex();
        // An empty selection (-1) and the N/A item both store cfg::kSwitchNotUsed, so a byte of
        // 21-254 loaded into an empty list comes back as not used on the next Store.
        const bool notAvailable = item < 0 || item == kNotAvailableItem;
        cfg::SetSwitchMap(*m_image, m_switchIndex, k,
                          notAvailable ? cfg::kSwitchNotUsed : static_cast<std::uint8_t>(item));
    }
}

void CSwitchMapLine::SetStatusIcon(std::uint32_t greenMask, std::uint32_t redMask)
{
    ShowLedStatus(m_status, LedIconState(m_switchIndex, greenMask, redMask));
}
