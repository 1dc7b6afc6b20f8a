#pragma once
// The extra settings of one switch: its eight export values and the "Allow no selection" flag
// of its group. Works on the image in place; only OK changes it (the close box and Escape
// leave the image as it was).
#include "config/config_image.h"
#include "config/prompt.h"

#include <QDialog>

#include <array>

class QCheckBox;
class QGroupBox;
class QLineEdit;

class CExtraSwitchSettings : public QDialog {
    Q_OBJECT
public:
    CExtraSwitchSettings(QWidget* owner, int switchIndex, ConfigImage* image, IPrompt* prompt);

    QLineEdit* ValueEdit(int k) const { return m_values[static_cast<std::size_t>(k)]; }
    QGroupBox* GroupBox() const { return m_groupBox; }
    QCheckBox* AllowNoSelectionBox() const { return m_allowNoSelection; }

    // OK: checks the eight values, stores them and the flag, and closes. A value above 65535
    // is refused with a message and nothing is stored.
    void OnOk();

private:
    ConfigImage* m_image;
    int m_switchIndex;
    IPrompt* m_prompt;
    std::array<QLineEdit*, kExportCount> m_values{};
    QGroupBox* m_groupBox = nullptr;
    QCheckBox* m_allowNoSelection = nullptr;
};
