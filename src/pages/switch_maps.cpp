#include "pages/fitting_scroll_area.h"
#include "pages/switch_maps.h"

#include "config/panel_types.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CSwitchMaps::CSwitchMaps(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new CFittingScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows' controls take the focus; the area itself is no stop of the Tab key.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(5, 5, 5, 5);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    const auto bold = [](QLabel* label) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        return label;
    };
    grid->addWidget(bold(new QLabel(QStringLiteral("Num"), content)), 0, 0);
    for (int k = 0; k < kPanelTypeCount; ++k) {
        // The panel type names of the settings head their columns (empty when a name is absent).
        m_typeHeaders[static_cast<std::size_t>(k)] =
            bold(new QLabel(QString::fromLatin1(PanelTypeName(k).c_str()), content));
        grid->addWidget(m_typeHeaders[static_cast<std::size_t>(k)], 0, 1 + k);
    }
    // The lists are named by their row and their column's panel type: the type's name from the
    // settings, or "Panel Type N" where that name is empty or heads another column too.
    QStringList columns;
    for (int k = 0; k < kPanelTypeCount; ++k) {
        const QString name = m_typeHeaders[static_cast<std::size_t>(k)]->text().trimmed();
        int same = 0;
        for (int j = 0; j < kPanelTypeCount; ++j)
            same += m_typeHeaders[static_cast<std::size_t>(j)]->text().trimmed() == name ? 1 : 0;
        columns << (name.isEmpty() || same > 1 ? QStringLiteral("Panel Type %1").arg(k) : name);
    }
    for (int i = 0; i < kSwitchCount; ++i)
        m_lines[static_cast<std::size_t>(i)] =
            std::make_unique<CSwitchMapLine>(grid, i + 1, content, &Image(), i, columns);

    m_test = new QPushButton(QStringLiteral("Test"), content);
    connect(m_test, &QPushButton::clicked, this, &CSwitchMaps::OnTest);
    grid->addWidget(m_test, 1, 4 + kPanelTypeCount, Qt::AlignTop);
    grid->setRowStretch(kSwitchCount + 1, 1);
    grid->setColumnStretch(5 + kPanelTypeCount, 1);
    scroll->setWidget(content);
}

CSwitchMaps::~CSwitchMaps() = default;

void CSwitchMaps::StoreToImage()
{
    for (auto& line : m_lines)
        line->Store();
}

void CSwitchMaps::LoadFromImage()
{
    for (auto& line : m_lines)
        line->Load();
}

void CSwitchMaps::OnSwitchStatus(const panel::LedMasks& leds)
{
    for (auto& line : m_lines)
        line->SetStatusIcon(leds.green, leds.red);
}

void CSwitchMaps::OnTest()
{
    std::uint32_t green = 0;
    std::uint32_t red = 0;
    for (auto& line : m_lines) {
        if (line->GreenBox()->isChecked())
            green |= 1u << line->SwitchIndex();
        if (line->RedBox()->isChecked())
            red |= 1u << line->SwitchIndex();
    }
    if (IPageHost* host = Host())
        host->PostSetLeds(green, red);
}
