/*
 * Builds the Misc page from fixed tables: five PXU1 level lists, six PXU2 byte lists placed by
 * kPxu2Cells, the LED and EL switch lists, the update settings and four read-only analogue labels.
 * LoadFromImage and StoreToImage move each control's value to and from the configuration image
 * through the cfg accessors in the same table order, so an entry added to one table needs its
 * matching entry in the others. The constructor loads the image and then turns admin mode off,
 * which disables only the de-bounce list. ShowAnalogueInputs only updates labels.
 */
#include "pages/miscellaneous.h"

#include "pages/accessible_names.h"
#include "pages/row_combo_box.h"

#include "config/page_rules.h"
#include "pages/field_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// The level fields of the PXU1 lists, in the order of m_levels.
constexpr cfg::LevelField kLevelFields[5] = {cfg::kNormalLedLevel, cfg::kAltLedLevel, cfg::kNormalElLevel,
                                             cfg::kAltElLevel, cfg::kSwitchDebounce};
// Label text, which also becomes part of the list's accessible name through NameInRow.
constexpr const char* kLevelLabels[5] = {"Normal LED Level", "Alternative LED Level", "Normal EL Level",
                                         "Alternative EL Level", "Switch De-bounce"};
constexpr const char* kLevelNames[5] = {"normalLedLevel", "altLedLevel", "normalElLevel", "altElLevel",
                                        "switchDebounce"};
// PXU2 bytes, in the order of m_pxu2.
constexpr std::size_t kPxu2Offsets[6] = {cfg::kPxu2NormalLedOn, cfg::kPxu2AltLedOn,     cfg::kPxu2NormalEl,
                                         cfg::kPxu2AltEl,       cfg::kPxu2NormalLedOff, cfg::kPxu2AltLedOff};
// The six PXU2 tables share index i: entry i of kPxu2Offsets, the labels, the names and kPxu2Cells
// all describe the same list.
constexpr const char* kPxu2Labels[6] = {"Normal LED Level On",  "Alternative LED Level On",
                                        "Normal EL Level",      "Alternative EL Level",
                                        "Normal LED Level Off", "Alternative LED Level Off"};
constexpr const char* kPxu2Names[6] = {"pxu2NormalLedOn", "pxu2AltLedOn",     "pxu2NormalEl",
                                       "pxu2AltEl",       "pxu2NormalLedOff", "pxu2AltLedOff"};
// Where each PXU2 list sits (row, column): LED "On" levels left, "Off" levels right, EL below.
constexpr int kPxu2Cells[6][2] = {{0, 0}, {1, 0}, {2, 0}, {2, 2}, {0, 2}, {1, 2}};
constexpr const char* kAnalogueLabels[4] = {"Analogue Input 1", "Analogue Input 2", "Analogue Input 3",
                                            "Battery Voltage"};
// The "not used" entry follows the kSwitchCount switch names, so its index equals kSwitchCount.
constexpr int kNotUsedItem = kSwitchCount;

// `items` is shared by the lists of one kind, which then measure their items once.
QComboBox* NumberList(QWidget* parent, const char* name, const QStringList& items)
{
    // The shared item list is handed to CRowComboBox; the object name comes from kLevelNames or
    // kPxu2Names.
    auto* list = new CRowComboBox(items, parent);
    list->setObjectName(name);
    return list;
}
} // namespace

CMiscellaneous::CMiscellaneous(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent)
{
    auto* pxu1 = new QGroupBox(QStringLiteral("PXU 1"), this);
    auto* pxu1Grid = new QGridLayout(pxu1);
    const QStringList pxu1Levels = fieldtext::ToStringList(rules::Pxu1LevelItems());
    for (int i = 0; i < 5; ++i) {
        // Index i pairs m_levels[i] with kLevelNames[i], kLevelLabels[i] and, in load and store,
        // kLevelFields[i]; the last entry is the de-bounce list that SetAdminMode toggles.
        m_levels[i] = NumberList(pxu1, kLevelNames[i], pxu1Levels);
        auto* label = new QLabel(QString::fromUtf8(kLevelLabels[i]), pxu1);
        label->setBuddy(m_levels[i]);
        // Both groups have EL levels of the same captions: the group tells them apart.
        NameInRow(m_levels[i], pxu1->title(), label->text());
        pxu1Grid->addWidget(label, i, 0);
        pxu1Grid->addWidget(m_levels[i], i, 1);
    }
    // Stretch in the empty row 5 keeps the five rows at the top when the group is taller than they
    // are.
    pxu1Grid->setRowStretch(5, 1);

    auto* update = new QGroupBox(this);
    auto* updateGrid = new QGridLayout(update);
    m_ledSwitch = new QComboBox(update);
    m_ledSwitch->setObjectName("ledSwitch");
    m_elSwitch = new QComboBox(update);
    m_elSwitch->setObjectName("elSwitch");
    m_updateOnChange = new QCheckBox(QStringLiteral("Send Update On Switch Change"), update);
    m_updateOnChange->setObjectName("updateOnChange");
    m_updatePeriodic = new QCheckBox(QStringLiteral("Send Periodic Update"), update);
    m_updatePeriodic->setObjectName("updatePeriodic");
    m_updatePeriod = new QLineEdit(update);
    m_updatePeriod->setObjectName("updatePeriod");
    // Typing accepts only digits, so the period text holds no sign or blank, though the field can
    // still be empty.
    m_updatePeriod->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), m_updatePeriod));
    const auto labelFor = [update](const char* text, QWidget* field) {
        auto* label = new QLabel(QString::fromUtf8(text), update);
        label->setBuddy(field);
        return label;
    };
    updateGrid->addWidget(labelFor("LED Switch", m_ledSwitch), 0, 0);
    updateGrid->addWidget(m_ledSwitch, 0, 1);
    updateGrid->addWidget(labelFor("EL Switch", m_elSwitch), 1, 0);
    updateGrid->addWidget(m_elSwitch, 1, 1);
    updateGrid->addWidget(m_updateOnChange, 2, 0, 1, 2);
    updateGrid->addWidget(m_updatePeriodic, 3, 0, 1, 2);
    updateGrid->addWidget(labelFor("Update Period (ms)", m_updatePeriod), 4, 0);
    updateGrid->addWidget(m_updatePeriod, 4, 1);
    updateGrid->setColumnStretch(2, 1);
    updateGrid->setRowStretch(5, 1);

    auto* pxu2 = new QGroupBox(QStringLiteral("PXU2"), this);
    auto* pxu2Grid = new QGridLayout(pxu2);
    const QStringList pxu2Levels = fieldtext::ToStringList(rules::Pxu2LevelItems());
    for (int i = 0; i < 6; ++i) {
        m_pxu2[i] = NumberList(pxu2, kPxu2Names[i], pxu2Levels);
        m_pxu2[i]->setMaxVisibleItems(16);
        const int row = kPxu2Cells[i][0];
        const int column = kPxu2Cells[i][1];
        auto* label = new QLabel(QString::fromUtf8(kPxu2Labels[i]), pxu2);
        label->setBuddy(m_pxu2[i]);
        NameInRow(m_pxu2[i], pxu2->title(), label->text());
        pxu2Grid->addWidget(label, row, column);
        pxu2Grid->addWidget(m_pxu2[i], row, column + 1);
    }
    for (int i = 0; i < 4; ++i) {
        m_analogue[i] = new QLabel(QStringLiteral("0"), pxu2);
        m_analogue[i]->setObjectName(QStringLiteral("analogue%1").arg(i + 1));
        m_analogue[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        m_analogue[i]->setFixedWidth(70);
        m_analogue[i]->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        auto* label = new QLabel(QString::fromUtf8(kAnalogueLabels[i]), pxu2);
        label->setBuddy(m_analogue[i]);
        // The analogue readings fill rows 3 and 4 below the EL row, two per row: i = 3 (battery)
        // lands in row 4, column 2, with its value in column 3.
        pxu2Grid->addWidget(label, 3 + i / 2, (i % 2) * 2);
        pxu2Grid->addWidget(m_analogue[i], 3 + i / 2, (i % 2) * 2 + 1);
    }
    pxu2Grid->setHorizontalSpacing(16);
    // Column 2 holds the right-hand labels, and its minimum width keeps them apart from the left
    // lists; stretch in column 4 keeps the grid packed to the left.
    pxu2Grid->setColumnMinimumWidth(2, 180);
    pxu2Grid->setColumnStretch(4, 1);

    auto* top = new QHBoxLayout;
    top->addWidget(pxu1);
    top->addWidget(update, 1);
    m_updatePeriod->setMaximumWidth(90);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(pxu2);
    layout->addStretch(1);

    LoadFromImage();
    // Turning admin mode off after loading leaves the de-bounce list showing its stored value but
    // disabled.
    SetAdminMode(false);
}

void CMiscellaneous::FillSwitchList(QComboBox* list, std::uint8_t stored)
{
    // The list is rebuilt on each load, so its items show the switch names currently in the image.
    list->clear();
    for (int sw = 0; sw < kSwitchCount; ++sw)
        list->addItem(fieldtext::FromImageText(cfg::SwitchName(Image(), sw)));
    list->addItem(QString::fromLatin1(rules::kNotUsedItem));
    // A code beyond the list selects nothing; the store then keeps it as it is.
    list->setCurrentIndex(stored == cfg::kSwitchNotUsed ? kNotUsedItem : (stored < kSwitchCount ? stored : -1));
}

void CMiscellaneous::LoadFromImage()
{
    const ConfigImage& image = Image();
    for (int i = 0; i < 5; ++i)
        m_levels[i]->setCurrentIndex(cfg::Level(image, kLevelFields[i]));
    for (int i = 0; i < 6; ++i)
        m_pxu2[i]->setCurrentIndex(cfg::Pxu2Level(image, kPxu2Offsets[i]));
    FillSwitchList(m_ledSwitch, cfg::LedSwitch(image));
    FillSwitchList(m_elSwitch, cfg::ElSwitch(image));
    m_updateOnChange->setChecked(cfg::UpdateOnChange(image));
    m_updatePeriodic->setChecked(cfg::UpdatePeriodic(image));
    m_updatePeriod->setText(QString::number(cfg::UpdatePeriodMs(image)));
}

void CMiscellaneous::StoreToImage()
{
    ConfigImage& image = Image();
    // The level word is built afresh, so its bit 15 ends as 0.
    cfg::SetLevelSettings(image, 0);
    for (int i = 0; i < 5; ++i)
        cfg::SetLevel(image, kLevelFields[i], std::max(m_levels[i]->currentIndex(), 0));
    for (int i = 0; i < 6; ++i)
        cfg::SetPxu2Level(image, kPxu2Offsets[i], static_cast<std::uint8_t>(std::max(m_pxu2[i]->currentIndex(), 0)));

    // A generic lambda lets one body serve both setters: "not used" becomes cfg::kSwitchNotUsed, a
    // switch item becomes its index, and no selection writes nothing, leaving the stored code as
    // it was.
    const auto storeSwitch = [](QComboBox* list, auto setter, ConfigImage& img) {
        const int index = list->currentIndex();
        if (index == kNotUsedItem)
            setter(img, cfg::kSwitchNotUsed);
        else if (index >= 0)
            setter(img, static_cast<std::uint8_t>(index));
    };
    storeSwitch(m_ledSwitch, cfg::SetLedSwitch, image);
    storeSwitch(m_elSwitch, cfg::SetElSwitch, image);

    // A period above 16383 ms is stored as 16383, without a message.
    cfg::SetUpdatePeriodMs(image, rules::UpdatePeriodFromText(m_updatePeriod->text().toStdString()).value);
    cfg::SetUpdateOnChange(image, m_updateOnChange->isChecked());
    cfg::SetUpdatePeriodic(image, m_updatePeriodic->isChecked());
}

void CMiscellaneous::SetAdminMode(bool enabled)
{
    // Index 4 is the Switch De-bounce list, the only control this page locks outside admin mode.
    m_levels[4]->setEnabled(enabled);
}

void CMiscellaneous::ShowAnalogueInputs(const panel::AnalogueInputs& inputs)
{
    // The three inputs and the battery are gathered in label order, so values[3] goes to the
    // Battery Voltage label.
    const int values[4] = {inputs.input[0], inputs.input[1], inputs.input[2], inputs.battery};
    for (int i = 0; i < 4; ++i)
        m_analogue[i]->setText(QString::number(values[i]));
}
