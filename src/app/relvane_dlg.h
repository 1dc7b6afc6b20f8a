#pragma once
// The main window: the menu bar and its commands, the tab control with the seven pages, the
// communications lamp and the firmware progress bar. It owns the configuration image for the
// whole run, turns every command and every event of the device link into one page operation
// broadcast to all pages in page order, and is the IPageHost of the pages.
//
// The window has one fixed size for the whole run, worked out from its contents when it is built
// (so no font can clip a control): the largest page decides it, and no page, view or admin tab
// shown later changes it. The user cannot resize it. Enter and
// Escape never close it; closing it (caption button, F7, File > Exit) asks first. The menu's
// keys act wherever the focus is inside the window: the window routes every key press of its
// own widgets through its accelerator table before the focused control sees it.
#include "app/config_tabs.h"
#include "pages/page_host.h"
#include "config/config_image.h"
#include "link/link_engine.h"
#include "adapters/adapter_catalogue.h"

#include <QDateTime>
#include <QDialog>
#include <QIcon>
#include <QKeySequence>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QMenu;
class QMenuBar;
class QProgressBar;
class CPromptHandOff;

// What a file dialog is asked for, and what it gave.
struct FileDialogRequest {
    enum Kind { Open, Save };
    Kind kind = Open;
    QString title;
    QString filter; // Qt name filters, ";;" between them
    QString initialName; // the file name field's initial text
    QString defaultSuffix; // added when the typed name has no extension
};
struct FileDialogResult {
    QString path; // empty when cancelled
    int errorCode = 0; // a failure of the dialog itself (0: none)
};
using FileChooser = std::function<FileDialogResult(QWidget* parent, const FileDialogRequest& request)>;

// The file dialogs of the commands: Qt's own.
FileDialogResult ShowQtFileDialog(QWidget* parent, const FileDialogRequest& request);

struct WindowOptions {
    // Builds the adapter for an "Adapter" value (the --adapter value or the setting). Wrap
    // CreateAdapter to observe the adapters the Monitor page creates (e.g. to reach the panel
    // of a "Simulated Panel" adapter).
    AdapterFactory factory = CreateAdapter;
    // For this run only, never written to the settings: the adapter, the device opened instead of
    // the first in the list, the speed code.
    std::optional<std::string> adapter;
    std::optional<std::string> device;
    std::optional<int> speed;
    LinkTimings timings;
    // The prompt of the window and its pages; null: Qt message boxes shown by the window's thread
    // (boxes asked for on the receive thread are handed over to it).
    IPrompt* prompt = nullptr;
    // The file dialogs; empty: ShowQtFileDialog.
    FileChooser fileChooser;
    // The clock of the admin password (UTC); empty: the system clock.
    std::function<QDateTime()> clock;
    // Opens the help page; empty: QDesktopServices. Returns false when it could not.
    std::function<bool(const QString& path)> openHelp;
    // Pages built instead of the product's (tests of the broadcasts).
    CConfigTabs::PageMaker pageMaker;
};

class CRelvaneDlg : public QDialog, public IPageHost {
    Q_OBJECT
public:
    static constexpr const char* kTitle = "VKT PXU Configuration Utility";
    static constexpr const char* kHelpFileName = "VKT Switch Panel Help File.htm";

    enum LampState { kLampNone = 0, kLampGreen = 1, kLampRed = 2, kLampPurple = 3 };

    explicit CRelvaneDlg(WindowOptions options = {}, QWidget* parent = nullptr);
    ~CRelvaneDlg() override;

    // IPageHost.
    void PostReloadAllPages() override;
    void PostSetLeds(std::uint32_t green, std::uint32_t red) override;
    void RefreshExchangeIds() override;
    bool AdminMode() const override { return m_adminMode; }

    // Commands.
    void OnFileOpen();
    void OnFileSave();
    void OnSaveHex();
    void OnExportDbc();
    void OnAdmin();
    void OnExit();
    void OnDeviceRead();
    void OnDeviceWrite();
    void OnDeviceReset();
    void OnFirmware();
    // `item`: the position of the adapter in AdapterCatalogue(), which is the Interface menu's order.
    void OnSelectAdapter(std::size_t item);
    void OnSelectSpeed(int code);
    void OnSelectProduct(bool pxu1);
    void OnHelpTopics();
    void OnAbout();

    // Events of the device link.
    void OnLinkState(int state);
    void OnExchangeTimedOut();
    void OnFirmwareProgress(int percent);
    void OnFirmwareLoaded(quint32 size, quint32 crc32);

    // State and parts, for tests and the simulated panel's view.
    ConfigImage& Image() { return m_image; }
    IPrompt& Prompt() { return *m_prompt; }
    CConfigTabs& Tabs() { return *m_tabs; }
    CCanMonitor* Monitor() const { return m_tabs->Monitor(); }
    CLinkEngine* Link() const;
    int Lamp() const { return m_lamp; }
    bool ProgressVisible() const;
    int ProgressValue() const;
    QString ProgressText() const; // the text the progress bar shows
    bool ExitConfirmed() const { return m_exitConfirmed; }
    QAction* Action(const QString& objectName) const; // e.g. "actionOpen", "actionSpeed7"
    QMenuBar* MenuBar() const { return m_menuBar; }
    std::string CheckedAdapter() const; // the checked item's "Adapter" value; "" when none is
    int CheckedSpeed() const; // 0 when none is checked
    QString HelpFilePath() const;
    // The accelerator keys and the commands they run.
    const std::vector<std::pair<QKeySequence, QAction*>>& Accelerators() const { return m_accelerators; }

    // The icons of the lamp states and of the program.
    static QIcon LampIcon(int state);
    static QIcon ProgramIcon();

signals:
    // The exit was confirmed and the pages have shut down; the application ends with code 0.
    void exitConfirmed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void BuildMenus();
    void BuildWindow();
    void FixWindowSize();
    void ConnectLink();
    void ApplyStartupSettings();
    void SetAdapterItem(std::size_t item);
    void SetSpeedItem(int code);
    void SetProductItem(bool pxu1);
    void StoreAndReload();
    void SetTitleFile(const QString& name);
    FileDialogResult ChooseFile(const FileDialogRequest& request);
    AdapterFactory RunFactory();

    WindowOptions m_options;
    ConfigImage m_image;
    std::unique_ptr<CPromptHandOff> m_ownPrompt;
    IPrompt* m_prompt = nullptr;
    bool m_adminMode = false;
    bool m_exitConfirmed = false;
    bool m_exiting = false;
    bool m_startingUp = false;

    // Overrides of the command line that still apply (dropped once the user chooses otherwise).
    std::shared_ptr<std::optional<std::string>> m_adapterOverride;
    std::shared_ptr<std::optional<std::string>> m_deviceOverride;
    std::shared_ptr<std::optional<int>> m_speedOverride;

    QMenuBar* m_menuBar = nullptr;
    CConfigTabs* m_tabs = nullptr;
    QLabel* m_progressLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    std::string m_firmwareName; // the file of the last Firmware command, without its folder
    QLabel* m_lampLabel = nullptr;
    int m_lamp = kLampRed;
    std::optional<std::size_t> m_adapterItem;
    std::vector<QAction*> m_adapterActions; // one per entry of AdapterCatalogue()
    std::array<QAction*, 8> m_speedActions{}; // 1-7
    QAction* m_pxu1 = nullptr;
    QAction* m_pxu2 = nullptr;
    std::vector<std::pair<QKeySequence, QAction*>> m_accelerators;
};
