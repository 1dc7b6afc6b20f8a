#pragma once
// Small conversions between the pages' Qt controls and the plain-C++ page rules.
#include <QComboBox>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fieldtext {

// The whole hexadecimal number at the start of `text` (after blanks, with an optional "0x"), for
// fields that hold a complete 32-bit word; empty when no digit follows. Values beyond 32 bits
// give numbers above 0xFFFFFFFF (saturated at 2^63) instead of wrapping.
std::optional<std::uint64_t> ParseHex(const QString& text);

// Texts of the image are single bytes per character (Latin-1), so that every stored byte shows
// and comes back unchanged.
inline QString FromImageText(const std::string& text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string ToImageText(const QString& text)
{
    return text.toLatin1().toStdString();
}

inline QStringList ToStringList(const std::vector<std::string>& items)
{
    QStringList list;
    list.reserve(static_cast<qsizetype>(items.size()));
    for (const std::string& item : items)
        list << QString::fromStdString(item);
    return list;
}

inline void AddItems(QComboBox* list, const std::vector<std::string>& items)
{
    for (const std::string& item : items)
        list->addItem(QString::fromStdString(item));
}

} // namespace fieldtext
