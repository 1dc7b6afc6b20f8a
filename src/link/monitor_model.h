#pragma once
// What the Monitor page shows, kept apart from any widget: the traffic list, the "Monitor On"
// and "Filter On" check boxes with the ten filter identifiers, the load figures and bar, the
// status line, the adapter list (the page's combo box) and the enabled states of the page's
// controls.
//
// Threads: every function may be called from any thread (the link's receive thread adds lines
// and load figures, the user-interface thread everything else); the state is guarded by one
// mutex. Observers on the model's own thread are told through changed(), coalesced: one
// queued wake per batch of changes, never one per frame, so a busy bus cannot flood the
// user-interface thread. A widget reads a Snapshot() when changed() arrives.
#include "can/can_interface.h"

#include <QObject>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CMonitorModel : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 25;
    static constexpr int kFilterIdCount = 10;
    static constexpr const char* kDisabledNotice = "CAN Bus monitor disabled. Click \"Monitor On\" to enable.";
    static constexpr const char* kInitialStatus = "No Switch Information";

    // The controls whose enabled state the link sets.
    enum Control { kOpenButton, kCloseButton, kRefreshButton, kAdapterCombo, kFilterOnBox, kControlCount };

    struct Snapshot {
        std::vector<std::string> lines; // index 0 is the top line
        bool monitorOn = false;
        bool filterOn = false;
        std::array<std::uint32_t, kFilterIdCount> filterIds{};
        bool listEnabled = false; // the traffic list is enabled in the traffic view
        bool loadVisible = true; // load bar, figures and their labels shown (load view)
        int readLoad = 0;
        int writeLoad = 0;
        int barValue = 0; // read + write, held to the bar's range 0-100
        std::string readLoadText = "0%";
        std::string writeLoadText = "0%";
        std::string statusText = kInitialStatus;
        std::vector<std::string> adapterNames;
        int selectedAdapter = -1;
        std::array<bool, kControlCount> enabled{};
    };

    explicit CMonitorModel(QObject* parent = nullptr);

    // The traffic line of a frame: "<prefix> ID = 0x........  Time = ...  Data = " followed by
    // all eight data bytes, whatever the length.
    static std::string FormatMonitorLine(const CanFrame& frame, const char* prefix);

    // Lists a frame at the top when "Monitor On" is checked and the filter lets it pass; the
    // 26th line empties the list.
    void AddMonitorLine(const CanFrame& frame, const char* prefix);
    // The list's ordinary (sorted) add, used for the adapter's error texts.
    void AddSortedLine(const std::string& text);
    // Takes the first line that reads `text` out of the list; false when there is none.
    bool RemoveLine(const std::string& text);
    void ClearList(); // "Clear"

    // "Monitor On" check box; SetMonitorOn does not refresh the view, OnMonitorOn does.
    void SetMonitorOn(bool on);
    bool MonitorOn() const;
    void OnMonitorOn();

    void SetFilterOn(bool on);
    bool FilterOn() const;
    std::array<std::uint32_t, kFilterIdCount> FilterIds() const;
    void SetFilterIds(const std::array<std::uint32_t, kFilterIdCount>& ids);
    // True when a frame with `id` would be listed under the current filter settings.
    bool PassesFilter(std::uint32_t id) const;

    void SetLoads(int readLoad, int writeLoad);
    void SetStatusText(const std::string& text);
    std::string StatusText() const;
    void SetEnabled(Control control, bool enabled);
    bool IsEnabled(Control control) const;

    // The adapter combo box as the adapters fill it (GetAdapterNames) and its selected text.
    CAdapterList& AdapterList();
    std::string SelectedAdapterText() const;
    void SelectAdapter(int index);

    std::vector<std::string> Lines() const;
    Snapshot GetSnapshot() const;

signals:
    // Something changed; emitted on the model's thread, at most once per queued wake.
    void changed();

private slots:
    void flushChanges();

private:
    class CComboList final : public CAdapterList {
    public:
        explicit CComboList(CMonitorModel& model) : m_model(model) {}
        void Clear() override;
        void Append(const std::string& name) override;
        void SelectFirst() override;

    private:
        CMonitorModel& m_model;
    };

    void MarkChanged();
    void RefreshViewLocked();

    mutable std::mutex m_mutex;
    Snapshot m_state;
    CComboList m_comboList{*this};
    std::atomic<bool> m_wakePending{false};
    std::mutex m_wakeMutex;
};
