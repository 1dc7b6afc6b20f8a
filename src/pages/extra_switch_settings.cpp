/*
 * A dialog for one switch's extra settings in the configuration image: an edit for each export
 * value and an "Allow no selection" box for the switch's group. The constructor fills the controls
 * from the image. Nothing is written until OnOk, which checks every value first, stores them all
 * only when each one passes, then calls accept. The dialog offers only an OK button; closing it
 * any other way writes nothing.
 */
#include "pages/extra_switch_settings.h"

#include "config/page_rules.h"
#include "config/text_format.h"
#include "pages/switch_line.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kNote =
    "Please note that these extra switch settings are only supported by CAN Switch firmware  0.11 and later. "
    "These values can be exported via the CAN Export tab.";
constexpr const char* kValueLabels[kExportCount] = {"Value 0 ", "Value 1", "Value 2", "Value 3",
                                                    "Value 4",  "Value 5", "Value 6", "Value 7"};
// Edit width in digits. OnOk cuts the text to this length again before parsing.
constexpr int kValueDigits = 19;

} // namespace

CExtraSwitchSettings::CExtraSwitchSettings(QWidget* owner, int switchIndex, ConfigImage* image, IPrompt* prompt)
    : QDialog(owner), m_image(image), m_switchIndex(switchIndex), m_prompt(prompt)
{
    // Switch numbers shown count from 1: switchIndex 0 appears as "Switch 1".
    setWindowTitle(QString::fromStdString(FormatText("Switch %d Extra Settings", switchIndex + 1)));
    auto* layout = new QVBoxLayout(this);

    auto* note = new QLabel(QString::fromLatin1(kNote), this);
    note->setWordWrap(true);
    note->setMinimumWidth(260);
    layout->addWidget(note);

    auto* values = new QGroupBox(QStringLiteral("Export Values"), this);
    auto* form = new QFormLayout(values);
    for (int k = 0; k < kExportCount; ++k) {
        QLineEdit* edit = MakeDigitsEdit(kValueDigits, values);
        edit->setText(QString::number(cfg::ExportValue(*image, switchIndex, k)));
        edit->setObjectName(QStringLiteral("value%1").arg(k));
        form->addRow(QString::fromLatin1(kValueLabels[k]), edit);
        // trimmed() drops the label's surrounding spaces from the accessible name.
        edit->setAccessibleName(QString::fromLatin1(kValueLabels[k]).trimmed());
        m_values[static_cast<std::size_t>(k)] = edit;
    }
    auto* range = new QLabel(QStringLiteral("Values must be in the range\n0 - 65535"), values);
    range->setAlignment(Qt::AlignCenter);
    form->addRow(range);
    layout->addWidget(values);

    // The caption names the switch's group, also counted from 1.
    m_groupBox =
        new QGroupBox(QString::fromStdString(FormatText("Group %d", cfg::GroupIndex(*image, switchIndex) + 1)), this);
    auto* groupLayout = new QVBoxLayout(m_groupBox);
    m_allowNoSelection = new QCheckBox(QStringLiteral("Allow no selection"), m_groupBox);
    m_allowNoSelection->setChecked(cfg::AllowNoSelection(*image, switchIndex));
    groupLayout->addWidget(m_allowNoSelection);
    layout->addWidget(m_groupBox);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &CExtraSwitchSettings::OnOk);
    layout->addWidget(buttons);
}

void CExtraSwitchSettings::OnOk()
{
    // Parsed values collect here first, so a refusal in any row leaves the image untouched.
    std::array<std::uint16_t, kExportCount> parsed{};
    for (int k = 0; k < kExportCount; ++k) {
        QLineEdit* edit = m_values[static_cast<std::size_t>(k)];
        // A value above 65535 is refused: storing its low 16 bits would keep a number other
        // than the one typed.
        const rules::RuleResult<std::uint16_t> value =
            rules::ExportValueFromText(edit->text().left(kValueDigits).toStdString());
        // The first refused row stops the check. Its text is focused and selected for retyping,
        // and the dialog stays open.
        if (!value.accepted) {
            m_prompt->Ask(value.message, value.caption, PromptIcon::Warning, PromptButtons::Ok);
            edit->setFocus();
            edit->selectAll();
            return;
        }
        parsed[static_cast<std::size_t>(k)] = value.value;
    }
    for (int k = 0; k < kExportCount; ++k)
        cfg::SetExportValue(*m_image, m_switchIndex, k, parsed[static_cast<std::size_t>(k)]);
    // Written only after every value was accepted, together with the values.
    cfg::SetAllowNoSelection(*m_image, m_switchIndex, m_allowNoSelection->isChecked());
    accept();
}
