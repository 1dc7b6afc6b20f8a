/*
 * Builds and runs one switch row of a grid page. A CSwitchLine creates its controls in fixed
 * columns of the caller's grid, named by row and column heading. Load copies the switch's fields
 * from the ConfigImage into the controls; Store writes them back and warns through the prompt when
 * the group text is rejected. A row is enabled only when its switch index is below the switch
 * count the settings give for the image's panel type, and that count also gates the legacy state
 * and the "xtra" colour. CExtraButton paints its caption on a background it asks the row for at
 * every paint, so the colour follows the image.
 */
#include "pages/switch_line.h"

#include "config/page_rules.h"
#include "config/settings.h"
#include "config/text_format.h"
#include "pages/accessible_names.h"
#include "pages/led_status_icon.h"
#include "pages/row_combo_box.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QStyleOptionButton>

#include <algorithm>

namespace {

// Codes below this are picked by list index in LoadLedSource; any list item at this index or
// beyond is the extra "Code n" item.
constexpr int kKnownLedSources = 5;

// Minimum widths of the columns, in the order of CSwitchLine::Column.
constexpr int kColumnWidth[CSwitchLine::kColumnCount] = {30, 120, 80, 45, 45, 25, 25, 45, 45, 102, 102, 30, 30, 35};

// Only the converted value is taken; the rule's accepted flag and message are not used here.
std::uint8_t TimeUnits(const QLineEdit* edit)
{
    return rules::TimeUnitsFromText(edit->text().toStdString()).value;
}

QStringList Items(const std::vector<std::string>& items)
{
    QStringList list;
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

// The rows' lists, built once (the rows share their data).
struct RowLists {
    QStringList modes = Items(rules::ModeItems());
    QStringList positions = Items(rules::PositionItems());
    QStringList ledSources = Items(rules::LedSourceItems());
};

const RowLists& Lists()
{
    // Built on first use, from the rules' item lists, and kept for the rest of the run.
    static const RowLists lists;
    return lists;
}

QLabel* MakeText(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

} // namespace

const char* CSwitchLine::ColumnHeading(int column)
{
    static constexpr const char* kHeadings[kColumnCount] = {
        "Num",        "Name",         "Mode",       "Initial",  "Max", "New",   "Leg",
        "Press (ms)", "Release (ms)", "Green Leds", "Red Leds", "",    "Group", "Status"};
    // Out-of-range columns get "", the same as the unheaded "xtra" column 11.
    return column >= 0 && column < kColumnCount ? kHeadings[column] : "";
}

bool ReadSwitchCountSetting(int type, std::uint8_t& count)
{
    std::uint32_t value = 0;
    // Reads "DevNumSwit<type>" in "Devices"; type 2 reads "DevNumSwit2". A missing value or one
    // above 255 returns false and leaves `count` unchanged.
    if (!ReadIntSetting("Devices", FormatText("DevNumSwit%d", type), value) || value > 255)
        return false;
    count = static_cast<std::uint8_t>(value);
    return true;
}

QLineEdit* MakeDigitsEdit(int maxLength, QWidget* parent)
{
    auto* edit = new QLineEdit(parent);
    edit->setMaxLength(maxLength);
    edit->setAlignment(Qt::AlignRight);
    // The validator refuses every text with a non-digit, so a paste of "12a" changes nothing.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), edit));
    return edit;
}

// ---------------------------------------------------------------------------------------------

CExtraButton::CExtraButton(std::function<QColor()> textBackground, QWidget* parent)
    : QPushButton(QStringLiteral("xtra"), parent), m_textBackground(std::move(textBackground))
{}

QSize CExtraButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The caption's width plus 10 px, but at least 30 by 20 px.
    return {std::max(30, metrics.horizontalAdvance(text()) + 10), std::max(20, metrics.height() + 6)};
}

void CExtraButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect area = rect();
    // Paints the whole button itself, without the style's button drawing: a blue face, then a
    // one-pixel bevel.
    painter.fillRect(area, QColor(100, 100, 255));
    // Raised edge (light top-left, dark bottom-right), sunken while pressed.
    const bool sunken = isDown();
    const QColor light(200, 200, 255);
    const QColor dark(30, 30, 110);
    painter.setPen(sunken ? dark : light);
    painter.drawLine(area.topLeft(), area.topRight());
    painter.drawLine(area.topLeft(), area.bottomLeft());
    painter.setPen(sunken ? light : dark);
    painter.drawLine(area.bottomLeft(), area.bottomRight());
    painter.drawLine(area.topRight(), area.bottomRight());
    // The caption on an opaque background of the row's colour, black, centred on one line.
    const QFontMetrics metrics(font());
    QRect textRect(0, 0, metrics.horizontalAdvance(text()), metrics.height());
    // While pressed, the caption moves 1 px right and down along with the sunken edge.
    textRect.moveCenter(area.center() + (sunken ? QPoint(1, 1) : QPoint(0, 0)));
    painter.fillRect(textRect, TextBackground());
    painter.setPen(Qt::black);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, text());
    // Because the style's button drawing is bypassed, keyboard focus is shown by drawing the
    // style's focus frame 2 px inside the edge.
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = area.adjusted(2, 2, -2, -2);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
}

// ---------------------------------------------------------------------------------------------

CSwitchLine::CSwitchLine(QGridLayout* grid, int gridRow, QWidget* parent, ConfigImage* image, int switchIndex)
    : m_image(image), m_switchIndex(switchIndex)
{
    // The row number is one-based and padded to two digits: index 2 shows "03".
    m_number = MakeText(QString::asprintf("%02d", switchIndex + 1), parent);
    m_name = new QLineEdit(parent);
    m_name->setMaxLength(static_cast<int>(kTextFieldSize) - 1); // typed and pasted text alike
    const RowLists& lists = Lists();
    m_mode = new CRowComboBox(lists.modes, parent);
    m_initial = new CRowComboBox(lists.positions, parent);
    m_max = new CRowComboBox(lists.positions, parent);
    m_new = MakeText(QStringLiteral("0"), parent);
    m_leg = MakeText(QStringLiteral("0"), parent);
    m_press = MakeDigitsEdit(5, parent);
    m_release = MakeDigitsEdit(5, parent);
    // Each LED source item holds its code.
    m_green = new CRowComboBox(lists.ledSources, parent, true);
    m_red = new CRowComboBox(lists.ledSources, parent, true);
    // The button calls back into this row at each paint, so its colour always reflects the image
    // as it is now.
    m_extra = new CExtraButton([this] { return GetExtraColour(); }, parent);
    m_group = MakeDigitsEdit(2, parent);
    m_status = new QLabel(parent);
    m_status->setAlignment(Qt::AlignCenter);

    QWidget* const controls[kColumnCount] = {m_number, m_name,    m_mode,  m_initial, m_max,   m_new,   m_leg,
                                             m_press,  m_release, m_green, m_red,     m_extra, m_group, m_status};
    // Each control keeps its column's width (wider only where the font needs it); spare room
    // of the page stays to the right of the rows.
    const QFontMetrics metrics(parent->font());
    // The width of n zero digits plus 14 px for the frame and margins.
    const auto editWidth = [&](int characters) {
        return metrics.horizontalAdvance(QString(characters, QLatin1Char('0'))) + 14;
    };
    // The name edit is at least 15 average characters wide plus 14 px, or the column's width if
    // that is larger.
    m_name->setFixedWidth(std::max(kColumnWidth[kNameCol], metrics.averageCharWidth() * 15 + 14));
    m_press->setFixedWidth(std::max(kColumnWidth[kPressCol], editWidth(5)));
    m_release->setFixedWidth(std::max(kColumnWidth[kReleaseCol], editWidth(5)));
    m_group->setFixedWidth(std::max(kColumnWidth[kGroupCol], editWidth(2)));
    for (int column = 0; column < kColumnCount; ++column) {
        QWidget* control = controls[column];
        // With a Fixed horizontal policy the grid gives each control its size hint, never below
        // this minimum, so the columns line up across rows.
        control->setMinimumWidth(std::max(control->minimumWidth(), kColumnWidth[column]));
        control->setSizePolicy(QSizePolicy::Fixed, control->sizePolicy().verticalPolicy());
        grid->addWidget(control, gridRow, column);
    }
    const QString row = QString::number(switchIndex + 1);
    // Object names are one-based, like the number column: index 2 gives "switchName3".
    m_name->setObjectName(QStringLiteral("switchName") + row);
    m_mode->setObjectName(QStringLiteral("switchMode") + row);
    m_initial->setObjectName(QStringLiteral("switchInitial") + row);
    m_max->setObjectName(QStringLiteral("switchMax") + row);
    m_press->setObjectName(QStringLiteral("switchPress") + row);
    m_release->setObjectName(QStringLiteral("switchRelease") + row);
    m_green->setObjectName(QStringLiteral("switchGreen") + row);
    m_red->setObjectName(QStringLiteral("switchRed") + row);
    m_extra->setObjectName(QStringLiteral("extraButton") + row);
    m_group->setObjectName(QStringLiteral("switchGroup") + row);
    // Each control is named by its row and its column's heading ("Switch 03 Name"); the "xtra"
    // button, whose column has no heading, by its own caption. The texts shown (number, New, Leg)
    // keep their text as their name.
    for (int column = 0; column < kColumnCount; ++column) {
        if (column == kNumCol || column == kNewCol || column == kLegCol)
            continue;
        const QString heading = QString::fromLatin1(ColumnHeading(column));
        NameInRow(controls[column], SwitchRowName(switchIndex), heading.isEmpty() ? m_extra->text() : heading);
    }

    // The status starts with no LEDs lit; Load then fills every control from the image.
    SetStatusIcon(0, 0);
    Load();
}

void CSwitchLine::LoadLedSource(QComboBox* list, int code)
{
    // A code the lists have no item for (5-7) gets an item of its own while it is shown, so a
    // store writes it back as it was instead of changing the LED's source.
    while (list->count() > kKnownLedSources)
        list->removeItem(list->count() - 1);
    if (code >= kKnownLedSources) {
        list->addItem(QStringLiteral("Code %1").arg(code), code);
        list->setCurrentIndex(kKnownLedSources);
    } else {
        list->setCurrentIndex(code);
    }
}

int CSwitchLine::StoredLedSource(const QComboBox* list)
{
    const QVariant code = list->currentData();
    // Items carry their code as data, kept to 3 bits; with no current item the source stored is 0.
    return code.isValid() ? (code.toInt() & 7) : 0;
}

void CSwitchLine::Load()
{
    const ConfigImage& image = *m_image;
    const int sw = m_switchIndex;
    m_name->setText(QString::fromLatin1(cfg::SwitchName(image, sw).c_str()));
    // Index 1 of the mode list means latching and index 0 means momentary.
    m_mode->setCurrentIndex(cfg::IsLatching(image, sw) ? 1 : 0);
    m_initial->setCurrentIndex(cfg::InitialPosition(image, sw));
    m_max->setCurrentIndex(cfg::MaxPosition(image, sw));
    // The image holds times in hundreds of milliseconds: a stored 3 shows as "300".
    m_press->setText(QString::number(cfg::PressTime(image, sw) * 100));
    m_release->setText(QString::number(cfg::ReleaseTime(image, sw) * 100));
    LoadLedSource(m_green, cfg::GreenLedSource(image, sw));
    LoadLedSource(m_red, cfg::RedLedSource(image, sw));
    // The image holds a zero-based group and the edit shows it one-based: 0 shows as "1".
    m_group->setText(QString::number(cfg::GroupIndex(image, sw) + 1));
    std::uint8_t count = 0;
    // When the setting cannot be read, the row keeps the switch count it had before.
    if (ReadSwitchCountSetting(cfg::PanelTypeIndex(image), count))
        m_switchCount = count;
    // Rows at or beyond the panel type's switch count are disabled.
    EnableRow(m_switchIndex < m_switchCount);
    m_extra->update();
}

bool CSwitchLine::Store(IPrompt& prompt)
{
    ConfigImage& image = *m_image;
    const int sw = m_switchIndex;
    // The name is cut to the field's length and stored as Latin-1 bytes.
    cfg::SetSwitchName(image, sw, m_name->text().left(static_cast<int>(kTextFieldSize) - 1).toLatin1().toStdString());
    // The flags are built afresh, so bits 7, 14 and 15 end as 0.
    cfg::SetSwitchFlags(image, sw, 0);
    cfg::SetLatching(image, sw, m_mode->currentIndex() == 1);
    // With no current item (index -1), the stored position is 0.
    cfg::SetInitialPosition(image, sw, std::max(m_initial->currentIndex(), 0));
    cfg::SetMaxPosition(image, sw, std::max(m_max->currentIndex(), 0));
    cfg::SetGreenLedSource(image, sw, StoredLedSource(m_green));
    cfg::SetRedLedSource(image, sw, StoredLedSource(m_red));
    cfg::SetPressTime(image, sw, TimeUnits(m_press));
    cfg::SetReleaseTime(image, sw, TimeUnits(m_release));

    const rules::RuleResult<std::uint8_t> group = rules::GroupIndexFromText(m_group->text().toStdString());
    // A rejected group still shows its warning, and the rest of the row is stored regardless. The
    // false return tells the caller that the group was refused.
    if (!group.accepted)
        prompt.Ask(group.message, group.caption, PromptIcon::Warning, PromptButtons::Ok);
    // Bits 0-4 take the group, bit 7 ("Allow no selection") stays, bits 5-6 end as 0.
    const bool allowNoSelection = cfg::AllowNoSelection(image, sw);
    cfg::SetSwitchGroup(image, sw, 0);
    cfg::SetAllowNoSelection(image, sw, allowNoSelection);
    cfg::SetGroupIndex(image, sw, group.value);
    return group.accepted;
}

void CSwitchLine::EnableRow(bool enabled)
{
    // The number, New and Leg labels are left out, so they stay enabled on disabled rows.
    for (QWidget* control : std::initializer_list<QWidget*>{m_name, m_mode, m_initial, m_max, m_press, m_release,
                                                            m_green, m_red, m_status, m_extra, m_group})
        control->setEnabled(enabled);
}

void CSwitchLine::SetStatusIcon(std::uint32_t greenMask, std::uint32_t redMask)
{
    ShowLedStatus(m_status, LedIconState(m_switchIndex, greenMask, redMask));
}

void CSwitchLine::ShowState(int position)
{
    // The New column shows the position as reported.
    m_new->setText(QString::number(position));
}

void CSwitchLine::ShowLegacyState(std::uint32_t mask)
{
    // Rows beyond the switch count keep their old text. Otherwise bit m_switchIndex of the mask
    // decides: a mask of 0x4 shows "1" on index 2.
    if (m_switchIndex >= m_switchCount)
        return;
    m_leg->setText(((mask >> m_switchIndex) & 1u) != 0 ? QStringLiteral("1") : QStringLiteral("0"));
}

QColor CSwitchLine::GetExtraColour() const
{
    // Adds 1 when any export value of the switch is non-zero and 2 when "Allow no selection" is
    // set. The result picks yellow for 1, pink for 2 and orange for 3. Rows beyond the switch
    // count, and rows with neither flag, use the button's palette colour.
    int state = 0;
    if (m_switchIndex < m_switchCount) {
        for (int k = 0; k < kExportCount; ++k)
            if (cfg::ExportValue(*m_image, m_switchIndex, k) != 0) {
                state = 1;
                break;
            }
        if (cfg::AllowNoSelection(*m_image, m_switchIndex))
            state += 2;
    }
    switch (state) {
    case 1: return {255, 255, 0};
    case 2: return {255, 174, 201};
    case 3: return {255, 201, 14};
    default: return m_extra->palette().color(QPalette::Button);
    }
}
