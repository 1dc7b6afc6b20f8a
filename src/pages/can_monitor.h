#pragma once
// The Monitor page: the device link's controls and its view of the bus. It owns the link engine
// (adapter, receive thread, timers, panel protocol), implements the device operations of the
// page interface, and shows the engine's monitor model: the adapter list with Refresh, Open,
// Close and Clear, the traffic list (traffic view, "Monitor On" checked) or the load bar with
// its figures and the bus-load history of the last minute (load view), and the status line.
//
// The model changes on the receive thread as fast as frames arrive; the page takes a snapshot
// of it at most a few times a second, so a saturated bus costs the user-interface thread a
// bounded amount of work while the list keeps its order and its 25-line rule.
#include "pages/tab_base_class.h"
#include "link/link_engine.h"
#include "adapters/adapter_catalogue.h"

#include <QElapsedTimer>
#include <QTimer>

#include <memory>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLayout;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class CLoadHistoryPlot;

class CCanMonitor : public CTabBaseClass {
    Q_OBJECT
public:
    static constexpr const char* kCaption = "Monitor";
    // Shortest interval between two refreshes of the page from the model.
    static constexpr int kRefreshIntervalMs = 200;
    // Interval between two samples of the load history.
    static constexpr int kHistorySampleMs = 500;

    // Builds the link on `factory` (CreateAdapter by default) and initialises the adapter named
    // in the settings, as the page's creation does.
    explicit CCanMonitor(const PageContext& context, AdapterFactory factory = CreateAdapter, LinkTimings timings = {},
                         QWidget* parent = nullptr);
    ~CCanMonitor() override;

    CLinkEngine& Engine() { return *m_engine; }
    CMonitorModel& Model() { return m_engine->Model(); }

    // Page operations (the device operations go to the link).
    void Shutdown() override;
    void DeviceRead() override;
    void DeviceWrite(bool adminMode) override;
    void DeviceReset() override;
    void UploadFirmware(std::string path) override;
    void SetLeds(std::uint32_t green, std::uint32_t red) override;
    void InterfaceChanged() override;
    void PageHidden() override;
    void PageShown() override;

    // Control handlers.
    void OnMonitorOn();
    void OnClearList();
    void OnFilter();
    void OnRefreshAdapters();
    void OnOpenAdapter();
    void OnCloseAdapter();

    // Takes the model's state into the controls now (otherwise it happens at most every
    // kRefreshIntervalMs after a change).
    void RefreshNow();
    // Refreshes of the controls from the model so far (tests, benchmark).
    int RefreshCount() const { return m_refreshCount; }

    // The controls, for tests and the window's screenshots.
    QCheckBox* MonitorOnBox() const { return m_monitorOn; }
    QCheckBox* FilterOnBox() const { return m_filterOn; }
    QPushButton* FilterButton() const { return m_filterButton; }
    QComboBox* AdapterCombo() const { return m_adapterCombo; }
    QPushButton* RefreshButton() const { return m_refreshButton; }
    QPushButton* OpenButton() const { return m_openButton; }
    QPushButton* CloseButton() const { return m_closeButton; }
    QPushButton* ClearButton() const { return m_clearButton; }
    QListWidget* TrafficList() const { return m_list; }
    QProgressBar* LoadBar() const { return m_loadBar; }
    QLabel* ReadLoadLabel() const { return m_readLoad; }
    QLabel* WriteLoadLabel() const { return m_writeLoad; }
    QLabel* StatusLine() const { return m_status; }
    CLoadHistoryPlot* HistoryPlot() const { return m_history; }

private:
    void BuildControls();
    void ScheduleRefresh();
    void SampleHistory();

    std::unique_ptr<CLinkEngine> m_engine;

    QCheckBox* m_monitorOn = nullptr;
    QCheckBox* m_filterOn = nullptr;
    QPushButton* m_filterButton = nullptr;
    QComboBox* m_adapterCombo = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_openButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QListWidget* m_list = nullptr;
    QProgressBar* m_loadBar = nullptr;
    QLabel* m_readLoad = nullptr;
    QLabel* m_writeLoad = nullptr;
    QList<QWidget*> m_loadWidgets; // shown in the load view only
    QHBoxLayout* m_middle = nullptr; // the traffic list beside the load display
    QLayout* m_loadLayout = nullptr; // the load display
    QLabel* m_status = nullptr;
    CLoadHistoryPlot* m_history = nullptr;

    QTimer m_refreshTimer;
    QElapsedTimer m_sinceRefresh;
    QTimer m_historyTimer;
    int m_refreshCount = 0;
    bool m_updatingControls = false;
};
