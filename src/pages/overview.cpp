#include "pages/overview.h"

#include "config/page_rules.h"
#include "config/panel_types.h"
#include "pages/field_text.h"
#include "relvane_version.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {
constexpr int kTextFieldChars = 15;

QLabel* ValueLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}
} // namespace

COverview::COverview(const PageContext& context, QWidget* parent) : CTabBaseClass(context, parent)
{
    auto* group = new QGroupBox(QStringLiteral("Panel Details"), this);
    auto* grid = new QGridLayout(group);

    m_serialNumber = new QLineEdit(group);
    m_serialNumber->setObjectName("serialNumber");
    m_serialNumber->setMaxLength(kTextFieldChars);
    m_panelName = new QLineEdit(group);
    m_panelName->setObjectName("panelName");
    m_panelName->setMaxLength(kTextFieldChars);
    m_panelType = new QComboBox(group);
    m_panelType->setObjectName("panelType");
    m_panelType->setEditable(true);
    // Typed text never becomes a new list item; the list always holds the eight panel types.
    m_panelType->setInsertPolicy(QComboBox::NoInsert);
    for (int type = 0; type < kPanelTypeCount; ++type)
        m_panelType->addItem(fieldtext::FromImageText(PanelTypeName(type)));
    m_autoDetect = new QCheckBox(QStringLiteral("Auto Detect Panel Type"), group);
    m_autoDetect->setObjectName("autoDetect");
    m_checksumV0 = ValueLabel(group, "checksumV0");
    m_checksumV1 = ValueLabel(group, "checksumV1");
    m_hardwareVersion = new QLineEdit(group);
    m_hardwareVersion->setObjectName("hardwareVersion");
    m_configSize = ValueLabel(group, "configSize");

    int row = 0;
    const auto addRow = [&](const char* text, QWidget* field) {
        // The label names its field; a read-only value (itself a label) keeps its text as its
        // name and is tied to its label by the buddy relation.
        auto* label = new QLabel(QString::fromUtf8(text), group);
        label->setBuddy(field);
        grid->addWidget(label, row, 0);
        grid->addWidget(field, row, 1);
        ++row;
    };
    addRow("Serial Number", m_serialNumber);
    addRow("Panel Name", m_panelName);
    addRow("Panel Type", m_panelType);
    grid->addWidget(m_autoDetect, row++, 1);
    addRow("Checksum Ver 0", m_checksumV0);
    addRow("Checksum Ver 1", m_checksumV1);
    addRow("Hardware version", m_hardwareVersion);
    addRow("Config Size", m_configSize);
    grid->setColumnStretch(1, 1);
    group->setMaximumWidth(460);

    // The typed text of the list is part of it and carries its name.
    m_panelType->lineEdit()->setAccessibleName(QStringLiteral("Panel Type"));

    m_version = ValueLabel(this, "versionText");
    m_version->setAlignment(Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group, 0, Qt::AlignHCenter);
    layout->addWidget(m_version);
    layout->addStretch(1);

    connect(m_panelType, &QComboBox::activated, this, [this](int) { OnPanelTypeChange(); });

    LoadFromImage();
    SetAdminMode(false);
}

QString COverview::VersionText()
{
    return QStringLiteral("Configuration Utility Version %1.%2").arg(RELVANE_VERSION_MAJOR).arg(RELVANE_VERSION_MINOR);
}

void COverview::LoadFromImage()
{
    const ConfigImage& image = Image();
    m_serialNumber->setText(fieldtext::FromImageText(adm::SerialNumber(image)));
    m_hardwareVersion->setText(QString::number(adm::HardwareVersion(image)));
    m_panelName->setText(fieldtext::FromImageText(cfg::PanelName(image)));
    m_panelType->setCurrentIndex(cfg::PanelTypeIndex(image));
    m_autoDetect->setChecked(cfg::PanelAutoDetect(image));
    // The stored checksums show with their two bytes exchanged: the established display of these
    // two fields, kept as it is.
    m_checksumV0->setText(QString::asprintf("0x%04X", static_cast<unsigned>(cfg::ChecksumV0AsShown(image))));
    m_checksumV1->setText(QString::asprintf("0x%04X", static_cast<unsigned>(cfg::ChecksumV1AsShown(image))));
    m_version->setText(VersionText());
    m_configSize->setText(QStringLiteral("%1 bytes").arg(kConfigBlockSize));
}

void COverview::StoreToImage()
{
    ConfigImage& image = Image();
    adm::SetSerialNumber(image, fieldtext::ToImageText(m_serialNumber->text().left(kTextFieldChars)));
    // Leading digits with an optional sign (none: 0), limited to the field's 32 bits.
    long long version = 0;
    rules::ParseDecimal(fieldtext::ToImageText(m_hardwareVersion->text()), version);
    adm::SetHardwareVersion(
        image,
        static_cast<std::int32_t>(std::clamp<long long>(version, std::numeric_limits<std::int32_t>::min(),
                                                        std::numeric_limits<std::int32_t>::max())));
    cfg::SetPanelName(image, fieldtext::ToImageText(m_panelName->text().left(kTextFieldChars)));

    // The selected item, unless its text was typed over: then the item whose name matches the
    // typed text, and when none matches, the type the image already holds.
    int type = m_panelType->currentIndex();
    const QString text = m_panelType->currentText();
    if (type < 0 || m_panelType->itemText(type) != text) {
        std::vector<std::string> names;
        for (int i = 0; i < m_panelType->count(); ++i)
            names.push_back(fieldtext::ToImageText(m_panelType->itemText(i)));
        const int match = rules::FindItem(names, fieldtext::ToImageText(text));
        type = match >= 0 ? match : cfg::PanelTypeIndex(image);
    }
    cfg::SetPanelTypeIndex(image, type);
    cfg::SetPanelAutoDetect(image, m_autoDetect->isChecked());
}

void COverview::SetAdminMode(bool enabled)
{
    m_serialNumber->setEnabled(enabled);
    m_hardwareVersion->setEnabled(enabled);
}

void COverview::OnPanelTypeChange()
{
    StoreToImage();
    if (Host() != nullptr)
        Host()->PostReloadAllPages();
}
