/*
 * Builds and runs the main configuration window: a menu bar, a progress and lamp strip above the
 * page tabs, and the wiring that turns menu commands, accelerator keys and device-link signals
 * into operations broadcast to every page. The constructor's order matters: the prompt comes
 * first, then the menus and window, then the pages (given the image, the prompt and the adapter
 * factory), then the fixed size, the link signals and last the saved or command-line interface
 * choices. Command-line overrides live in shared optionals that the adapter factory reads on each
 * call, so a later menu choice that resets them changes the next adapter built. Every way of
 * closing goes through one confirmation in OnExit.
 */
#include "app/relvane_dlg.h"

#include "app/about_box.h"
#include "app/app_icons.h"
#include "app/help_file.h"
#include "app/password.h"
#include "config/config_file.h"
#include "config/dbc_export.h"
#include "config/debug_log.h"
#include "config/firmware_file.h"
#include "config/hex_export.h"
#include "config/panel_types.h"
#include "config/settings.h"
#include "config/text_format.h"
#include "link/prompt_handoff.h"
#include "link/run_adapter.h"
#include "pages/accessible_names.h"
#include "pages/can_monitor.h"
#include "pages/miscellaneous.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QUrl>
#include <QVBoxLayout>

#include <cstddef>
#include <span>

namespace {

// The settings section that holds both the "Adapter" and the "InterfaceSpeed" keys.
constexpr const char* kSectionAdapter = "InterfaceAdapterType";
// The Interface menu's first adapter item, the one start-up falls back to.
constexpr std::size_t kFirstAdapterItem = 0;

// The Interface menu item of an "Adapter" value, compared exactly.
std::optional<std::size_t> AdapterItemOf(const std::string& setting)
{
    // FindAdapter gives a pointer into the catalogue itself, or null when no entry has this value.
    const AdapterEntry* entry = FindAdapter(setting);
    if (entry == nullptr)
        return std::nullopt;
    // The item is the pointer's distance from the catalogue's start, which equals the menu
    // position because BuildMenus adds one action per catalogue entry in order; e.g. the third
    // entry gives item 2.
    return static_cast<std::size_t>(entry - AdapterCatalogue().data());
}

// Writes a menu choice to the settings. A value that the file already holds exactly is not
// written again, so that a start with settings in place does not rewrite (and flush) the file.
void WriteChoice(const char* section, const char* key, const std::string& value)
{
    std::string stored;
    // A failed read counts as a difference, so a missing key is always written.
    if (ReadSetting(section, key, stored, 64) && stored == value)
        return;
    WriteSetting(section, key, value);
}

// Entry 0 is empty so that a speed code 1-7 indexes its own text directly; BuildMenus reads only
// entries 1 to 7.
const char* const kSpeedTexts[8] = {"", "10kbps", "20kbps", "50kbps", "125kbps", "250kbps", "500kbps", "1Mbps"};

// Shows a PromptBox as a modal QMessageBox parented to the window and maps the clicked button back
// to a PromptAnswer; it blocks until the box is closed.
PromptAnswer ShowMessageBox(QWidget* parent, const PromptBox& box)
{
    QMessageBox message(parent);
    message.setWindowTitle(QString::fromStdString(box.caption));
    // The system's sentences end their lines with CR LF; a Qt box wants LF alone.
    message.setText(QString::fromStdString(box.text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
    switch (box.icon) {
    case PromptIcon::Error: message.setIcon(QMessageBox::Critical); break;
    case PromptIcon::Warning: message.setIcon(QMessageBox::Warning); break;
    case PromptIcon::Information: message.setIcon(QMessageBox::Information); break;
    case PromptIcon::Question: message.setIcon(QMessageBox::Question); break;
    case PromptIcon::None: message.setIcon(QMessageBox::NoIcon); break;
    }
    // Each button set also fixes the Enter (default) and Escape buttons; YesNoDefaultNo differs
    // from YesNo only in making No the default.
    switch (box.buttons) {
    case PromptButtons::Ok:
        message.setStandardButtons(QMessageBox::Ok);
        message.setDefaultButton(QMessageBox::Ok);
        message.setEscapeButton(QMessageBox::Ok);
        break;
    case PromptButtons::OkCancel:
        message.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        message.setDefaultButton(QMessageBox::Ok);
        message.setEscapeButton(QMessageBox::Cancel);
        break;
    case PromptButtons::YesNo:
        message.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        message.setDefaultButton(QMessageBox::Yes);
        message.setEscapeButton(QMessageBox::No);
        break;
    case PromptButtons::YesNoDefaultNo:
        message.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        message.setDefaultButton(QMessageBox::No);
        message.setEscapeButton(QMessageBox::No);
        break;
    }
    // exec returns the standard button clicked; any other result falls to RefusingAnswer for the
    // box's button set.
    switch (message.exec()) {
    case QMessageBox::Yes: return PromptAnswer::Yes;
    case QMessageBox::No: return PromptAnswer::No;
    case QMessageBox::Cancel: return PromptAnswer::Cancel;
    case QMessageBox::Ok: return PromptAnswer::Ok;
    default: return RefusingAnswer(box.buttons);
    }
}

} // namespace

// Runs a modal Qt file dialog; a cancel or an empty selection gives an empty path with error code
// 0, which the commands treat as doing nothing.
FileDialogResult ShowQtFileDialog(QWidget* parent, const FileDialogRequest& request)
{
    QFileDialog dialog(parent, request.title);
    dialog.setNameFilter(request.filter);
    // The filter string may hold several filters; each becomes its own entry, e.g. "Configuration
    // files (*.cfg);;All files(*)" gives two.
    dialog.setNameFilters(request.filter.split(QStringLiteral(";;")));
    dialog.setDefaultSuffix(request.defaultSuffix);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (request.kind == FileDialogRequest::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    } else {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // The command asks "File already exists. Overwrite file?" itself.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    }
    // The commands pass patterns such as "*.cfg" as the initial name; a name with a wildcard is
    // not preselected, only a plain file name fills the field.
    if (!request.initialName.isEmpty() && !request.initialName.contains(QLatin1Char('*')))
        dialog.selectFile(request.initialName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    // Only the first selected file is used, and the error code stays 0 on this path.
    return {dialog.selectedFiles().first(), 0};
}

// The three overrides are copied from the options into shared holders so that this window and
// RunFactory's adapter factory see the same values.
CRelvaneDlg::CRelvaneDlg(WindowOptions options, QWidget* parent)
    : QDialog(parent), m_options(std::move(options)),
      m_adapterOverride(std::make_shared<std::optional<std::string>>(m_options.adapter)),
      m_deviceOverride(std::make_shared<std::optional<std::string>>(m_options.device)),
      m_speedOverride(std::make_shared<std::optional<int>>(m_options.speed))
{
    // A prompt given in the options is used as is and not owned; otherwise the window owns a
    // hand-off whose boxes are shown by ShowMessageBox with this window as parent.
    if (m_options.prompt) {
        m_prompt = m_options.prompt;
    } else {
        m_ownPrompt =
            std::make_unique<CPromptHandOff>([this](const PromptBox& box) { return ShowMessageBox(this, box); });
        m_prompt = m_ownPrompt.get();
        SetCurrentPrompt(m_prompt); // the adapters' own boxes
    }

    InstallAccessibleNames();
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setWindowIcon(ProgramIcon());
    // The image holds defaults before any page is created and reads it.
    ResetToDefaults(m_image);

    BuildMenus();
    BuildWindow();

    // Pages receive pointers to m_image and the prompt, so both must outlive them; the destructor
    // deletes m_tabs before those members go.
    m_tabs->CreatePages(PageContext{&m_image, m_prompt, this}, RunFactory(), m_options.timings, m_options.pageMaker);
    m_tabs->ShowSelectedPage();
    // Sized only once the pages exist, so the largest page decides the window's size.
    FixWindowSize();
    // Link() finds the engine through the Monitor page, which exists only after CreatePages;
    // earlier it would return null and no signal would be connected.
    ConnectLink();
    m_adminMode = false;
    setWindowTitle(QString::fromLatin1(kTitle));
    DebugLine("Sizeof Admin = %d, config = %d", static_cast<int>(kAdminBlockSize), static_cast<int>(kConfigBlockSize));

    // Runs last because its selections broadcast InterfaceChanged to the pages and may start the
    // adapter.
    ApplyStartupSettings();
    // An application-wide filter, so key presses of any child widget reach eventFilter before the
    // focused control handles them.
    qApp->installEventFilter(this);
}

CRelvaneDlg::~CRelvaneDlg()
{
    // Removed first so no key press reaches eventFilter while members are being destroyed.
    qApp->removeEventFilter(this);
    if (m_ownPrompt) {
        // No receive thread may wait for a box from now on; the pages (and the link's threads)
        // go with the window.
        m_ownPrompt->Abandon();
    }
    // The tab control, and the pages with it, are deleted here while the image, the owned prompt
    // and the overrides still exist.
    delete m_tabs;
    m_tabs = nullptr;
    // Unregistered only after the pages are gone, and only when this window registered its own
    // prompt.
    if (m_ownPrompt)
        SetCurrentPrompt(nullptr);
}

// Each call takes the adapter name from the override if it is still set, else from the setting
// passed in; the holders are read at call time, so resets made by the menu slots apply to adapters
// built afterwards.
AdapterFactory CRelvaneDlg::RunFactory()
{
    return [base = m_options.factory, adapter = m_adapterOverride, device = m_deviceOverride,
            speed = m_speedOverride](const std::string& setting) -> std::unique_ptr<CCanInterface> {
        const std::string name = adapter->value_or(setting);
        std::unique_ptr<CCanInterface> inner = base ? base(name) : nullptr;
        // A missing base factory or a null adapter gives null; an adapter override alone returns
        // the inner adapter unwrapped, and only a remaining device or speed override wraps it in
        // CRunAdapter.
        if (!inner || (!device->has_value() && !speed->has_value()))
            return inner;
        return std::make_unique<CRunAdapter>(std::move(inner), *device, *speed);
    };
}

void CRelvaneDlg::BuildMenus()
{
    m_menuBar = new QMenuBar(this);
    // Adds an action, names it, connects its trigger to the slot and records each key in
    // m_accelerators; the "\t" text only displays the key, which works through eventFilter's
    // table.
    auto add = [this](QMenu* menu, const char* name, const QString& text, std::initializer_list<QKeySequence> keys,
                      auto slot) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        for (const QKeySequence& key : keys)
            m_accelerators.emplace_back(key, action);
        return action;
    };

    QMenu* file = m_menuBar->addMenu(QStringLiteral("&File"));
    add(file, "actionOpen", QStringLiteral("Open\tF2"), {QKeySequence(Qt::Key_F2), QKeySequence(Qt::CTRL | Qt::Key_O)},
        [this] { OnFileOpen(); });
    add(file, "actionSave", QStringLiteral("Save\tF3"), {QKeySequence(Qt::Key_F3), QKeySequence(Qt::CTRL | Qt::Key_S)},
        [this] { OnFileSave(); });
    add(file, "actionSaveHex", QStringLiteral("Save Hex\tF4"), {QKeySequence(Qt::Key_F4)}, [this] { OnSaveHex(); });
    add(file, "actionExportDbc", QStringLiteral("Export DBC..."), {}, [this] { OnExportDbc(); });
    add(file, "actionAdmin", QStringLiteral("Admin\tF5"),
        {QKeySequence(Qt::Key_F5), QKeySequence(Qt::CTRL | Qt::Key_A)}, [this] { OnAdmin(); });
    file->addSeparator();
    add(file, "actionExit", QStringLiteral("Exit\tF7"), {QKeySequence(Qt::Key_F7)}, [this] { OnExit(); });

    QMenu* device = m_menuBar->addMenu(QStringLiteral("&Device"));
    add(device, "actionRead", QStringLiteral("Read\tF8"),
        {QKeySequence(Qt::Key_F8), QKeySequence(Qt::CTRL | Qt::Key_R)}, [this] { OnDeviceRead(); });
    add(device, "actionWrite", QStringLiteral("Write\tF9"),
        {QKeySequence(Qt::Key_F9), QKeySequence(Qt::CTRL | Qt::Key_W)}, [this] { OnDeviceWrite(); });
    add(device, "actionReset", QStringLiteral("Reset\tF10"), {QKeySequence(Qt::Key_F10)}, [this] { OnDeviceReset(); });
    add(device, "actionFirmware", QStringLiteral("Firmware\tF6"), {QKeySequence(Qt::Key_F6)}, [this] { OnFirmware(); });

    QMenu* iface = m_menuBar->addMenu(QStringLiteral("&Interface"));
    const std::span<const AdapterEntry> adapters = AdapterCatalogue();
    // One checkable action per catalogue entry, in catalogue order, so an action's index in
    // m_adapterActions equals its catalogue index; the empty name given to add is replaced by
    // "action" plus the entry's key.
    for (std::size_t item = 0; item < adapters.size(); ++item) {
        QAction* action =
            add(iface, "", QString::fromLatin1(adapters[item].menuText), {}, [this, item] { OnSelectAdapter(item); });
        action->setObjectName(QStringLiteral("action") + QString::fromLatin1(adapters[item].key));
        action->setCheckable(true);
        m_adapterActions.push_back(action);
    }
    iface->addSeparator();
    // Codes 1-7 fill m_speedActions[1] to [7]; slot 0 stays null.
    for (int code = 1; code <= 7; ++code) {
        QAction* action =
            add(iface, "", QString::fromLatin1(kSpeedTexts[code]), {}, [this, code] { OnSelectSpeed(code); });
        action->setObjectName(QStringLiteral("actionSpeed%1").arg(code));
        action->setCheckable(true);
        m_speedActions[code] = action;
    }

    QMenu* product = m_menuBar->addMenu(QStringLiteral("&Product"));
    // PXU1 passes true and PXU2 false; they are in no action group, so SetProductItem keeps one of
    // them checked.
    m_pxu1 = add(product, "actionPxu1", QStringLiteral("PXU1"), {}, [this] { OnSelectProduct(true); });
    m_pxu2 = add(product, "actionPxu2", QStringLiteral("PXU2"), {}, [this] { OnSelectProduct(false); });
    m_pxu1->setCheckable(true);
    m_pxu2->setCheckable(true);

    QMenu* help = m_menuBar->addMenu(QStringLiteral("&Help"));
    add(help, "actionHelpTopics", QStringLiteral("Help Topics\tF1"), {QKeySequence(Qt::Key_F1)},
        [this] { OnHelpTopics(); });
    add(help, "actionAbout", QStringLiteral("About\tF12"), {QKeySequence(Qt::Key_F12)}, [this] { OnAbout(); });
}

void CRelvaneDlg::BuildWindow()
{
    m_progressLabel = new QLabel(QStringLiteral("Progress"), this);
    m_progress = new QProgressBar(this);
    m_progress->setRange(0, 100);
    // Forty '0' widths in the window's font, so the bar's minimum grows with the font.
    m_progress->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('0')) * 40);
    // Both stay hidden until a Firmware command starts an upload.
    m_progressLabel->hide();
    m_progress->hide();
    auto* commsLabel = new QLabel(QStringLiteral("PXU Communications"), this);
    m_lampLabel = new QLabel(this);
    m_lampLabel->setFixedSize(32, 32);
    // The lamp starts red, matching m_lamp's initial kLampRed.
    m_lampLabel->setPixmap(LampIcon(kLampRed).pixmap(32, 32));
    m_progressLabel->setBuddy(m_progress);
    commsLabel->setBuddy(m_lampLabel);

    auto* strip = new QHBoxLayout;
    strip->addWidget(m_progressLabel);
    strip->addWidget(m_progress);
    strip->addStretch(1);
    strip->addWidget(commsLabel);
    strip->addWidget(m_lampLabel);

    m_tabs = new CConfigTabs(this);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(m_menuBar);
    layout->addLayout(strip);
    // Stretch factor 1 gives the tabs all the spare height.
    layout->addWidget(m_tabs, 1);
    // The size is fixed once the pages exist (FixWindowSize); later changes of contents (a page or
    // view shown, the admin tab, longer texts) are laid out within it and never resize the window.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
}

void CRelvaneDlg::FixWindowSize()
{
    // Polishing first makes the style and font final, so the size hint measures what will be
    // drawn.
    ensurePolished();
    m_tabs->FitLargestPage();
    // The layout is activated after the largest page is fitted so sizeHint reflects it; taken
    // before, the fixed size could be stale.
    layout()->activate();
    setFixedSize(sizeHint());
}

void CRelvaneDlg::ConnectLink()
{
    // Without a Monitor page nothing is connected and the lamp, progress and page events never
    // arrive.
    CLinkEngine* link = Link();
    if (!link)
        return;
    // Every connection uses this window as context, so the slots run on the window's thread and
    // are dropped with the window.
    connect(link, &CLinkEngine::readCompleted, this, [this] { m_tabs->ReloadAllPages(); });
    connect(link, &CLinkEngine::switchStatus, this, [this](const panel::LedMasks& leds) {
        m_tabs->Broadcast([&](CTabBaseClass& p) { p.OnSwitchStatus(leds); });
    });
    connect(link, &CLinkEngine::linkStateChanged, this, &CRelvaneDlg::OnLinkState);
    connect(link, &CLinkEngine::exchangeTimedOut, this, &CRelvaneDlg::OnExchangeTimedOut);
    connect(link, &CLinkEngine::firmwareProgress, this, &CRelvaneDlg::OnFirmwareProgress);
    connect(link, &CLinkEngine::firmwareLoaded, this, &CRelvaneDlg::OnFirmwareLoaded);
    connect(link, &CLinkEngine::writeAcknowledged, this,
            [this] { m_tabs->Broadcast([](CTabBaseClass& p) { p.OnWriteAcknowledged(); }); });
    connect(link, &CLinkEngine::panelAnnounced, this, [this](const panel::PanelAnnouncement& announcement) {
        m_tabs->Broadcast([&](CTabBaseClass& p) { p.OnPanelAnnounced(announcement); });
    });
    connect(link, &CLinkEngine::switchData8, this, [this](const panel::SwitchPositions& positions) {
        m_tabs->Broadcast([&](CTabBaseClass& p) { p.OnSwitchData8(positions); });
    });
    connect(link, &CLinkEngine::switchData9, this, [this](const panel::SwitchPositions& positions) {
        m_tabs->Broadcast([&](CTabBaseClass& p) { p.OnSwitchData9(positions); });
    });
    connect(link, &CLinkEngine::switchStateMask, this, [this](const panel::SwitchStateMask& states) {
        m_tabs->Broadcast([&](CTabBaseClass& p) { p.OnSwitchStateMask(states); });
    });
    // Analogue inputs go only to the Miscellaneous page, and only when that page exists.
    if (CMiscellaneous* misc = m_tabs->Misc())
        connect(link, &CLinkEngine::analogueInputs, misc, &CMiscellaneous::ShowAnalogueInputs);
}

void CRelvaneDlg::ApplyStartupSettings()
{
    // The selections below are start-up's, not the user's: the command line's choices stay.
    m_startingUp = true;
    // Adapter: the command line's choice for this run, or the setting; the item whose value it is
    // exactly, else the first item (CAN USB).
    if (const auto& chosen = *m_adapterOverride) {
        // The override is matched exactly against the catalogue and is never written to the
        // settings.
        const std::optional<std::size_t> item = AdapterItemOf(*chosen);
        SetAdapterItem(item.value_or(kFirstAdapterItem));
        // With no match the first item is unchecked again, so no item shows checked and
        // CheckedAdapter returns an empty string, though m_adapterItem is still the first item.
        if (!item)
            m_adapterActions[kFirstAdapterItem]->setChecked(false); // an adapter none of the items names
        // This path bypasses OnSelectAdapter, so it broadcasts InterfaceChanged itself.
        m_tabs->Broadcast([](CTabBaseClass& p) { p.InterfaceChanged(); });
    } else {
        std::string adapter;
        ReadSetting(kSectionAdapter, "Adapter", adapter, 30);
        // m_adapterItem is still empty here, so even the first item passes OnSelectAdapter's
        // repeat check and its value is written back to the settings.
        OnSelectAdapter(AdapterItemOf(adapter).value_or(kFirstAdapterItem));
    }

    // Speed: the command line's code for this run, or the setting (1-7, otherwise 1 Mbit/s).
    if (const auto& code = *m_speedOverride) {
        // As with the adapter, an override speed only checks its item and is not stored.
        SetSpeedItem(*code);
        m_tabs->Broadcast([](CTabBaseClass& p) { p.InterfaceChanged(); });
    } else {
        std::uint32_t speed = 0;
        const bool readable = ReadIntSetting(kSectionAdapter, "InterfaceSpeed", speed);
        // E.g. a stored 4 selects code 4; a missing, 0 or 9 value selects 7, which OnSelectSpeed
        // then writes back.
        OnSelectSpeed(readable && speed >= 1 && speed <= 7 ? static_cast<int>(speed) : 7);
    }

    std::string product;
    ReadSetting("Devices", "Product", product, 30);
    // Any value other than exactly "PXU1", an unreadable one included, selects PXU2 and stores it.
    OnSelectProduct(product == "PXU1");
    m_startingUp = false;
}

// ---- IPageHost -----------------------------------------------------------------------------

void CRelvaneDlg::PostReloadAllPages()
{
    // Queued, so the call returns at once and the reload runs later in the window's event loop; it
    // can be asked for from any thread.
    QMetaObject::invokeMethod(
        this, [this] { m_tabs->ReloadAllPages(); }, Qt::QueuedConnection);
}

void CRelvaneDlg::PostSetLeds(std::uint32_t green, std::uint32_t red)
{
    // green and red are captured by value because the broadcast runs after this call has returned.
    QMetaObject::invokeMethod(
        this, [this, green, red] { m_tabs->Broadcast([&](CTabBaseClass& p) { p.SetLeds(green, red); }); },
        Qt::QueuedConnection);
}

void CRelvaneDlg::RefreshExchangeIds()
{
    // Does nothing when there is no Monitor page.
    if (CLinkEngine* link = Link())
        link->RefreshExchangeIds();
}

CLinkEngine* CRelvaneDlg::Link() const
{
    // Null before m_tabs exists, after the destructor cleared it, or when there is no Monitor
    // page.
    CCanMonitor* monitor = m_tabs ? m_tabs->Monitor() : nullptr;
    return monitor ? &monitor->Engine() : nullptr;
}

// ---- file commands -------------------------------------------------------------------------

FileDialogResult CRelvaneDlg::ChooseFile(const FileDialogRequest& request)
{
    // A chooser given in the options replaces the Qt dialog.
    return m_options.fileChooser ? m_options.fileChooser(this, request) : ShowQtFileDialog(this, request);
}

void CRelvaneDlg::StoreAndReload()
{
    // Pages write their fields into the image first, the checksums are then computed over the
    // stored data, and the reload shows the pages what will be saved.
    m_tabs->Broadcast([](CTabBaseClass& p) { p.StoreToImage(); });
    UpdateChecksums(m_image);
    m_tabs->ReloadAllPages();
}

void CRelvaneDlg::SetTitleFile(const QString& name)
{
    setWindowTitle(QStringLiteral("%1 - %2").arg(QString::fromLatin1(kTitle), name));
}

void CRelvaneDlg::OnFileOpen()
{
    const FileDialogResult chosen = ChooseFile({FileDialogRequest::Open, QStringLiteral("Open"),
                                                QStringLiteral("Configuration files (*.cfg);;All files(*)"),
                                                QStringLiteral("*.cfg"), QStringLiteral("cfg")});
    // Qt's dialog never reports an error, so only a chooser from the options can reach the error
    // box.
    if (chosen.path.isEmpty()) {
        if (chosen.errorCode != 0)
            m_prompt->Ask(FormatText("Selection of the file generated error = %d", chosen.errorCode),
                          "File selection error", PromptIcon::Error, PromptButtons::Ok);
        return;
    }
    // On failure the pages and title are left as they were.
    if (!OpenConfigFile(chosen.path.toStdString(), m_image, *m_prompt))
        return;
    m_tabs->ReloadAllPages();
    // Open shows only the file name in the title, while Save shows the absolute path.
    SetTitleFile(QFileInfo(chosen.path).fileName());
}

void CRelvaneDlg::OnFileSave()
{
    // The image is stored before the dialog opens, so it is updated even if the save is cancelled.
    StoreAndReload();
    const FileDialogResult chosen = ChooseFile({FileDialogRequest::Save, QStringLiteral("Save As"),
                                                QStringLiteral("Configuration files (*.cfg);;All files(*)"),
                                                QStringLiteral("*.cfg"), QStringLiteral("cfg")});
    if (chosen.path.isEmpty())
        return;
    const QString path = QFileInfo(chosen.path).absoluteFilePath();
    // The title changes only when the file was actually saved.
    if (SaveConfigFile(path.toStdString(), m_image, *m_prompt) == SaveOutcome::Saved)
        SetTitleFile(path);
}

void CRelvaneDlg::OnSaveHex()
{
    StoreAndReload();
    const FileDialogResult chosen = ChooseFile({FileDialogRequest::Save, QStringLiteral("Save Hex"),
                                                QStringLiteral("Configuration files (*.hex);;All files(*)"),
                                                QStringLiteral("*.hex"), QStringLiteral("hex")});
    if (chosen.path.isEmpty())
        return;
    // The hex file depends on admin mode, which is passed through.
    SaveHexFile(QFileInfo(chosen.path).absoluteFilePath().toStdString(), m_image, m_adminMode, *m_prompt);
}

void CRelvaneDlg::OnExportDbc()
{
    StoreAndReload();
    const FileDialogResult chosen =
        ChooseFile({FileDialogRequest::Save, QStringLiteral("Export DBC"), QStringLiteral("CAN databases (*.dbc)"),
                    QStringLiteral("*.dbc"), QStringLiteral("dbc")});
    if (chosen.path.isEmpty())
        return;
    DbcOptions options;
    // The panel type is taken from the image just stored.
    options.panelTypeName = PanelTypeName(cfg::PanelTypeIndex(m_image));
    SaveDbcFile(QFileInfo(chosen.path).absoluteFilePath().toStdString(), m_image, options, *m_prompt);
}

// ---- admin and exit ------------------------------------------------------------------------

void CRelvaneDlg::OnAdmin()
{
    // Once in admin mode the command does nothing more, so the admin tab is inserted at most once.
    if (m_adminMode)
        return;
    CPassword dialog(this, m_options.clock);
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        m_adminMode = true;
        m_tabs->InsertAdminTab();
    }
    // Pages are told the outcome either way; a refused password broadcasts SetAdminMode(false).
    m_tabs->Broadcast([accepted](CTabBaseClass& p) { p.SetAdminMode(accepted); });
}

void CRelvaneDlg::OnExit()
{
    // Guards against a second confirmation, e.g. a close request arriving while the question is
    // still open.
    if (m_exiting)
        return;
    m_exiting = true;
    const PromptAnswer answer = m_prompt->Ask("Are you sure you wish to exit?", "Confirmation required",
                                              PromptIcon::Question, PromptButtons::YesNo);
    if (answer != PromptAnswer::Yes) {
        m_exiting = false;
        return;
    }
    // Pages shut down first; the owned prompt is then abandoned so no thread waits on a box, and
    // the flag is set so closeEvent and reject no longer ask.
    m_tabs->Broadcast([](CTabBaseClass& p) { p.Shutdown(); });
    if (m_ownPrompt)
        m_ownPrompt->Abandon();
    m_exitConfirmed = true;
    emit exitConfirmed();
    QDialog::done(0);
}

void CRelvaneDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
    case Qt::Key_Enter:
    case Qt::Key_Return:
        event->accept(); // never closes the window
        return;
    // All other keys take QDialog's usual handling.
    default: QDialog::keyPressEvent(event);
    }
}

void CRelvaneDlg::closeEvent(QCloseEvent* event)
{
    // Every close request is refused here; the window ends only through OnExit's done(0), after a
    // Yes.
    event->ignore();
    if (!m_exitConfirmed)
        OnExit();
}

void CRelvaneDlg::reject()
{
    // Anything that would reject the dialog is turned into the same confirmed exit instead.
    if (!m_exitConfirmed)
        OnExit();
}

bool CRelvaneDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses of widgets are examined; everything else takes the default path.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return QDialog::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    // Keys of other top-level windows, such as a message box or the password dialog, pass
    // untouched and never trigger menu commands.
    if (widget->window() != this)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // Keypad and group-switch modifiers are dropped so they do not stop a match; e.g. Ctrl+O still
    // matches its table entry.
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    const QKeySequence pressed(QKeyCombination(modifiers, static_cast<Qt::Key>(key->key())));
    for (const auto& [sequence, action] : m_accelerators) {
        if (sequence == pressed) {
            // An auto-repeated key is swallowed without triggering again, so holding F8 runs one
            // read.
            if (!key->isAutoRepeat())
                action->trigger();
            return true;
        }
    }
    // Moving between the tabs from anywhere in the window.
    if (modifiers & Qt::ControlModifier) {
        // Ctrl+Shift+Tab arrives as Backtab with Control still set, so it selects the previous
        // tab.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_PageDown) {
            m_tabs->SelectNextTab(1);
            return true;
        }
        if (key->key() == Qt::Key_Backtab || key->key() == Qt::Key_PageUp) {
            m_tabs->SelectNextTab(-1);
            return true;
        }
    }
    // Unmatched keys go on to their target widget.
    return false;
}

// ---- device commands -----------------------------------------------------------------------

void CRelvaneDlg::OnDeviceRead()
{
    m_tabs->Broadcast([](CTabBaseClass& p) { p.DeviceRead(); });
}

void CRelvaneDlg::OnDeviceWrite()
{
    // Like StoreAndReload but without the reload; admin mode is read once and given to every page.
    m_tabs->Broadcast([](CTabBaseClass& p) { p.StoreToImage(); });
    UpdateChecksums(m_image);
    const bool admin = m_adminMode;
    m_tabs->Broadcast([admin](CTabBaseClass& p) { p.DeviceWrite(admin); });
}

void CRelvaneDlg::OnDeviceReset()
{
    // No is the default button, so Enter does not reset the switch.
    if (m_prompt->Ask("Are you sure that you wish to reset the switch?", "Confirmation Required", PromptIcon::Question,
                      PromptButtons::YesNoDefaultNo) == PromptAnswer::Yes)
        m_tabs->Broadcast([](CTabBaseClass& p) { p.DeviceReset(); });
}

void CRelvaneDlg::OnFirmware()
{
    const FileDialogResult chosen = ChooseFile({FileDialogRequest::Open, QStringLiteral("Firmware"),
                                                QStringLiteral("Switch Firmware files (*.bin);;All files(*)"),
                                                QStringLiteral("*.bin"), QStringLiteral("bin")});
    if (chosen.path.isEmpty())
        return;
    // The bar is reset for each upload: range, zero value, a plain percent format, and no tooltip
    // left from an earlier file.
    m_progressLabel->show();
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setToolTip(QString());
    m_progress->show();
    const std::string path = QFileInfo(chosen.path).absoluteFilePath().toStdString();
    // Kept for OnFirmwareLoaded, which arrives later from the link with the file's size and CRC.
    m_firmwareName = FirmwareFileName(path);
    m_tabs->Broadcast([&path](CTabBaseClass& p) { p.UploadFirmware(path); });
}

// ---- interface and product -----------------------------------------------------------------

void CRelvaneDlg::SetAdapterItem(std::size_t item)
{
    m_adapterItem = item;
    // Exactly the action at item is checked; an item past the end leaves none checked.
    for (std::size_t i = 0; i < m_adapterActions.size(); ++i)
        m_adapterActions[i]->setChecked(i == item);
}

void CRelvaneDlg::OnSelectAdapter(std::size_t item)
{
    // Out-of-range items are ignored without any change.
    if (item >= m_adapterActions.size())
        return;
    // The first item (CAN USB) does nothing when it is chosen again; the others restart the adapter.
    if (item == kFirstAdapterItem && m_adapterItem == kFirstAdapterItem) {
        m_adapterActions[kFirstAdapterItem]->setChecked(true); // the click toggled it
        return;
    }
    // A choice of the user replaces the command line's adapter and device for the rest of the run.
    if (!m_startingUp) {
        m_adapterOverride->reset();
        m_deviceOverride->reset();
    }
    // Written even during start-up; WriteChoice skips a value the file already holds.
    WriteChoice(kSectionAdapter, "Adapter", AdapterCatalogue()[item].setting);
    SetAdapterItem(item);
    m_tabs->Broadcast([](CTabBaseClass& p) { p.InterfaceChanged(); });
}

void CRelvaneDlg::SetSpeedItem(int code)
{
    // A code outside 1-7 leaves no speed checked.
    for (int c = 1; c <= 7; ++c)
        m_speedActions[c]->setChecked(c == code);
}

void CRelvaneDlg::OnSelectSpeed(int code)
{
    if (code < 1 || code > 7)
        return;
    if (!m_startingUp)
        m_speedOverride->reset();
    WriteChoice(kSectionAdapter, "InterfaceSpeed", std::to_string(code));
    SetSpeedItem(code);
    m_tabs->Broadcast([](CTabBaseClass& p) { p.InterfaceChanged(); });
}

void CRelvaneDlg::SetProductItem(bool pxu1)
{
    m_pxu1->setChecked(pxu1);
    m_pxu2->setChecked(!pxu1);
}

void CRelvaneDlg::OnSelectProduct(bool pxu1)
{
    // No broadcast: the product lives only in the settings and the menu checks.
    WriteChoice("Devices", "Product", pxu1 ? "PXU1" : "PXU2");
    SetProductItem(pxu1);
}

std::string CRelvaneDlg::CheckedAdapter() const
{
    // The first checked item wins; none checked gives an empty string, e.g. after an unmatched
    // adapter override.
    for (std::size_t i = 0; i < m_adapterActions.size(); ++i)
        if (m_adapterActions[i]->isChecked())
            return AdapterCatalogue()[i].setting;
    return {};
}

int CRelvaneDlg::CheckedSpeed() const
{
    for (int c = 1; c <= 7; ++c)
        if (m_speedActions[c]->isChecked())
            return c;
    return 0;
}

QAction* CRelvaneDlg::Action(const QString& objectName) const
{
    // Searches the menu bar's descendants by object name, e.g. "action" plus a catalogue key for
    // an adapter item.
    return m_menuBar->findChild<QAction*>(objectName);
}

// ---- help and about ------------------------------------------------------------------------

QString CRelvaneDlg::HelpFilePath() const
{
    return FindHelpFile(QString::fromLatin1(kHelpFileName));
}

void CRelvaneDlg::OnHelpTopics()
{
    const QString path = HelpFilePath();
    if (path.isEmpty())
        return; // no help page installed: nothing happens
    if (m_options.openHelp)
        m_options.openHelp(path);
    else
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

void CRelvaneDlg::OnAbout()
{
    CAboutBox about(this);
    about.exec();
}

// ---- events --------------------------------------------------------------------------------

void CRelvaneDlg::OnLinkState(int state)
{
    // Values outside green to purple, kLampNone included, leave the lamp as it is.
    if (state < kLampGreen || state > kLampPurple)
        return;
    m_lamp = state;
    m_lampLabel->setPixmap(LampIcon(state).pixmap(32, 32));
    // Green and red have their own tooltips; the only state left here is purple.
    m_lampLabel->setToolTip(state == kLampGreen     ? QStringLiteral("The panel is talking")
                                : state == kLampRed ? QStringLiteral("The adapter is open; no panel is heard")
                                                    : QStringLiteral("The adapter could not be opened"));
}

void CRelvaneDlg::OnExchangeTimedOut()
{
    m_prompt->Ask("Configuration exchange with the switch has timed out", "Timeout", PromptIcon::Error,
                  PromptButtons::Ok);
}

void CRelvaneDlg::OnFirmwareProgress(int percent)
{
    // Clamped for display only: 120 shows a full bar but keeps it visible, since only exactly 100
    // hides it.
    m_progress->setValue(std::clamp(percent, 0, 100));
    if (percent == 100) {
        m_progressLabel->hide();
        m_progress->hide();
    }
}

// The file passed its checks: the progress bar names it with its size and CRC-32, so that they
// can be compared with the maker's notes while it is sent.
void CRelvaneDlg::OnFirmwareLoaded(quint32 size, quint32 crc32)
{
    // The full name goes into the tooltip.
    const QString summary = QString::fromStdString(FirmwareFileSummary(m_firmwareName, size, crc32));
    // A long file name is shortened in its middle on the bar (the tooltip has it whole), so that
    // the bar never widens the window much.
    QString name = QString::fromStdString(m_firmwareName);
    if (name.size() > 40)
        name = name.left(18) + QChar(0x2026) + name.right(21);
    QString format = QString::fromStdString(FirmwareFileSummary(name.toStdString(), size, crc32));
    // Measured on the unescaped text plus the widest percent suffix, with two line heights of
    // padding.
    const int width = m_progress->fontMetrics().horizontalAdvance(format + QStringLiteral("  100%")) +
        m_progress->fontMetrics().height() * 2;
    // The bar replaces %p, %v and %m in its format and knows no escape: a zero-width space after
    // each '%' of the file's name keeps the name as it is.
    format.replace(QLatin1Char('%'), QStringLiteral("%\u200B"));
    m_progress->setFormat(format + QStringLiteral("  %p%"));
    m_progress->setToolTip(summary);
    // The minimum width only ever grows, so a shorter later name never shrinks the bar.
    m_progress->setMinimumWidth(std::max(m_progress->minimumWidth(), width));
}

QString CRelvaneDlg::ProgressText() const
{
    // The text after the bar has replaced %p in its format.
    return m_progress->text();
}

bool CRelvaneDlg::ProgressVisible() const
{
    // isHidden rather than isVisible, so the answer does not depend on the window being shown.
    return !m_progress->isHidden();
}

int CRelvaneDlg::ProgressValue() const
{
    return m_progress->value();
}

QIcon CRelvaneDlg::LampIcon(int state)
{
    // The scope operator reaches the global function, which this static member's name hides.
    return ::LampIcon(state);
}

QIcon CRelvaneDlg::ProgramIcon()
{
    return ::ProgramIcon();
}
