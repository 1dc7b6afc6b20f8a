#pragma once
// A link engine on a scripted adapter, with a scripted panel that answers read requests and
// acknowledges written blocks, and a log of the engine's signals.
#include "config/config_image.h"
#include "config/debug_log.h"
#include "link/link_engine.h"
#include "link/panel_protocol.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace linktest {

constexpr std::uint32_t kPanelTxId = 96; // the panel's "Send ID 1", also the default RxId

// Answers like a panel: serves its blocks on read requests (optionally with a bad checksum a
// given number of times) and acknowledges blocks written to it with scripted results.
class ScriptedPanel {
public:
    explicit ScriptedPanel(std::shared_ptr<FakeBus> bus) : m_bus(std::move(bus)) {}

    void Attach()
    {
        m_bus->SetResponder([this](const CanFrame& frame) { OnFrame(frame); });
    }

    std::mutex mutex;
    int bytesPerFrame = 4;
    std::vector<std::uint8_t> admin = std::vector<std::uint8_t>(24, 0);
    std::vector<std::uint8_t> config = std::vector<std::uint8_t>(1624, 0);
    int corruptAdmin = 0; // admin block ends sent with a wrong checksum first
    int corruptConfig = 0; // the same for the configuration block
    bool answerReads = true;
    bool answerWrites = true;
    std::deque<int> ackResults; // results for the next acknowledgments (then 0)
    std::vector<std::vector<std::uint8_t>> received; // blocks written to the panel, in order
    std::vector<int> receivedKinds;

    // PXU1 firmware push: chunk ends are answered with 4, the final block end with
    // `firmwareResult`, unless `answerFirmware` is false; the first chunk end may be rejected.
    bool answerFirmware = true;
    int firmwareResult = 0;
    int rejectChunkWith = 0; // a failure result for the first chunk end, 0 = none
    int firmwareBytesPerFrame = 4;
    std::vector<std::uint8_t> firmware; // bytes as they arrived
    std::vector<unsigned> firmwareCounters;
    std::vector<CanFrame> chunkEnds;
    std::vector<CanFrame> firmwareEnds;
    // Called first for every frame written, on the writing thread (set before Attach).
    std::function<void(const CanFrame&)> beforeFrame;

private:
    void OnFrame(const CanFrame& frame)
    {
        if (beforeFrame)
            beforeFrame(frame);
        const std::uint8_t d0 = frame.data[0];
        std::vector<CanFrame> answer;
        {
            std::lock_guard lock(mutex);
            if ((d0 == panel::kReadAdminRequest || d0 == panel::kReadConfigRequest) && answerReads) {
                const bool isAdmin = d0 == panel::kReadAdminRequest;
                const auto& block = isAdmin ? admin : config;
                const int command = isAdmin ? panel::kAdminData : panel::kConfigData;
                int packet = 0;
                for (std::size_t offset = 0; offset < block.size(); offset += bytesPerFrame, ++packet) {
                    CanFrame data = Frame(kPanelTxId, {command, packet >> 8, packet & 0xFF});
                    data.length = 8;
                    for (std::size_t i = 0; i < static_cast<std::size_t>(bytesPerFrame) && offset + i < block.size();
                         ++i)
                        data.data[3 + i] = block[offset + i];
                    answer.push_back(data);
                }
                std::uint16_t sum = ComputeChecksum(block.data(), block.size());
                int& corrupt = isAdmin ? corruptAdmin : corruptConfig;
                if (corrupt > 0) {
                    --corrupt;
                    sum ^= 0x0101;
                }
                answer.push_back(Frame(kPanelTxId,
                                       {3, isAdmin ? 1 : 0, 0, int(block.size() >> 8), int(block.size() & 0xFF), 0,
                                        sum & 0xFF, sum >> 8}));
            } else if (d0 == panel::kConfigData || d0 == panel::kAdminData) {
                const std::size_t offset = (frame.data[1] * 256u + frame.data[2]) * bytesPerFrame;
                if (m_incoming.size() < offset + bytesPerFrame)
                    m_incoming.resize(offset + bytesPerFrame);
                std::copy_n(frame.data + 3, bytesPerFrame, m_incoming.begin() + static_cast<std::ptrdiff_t>(offset));
            } else if (d0 == panel::kFirmwareData) {
                firmwareCounters.push_back(frame.data[1] * 256u + frame.data[2]);
                firmware.insert(firmware.end(), frame.data + 3, frame.data + 3 + firmwareBytesPerFrame);
            } else if (d0 == panel::kFirmwareChunkEnd) {
                // The last frame of a chunk may carry fewer bytes: trim to the chunk's count.
                std::size_t total = 0;
                for (const auto& end : chunkEnds)
                    total += (end.data[2] << 16) | (end.data[3] << 8) | end.data[4];
                total += (frame.data[2] << 16) | (frame.data[3] << 8) | frame.data[4];
                firmware.resize(total);
                chunkEnds.push_back(frame);
                if (answerFirmware) {
                    int result = panel::kAckNextChunk;
                    if (rejectChunkWith != 0) {
                        result = rejectChunkWith;
                        rejectChunkWith = 0;
                    }
                    answer.push_back(Frame(kPanelTxId, {5, 2, result, 0, 0, 0, 0, 0}));
                }
            } else if (d0 == panel::kBlockEnd && frame.data[1] == 2) {
                firmwareEnds.push_back(frame);
                if (answerFirmware)
                    answer.push_back(Frame(kPanelTxId, {5, 2, firmwareResult, 0, 0, 0, 0, 0}));
            } else if (d0 == panel::kBlockEnd && frame.data[1] <= 1) {
                const std::size_t length = frame.data[3] * 256u + frame.data[4];
                m_incoming.resize(length);
                received.push_back(m_incoming);
                receivedKinds.push_back(frame.data[1]);
                m_incoming.clear();
                if (answerWrites) {
                    int result = 0;
                    if (!ackResults.empty()) {
                        result = ackResults.front();
                        ackResults.pop_front();
                    }
                    answer.push_back(Frame(kPanelTxId, {5, frame.data[1], result, 0, 0, 0, 0, 0}));
                }
            }
        }
        if (!answer.empty())
            m_bus->Inject(answer);
    }

    std::shared_ptr<FakeBus> m_bus;
    std::vector<std::uint8_t> m_incoming;
};

// A time-out for tests in which the panel answers at once and no time-out may follow: long enough
// that handling the answer on the receive thread cannot outlast it, however loaded the machine
// (a stalled thread would otherwise let it fire first and change the exchange under test).
constexpr int kAnsweredTimeoutMs = 500;

// Test intervals: long enough never to fire by accident, unless a test shortens one.
inline LinkTimings QuietTimings()
{
    LinkTimings t;
    t.linkTickMs = 3600 * 1000;
    t.readTimeoutMs = 60 * 1000;
    t.writeTimeoutMs = 60 * 1000;
    t.firmwareTimeoutMs = 60 * 1000;
    t.loadTickMs = 3600 * 1000;
    t.reinitDelayMs = 50;
    t.sleep = [](int) {};
    return t;
}

class LinkTest : public ::testing::Test {
protected:
    LinkTest()
    {
        settings.Set("InterfaceAdapterType", "Adapter", "Fake Adapter");
        settings.Set("InterfaceAdapterType", "InterfaceSpeed", "7");
        ResetToDefaults(image);
        SetDebugSink([this](const std::string& line) {
            std::lock_guard lock(m_logMutex);
            m_debug.push_back(line);
        });
    }
    ~LinkTest() override
    {
        engine.reset();
        SetDebugSink({});
    }

    // Builds the engine (with `timings`) and opens the fake adapter.
    void Start(LinkTimings timings = QuietTimings(), bool initialise = true)
    {
        auto bus = this->bus;
        engine = std::make_unique<CLinkEngine>(
            image, prompt,
            [bus, this](const std::string& name) -> std::unique_ptr<CCanInterface> {
                ++factoryCalls;
                if (name == "Fake Adapter")
                    return std::make_unique<CFakeAdapter>(bus);
                return nullptr;
            },
            std::move(timings));
        Record();
        if (initialise)
            engine->InitialiseInterface();
    }

    void Record()
    {
        auto add = [this](std::string text) { events.push_back(std::move(text)); };
        CLinkEngine* e = engine.get();
        QObject::connect(e, &CLinkEngine::readCompleted, [add] { add("readCompleted"); });
        QObject::connect(e, &CLinkEngine::switchStatus, [add](const panel::LedMasks& leds) {
            add("switchStatus " + Hex(leds.green) + " " + Hex(leds.red));
        });
        QObject::connect(e, &CLinkEngine::linkStateChanged, [add](int s) { add("linkState " + std::to_string(s)); });
        QObject::connect(e, &CLinkEngine::exchangeTimedOut, [add] { add("timedOut"); });
        QObject::connect(e, &CLinkEngine::firmwareProgress, [add](int p) { add("progress " + std::to_string(p)); });
        QObject::connect(e, &CLinkEngine::firmwareLoaded, [add](quint32 size, quint32 crc) {
            add("firmwareLoaded " + std::to_string(size) + " " + Hex(crc));
        });
        QObject::connect(e, &CLinkEngine::writeAcknowledged, [add] { add("writeAcknowledged"); });
        QObject::connect(e, &CLinkEngine::panelAnnounced, [add](const panel::PanelAnnouncement& a) {
            add("announced " + Hex(a.receiveId) + " " + Hex(a.sendId) + (a.sendExtended ? " extended" : "") +
                " product " + std::to_string(a.product));
        });
        QObject::connect(e, &CLinkEngine::switchData8,
                         [add](const panel::SwitchPositions& p) { add("data8" + Positions(p)); });
        QObject::connect(e, &CLinkEngine::switchData9,
                         [add](const panel::SwitchPositions& p) { add("data9" + Positions(p)); });
        QObject::connect(e, &CLinkEngine::exchangeFinished, [this](const ExchangeOutcome& outcome) {
            outcomes.push_back({outcome, events.size()});
        });
        QObject::connect(e, &CLinkEngine::deviceNotice, [add](const DeviceNotice& notice, bool ended) {
            static const char* const kinds[] = {"down", "up", "lost"};
            add(std::string("notice ") + kinds[static_cast<int>(notice.kind)] + (ended ? " ended: " : ": ") +
                notice.sentence);
        });
        QObject::connect(e, &CLinkEngine::switchStateMask,
                         [add](const panel::SwitchStateMask& s) { add("stateMask " + Hex(s.mask)); });
        QObject::connect(e, &CLinkEngine::analogueInputs, [add](const panel::AnalogueInputs& in) {
            add("analogue " + std::to_string(in.input[0]) + " " + std::to_string(in.input[1]) + " " +
                std::to_string(in.input[2]) + " " + std::to_string(in.battery));
        });
    }

    // " first+count: p p p ..." for the switches a report covers.
    static std::string Positions(const panel::SwitchPositions& p)
    {
        std::string text = " " + std::to_string(p.first + 1) + "-" + std::to_string(p.first + p.count) + ":";
        for (int i = p.first; i < p.first + p.count; ++i)
            text += " " + std::to_string(p.position[static_cast<std::size_t>(i)]);
        return text;
    }

    static std::string Hex(quint32 v)
    {
        char text[16];
        std::snprintf(text, sizeof text, "%X", v);
        return text;
    }

    bool HasEvent(const std::string& event) const
    {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    int CountEvent(const std::string& event) const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
    bool WaitEvent(const std::string& event, int timeoutMs = 30000)
    {
        return WaitFor([&] { return HasEvent(event); }, timeoutMs);
    }
    // Waits until `count` exchanges have ended.
    bool WaitOutcomes(std::size_t count = 1, int timeoutMs = 30000)
    {
        return WaitFor([&] { return outcomes.size() >= count; }, timeoutMs);
    }
    // The exchanges and results of the outcomes so far, as "read accepted", "write timed-out", ...
    std::vector<std::string> OutcomeNames() const
    {
        std::vector<std::string> names;
        for (const auto& ended : outcomes)
            names.push_back(std::string(ExchangeName(ended.outcome.exchange)) + " " +
                            ExchangeResultName(ended.outcome.result));
        return names;
    }

    // A status frame from a PXU2 at version major.minor; waits until the link has taken it.
    void Talk(int major, int minor)
    {
        bus->Inject(Frame(kPanelTxId, {0, 4, major, minor, 0, 0, 0, 0}));
        ASSERT_TRUE(WaitFor([&] {
            int ma = -1, mi = -1;
            engine->PanelVersion(ma, mi);
            return engine->LinkState() == 1 && ma == major && mi == minor;
        }));
    }

    std::vector<std::string> DebugLines() const
    {
        std::lock_guard lock(m_logMutex);
        return m_debug;
    }
    bool HasDebug(const std::string& line) const
    {
        const auto lines = DebugLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TempSettings settings;
    ConfigImage image;
    CScriptedPrompt prompt;
    std::shared_ptr<FakeBus> bus = std::make_shared<FakeBus>();
    ScriptedPanel panel{bus};
    std::unique_ptr<CLinkEngine> engine;
    std::vector<std::string> events;
    // How each exchange ended, with the number of other events recorded before it.
    struct Ended {
        ExchangeOutcome outcome;
        std::size_t eventsBefore;
    };
    std::vector<Ended> outcomes;
    int factoryCalls = 0;

private:
    mutable std::mutex m_logMutex;
    std::vector<std::string> m_debug;
};

} // namespace linktest
