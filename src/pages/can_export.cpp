/*
 * Edits one CAN export message at a time, taking it from the configuration image and putting it
 * back. The selector picks the export. LoadFromImage copies that export's destination, send flags,
 * period and eight FORMAT/VALUE byte rows into the widgets, and StoreToImage writes them back.
 * m_currentExport must always name the export the widgets hold, because a selector change stores
 * that export before loading the new one. When the user picks a FORMAT entry, that row's VALUE
 * list is refilled through FillValueList.
 */
#include "pages/can_export.h"

#include "config/page_rules.h"
#include "pages/accessible_names.h"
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
// Digit count for the period validator, taken from the export-period rule so that typing and the
// rule allow the same length.
constexpr int kPeriodChars = static_cast<int>(rules::kMaxExportPeriodDigits);
} // namespace

CCanExport::CCanExport(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent)
{
    m_selector = new QComboBox(this);
    m_selector->setObjectName("exportSelector");
    // Entries are numbered from 1 while selector indices count from 0, so index k-1 is export k.
    for (int k = 1; k <= kExportCount; ++k)
        m_selector->addItem(QStringLiteral("CAN-Bus Export %1").arg(k));

    auto* message = new QGroupBox(this);
    auto* messageGrid = new QGridLayout(message);
    m_destination = new QLineEdit(message);
    m_destination->setObjectName("destination");
    // Up to eight hexadecimal digits: the whole stored word, its 29-bit marker included.
    m_destination->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,8}"), m_destination));
    m_destination29Bit = new QCheckBox(QStringLiteral("29 Bit Address"), message);
    m_destination29Bit->setObjectName("destination29Bit");
    m_onChange = new QCheckBox(QStringLiteral("Send on Change"), message);
    m_onChange->setObjectName("sendOnChange");
    m_periodic = new QCheckBox(QStringLiteral("Send Periodically (ms)"), message);
    m_periodic->setObjectName("sendPeriodically");
    m_period = new QLineEdit(message);
    m_period->setObjectName("period");
    // Typing is limited to seven digits; a longer period stored in the image still shows whole.
    m_period->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(kPeriodChars)), m_period));
    auto* destinationLabel = new QLabel(QStringLiteral("Destination  0x"), message);
    destinationLabel->setBuddy(m_destination);
    // Named without the "0x" that only tells how to type it.
    m_destination->setAccessibleName(QStringLiteral("Destination"));
    NameInRow(m_destination29Bit, m_destination->accessibleName(), m_destination29Bit->text());
    m_period->setAccessibleName(QStringLiteral("Period (ms)"));
    messageGrid->addWidget(destinationLabel, 0, 0);
    messageGrid->addWidget(m_destination, 0, 1);
    messageGrid->addWidget(m_destination29Bit, 0, 2);
    messageGrid->addWidget(m_onChange, 1, 0, 1, 3);
    messageGrid->addWidget(m_periodic, 2, 0);
    messageGrid->addWidget(m_period, 2, 1);
    messageGrid->setColumnStretch(3, 1);

    auto* bytes = new QGroupBox(this);
    auto* bytesGrid = new QGridLayout(bytes);
    bytesGrid->addWidget(new QLabel(QStringLiteral("FORMAT"), bytes), 0, 1, Qt::AlignHCenter);
    bytesGrid->addWidget(new QLabel(QStringLiteral("VALUE"), bytes), 0, 2, Qt::AlignHCenter);
    for (int i = 0; i < 8; ++i) {
        m_format[i] = new QComboBox(bytes);
        m_format[i]->setObjectName(QStringLiteral("format%1").arg(i));
        fieldtext::AddItems(m_format[i], rules::FormatItems());
        m_value[i] = new QComboBox(bytes);
        m_value[i]->setObjectName(QStringLiteral("value%1").arg(i));
        m_value[i]->setMinimumContentsLength(16);
        m_value[i]->setMaxVisibleItems(20);
        const QString row = QStringLiteral("Bytes %1").arg(i);
        NameInRow(m_format[i], row, QStringLiteral("FORMAT"));
        NameInRow(m_value[i], row, QStringLiteral("VALUE"));
        bytesGrid->addWidget(new QLabel(row, bytes), i + 1, 0);
        bytesGrid->addWidget(m_format[i], i + 1, 1);
        bytesGrid->addWidget(m_value[i], i + 1, 2);
        // activated fires only for the user's own choice, not for setCurrentIndex in
        // LoadFromImage. The row's current VALUE index carries over when the new list is long
        // enough.
        connect(m_format[i], &QComboBox::activated, this,
                [this, i](int format) { FillValueList(format, m_value[i], m_value[i]->currentIndex()); });
    }
    bytesGrid->setColumnStretch(3, 1);

    auto* top = new QHBoxLayout;
    auto* selectorLabel = new QLabel(QStringLiteral("CAN Export"), this);
    selectorLabel->setBuddy(m_selector);
    top->addWidget(selectorLabel);
    top->addWidget(m_selector);
    top->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(message);
    layout->addWidget(bytes);
    layout->addStretch(1);

    // StoreToImage runs first, while m_currentExport still names the export the widgets were
    // loaded from. LoadFromImage then reads the new index. In the other order, the edits would
    // land in the wrong export or be lost.
    connect(m_selector, &QComboBox::currentIndexChanged, this, [this](int) {
        StoreToImage();
        LoadFromImage();
    });

    // No selector handler existed when the first item was added, so that addItem set index 0
    // silently. This explicit load fills the widgets for export 0.
    m_currentExport = 0;
    LoadFromImage();
}

void CCanExport::FillValueList(int format, QComboBox* list, int wanted)
{
    list->clear();
    // A negative format, meaning no FORMAT selected, leaves the list empty, and then no index is
    // set.
    if (format >= 0)
        fieldtext::AddItems(list, rules::ValueItems(static_cast<unsigned>(format)));
    // The unsigned comparison folds a negative wanted into the out-of-range case: -1 becomes
    // 0xFFFFFFFF, which is never below count, so entry 0 is chosen.
    if (list->count() > 0)
        list->setCurrentIndex(static_cast<unsigned>(wanted) < static_cast<unsigned>(list->count()) ? wanted : 0);
}

void CCanExport::LoadFromImage()
{
    const ConfigImage& image = Image();
    // A selector with no selection (-1) is read as export 0, so the image index is never negative.
    m_currentExport = std::max(m_selector->currentIndex(), 0);
    const int exp = m_currentExport;
    const std::uint32_t destination = cfg::DestinationId(image, exp);
    m_destination->setText(QString::fromStdString(rules::IdFieldText(destination)));
    m_destination29Bit->setChecked(cfg::IdIs29Bit(destination));
    m_onChange->setChecked(cfg::ExportOnChange(image, exp));
    m_periodic->setChecked(cfg::ExportPeriodic(image, exp));
    m_period->setText(QString::number(cfg::ExportPeriodMs(image, exp)));
    for (int i = 0; i < 8; ++i) {
        const int format = cfg::FormatCode(image, exp, i);
        // A code this utility does not know selects no FORMAT and leaves VALUE empty.
        m_format[i]->setCurrentIndex(format < kFormatCount ? format : -1);
        // FillValueList gets the raw code, so an unknown code also gets an empty VALUE list. The
        // stored VALUE index is selected when the list reaches it, otherwise entry 0.
        FillValueList(format, m_value[i], cfg::ValueIndex(image, exp, i));
    }
}

void CCanExport::StoreToImage()
{
    ConfigImage& image = Image();
    // Writes to the export the widgets came from, not the selector's index, which already names
    // the next export when called from the selector handler.
    const int exp = m_currentExport;
    // An empty field keeps the previous destination; unchecking the box does not clear bit 31
    // of a destination typed with it.
    std::uint32_t destination = cfg::DestinationId(image, exp);
    if (const auto parsed = fieldtext::ParseHex(m_destination->text()))
        destination = static_cast<std::uint32_t>(std::min<std::uint64_t>(*parsed, 0xFFFFFFFFu));
    if (m_destination29Bit->isChecked())
        destination = cfg::MakeStoredId(cfg::IdValue(destination), true);
    cfg::SetDestinationId(image, exp, destination);

    // The period edit holds at most 7 digits, so the period always fits its 30 bits.
    cfg::SetSendControl(image, exp, 0);
    // The period and both flags are written after the send control is zeroed, so this export's
    // send settings come only from these three controls.
    cfg::SetExportPeriodMs(image, exp, rules::ExportPeriodFromText(m_period->text().toStdString()));
    cfg::SetExportOnChange(image, exp, m_onChange->isChecked());
    cfg::SetExportPeriodic(image, exp, m_periodic->isChecked());

    for (int i = 0; i < 8; ++i) {
        // A row with an unknown FORMAT code keeps both of its bytes as the image holds them.
        if (m_format[i]->currentIndex() < 0)
            continue;
        cfg::SetFormatCode(image, exp, i, static_cast<std::uint8_t>(m_format[i]->currentIndex()));
        // A row with a FORMAT but no VALUE selection stores index 0.
        cfg::SetValueIndex(image, exp, i, static_cast<std::uint8_t>(std::max(m_value[i]->currentIndex(), 0)));
    }
}
