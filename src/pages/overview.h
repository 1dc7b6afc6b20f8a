#pragma once
// The Overview page: panel name and type, serial number and hardware version (admin block),
// the two stored checksums, the configuration size and the utility's version.
#include "pages/tab_base_class.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class COverview : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Overview";
    explicit COverview(const PageContext& context, QWidget* parent = nullptr);

    void StoreToImage() override;
    void LoadFromImage() override;
    void SetAdminMode(bool enabled) override;

    // The user picked an item of "Panel Type": store this page, then have every page reload.
    void OnPanelTypeChange();

    // "Configuration Utility Version %d.%d" of the build's major and minor version.
    static QString VersionText();

private:
    QLineEdit* m_serialNumber = nullptr;
    QLineEdit* m_panelName = nullptr;
    QComboBox* m_panelType = nullptr;
    QCheckBox* m_autoDetect = nullptr;
    QLabel* m_checksumV0 = nullptr;
    QLabel* m_checksumV1 = nullptr;
    QLineEdit* m_hardwareVersion = nullptr;
    QLabel* m_configSize = nullptr;
    QLabel* m_version = nullptr;
};
