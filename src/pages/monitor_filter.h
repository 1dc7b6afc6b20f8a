#pragma once
// The Monitor page's filter dialog: ten identifiers in hexadecimal. Nothing is copied into the
// page's identifiers until OK; a field that holds no hexadecimal number keeps its identifier.
#include <QDialog>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QLineEdit;

// Reads a field as the dialog does on OK: at most 30 characters, leading blanks skipped, an
// optional "0x" or "0X", then hexadecimal digits in either case; whatever follows the digits is
// ignored. Empty when the text starts with no hexadecimal number, or when the number does not
// fit 32 bits (it would name a different identifier).
std::optional<std::uint32_t> ParseFilterId(const std::string& text);

class CFilter : public QDialog {
    Q_OBJECT
public:
    static constexpr int kFieldCount = 10;
    CFilter(QWidget* parent, std::array<std::uint32_t, kFieldCount>& ids);

    QLineEdit* Field(int index) const { return m_fields[index]; }

    void accept() override; // OK: parse every field, then close

private:
    std::array<std::uint32_t, kFieldCount>& m_ids;
    std::array<QLineEdit*, kFieldCount> m_fields{};
};
