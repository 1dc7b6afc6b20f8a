// The link engine's receive path: any sequence of frames on the exchange identifiers (and on
// others) in each protocol state (idle, reading the admin block, reading the configuration,
// writing, the PXU1 firmware push, the PXU2 bootloader dialogue), through a scripted adapter.
//
// Input: byte 0 chooses the state, byte 1 the panel's software version and product, byte 2 how
// the boxes are answered; then 10 bytes per frame: an identifier choice, flags and length in one
// byte, and the eight data bytes. After the frames the engine must still end cleanly.
#include "config/config_image.h"
#include "config/settings.h"
#include "fuzz_check.h"
#include "link/link_engine.h"
#include "link/panel_protocol.h"

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

std::string g_folder;
QCoreApplication* g_app = nullptr;

// The far side of the scripted adapter: frames for the engine to read, and what it wrote.
struct ScriptedBus {
    std::mutex mutex;
    std::deque<CanFrame> rx;
    std::size_t written = 0;
    std::atomic<bool> drained{true}; // a read found the queue empty after the last injection

    void Inject(const std::vector<CanFrame>& frames)
    {
        std::lock_guard lock(mutex);
        drained.store(false);
        rx.insert(rx.end(), frames.begin(), frames.end());
    }
};

class CScriptedAdapter final : public CCanInterface {
public:
    explicit CScriptedAdapter(std::shared_ptr<ScriptedBus> bus) : m_bus(std::move(bus)) {}
    bool Initialise(char*, std::size_t, int) override { return true; }
    bool GetAdapterNames(char*, std::size_t, CAdapterList& list) override
    {
        list.Clear();
        list.Append("scripted0");
        list.SelectFirst();
        return true;
    }
    bool OpenCanDevice(char*, std::size_t, const char*, int) override { return true; }
    bool FlushCanDevice(char*, std::size_t) override { return true; }
    bool CloseCanDevice(char*, std::size_t) override { return true; }
    bool ReadCanDevice(char*, std::size_t, CanFrame& frame) override
    {
        std::lock_guard lock(m_bus->mutex);
        if (m_bus->rx.empty()) {
            m_bus->drained.store(true);
            return false;
        }
        frame = m_bus->rx.front();
        m_bus->rx.pop_front();
        return true;
    }
    bool WriteCanDevice(char*, std::size_t, const CanFrame& frame, bool) override
    {
        FUZZ_CHECK(frame.length <= 8);
        std::lock_guard lock(m_bus->mutex);
        ++m_bus->written;
        return true;
    }
    bool CanFinish(char*, std::size_t) override { return true; }

private:
    std::shared_ptr<ScriptedBus> m_bus;
};

// Answers every box at once: OK, and Yes or No as the input says.
class CAnsweringPrompt final : public IPrompt {
public:
    explicit CAnsweringPrompt(bool yes) : m_yes(yes) {}
    PromptAnswer Ask(const std::string&, const std::string&, PromptIcon, PromptButtons buttons) override
    {
        switch (buttons) {
        case PromptButtons::Ok: return PromptAnswer::Ok;
        case PromptButtons::OkCancel: return m_yes ? PromptAnswer::Ok : PromptAnswer::Cancel;
        default: return m_yes ? PromptAnswer::Yes : PromptAnswer::No;
        }
    }

private:
    bool m_yes;
};

// Lets the receive thread take every injected frame, then runs what it posted.
void Settle(ScriptedBus& bus)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        QCoreApplication::processEvents();
        std::this_thread::yield();
        FUZZ_CHECK(std::chrono::steady_clock::now() < limit); // the receive thread hangs
    } while (!bus.drained.load());
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

CanFrame PanelFrame(std::uint32_t id, std::initializer_list<int> bytes)
{
    CanFrame frame;
    frame.id = id;
    frame.length = 8;
    int i = 0;
    for (int b : bytes)
        frame.data[i++] = static_cast<std::uint8_t>(b);
    return frame;
}

enum State { Idle, ReadingAdmin, ReadingConfig, Writing, Pxu1Firmware, Pxu2Firmware, StateCount };

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    static int fakeArgc = 1;
    static char name[] = "relvane_fuzz_link_receive";
    static char* fakeArgv[] = {name, nullptr};
    g_app = new QCoreApplication(argc ? *argc : fakeArgc, argv ? *argv : fakeArgv);

    g_folder = FuzzFolder({"pxu1.ini", "pxu2.ini", "firmware.bin"});
    WriteFile(g_folder + "/pxu1.ini", "[Devices]\nProduct=PXU1\n");
    WriteFile(g_folder + "/pxu2.ini", "[Devices]\nProduct=PXU2\n");
    std::string firmware(3000, '\0');
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<char>(i * 7 + 3);
    WriteFile(g_folder + "/firmware.bin", firmware);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (g_app == nullptr)
        LLVMFuzzerInitialize(nullptr, nullptr);
    if (size < 3)
        return 0;
    const State state = static_cast<State>(data[0] % StateCount);
    const std::uint8_t versionByte = data[1];
    const bool answerYes = (data[2] & 1) != 0;
    SetSettingsFileOverride(g_folder + (state == Pxu1Firmware ? "/pxu1.ini" : "/pxu2.ini"));

    ConfigImage image;
    ResetToDefaults(image);
    CAnsweringPrompt prompt(answerYes);
    auto bus = std::make_shared<ScriptedBus>();
    LinkTimings timings;
    timings.linkTickMs = 3600000; // no timer of the link may fire during one input
    timings.readTimeoutMs = 3600000;
    timings.writeTimeoutMs = 3600000;
    timings.firmwareTimeoutMs = 3600000;
    timings.loadTickMs = 3600000;
    timings.sleep = [](int) {};
    {
        CLinkEngine engine(
            image, prompt, [bus](const std::string&) { return std::make_unique<CScriptedAdapter>(bus); }, timings);
        engine.InitialiseInterface();
        FUZZ_CHECK(engine.AdapterReady());

        const std::uint32_t panelId = GetPanelId(image, cfg::kSendId1) & 0x7FFFFFFFu;
        // The panel's status frame: its product and software version choose frame sizes.
        static const int kProducts[4] = {panel::kProductPxu1, panel::kProductPxu2, panel::kProductKlb, 9};
        if (state != Pxu2Firmware)
            bus->Inject({PanelFrame(panelId, {panel::kStatus, kProducts[versionByte >> 6], 0, versionByte & 0x3F})});
        Settle(*bus);

        switch (state) {
        case Idle: break;
        case ReadingAdmin: engine.DeviceRead(); break;
        case ReadingConfig: {
            engine.DeviceRead();
            // A whole admin block, so that the engine asks for the configuration next.
            int major;
            int minor;
            engine.PanelVersion(major, minor);
            const int perFrame = panel::ConfigParamsForVersion(major, minor).bytesPerFrame;
            std::vector<std::uint8_t> admin(kAdminBlockSize);
            for (std::size_t i = 0; i < admin.size(); ++i)
                admin[i] = static_cast<std::uint8_t>(0xA0 + i);
            std::vector<CanFrame> frames;
            for (int packet = 0; packet * perFrame < static_cast<int>(admin.size()); ++packet) {
                CanFrame frame = PanelFrame(panelId, {panel::kAdminData, packet >> 8, packet & 0xFF});
                for (int b = 0; b < perFrame && packet * perFrame + b < static_cast<int>(admin.size()); ++b)
                    frame.data[3 + b] = admin[static_cast<std::size_t>(packet * perFrame + b)];
                frames.push_back(frame);
            }
            CanFrame header;
            header.id = panelId;
            header.length = 8;
            frames.push_back(panel::BuildBlockEndFrame(header, panel::kBlockEnd, panel::kKindAdmin,
                                                       static_cast<std::uint32_t>(admin.size()),
                                                       ComputeChecksum(admin.data(), admin.size())));
            bus->Inject(frames);
            Settle(*bus);
            break;
        }
        case Writing: engine.DeviceWrite((data[2] & 2) != 0); break;
        case Pxu1Firmware:
        case Pxu2Firmware: engine.UploadFirmware(g_folder + "/firmware.bin"); break;
        default: break;
        }
        QCoreApplication::processEvents();

        // The frames of the input.
        std::vector<CanFrame> frames;
        for (std::size_t at = 3; at + 10 <= size; at += 10) {
            CanFrame frame;
            const std::uint8_t choice = data[at];
            switch (choice & 7) {
            case 0: frame.id = GetPanelId(image, cfg::kSendId1); break;
            case 1: frame.id = GetPanelId(image, cfg::kSendId2); break;
            case 2: frame.id = GetPanelId(image, cfg::kReceiveId1); break;
            case 3: frame.id = panel::kDefaultRxId; break;
            case 4: frame.id = panel::kBootloaderReplyId; break;
            default: frame.id = static_cast<std::uint32_t>(choice) << 3 | (choice & 7); break;
            }
            frame.id &= 0x7FFFFFFFu;
            frame.flags = static_cast<std::uint8_t>(data[at + 1] >> 4) & (kFrameExtended | kFrameRemote | kFrameStatus);
            frame.length = static_cast<std::uint8_t>((data[at + 1] & 0x0F) % 9);
            std::memcpy(frame.data, data + at + 2, 8);
            frames.push_back(frame);
        }
        bus->Inject(frames);
        Settle(*bus);

        engine.Shutdown();
        QCoreApplication::processEvents();
    }
    return 0;
}
