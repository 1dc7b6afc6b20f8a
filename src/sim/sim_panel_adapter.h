#pragma once
// The in-process bus of the `Adapter` value "Simulated Panel": a simulated panel runs inside
// the program and the utility talks to it through the ordinary adapter operations.
//
// Initialise creates the panel from the settings (section "SimulatedPanel", keys "Product":
// "PXU1", "PXU2" or "KLB", default "PXU2"; "Version": "major.minor", default "0.12") and
// powers it on. GetAdapterNames lists one name, e.g. "Simulated PXU2 0.12". While the adapter
// is open, every frame the panel transmits is queued for ReadCanDevice; frames written with
// WriteCanDevice go to the panel only (no echo), as on a real bus. CanFinish powers the panel
// off and releases it.
#include "can/can_interface.h"
#include "sim/sim_panel.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <string>

constexpr const char* kSimulatedPanelAdapter = "Simulated Panel";
constexpr const char* kSimSettingsSection = "SimulatedPanel";

class CSimPanelAdapter : public CCanInterface {
public:
    CSimPanelAdapter();
    // Uses these options instead of the settings (tests).
    explicit CSimPanelAdapter(const SimPanelOptions& options);
    ~CSimPanelAdapter() override;

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override;
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override;
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override;
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override;
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override;
    bool CanFinish(char* errText, std::size_t errTextSize) override;
    // Waits for the panel's next frame.
    void WaitCanDevice(int timeoutMs) override;
    void WakeCanDevice() override;

    // The panel on the other side of the bus (null before Initialise and after CanFinish), for
    // switch presses, faults and observation.
    CSimPanel* Panel() const { return panel_.get(); }
    // The same panel as a shared handle, for a picture of the panel that may outlive the
    // adapter. When the adapter finishes or is destroyed it powers the panel off and detaches
    // it, so a handle kept longer shows a panel that is off and reaches nothing.
    std::shared_ptr<CSimPanel> SharedPanel() const { return panel_; }
    // Called by Initialise, on its thread, with every panel it has powered on. Set before
    // Initialise.
    void SetPanelStartedCallback(std::function<void(const std::shared_ptr<CSimPanel>&)> callback)
    {
        panelStarted_ = std::move(callback);
    }
    // The name GetAdapterNames lists ("" before Initialise).
    std::string AdapterName() const;

private:
    void OnPanelFrame(const CanFrame& frame);

    bool useOptions_ = false;
    SimPanelOptions options_;
    std::shared_ptr<CSimPanel> panel_;
    std::function<void(const std::shared_ptr<CSimPanel>&)> panelStarted_;
    std::string name_;
    std::atomic<bool> open_{false};
    std::chrono::steady_clock::time_point openedAt_{};
    std::mutex rxMutex_;
    std::condition_variable rxChanged_; // a frame was queued, or a wake was asked for
    std::deque<CanFrame> rx_;
    bool wakeAsked_ = false; // guarded by rxMutex_
};
