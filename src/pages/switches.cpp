#include "pages/fitting_scroll_area.h"
#include "pages/switches.h"

#include "pages/extra_switch_settings.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

std::uint64_t ReportValue(std::uint32_t low, std::uint32_t high)
{
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

} // namespace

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
        m_lines[static_cast<std::size_t>(i)] = std::make_unique<CSwitchLine>(grid, i + 1, content, &Image(), i);
        CExtraButton* button = m_lines[static_cast<std::size_t>(i)]->ExtraButton();
        connect(button, &QPushButton::clicked, this, [this, i] { OnExtraButton(i); });
    }
    // Spare room goes below and to the right of the rows, which keep their natural size.
    grid->setRowStretch(kSwitchCount + 1, 1);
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

void CSwitches::OnSwitchStatus(std::uint32_t green, std::uint32_t red)
{
    for (auto& line : m_lines)
        line->SetStatusIcon(green, red);
}

void CSwitches::OnSwitchData8(std::uint32_t low, std::uint32_t high)
{
    const std::uint64_t value = ReportValue(low, high);
    for (int i = 0; i < 16; ++i)
        m_lines[static_cast<std::size_t>(i)]->ShowState(value);
}

void CSwitches::OnSwitchData9(std::uint32_t low, std::uint32_t high)
{
    const std::uint64_t value = ReportValue(low, high);
    for (int i = 16; i < kSwitchCount; ++i)
        m_lines[static_cast<std::size_t>(i)]->ShowState(value);
}

void CSwitches::OnSwitchStateMask(std::uint32_t mask)
{
    for (auto& line : m_lines)
        line->ShowLegacyState(mask);
}

void CSwitches::OnExtraButton(int index)
{
    if (index < 0 || index >= kSwitchCount)
        return;
    CExtraSwitchSettings dialog(this, index, &Image(), &Prompt());
    emit extraDialogOpened(index, &dialog);
    dialog.exec();
    m_lines[static_cast<std::size_t>(index)]->ExtraButton()->update();
}
