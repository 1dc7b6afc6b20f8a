#pragma once
// The CAN-Bus page: the panel's bus speed and termination and its eight identifiers (in the
// image), and the utility's own connection identifiers (section "CAN" of the settings: "TxId",
// "TxId29Bits", "RxId", "RxId29Bits"), which follow the panel's announcements while "Auto
// Detect IDs" is checked and take the panel's first identifiers after a completed write.
#include "pages/tab_base_class.h"
#include "config/page_rules.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLineEdit;

class CCanBus : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "CAN-Bus";

    explicit CCanBus(const PageContext& context, QWidget* parent = nullptr);

    void StoreToImage() override;
    void LoadFromImage() override;
    void OnWriteAcknowledged() override;
    void OnPanelAnnounced(const panel::PanelAnnouncement& announcement) override;

    // Enables or disables the four legacy rows (fields and boxes); values stay as they are.
    void SetLegacyEnabled(bool enabled);

    // The sound made for each character refused in an identifier field (tests count them).
    void SetBeep(std::function<void()> beep) { m_beep = std::move(beep); }

    // The largest identifier of each width.
    static constexpr std::uint32_t kMax11Bit = rules::kMax11BitId;
    static constexpr std::uint32_t kMax29Bit = rules::kMax29BitId;

private:
    struct IdRow {
        QLineEdit* field = nullptr;
        QCheckBox* box = nullptr;
    };

    // Controls to image and settings; `report` false stores without message boxes (the store
    // that runs on each change of a connection field).
    void Store(bool report);
    // The change reaction of one identifier field.
    void OnIdFieldChanged(QLineEdit* field);
    // Removes trailing non-hexadecimal characters (one beep each); with `zeroCheck`, says so
    // when the text is empty or zero.
    void ValidateHexField(QLineEdit* field, bool zeroCheck);
    // The field's identifier, when it is a hexadecimal number that fits the width its box
    // chooses; otherwise, with `report`, the range message with `name` as caption, and empty.
    std::optional<std::uint32_t> ReadIdField(const IdRow& row, const char* name, bool report);
    // Shows bits 0-30 in the field and bit 31 in the box; the box first, so that the field's
    // change reaction sees the pair complete.
    void ShowIdField(std::uint32_t stored, const IdRow& row);
    // Sets a field's text, running its change reaction also when the text stays the same.
    void SetFieldText(QLineEdit* field, const QString& text);
    void ShowConnectionIds();
    void OnAutoDetectClicked(bool checked);

    // A connection identifier's two keys, as the settings held them when the current edit of its
    // field began (taken at the field's first change; dropped when the edit ends).
    struct ConnectionKeys {
        std::uint32_t id = 0;
        std::uint32_t is29Bit = 0;
    };
    std::optional<ConnectionKeys>& EditStart(QLineEdit* field);
    // Writes a connection field to its two keys. While the field is being edited and holds no
    // identifier that fits its width, the keys go back to what they were before the edit began.
    void StoreConnection(const IdRow& row, const char* caption, const char* idKey, const char* flagKey,
                         std::optional<ConnectionKeys>& editStart, bool report);
    // Colours the field and gives it the range sentence as its tooltip while its text is an
    // identifier that does not fit the width its box chooses.
    void ShowValidity(QLineEdit* field, const QCheckBox* box);

    QComboBox* m_speed = nullptr;
    QCheckBox* m_terminated = nullptr;
    QCheckBox* m_oldPcm = nullptr;
    QCheckBox* m_autoDetect = nullptr;
    // Indexed by cfg::PanelId.
    std::array<IdRow, kPanelIdCount> m_ids{};
    IdRow m_connSend;
    IdRow m_connReceive;

    std::optional<ConnectionKeys> m_sendEditStart;
    std::optional<ConnectionKeys> m_receiveEditStart;

    bool m_initialised = false;
    bool m_selfEdit = false; // the page is correcting a field's text inside its change reaction
    std::function<void()> m_beep;
};
