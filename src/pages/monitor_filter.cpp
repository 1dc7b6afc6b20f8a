/*
 * Parses hexadecimal identifiers for the Monitor filter and shows the dialog that edits ten of
 * them. CFilter holds a reference to the caller's array; the constructor fills each field from it
 * in uppercase hex, and accept writes back only the fields that parse.
 */
#include "pages/monitor_filter.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cctype>

std::optional<std::uint32_t> ParseFilterId(const std::string& full)
{
    // Only the first 30 characters are read; any later digits are dropped.
    const std::string text = full.substr(0, 30);
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    // "0x" counts as a prefix only when a digit follows it; "0x" alone reads as 0.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]))) {
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
        value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'A' + 10);
        // Checking after each digit stops the 64-bit sum before it can overflow: the ninth digit
        // of 0x123456789 already exceeds 32 bits.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
        ++digits;
        ++i;
    }
    if (digits == 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

CFilter::CFilter(QWidget* parent, std::array<std::uint32_t, kFieldCount>& ids) : QDialog(parent), m_ids(ids)
{
    setWindowTitle(QStringLiteral("Filter"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Only show messages from the following addresses"), this));
    auto* form = new QFormLayout;
    // Each field is sized to the text 18FFFFFFFF plus 16 pixels.
    const int width = fontMetrics().horizontalAdvance(QStringLiteral("18FFFFFFFF")) + 16;
    for (int i = 0; i < kFieldCount; ++i) {
        m_fields[i] = new QLineEdit(QString::asprintf("%X", ids[i]), this);
        m_fields[i]->setMinimumWidth(width);
        form->addRow(QStringLiteral("0x"), m_fields[i]);
        // Every row's label is "0x": the row tells the fields apart.
        m_fields[i]->setAccessibleName(QStringLiteral("Address %1").arg(i + 1));
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttons->button(QDialogButtonBox::Ok)->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &CFilter::accept);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

void CFilter::accept()
{
    for (int i = 0; i < kFieldCount; ++i) {
        // A field that does not parse leaves m_ids[i] unchanged, while the other fields are still
        // written.
        if (auto value = ParseFilterId(m_fields[i]->text().toStdString()))
            m_ids[i] = *value;
    }
    // QDialog::accept closes the dialog with the Accepted result after the identifiers are
    // written.
    QDialog::accept();
}
