/*
 * Builds the CAN-Bus page and moves its values between the controls, the configuration image and
 * the "CAN" settings section. Store copies everything to both places. StoreToImage runs it with
 * report true, and every change of a connection field runs it with report false. Each identifier
 * field's text change goes through OnIdFieldChanged, which trims non-hexadecimal characters and
 * colours values that exceed their width. For the connection fields, EditStart keeps the keys as
 * they were before an edit, so unusable text puts them back. m_selfEdit and m_initialised keep the
 * page's own text changes from counting as user edits.
 */
#include "pages/can_bus.h"

#include "config/page_rules.h"
#include "config/settings.h"
#include "link/panel_protocol.h"
#include "pages/accessible_names.h"
#include "pages/field_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QVBoxLayout>

#include <algorithm>

namespace {
// Object names of the identifier fields, indexed by cfg::PanelId.
constexpr const char* kIdNames[kPanelIdCount] = {"receiveId1", "receiveId2", "legacyReceiveId1", "legacyReceiveId2",
                                                 "sendId1",    "sendId2",    "legacySendId1",    "legacySendId2"};
// The four legacy PanelId indices: a nonzero value in any of them checks "Use with old PCM" on
// load, and they are the rows that box enables.
constexpr int kLegacyIds[4] = {cfg::kLegacyReceiveId1, cfg::kLegacyReceiveId2, cfg::kLegacySendId1,
                               cfg::kLegacySendId2};
constexpr const char* kConnSendCaption = rules::kConnectionSendCaption;
constexpr const char* kConnReceiveCaption = rules::kConnectionReceiveCaption;
// ValidateHexField examines at most this many leading characters of a field's text.
constexpr int kReadChars = 30;
// Eight hexadecimal digits, enough for any 29-bit identifier.
constexpr int kPanelIdChars = 8;
constexpr const char* kCanSection = "CAN";
} // namespace

// Builds the controls and loads them from the image while m_initialised is false, so the loading
// changes start no connection edit and store nothing; it then forces auto detection on.
CCanBus::CCanBus(const PageContext& context, QWidget* parent)
    : CTabBaseClass(context, parent), m_beep([] { QApplication::beep(); })
{
    m_speed = new QComboBox(this);
    m_speed->setObjectName("canSpeed");
    fieldtext::AddItems(m_speed, rules::SpeedItems());
    m_terminated = new QCheckBox(QStringLiteral("Terminated"), this);
    m_terminated->setObjectName("terminated");
    m_oldPcm = new QCheckBox(QStringLiteral("Use with old PCM"), this);
    m_oldPcm->setObjectName("useWithOldPcm");

    // The caption names the field as its buddy, while the box, whose text is the same on every
    // row, gets the row caption put in front of it. A text change runs the field's reaction, and
    // toggling the box recolours the field for its new width.
    const auto makeRow = [this](QWidget* parent, QGridLayout* grid, int gridRow, const QString& label,
                                const QString& name) {
        IdRow row;
        row.field = new QLineEdit(parent);
        row.field->setObjectName(name);
        row.field->setFixedWidth(110);
        row.box = new QCheckBox(QStringLiteral("29 Bit Address"), parent);
        row.box->setObjectName(name + "29Bit");
        auto* caption = new QLabel(label, parent);
        caption->setBuddy(row.field);
        NameInRow(row.box, label, row.box->text());
        grid->addWidget(caption, gridRow, 0);
        grid->addWidget(new QLabel(QStringLiteral("0x"), parent), gridRow, 1, Qt::AlignRight);
        grid->addWidget(row.field, gridRow, 2);
        grid->addWidget(row.box, gridRow, 3);
        QLineEdit* field = row.field;
        QCheckBox* box = row.box;
        connect(field, &QLineEdit::textChanged, this, [this, field] { OnIdFieldChanged(field); });
        connect(box, &QCheckBox::toggled, this, [this, field, box] { ShowValidity(field, box); });
        return row;
    };

    auto* transmit = new QGroupBox(QStringLiteral("Panel Transmit"), this);
    auto* transmitGrid = new QGridLayout(transmit);
    auto* receive = new QGroupBox(QStringLiteral("Panel Receive"), this);
    auto* receiveGrid = new QGridLayout(receive);
    // Indices from kSendId1 on go to the Transmit group; k % 4 gives the grid row inside each
    // group, which holds four identifiers.
    for (int k = 0; k < kPanelIdCount; ++k) {
        const bool isSend = k >= cfg::kSendId1;
        m_ids[k] = makeRow(isSend ? transmit : receive, isSend ? transmitGrid : receiveGrid, k % 4,
                           QString::fromStdString(rules::PanelIdNames()[k]), QString::fromUtf8(kIdNames[k]));
        m_ids[k].field->setMaxLength(kPanelIdChars);
    }

    auto* connection = new QGroupBox(QStringLiteral("Panel Connection"), this);
    auto* connectionGrid = new QGridLayout(connection);
    m_autoDetect = new QCheckBox(QStringLiteral("Auto Detect IDs"), connection);
    m_autoDetect->setObjectName("autoDetectIds");
    connectionGrid->addWidget(m_autoDetect, 0, 0, 1, 4);
    m_connSend = makeRow(connection, connectionGrid, 1, QStringLiteral("Send ID"), QStringLiteral("connectionSendId"));
    m_connReceive =
        makeRow(connection, connectionGrid, 2, QStringLiteral("Receive ID"), QStringLiteral("connectionReceiveId"));

    const auto note = [this](const char* text) {
        auto* label = new QLabel(QString::fromUtf8(text), this);
        label->setWordWrap(true);
        return label;
    };

    auto* bus = new QHBoxLayout;
    auto* speedLabel = new QLabel(QStringLiteral("CAN-Bus Speed"), this);
    speedLabel->setBuddy(m_speed);
    bus->addWidget(speedLabel);
    bus->addWidget(m_speed);
    bus->addSpacing(16);
    bus->addWidget(m_terminated);
    bus->addSpacing(16);
    bus->addWidget(m_oldPcm);
    bus->addStretch(1);

    // Column 4 takes the spare width, so the caption, prefix, field and box columns keep their
    // natural size.
    for (QGridLayout* grid : {transmitGrid, receiveGrid, connectionGrid})
        grid->setColumnStretch(4, 1);
    auto* groups = new QHBoxLayout;
    groups->addWidget(transmit);
    groups->addWidget(receive);
    groups->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(bus);
    layout->addLayout(groups);
    layout->addWidget(note("Legacy IDs are for the first-generation Power Control Module; the other IDs are for "
                           "the 2010 Power Control Module."));
    layout->addWidget(note("All addresses are 11-bit unless \"29 Bit Address\" is checked, and are entered in "
                           "hexadecimal."));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(connection);
    bottom->addWidget(note("The panel connection IDs are used to communicate with the switch panel. They can be "
                           "the same as \"Send ID 1\" and \"Receive ID 1\"."),
                      1);
    layout->addLayout(bottom);
    layout->addStretch(1);

    // An edit of a connection field ends when the field is left or Return is pressed.
    for (QLineEdit* field : {m_connSend.field, m_connReceive.field})
        connect(field, &QLineEdit::editingFinished, this, [this, field] { EditStart(field).reset(); });
    // clicked fires only for the user's clicks, not for setChecked, so the code that sets these
    // boxes calls the reactions itself.
    connect(m_oldPcm, &QCheckBox::clicked, this, [this](bool checked) { SetLegacyEnabled(checked); });
    connect(m_autoDetect, &QCheckBox::clicked, this, [this](bool checked) { OnAutoDetectClicked(checked); });

    // While this is false, OnIdFieldChanged validates and colours but records no edit start and
    // stores nothing.
    m_initialised = false;
    LoadFromImage();
    m_initialised = true;
    // Auto detection is on at every start; it is not remembered.
    m_autoDetect->setChecked(true);
    // setChecked above emits no clicked, so the reaction that disables the connection rows is
    // called directly.
    OnAutoDetectClicked(true);
}

// setText emits textChanged only when the text differs, so an unchanged text would skip
// validation, colouring and storing; the reaction is run by hand instead.
void CCanBus::SetFieldText(QLineEdit* field, const QString& text)
{
    if (field->text() == text)
        OnIdFieldChanged(field);
    else
        field->setText(text);
}

void CCanBus::ShowIdField(std::uint32_t stored, const IdRow& row)
{
    row.box->setChecked(cfg::IdIs29Bit(stored));
    SetFieldText(row.field, QString::fromStdString(rules::IdFieldText(stored)));
    // A value the page shows itself is no edit of the user's.
    if (row.field == m_connSend.field || row.field == m_connReceive.field)
        EditStart(row.field).reset();
}

void CCanBus::ShowConnectionIds()
{
    // A missing "TxId" or "RxId" shows what the link uses then: the panel's factory
    // "Receive ID 1" and "Send ID 1". A missing or unreadable flag is an 11-bit identifier.
    std::uint32_t tx = panel::kDefaultTxId;
    std::uint32_t txFlag = 0;
    std::uint32_t rx = panel::kDefaultRxId;
    std::uint32_t rxFlag = 0;
    ReadIntSetting(kCanSection, "TxId", tx);
    ReadIntSetting(kCanSection, "TxId29Bits", txFlag);
    // Only a flag of exactly 1 means 29-bit; a stored 2, for example, shows as an 11-bit
    // identifier.
    ShowIdField(cfg::MakeStoredId(tx, txFlag == 1), m_connSend);
    ReadIntSetting(kCanSection, "RxId", rx);
    ReadIntSetting(kCanSection, "RxId29Bits", rxFlag);
    ShowIdField(cfg::MakeStoredId(rx, rxFlag == 1), m_connReceive);
}

void CCanBus::LoadFromImage()
{
    const ConfigImage& image = Image();
    m_speed->setCurrentIndex(cfg::CanSpeedIndex(image));
    m_terminated->setChecked(cfg::CanTerminated(image));
    for (int k = 0; k < kPanelIdCount; ++k)
        ShowIdField(GetPanelId(image, k), m_ids[k]);
    // Any nonzero legacy identifier checks the box and enables the legacy rows; all four zero
    // leaves them disabled.
    const bool legacy =
        std::any_of(std::begin(kLegacyIds), std::end(kLegacyIds), [&](int k) { return GetPanelId(image, k) != 0; });
    m_oldPcm->setChecked(legacy);
    SetLegacyEnabled(legacy);
    ShowConnectionIds();
}

// Storing with report true announces rejected identifiers in a box and makes each stored
// connection value the point later edits fall back to.
void CCanBus::StoreToImage()
{
    Store(true);
}

void CCanBus::Store(bool report)
{
    ConfigImage& image = Image();
    // Bits 1-3 the speed, bit 0 the termination; bits 4-7 are unused and written as 0.
    cfg::SetCanSpeedByte(image, 0);
    // A list with no current item has index -1, which is stored as speed index 0.
    cfg::SetCanSpeedIndex(image, std::max(m_speed->currentIndex(), 0));
    cfg::SetCanTerminated(image, m_terminated->isChecked());

    for (int k = 0; k < kPanelIdCount; ++k) {
        // A rejected identifier leaves the stored one whole, its width included.
        if (const auto id = ReadIdField(m_ids[k], rules::PanelIdCaptions()[k].c_str(), report))
            SetPanelId(image, k, cfg::MakeStoredId(*id, m_ids[k].box->isChecked()));
    }

    // Each connection field has its own edit start, so an edit of one field never puts back the
    // other's keys.
    StoreConnection(m_connSend, kConnSendCaption, "TxId", "TxId29Bits", m_sendEditStart, report);
    StoreConnection(m_connReceive, kConnReceiveCaption, "RxId", "RxId29Bits", m_receiveEditStart, report);

    // The link matches received frames against a copy of the panel identifiers.
    if (Host() != nullptr)
        Host()->RefreshExchangeIds();
}

std::optional<std::uint32_t> CCanBus::ReadIdField(const IdRow& row, const char* name, bool report)
{
    // Beyond 31 bits, or beyond the width the box chooses: refused with the same sentence.
    const rules::RuleResult<std::uint32_t> id =
        rules::CanIdFromText(row.field->text().toStdString(), row.box->isChecked(), name);
    // With report false a rejected text just gives an empty result; the field's colour already
    // shows the problem.
    if (!id.accepted) {
        if (report)
            Prompt().Ask(id.message, id.caption, PromptIcon::Error, PromptButtons::Ok);
        return std::nullopt;
    }
    return id.value;
}

// Any field other than the connection send field maps to the receive start, so only the two
// connection fields should be passed.
std::optional<CCanBus::ConnectionKeys>& CCanBus::EditStart(QLineEdit* field)
{
    return field == m_connSend.field ? m_sendEditStart : m_receiveEditStart;
}

void CCanBus::StoreConnection(const IdRow& row, const char* caption, const char* idKey, const char* flagKey,
                              std::optional<ConnectionKeys>& editStart, bool report)
{
    // While the user types, an empty field or one beyond its width is no identifier to talk on:
    // neither a prefix of the number being typed nor 0 may reach the link.
    const bool editing = !report && editStart.has_value();
    const std::optional<std::uint32_t> id = ReadIdField(row, caption, report);
    // Example: TxId held 0x123 when the edit began. Clearing the field fails this test because the
    // text is empty, so the else branch writes 0x123 back rather than 0. Typing "7" then stores 7.
    if (id && !(editing && row.field->text().isEmpty())) {
        WriteIntSetting(kCanSection, idKey, *id);
        WriteIntSetting(kCanSection, flagKey, row.box->isChecked() ? 1 : 0);
        // What Save or Write stored is what a later edit falls back to.
        if (report)
            editStart.reset();
    } else if (editing) {
        WriteIntSetting(kCanSection, idKey, editStart->id);
        WriteIntSetting(kCanSection, flagKey, editStart->is29Bit);
    }
}

void CCanBus::ShowValidity(QLineEdit* field, const QCheckBox* box)
{
    const std::string text = field->text().toStdString();
    // Empty text counts as valid here: it is an entry not yet made, not one out of range.
    const bool invalid = !text.empty() && !rules::CanIdFromText(text, box->isChecked(), "").accepted;
    // The state lives in the field's dynamic property "invalidId", so the palette and tooltip are
    // touched only when it changes.
    if (invalid == field->property("invalidId").toBool())
        return;
    field->setProperty("invalidId", invalid);
    field->setToolTip(invalid ? QString::fromUtf8(rules::kIdTooLargeMessage) : QString());
    if (invalid) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, QColor(255, 214, 214));
        palette.setColor(QPalette::Text, QColor(150, 0, 0));
        field->setPalette(palette);
    } else {
        field->setPalette(QPalette()); // back to the page's own colours
    }
}

void CCanBus::OnIdFieldChanged(QLineEdit* field)
{
    // The page's own correction of the text inside ValidateHexField comes back here; returning
    // keeps the reaction from running on its own result.
    if (m_selfEdit)
        return;
    if (field == m_connSend.field || field == m_connReceive.field) {
        ValidateHexField(field, false);
        ShowValidity(field, (field == m_connSend.field ? m_connSend : m_connReceive).box);
        // Before construction finishes, a change records no edit start and stores nothing.
        if (m_initialised) {
            // The first change of an edit notes what the settings held before it.
            std::optional<ConnectionKeys>& start = EditStart(field);
            if (!start) {
                const bool send = field == m_connSend.field;
                ConnectionKeys keys{send ? panel::kDefaultTxId : panel::kDefaultRxId, 0};
                ReadIntSetting(kCanSection, send ? "TxId" : "RxId", keys.id);
                ReadIntSetting(kCanSection, send ? "TxId29Bits" : "RxId29Bits", keys.is29Bit);
                start = keys;
            }
            // Writes image and settings without boxes on every keystroke, so the settings follow
            // the field as it is typed.
            Store(false);
        }
        return;
    }
    // Of the panel identifiers, only Send ID 1 and Receive ID 1 get the zero warning.
    ValidateHexField(field, field == m_ids[cfg::kSendId1].field || field == m_ids[cfg::kReceiveId1].field);
    for (const IdRow& row : m_ids)
        if (row.field == field)
            ShowValidity(field, row.box);
}

void CCanBus::ValidateHexField(QLineEdit* field, bool zeroCheck)
{
    QString text = field->text().left(kReadChars);
    bool removed = false;
    // Characters are chopped from the end until the rest is hexadecimal, one beep each. "12G"
    // loses "G" and becomes "12". "1G2" needs two chops, "2" then "G", leaving "1" after two
    // beeps.
    while (!text.isEmpty() && !rules::IsHexText(text.toStdString())) {
        text.chop(1);
        removed = true;
        if (m_beep)
            m_beep();
    }
    if (removed) {
        // m_selfEdit brackets setText so the textChanged it emits returns at once in
        // OnIdFieldChanged.
        m_selfEdit = true;
        field->setText(text);
        // Puts the cursor after the last character, with nothing selected.
        field->end(false);
        m_selfEdit = false;
    }
    // The zero test looks at the text after trimming, so "0G" warns as "0".
    if (zeroCheck && rules::IdTextIsZero(text.toStdString()))
        Prompt().Ask(rules::kIdZeroMessage, rules::kIdZeroCaption, PromptIcon::Error, PromptButtons::Ok);
}

void CCanBus::SetLegacyEnabled(bool enabled)
{
    for (int k : kLegacyIds) {
        m_ids[k].field->setEnabled(enabled);
        m_ids[k].box->setEnabled(enabled);
    }
}

// While auto detection is checked, announcements fill the connection rows and the user cannot edit
// them; unchecked, they can be typed into.
void CCanBus::OnAutoDetectClicked(bool checked)
{
    for (const IdRow* row : {&m_connSend, &m_connReceive}) {
        row->field->setEnabled(!checked);
        row->box->setEnabled(!checked);
    }
}

void CCanBus::OnWriteAcknowledged()
{
    // The panel now listens on "Receive ID 1" and answers on "Send ID 1".
    const IdRow& receive1 = m_ids[cfg::kReceiveId1];
    const IdRow& send1 = m_ids[cfg::kSendId1];
    // The roles cross: the utility sends on the panel's receive identifier and listens on its send
    // identifier. SetFieldText runs each connection field's reaction, which starts an edit and
    // stores silently. StoreToImage then stores with report true, which ends those edits.
    m_connSend.box->setChecked(receive1.box->isChecked());
    SetFieldText(m_connSend.field, receive1.field->text());
    m_connReceive.box->setChecked(send1.box->isChecked());
    SetFieldText(m_connReceive.field, send1.field->text());
    StoreToImage();
}

void CCanBus::OnPanelAnnounced(const panel::PanelAnnouncement& announcement)
{
    if (!m_autoDetect->isChecked())
        return;
    // The utility sends to the identifier the panel listens on and listens on the one the
    // announcement came on. That one is taken as the adapter gave it: its width follows from
    // its value below, as for an identifier typed into the field.
    const std::uint32_t sendId = announcement.receiveId;
    const std::uint32_t receiveId = announcement.sendId;
    // An identifier above the 11-bit range can only travel in an extended frame, so it is
    // 29-bit whether or not its marker came along.
    const auto split = [](std::uint32_t value, std::uint32_t& id, bool& is29) {
        id = cfg::IdValue(value);
        // Example: 0x1F0 without the marker stays 11-bit, while 0x800 without it, the first value
        // past the 11-bit range, becomes 29-bit.
        is29 = cfg::IdIs29Bit(value) || id > kMax11Bit;
    };
    std::uint32_t sendValue = 0;
    std::uint32_t receiveValue = 0;
    bool send29 = false;
    bool receive29 = false;
    split(sendId, sendValue, send29);
    split(receiveId, receiveValue, receive29);
    // Not a CAN identifier: the announcement is garbled.
    if (sendValue > kMax29Bit || receiveValue > kMax29Bit)
        return;

    // A field that does not hold a valid identifier counts as 0 in the comparison.
    const std::uint32_t shownSend = ReadIdField(m_connSend, kConnSendCaption, false).value_or(0);
    const std::uint32_t shownReceive = ReadIdField(m_connReceive, kConnReceiveCaption, false).value_or(0);
    // An announcement that matches what is shown changes nothing, so repeated announcements
    // neither rewrite the settings nor disturb the fields.
    if (shownSend == sendValue && shownReceive == receiveValue && m_connSend.box->isChecked() == send29 &&
        m_connReceive.box->isChecked() == receive29)
        return;

    // ShowIdField ends any edit start afterwards, so a later keystroke falls back to freshly
    // written keys, not the ones from before the announcement.
    ShowIdField(cfg::MakeStoredId(sendValue, send29), m_connSend);
    ShowIdField(cfg::MakeStoredId(receiveValue, receive29), m_connReceive);
    // The announced pair is written directly, each flag as 0 or 1.
    WriteIntSetting(kCanSection, "TxId", sendValue);
    WriteIntSetting(kCanSection, "TxId29Bits", send29 ? 1 : 0);
    WriteIntSetting(kCanSection, "RxId", receiveValue);
    WriteIntSetting(kCanSection, "RxId29Bits", receive29 ? 1 : 0);
}
