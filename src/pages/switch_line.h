#pragma once
// One row of the Switches page: the controls of switch `switchIndex` (0-19). The row creates
// its controls as children of the page's grid and owns no window of its own.
#include "config/config_image.h"
#include "config/prompt.h"

#include <QColor>
#include <QPushButton>

#include <cstdint>
#include <functional>

class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QWidget;

// The row's "xtra" button: blue face, raised or sunken edge, and the caption on a background
// that tells which extra settings the switch has (the colour is asked for at every paint).
class CExtraButton : public QPushButton {
    Q_OBJECT
public:
    CExtraButton(std::function<QColor()> textBackground, QWidget* parent);
    QSize sizeHint() const override;
    QColor TextBackground() const { return m_textBackground(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<QColor()> m_textBackground;
};

class CSwitchLine {
public:
    // Grid columns, in the order of the row's controls.
    enum Column {
        kNumCol,
        kNameCol,
        kModeCol,
        kInitialCol,
        kMaxCol,
        kNewCol,
        kLegCol,
        kPressCol,
        kReleaseCol,
        kGreenCol,
        kRedCol,
        kExtraCol,
        kGroupCol,
        kStatusCol,
        kColumnCount
    };

    // The heading of a column on the page ("" for the "xtra" buttons' column).
    static const char* ColumnHeading(int column);

    // Creates the controls in `grid` row `gridRow` (children of `parent`) and loads the row.
    CSwitchLine(QGridLayout* grid, int gridRow, QWidget* parent, ConfigImage* image, int switchIndex);
    CSwitchLine(const CSwitchLine&) = delete;
    CSwitchLine& operator=(const CSwitchLine&) = delete;

    // Image -> controls; re-reads the panel type's switch count and enables the row by it.
    void Load();
    // Controls -> image. A group outside 1-20 raises the group message through `prompt` and
    // stores group 1. Returns false when it did so.
    bool Store(IPrompt& prompt);
    void EnableRow(bool enabled);
    void SetStatusIcon(std::uint32_t greenMask, std::uint32_t redMask);
    // The reported position (0-7) of this switch in the New column.
    void ShowState(int position);
    // The legacy on/off bit, shown only by rows the panel type has.
    void ShowLegacyState(std::uint32_t mask);
    // Background of the "xtra" caption: button face for a row the panel lacks, otherwise by
    // which extra settings are in use (export values, "Allow no selection").
    QColor GetExtraColour() const;

    int SwitchIndex() const { return m_switchIndex; }

    // The controls (the page connects them; tests drive them).
    QLabel* Number() const { return m_number; }
    QLineEdit* NameEdit() const { return m_name; }
    QComboBox* ModeList() const { return m_mode; }
    QComboBox* InitialList() const { return m_initial; }
    QComboBox* MaxList() const { return m_max; }
    QLabel* NewText() const { return m_new; }
    QLabel* LegText() const { return m_leg; }
    QLineEdit* PressEdit() const { return m_press; }
    QLineEdit* ReleaseEdit() const { return m_release; }
    QComboBox* GreenList() const { return m_green; }
    QComboBox* RedList() const { return m_red; }
    CExtraButton* ExtraButton() const { return m_extra; }
    QLineEdit* GroupEdit() const { return m_group; }
    QLabel* StatusIcon() const { return m_status; }

private:
    static void LoadLedSource(QComboBox* list, int code);
    static int StoredLedSource(const QComboBox* list);

    ConfigImage* m_image;
    int m_switchIndex;
    // Switches of the current panel type. Until the first valid "DevNumSwit%d" setting every
    // row counts as present, as the default configuration treats a type without a count.
    std::uint8_t m_switchCount = kSwitchCount;

    QLabel* m_number = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_mode = nullptr;
    QComboBox* m_initial = nullptr;
    QComboBox* m_max = nullptr;
    QLabel* m_new = nullptr;
    QLabel* m_leg = nullptr;
    QLineEdit* m_press = nullptr;
    QLineEdit* m_release = nullptr;
    QComboBox* m_green = nullptr;
    QComboBox* m_red = nullptr;
    CExtraButton* m_extra = nullptr;
    QLineEdit* m_group = nullptr;
    QLabel* m_status = nullptr;
};

// Reads "DevNumSwit%d" of section "Devices" for panel type `type`; true with the count only
// when it is present, a whole number and at most 255.
bool ReadSwitchCountSetting(int type, std::uint8_t& count);
// A line edit that takes only the digits 0-9, typed or pasted, up to `maxLength` characters.
QLineEdit* MakeDigitsEdit(int maxLength, QWidget* parent);
