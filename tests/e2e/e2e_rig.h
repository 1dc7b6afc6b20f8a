#pragma once
// The link engine talking to a simulated panel over a real adapter path: either the in-process
// bus of the "Simulated Panel" adapter, or CPeakCan over the stand-in libpcanbasic.so with the
// panel on the library's far side. Every frame read or written is recorded; the engine's events
// are counted; the boxes are recorded and answered from a script.
#include "can/peak/peak_can.h"
#include "cli/cli_adapter.h"
#include "config/debug_log.h"
#include "config/test_support.h"
#include "link/link_engine.h"
#include "link/panel_protocol.h"
#include "sim/sim_panel.h"
#include "sim/sim_panel_adapter.h"
#include "standins/sim_standin_bridge.h"
#include "support/event_loop.h"
#include "support/scripted_prompt.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// Generous hang guard: tests wait on conditions, never on the clock.
constexpr auto kGuard = std::chrono::milliseconds(60s);

enum class BusKind { InProcess, PeakStandin };

inline std::string BusName(BusKind bus)
{
    return bus == BusKind::InProcess ? "InProcess" : "PeakStandin";
}

using testsupport::WaitFor;

struct Recorded {
    CanFrame frame;
    bool received;
};

class CFrameRecord {
public:
    void Add(const CanFrame& frame, bool received)
    {
        std::lock_guard lock(m_mutex);
        m_frames.push_back({frame, received});
    }
    // Frames in one direction with command byte d0.
    std::vector<CanFrame> With(std::uint8_t d0, bool received) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<CanFrame> out;
        for (const Recorded& r : m_frames)
            if (r.received == received && r.frame.data[0] == d0)
                out.push_back(r.frame);
        return out;
    }
    std::size_t Count(std::uint8_t d0, bool received) const { return With(d0, received).size(); }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_frames.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Recorded> m_frames;
};

using testsupport::CScriptedPrompt;
using Box = CScriptedPrompt::Box;

// A panel as it comes out of the box, minus the periodic switch reports (they only add traffic).
inline SimPanelOptions PanelOptions(std::uint8_t product, std::uint8_t major, std::uint8_t minor)
{
    SimPanelOptions options;
    options.productCode = product;
    options.versionMajor = major;
    options.versionMinor = minor;
    options.switchReports = false;
    return options;
}

class CRig {
public:
    static constexpr const char* kAdapterSetting = "E2E Adapter";

    CRig(BusKind bus, const SimPanelOptions& options, LinkTimings timings = {}) : m_bus(bus), m_options(options)
    {
        m_settings.Write(std::string("[InterfaceAdapterType]\nAdapter=") + kAdapterSetting + "\nInterfaceSpeed=6\n");
        SetSettingsFileOverride(m_settings.path());
        ResetToDefaults(image);
        if (bus == BusKind::PeakStandin) {
            m_panel = std::make_unique<CSimPanel>(options);
            m_bridge = std::make_unique<CSimStandinBridge>(*m_panel, "libpcanbasic.so");
        }
        auto record = &frames;
        engine = std::make_unique<CLinkEngine>(
            image, prompt,
            [this, record](const std::string& name) -> std::unique_ptr<CCanInterface> {
                if (name != kAdapterSetting)
                    return nullptr;
                std::unique_ptr<CCanInterface> inner;
                if (m_bus == BusKind::InProcess) {
                    auto simAdapter = std::make_unique<CSimPanelAdapter>(m_options);
                    m_simAdapter = simAdapter.get();
                    inner = std::move(simAdapter);
                } else {
                    inner = std::make_unique<CPeakCan>();
                }
                return std::make_unique<cli::CCliAdapter>(
                    std::move(inner), std::nullopt, std::nullopt,
                    [record](const CanFrame& frame, bool received) { record->Add(frame, received); });
            },
            std::move(timings));
        CLinkEngine* e = engine.get();
        QObject::connect(e, &CLinkEngine::readCompleted, [this] { ++readsCompleted; });
        QObject::connect(e, &CLinkEngine::writeAcknowledged, [this] { ++writesAcknowledged; });
        QObject::connect(e, &CLinkEngine::exchangeTimedOut, [this] { ++timeOuts; });
        QObject::connect(e, &CLinkEngine::firmwareProgress, [this](int percent) { lastProgress = percent; });
        QObject::connect(e, &CLinkEngine::panelAnnounced, [this](const panel::PanelAnnouncement& a) {
            announcements.push_back({a.receiveId, a.sendId});
        });
        QObject::connect(e, &CLinkEngine::switchStatus, [this](const panel::LedMasks& leds) {
            switchStatus.push_back({leds.green, leds.red});
        });
    }

    ~CRig()
    {
        if (engine)
            engine->Shutdown();
        engine.reset();
        if (m_bridge)
            m_bridge->Stop();
        SetSettingsFileOverride({});
    }

    // Opens the adapter, connects the panel and waits until the link has the panel's version.
    bool Start()
    {
        engine->InitialiseInterface();
        if (!engine->AdapterReady())
            return false;
        if (m_bridge) {
            if (!m_bridge->IsLoaded()) {
                ADD_FAILURE() << m_bridge->LoadError();
                return false;
            }
            m_bridge->Start();
        }
        return WaitFor([&] {
            int major = -1;
            int minor = -1;
            engine->PanelVersion(major, minor);
            return engine->LinkState() == 1 && major == m_options.versionMajor && minor == m_options.versionMinor;
        });
    }

    CSimPanel& Panel() { return m_bridge ? *m_panel : *m_simAdapter->Panel(); }

    void SetSetting(const std::string& section, const std::string& key, const std::string& value)
    {
        ASSERT_TRUE(WriteSetting(section, key, value));
    }

    ConfigImage image;
    CScriptedPrompt prompt;
    CFrameRecord frames;
    std::unique_ptr<CLinkEngine> engine;
    int readsCompleted = 0;
    int writesAcknowledged = 0;
    int timeOuts = 0;
    int lastProgress = -1;
    std::vector<std::pair<quint32, quint32>> announcements;
    std::vector<std::pair<quint32, quint32>> switchStatus;

private:
    BusKind m_bus;
    SimPanelOptions m_options;
    testsupport::ScopedSettings m_settings;
    std::unique_ptr<CSimPanel> m_panel; // stand-in bus: the panel behind the library
    std::unique_ptr<CSimStandinBridge> m_bridge;
    CSimPanelAdapter* m_simAdapter = nullptr; // in-process bus: owned by the engine
};

// A recognisable block of `size` bytes.
inline std::vector<std::uint8_t> Pattern(std::size_t size, unsigned seed)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// Fills the configuration block with Pattern(), keeping the panel identifiers it has (so that the
// panel and the link keep finding each other), and the admin block with another pattern.
inline void FillImage(ConfigImage& image, unsigned seed)
{
    const auto config = Pattern(kConfigBlockSize, seed);
    const auto admin = Pattern(kAdminBlockSize, seed + 100);
    const std::size_t idsEnd = cfg::kPanelIds + 4 * kPanelIdCount;
    for (std::size_t i = 0; i < kConfigBlockSize; ++i)
        if (i < cfg::kPanelIds || i >= idsEnd)
            image.ConfigBlock[i] = config[i];
    std::copy(admin.begin(), admin.end(), image.AdminBlock.begin());
    UpdateChecksums(image);
}

inline std::vector<int> Bytes(const CanFrame& frame)
{
    return std::vector<int>(frame.data, frame.data + 8);
}

} // namespace e2e
