/*
 * Builds the Switches page: a scroll area holding one grid, with a bold heading row from
 * CSwitchLine::ColumnHeading and one CSwitchLine per switch in grid rows 1 onward. The page's
 * load, store and live-report operations go to every row in turn, and each row decides what to
 * show. Each row's "xtra" button opens that switch's extra settings dialog modally and then
 * repaints the button, since its caption colour depends on what the dialog changed.
 */
#include "pages/fitting_scroll_area.h"
#include "pages/switches.h"

#include "pages/extra_switch_settings.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

CSwitches::CSwitches(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new CFittingScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The rows' controls take the focus; the area itself is no stop of the Tab key.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    outer->addWidget(m_scroll);

    auto* content = new QWidget(m_scroll);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    for (int column = 0; column < CSwitchLine::kColumnCount; ++column) {
        auto* caption = new QLabel(QString::fromLatin1(CSwitchLine::ColumnHeading(column)), content);
        QFont font = caption->font();
        font.setBold(true);
        caption->setFont(font);
        grid->addWidget(caption, 0, column);
    }
    for (int i = 0; i < kSwitchCount; ++i) {
        // Grid row i + 1, because row 0 holds the headings.
        m_lines[static_cast<std::size_t>(i)] = std::make_unique<CSwitchLine>(grid, i + 1, content, &Image(), i);
        CExtraButton* button = m_lines[static_cast<std::size_t>(i)]->ExtraButton();
        // The index is captured by value, so each button opens its own switch.
        connect(button, &QPushButton::clicked, this, [this, i] { OnExtraButton(i); });
    }
    // Spare room goes below and to the right of the rows, which keep their natural size.
    grid->setRowStretch(kSwitchCount + 1, 1);
    // Column kColumnCount is one past the last control column, so this empty column takes the
    // spare width.
    grid->setColumnStretch(CSwitchLine::kColumnCount, 1);
    m_scroll->setWidget(content);
}

CSwitches::~CSwitches() = default;

void CSwitches::StoreToImage()
{
    for (auto& line : m_lines)
        line->Store(Prompt());
}

void CSwitches::LoadFromImage()
{
    for (auto& line : m_lines)
        line->Load();
}

void CSwitches::OnSwitchStatus(const panel::LedMasks& leds)
{
    for (auto& line : m_lines)
        line->SetStatusIcon(leds.green, leds.red);
}

void CSwitches::OnSwitchData8(const panel::SwitchPositions& positions)
{
    // Positions of switches 1-16; ShowPositions touches only the rows the report covers.
    ShowPositions(positions);
}

void CSwitches::OnSwitchData9(const panel::SwitchPositions& positions)
{
    // Positions of switches 17-20, shown the same way.
    ShowPositions(positions);
}

void CSwitches::ShowPositions(const panel::SwitchPositions& positions)
{
    for (auto& line : m_lines)
        if (positions.Covers(line->SwitchIndex()))
            line->ShowState(positions.position[static_cast<std::size_t>(line->SwitchIndex())]);
}

void CSwitches::OnSwitchStateMask(const panel::SwitchStateMask& states)
{
    // Every row gets the whole mask and picks its own bit.
    for (auto& line : m_lines)
        line->ShowLegacyState(states.mask);
}

void CSwitches::OnExtraButton(int index)
{
    // An out-of-range index returns before it can index m_lines.
    if (index < 0 || index >= kSwitchCount)
        return;
    CExtraSwitchSettings dialog(this, index, &Image(), &Prompt());
    // Emitted before exec, so a connected slot can reach the dialog while it is open; the pointer
    // is valid only until this method returns.
    emit extraDialogOpened(index, &dialog);
    dialog.exec();
    // The dialog may change export values or "Allow no selection", which pick the caption's
    // background; update schedules a repaint that asks for the colour again.
    m_lines[static_cast<std::size_t>(index)]->ExtraButton()->update();
}
