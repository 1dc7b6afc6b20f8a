// Faults on every adapter, end to end: the link engine builds the adapter from the "Adapter"
// setting exactly as the utility does (CreateAdapter: the driver library is loaded, the device
// listed and opened), with a simulated panel on the far side of the device:
//   Peak       CPeakCan over the stand-in libpcanbasic.so
//   J2534      CEfiCan over the stand-in pass-thru library, found through its registration file
//   CanUsb     CCanUsb over libcanusbdrv.so, on a fake CANUSB serial device (a pseudo-terminal)
//   Simulated  the in-process bus of the "Simulated Panel" adapter
//   SocketCan  CSocketCan on Qt's virtual CAN bus, whose server runs in another process
//              (relvane-cli monitor); the panel joins the bus through a SocketCAN adapter too
// The faults: the device vanishing in the middle of a read and of a write, a write
// refused for one frame in the middle of a block, and a receive queue overflow reported by the
// adapter. Each must end in the adapter's sentence, a red or purple lamp, and a link that opens
// again once the device is back: no hang, no crash.
#include "e2e_rig.h"

#include "can/canusb/slcan_codec.h"
#include "can/j2534/efi_can.h"
#include "can/standins/standin_client.h"
#include "fake_canusb_device.h"
#include "sim/sim_bus_runner.h"
#include "support/free_port.h"

#include <QProcess>

#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace e2e {
namespace {

namespace fs = std::filesystem;

enum class Kind { Peak, J2534, CanUsb, Simulated, SocketCan };

std::string KindName(Kind kind)
{
    switch (kind) {
    case Kind::Peak: return "Peak";
    case Kind::J2534: return "J2534";
    case Kind::CanUsb: return "CanUsb";
    case Kind::Simulated: return "Simulated";
    case Kind::SocketCan: return "SocketCan";
    }
    return "?";
}

// Sets an environment variable for the lifetime of the object.
class CScopedEnv {
public:
    CScopedEnv(const char* name, const std::string& value) : m_name(name)
    {
        if (const char* old = std::getenv(name))
            m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~CScopedEnv()
    {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }
    void Set(const std::string& value) { setenv(m_name, value.c_str(), 1); }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

// The panel's options: blocks streamed 1 ms a frame, so that a read lasts long enough to be cut.
SimPanelOptions FaultPanelOptions()
{
    SimPanelOptions options = PanelOptions(4, 0, 12);
    options.streamGapUs = 1000;
    return options;
}

// One adapter's device with the simulated panel behind it, and the device's faults.
class CFaultPath {
public:
    virtual ~CFaultPath() = default;
    virtual const char* AdapterSetting() const = 0;
    // Before the link opens the adapter; false (with a reason) when the path cannot be built.
    virtual bool Prepare(std::string& why) = 0;
    // After the open: the panel goes on the bus.
    virtual void Connect() {}
    virtual CSimPanel& Panel() = 0;
    // The device disappears: every read and write fails from now on, and so does an open.
    virtual void Vanish() = 0;
    // The device is back (possibly under another name: the adapter list is refreshed first).
    virtual void Return() = 0;
    // The next frame written is refused by the device; false when this path cannot do that.
    virtual bool RefuseNextWrite() { return false; }
    // The adapter reports a receive queue overflow and frames are lost; false when it cannot.
    virtual bool Overflow() { return false; }
    // The start of the adapter's sentence for a write to the vanished device; empty when writes
    // to a vanished device do not fail (frames to a panel that is off are simply lost).
    virtual std::string GoneWriteSentence() const = 0;
    // Whether opening fails while the device is gone (purple lamp) or succeeds (red lamp).
    virtual bool OpenFailsWhenGone() const { return true; }
    // Whether the link may be opened while the device is gone.
    virtual bool ReopenWhileGone() const { return true; }
    // Whether a failed open leaves the adapter needing Initialise again (the J2534 adapter
    // releases its library then), so that the link is opened again by building the adapter anew,
    // as choosing the adapter in the menu does.
    virtual bool FailedOpenNeedsInitialise() const { return false; }
    // Called by the factory with the adapter it built; may put a layer around it.
    virtual std::unique_ptr<CCanInterface> Built(std::unique_ptr<CCanInterface> adapter) { return adapter; }
};

// ---- PEAK: the stand-in libpcanbasic.so -----------------------------------------------------------

constexpr std::uint32_t kPcanIllegalHardware = 0x1400; // the adapter was unplugged
constexpr std::uint32_t kPcanTransmitFull = 0x0001;
constexpr std::uint32_t kPcanQueueOverrun = 0x0040;

class CPeakPath final : public CFaultPath {
public:
    const char* AdapterSetting() const override { return "Peak CAN Adapter"; }
    bool Prepare(std::string& why) override
    {
        m_panel = std::make_unique<CSimPanel>(FaultPanelOptions());
        m_bridge = std::make_unique<CSimStandinBridge>(*m_panel, "libpcanbasic.so");
        m_client = std::make_unique<CStandinClient>("libpcanbasic.so");
        m_client->Reset();
        why = m_bridge->IsLoaded() ? "" : m_bridge->LoadError();
        return m_bridge->IsLoaded() && m_client->IsLoaded();
    }
    void Connect() override { m_bridge->Start(); }
    CSimPanel& Panel() override { return *m_panel; }
    void Vanish() override
    {
        for (const char* function : {"CAN_Read", "CAN_Write", "CAN_Initialize"})
            m_client->SetStatus(function, kPcanIllegalHardware);
    }
    void Return() override
    {
        for (const char* function : {"CAN_Read", "CAN_Write", "CAN_Initialize"})
            m_client->ClearStatus(function);
    }
    bool RefuseNextWrite() override { return m_client->FailCalls("CAN_Write", kPcanTransmitFull, 1); }
    bool Overflow() override
    {
        // The driver's queue ran over: it says so on the next reads, and a block lost frames.
        m_panel->CorruptNextBlocks(1);
        return m_client->FailCalls("CAN_Read", kPcanQueueOverrun, 3);
    }
    std::string GoneWriteSentence() const override { return "WriteCanDevice failed reason 5120"; }
    ~CPeakPath() override
    {
        if (m_bridge)
            m_bridge->Stop();
        if (m_client)
            m_client->Reset();
    }

private:
    std::unique_ptr<CSimPanel> m_panel;
    std::unique_ptr<CSimStandinBridge> m_bridge;
    std::unique_ptr<CStandinClient> m_client;
};

// ---- J2534: the stand-in pass-thru library, registered in a folder of our own ----------------------

constexpr std::uint32_t kJ2534DeviceNotConnected = 0x08;
constexpr std::uint32_t kJ2534BufferOverflow = 0x0D;

class CJ2534Path final : public CFaultPath {
public:
    const char* AdapterSetting() const override { return "EFI CAN Adapter"; }
    bool Prepare(std::string& why) override
    {
        const std::string library = std::string(RELVANE_STANDIN_DIR) + "/libstandin_j2534.so";
        std::ofstream(m_folder.path() / "EFI Technology - J2534.json")
            << "{\"VENDOR\": \"EFI Technology\", \"NAME\": \"J2534 for EFI Technology USB-CAN Interfaces\", "
               "\"FUNCTION_LIB\": \"" << library
            << "\", \"CAN\": true}\n";
        SetPassThruSearchFolders({m_folder.path().string()});
        m_panel = std::make_unique<CSimPanel>(FaultPanelOptions());
        m_bridge = std::make_unique<CSimStandinBridge>(*m_panel, library);
        m_client = std::make_unique<CStandinClient>(library);
        m_client->Reset();
        why = m_bridge->IsLoaded() ? "" : m_bridge->LoadError();
        return m_bridge->IsLoaded() && m_client->IsLoaded();
    }
    void Connect() override { m_bridge->Start(); }
    CSimPanel& Panel() override { return *m_panel; }
    void Vanish() override
    {
        m_client->SetLastError("device unplugged");
        for (const char* function : {"PassThruReadMsgs", "PassThruWriteMsgs", "PassThruOpen"})
            m_client->SetStatus(function, kJ2534DeviceNotConnected);
    }
    void Return() override
    {
        for (const char* function : {"PassThruReadMsgs", "PassThruWriteMsgs", "PassThruOpen"})
            m_client->ClearStatus(function);
        m_client->SetLastError("");
    }
    bool RefuseNextWrite() override { return m_client->FailCalls("PassThruWriteMsgs", kJ2534DeviceNotConnected, 1); }
    bool Overflow() override
    {
        m_panel->CorruptNextBlocks(1);
        return m_client->FailCalls("PassThruReadMsgs", kJ2534BufferOverflow, 3);
    }
    std::string GoneWriteSentence() const override { return "device unplugged"; }
    bool FailedOpenNeedsInitialise() const override { return true; }
    ~CJ2534Path() override
    {
        if (m_bridge)
            m_bridge->Stop();
        if (m_client) {
            m_client->Reset();
            m_client->SetLastError("");
        }
        SetPassThruSearchFolders({});
    }

private:
    testsupport::TempDir m_folder;
    std::unique_ptr<CSimPanel> m_panel;
    std::unique_ptr<CSimStandinBridge> m_bridge;
    std::unique_ptr<CStandinClient> m_client;
};

// ---- CANUSB: libcanusbdrv.so on a fake serial device ------------------------------------------------

class CCanUsbPath final : public CFaultPath {
public:
    CCanUsbPath() : m_devices("CANUSB_DEVICES", "") {}
    ~CCanUsbPath() override
    {
        m_panel->SetSink(nullptr);
        m_panel->Stop();
        std::lock_guard lock(m_mutex);
        m_device.reset();
        m_gone.clear();
    }
    const char* AdapterSetting() const override { return "CAN USB Adapter"; }
    bool Prepare(std::string&) override
    {
        m_panel = std::make_unique<CSimPanel>(FaultPanelOptions());
        m_panel->SetSink([this](const CanFrame& frame) {
            CANMsg msg{};
            msg.id = frame.id;
            msg.len = frame.length;
            msg.flags = static_cast<std::uint8_t>(((frame.flags & kFrameExtended) ? CANMSG_EXTENDED : 0) |
                                                  ((frame.flags & kFrameRemote) ? CANMSG_RTR : 0));
            std::memcpy(msg.data, frame.data, sizeof msg.data);
            const auto line = canusb::FormatTransmit(msg);
            std::lock_guard lock(m_mutex);
            if (line && m_device)
                m_device->Send(*line + "\r");
        });
        Plug();
        return true;
    }
    void Connect() override { m_panel->Start(); }
    CSimPanel& Panel() override { return *m_panel; }
    void Vanish() override
    {
        std::unique_ptr<FakeCanUsbDevice> device;
        {
            std::lock_guard lock(m_mutex);
            device = std::move(m_device);
        }
        device->Vanish();
        std::lock_guard lock(m_mutex);
        m_gone.push_back(std::move(device));
    }
    // Plugged in again: a new serial device, as the kernel gives it a new node.
    void Return() override { Plug(); }
    bool RefuseNextWrite() override
    {
        std::lock_guard lock(m_mutex);
        m_device->RefuseNext("t");
        return true;
    }
    std::string GoneWriteSentence() const override { return "WriteCanDevice failed reason -9"; }

private:
    void Plug()
    {
        auto device = std::make_unique<FakeCanUsbDevice>();
        device->SetTransmitPeer([this](const std::string& command) {
            const canusb::ParsedLine parsed = canusb::ParseLine(command);
            if (parsed.kind != canusb::LineKind::Frame)
                return;
            CanFrame frame;
            frame.id = parsed.msg.id;
            frame.length = parsed.msg.len;
            frame.flags = static_cast<std::uint8_t>(((parsed.msg.flags & CANMSG_EXTENDED) ? kFrameExtended : 0) |
                                                    ((parsed.msg.flags & CANMSG_RTR) ? kFrameRemote : 0));
            std::memcpy(frame.data, parsed.msg.data, sizeof frame.data);
            m_panel->Receive(frame);
        });
        m_devices.Set(device->Path());
        std::lock_guard lock(m_mutex);
        m_device = std::move(device);
    }

    CScopedEnv m_devices;
    std::unique_ptr<CSimPanel> m_panel;
    std::mutex m_mutex;
    std::unique_ptr<FakeCanUsbDevice> m_device;
    std::vector<std::unique_ptr<FakeCanUsbDevice>> m_gone;
};

// ---- Simulated Panel: the in-process bus --------------------------------------------------------------

class CSimulatedPath final : public CFaultPath {
public:
    const char* AdapterSetting() const override { return kSimulatedPanelAdapter; }
    bool Prepare(std::string&) override { return true; }
    std::unique_ptr<CCanInterface> Built(std::unique_ptr<CCanInterface> adapter) override
    {
        m_adapter = dynamic_cast<CSimPanelAdapter*>(adapter.get());
        return adapter;
    }
    CSimPanel& Panel() override { return *m_adapter->Panel(); }
    // The panel is the device here: switched off, it hears and says nothing.
    void Vanish() override { Panel().Stop(); }
    void Return() override { Panel().Start(); }
    std::string GoneWriteSentence() const override { return ""; }
    bool OpenFailsWhenGone() const override { return false; }

private:
    CSimPanelAdapter* m_adapter = nullptr;
};

// ---- SocketCAN: Qt's virtual CAN bus, served by another process ---------------------------------------

class CSocketCanPath final : public CFaultPath {
public:
    CSocketCanPath()
        : m_device("virtualcan:tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/can0")
    {
    }
    ~CSocketCanPath() override
    {
        m_runner.reset();
        if (m_panelAdapter) {
            char errText[kErrTextSize];
            m_panelAdapter->CloseCanDevice(errText, sizeof errText);
            m_panelAdapter->CanFinish(errText, sizeof errText);
        }
        StopServer();
    }
    const char* AdapterSetting() const override { return "SocketCAN Adapter"; }
    bool Prepare(std::string& why) override
    {
        // The bus server: the first program on the bus serves it, here one that only listens.
        m_panel = std::make_unique<CSimPanel>(FaultPanelOptions());
        return StartServer(why) && ConnectPanel(why);
    }
    CSimPanel& Panel() override { return *m_panel; }
    std::unique_ptr<CCanInterface> Built(std::unique_ptr<CCanInterface> adapter) override
    {
        return std::make_unique<cli::CCliAdapter>(std::move(adapter), m_device, std::nullopt, nullptr);
    }
    // The program serving the bus ends: every connection to the bus is gone. (A signal, as this
    // may run on any thread; the process is reaped on the test's thread.)
    void Vanish() override { ::kill(m_serverPid, SIGKILL); }
    // A program serves the bus again, and the panel joins it.
    void Return() override
    {
        std::string why;
        EXPECT_TRUE(StartServer(why) && ConnectPanel(why)) << why;
    }
    std::string GoneWriteSentence() const override { return "WriteCanDevice failed: CAN device "; }
    // Opening a bus that no program serves makes the opening program serve it, and Qt keeps one
    // such server per program for the rest of its run: this test program would serve every later
    // bus. So the link is opened again only once the bus is back.
    bool ReopenWhileGone() const override { return false; }

private:
    bool StartServer(std::string& why)
    {
        StopServer();
        m_server.setProgram(RELVANE_CLI_PATH);
        m_server.setArguments({"--settings", QString::fromStdString((m_folder.path() / "server.ini").string()),
                               "monitor", "--adapter", "SocketCAN Adapter", "--device",
                               QString::fromStdString(m_device), "--speed", "6", "--seconds", "600"});
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.start();
        m_serverPid = m_server.waitForStarted() ? static_cast<pid_t>(m_server.processId()) : 0;
        if (m_serverPid <= 0 || !WaitFor([&] { return ServerListens(); })) {
            why = "the bus server did not start";
            return false;
        }
        return true;
    }
    bool ServerListens() const
    {
        const int port = std::stoi(m_device.substr(m_device.rfind(':') + 1));
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        const bool listening = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return listening;
    }
    void StopServer()
    {
        if (m_server.state() != QProcess::NotRunning) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
    bool ConnectPanel(std::string& why)
    {
        m_runner.reset();
        char errText[kErrTextSize] = {};
        if (m_panelAdapter) {
            m_panelAdapter->CloseCanDevice(errText, sizeof errText);
            m_panelAdapter->CanFinish(errText, sizeof errText);
        }
        m_panelAdapter = CreateAdapter("SocketCAN Adapter");
        if (!m_panelAdapter->Initialise(errText, sizeof errText, 6) ||
            !m_panelAdapter->OpenCanDevice(errText, sizeof errText, m_device.c_str(), 6)) {
            why = errText;
            return false;
        }
        m_runner = std::make_unique<CSimBusRunner>(*m_panelAdapter, *m_panel);
        m_runner->Start();
        return true;
    }

    std::string m_device;
    testsupport::TempDir m_folder;
    QProcess m_server;
    pid_t m_serverPid = 0;
    std::unique_ptr<CSimPanel> m_panel;
    std::unique_ptr<CCanInterface> m_panelAdapter;
    std::unique_ptr<CSimBusRunner> m_runner;
};

std::unique_ptr<CFaultPath> MakePath(Kind kind)
{
    switch (kind) {
    case Kind::Peak: return std::make_unique<CPeakPath>();
    case Kind::J2534: return std::make_unique<CJ2534Path>();
    case Kind::CanUsb: return std::make_unique<CCanUsbPath>();
    case Kind::Simulated: return std::make_unique<CSimulatedPath>();
    case Kind::SocketCan: return std::make_unique<CSocketCanPath>();
    }
    return nullptr;
}

class FaultTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override
    {
        path = MakePath(GetParam());
        std::string why;
        ASSERT_TRUE(path->Prepare(why)) << why;
        m_settings.Write(std::string("[InterfaceAdapterType]\nAdapter=") + path->AdapterSetting() +
                         "\nInterfaceSpeed=6\n");
        SetSettingsFileOverride(m_settings.path());
        ResetToDefaults(image);

        LinkTimings timings;
        timings.linkTickMs = 100; // silence is noticed after five ticks
        timings.readTimeoutMs = 2000;
        timings.writeTimeoutMs = 500;
        timings.reinitDelayMs = 100;
        // The pauses between the frames of a block: each is counted, and a fault may be set off
        // at a given one, so that it strikes in the middle of the block.
        timings.sleep = [this](int ms) {
            if (++m_pauses == m_faultAtPause && m_fault)
                m_fault();
            if (ms > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
        engine = std::make_unique<CLinkEngine>(
            image, prompt,
            [this](const std::string& name) {
                std::unique_ptr<CCanInterface> adapter;
                if (name == kSimulatedPanelAdapter)
                    adapter = std::make_unique<CSimPanelAdapter>(FaultPanelOptions());
                else
                    adapter = CreateAdapter(name);
                return path->Built(std::move(adapter));
            },
            timings);
        QObject::connect(engine.get(), &CLinkEngine::readCompleted, [this] { ++reads; });
        QObject::connect(engine.get(), &CLinkEngine::writeAcknowledged, [this] { ++acks; });
        QObject::connect(engine.get(), &CLinkEngine::exchangeTimedOut, [this] { ++timeOuts; });
        QObject::connect(engine.get(), &CLinkEngine::linkStateChanged, [this](int state) { lamps.push_back(state); });

        engine->InitialiseInterface();
        ASSERT_TRUE(engine->AdapterReady()) << Lines();
        path->Connect();
        ASSERT_TRUE(WaitFor([&] { return engine->LinkState() == 1; })) << Lines();
    }

    void TearDown() override
    {
        if (engine)
            engine->Shutdown();
        engine.reset();
        path.reset();
        SetSettingsFileOverride({});
    }

    // The monitor list's lines, for failure messages.
    std::string Lines() const
    {
        std::string text;
        for (const std::string& line : engine->Model().Lines())
            text += line + "\n";
        return text;
    }
    bool ListHasLineStartingWith(const std::string& start) const
    {
        for (const std::string& line : engine->Model().Lines())
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }
    int BoxesWith(const std::string& text, const std::string& caption) const
    {
        int count = 0;
        for (const Box& box : prompt.Boxes())
            count += box.text.rfind(text, 0) == 0 && box.caption == caption;
        return count;
    }
    // Sets `fault` off at the given pause between the frames of the next block sent.
    void FaultAtPause(int pause, std::function<void()> fault)
    {
        m_fault = std::move(fault);
        m_faultAtPause = m_pauses + pause;
    }

    // After the device vanished: the lamp turns red once the panel is silent; opening again
    // fails (purple, with the adapter's sentence in the list) or finds no panel (red) while the
    // device is gone; once it is back the link opens again, the panel talks (green) and a whole
    // read goes through.
    void ExpectTheLinkRecovers()
    {
        EXPECT_TRUE(WaitFor([&] { return engine->LinkState() == 2; })) << "the lamp did not turn red";
        if (path->ReopenWhileGone())
            ExpectNoOpenWhileGone();

        path->Return();
        if (path->FailedOpenNeedsInitialise()) {
            engine->InitialiseInterface();
        } else {
            engine->OnCloseAdapter();
            engine->OnRefreshAdapters();
            engine->OnOpenAdapter();
        }
        ASSERT_TRUE(engine->AdapterReady()) << Lines();
        ASSERT_TRUE(WaitFor([&] { return engine->LinkState() == 1; })) << "the panel is not heard again\n" << Lines();
        const int readsBefore = reads;
        const int timeOutsBefore = timeOuts;
        engine->DeviceRead();
        EXPECT_TRUE(WaitFor([&] { return reads > readsBefore || timeOuts > timeOutsBefore; }));
        EXPECT_EQ(reads, readsBefore + 1) << "a whole read after the device came back";
    }

    void ExpectNoOpenWhileGone()
    {
        engine->OnCloseAdapter();
        engine->OnRefreshAdapters();
        engine->OnOpenAdapter();
        if (path->OpenFailsWhenGone()) {
            EXPECT_EQ(engine->LinkState(), 3) << "purple: the adapter could not be opened";
            EXPECT_FALSE(engine->AdapterReady());
            const auto lines = engine->Model().Lines();
            EXPECT_TRUE(lines.size() == 1 && !lines[0].empty()) << "the adapter's sentence alone is listed:\n"
                                                                << Lines();
        } else {
            EXPECT_EQ(engine->LinkState(), 2);
            Spin(300);
            EXPECT_EQ(engine->LinkState(), 2) << "no panel can answer";
        }
    }

    void Spin(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        WaitFor([&] { return std::chrono::steady_clock::now() >= until; });
    }

    std::unique_ptr<CFaultPath> path;
    ConfigImage image;
    CRecordingPrompt prompt;
    std::unique_ptr<CLinkEngine> engine;
    int reads = 0;
    int acks = 0;
    int timeOuts = 0;
    std::vector<int> lamps;

private:
    testsupport::ScopedSettings m_settings;
    int m_pauses = 0;
    int m_faultAtPause = -1;
    std::function<void()> m_fault;
};

TEST_P(FaultTest, DeviceVanishesDuringARead)
{
    const ConfigImage before = image;
    CSimPanel& panel = path->Panel();
    const std::uint64_t sentBefore = panel.Stats().framesSent;
    // Cut the panel's answer off after about a hundred of its 412 frames.
    std::thread cutter([&] {
        const auto giveUp = std::chrono::steady_clock::now() + kGuard;
        while (panel.Stats().framesSent < sentBefore + 100 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        path->Vanish();
    });
    engine->DeviceRead();
    cutter.join();
    ASSERT_TRUE(WaitFor([&] { return timeOuts == 1; })) << "the read must time out";
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock) << "nothing of a partial read reaches the image";
    EXPECT_EQ(image.AdminBlock, before.AdminBlock);
    ExpectTheLinkRecovers();
}

TEST_P(FaultTest, DeviceVanishesDuringAWrite)
{
    FillImage(image, 7);
    FaultAtPause(150, [&] { path->Vanish(); });
    engine->DeviceWrite(false);
    const std::string sentence = path->GoneWriteSentence();
    if (!sentence.empty()) {
        // Every frame that could not be written is reported with the adapter's sentence, the
        // block end included; the attempt that the write time-out starts fails the same way.
        EXPECT_GE(BoxesWith(sentence, "Device Write Error"), 1) << "the adapter's sentence is shown";
        ASSERT_TRUE(WaitFor([&] { return BoxesWith(sentence, "Write completion to the device failed") >= 1; }));
    } else {
        // Nothing fails to be written to a panel that is off: the write times out.
        ASSERT_TRUE(WaitFor([&] { return prompt.Has("Timeout sending config to switch") || timeOuts > 0; }));
    }
    EXPECT_EQ(acks, 0);
    ExpectTheLinkRecovers();
    // And a write goes through again.
    const int acksBefore = acks;
    engine->DeviceWrite(false);
    EXPECT_TRUE(WaitFor([&] { return acks > acksBefore; }));
}

TEST_P(FaultTest, OneFrameRefusedInTheMiddleOfABlock)
{
    bool refused = false;
    FillImage(image, 9);
    FaultAtPause(200, [&] { refused = path->RefuseNextWrite(); });
    engine->DeviceWrite(false);
    if (!refused)
        GTEST_SKIP() << KindName(GetParam()) << ": the device cannot refuse a single frame";
    // The panel misses one frame, refuses the block, and the second attempt is taken.
    ASSERT_TRUE(WaitFor([&] { return acks == 1; })) << Lines();
    const auto& boxes = prompt.Boxes();
    ASSERT_EQ(BoxesWith("", "Device Write Error"), 1);
    for (const Box& box : boxes) {
        if (box.caption == "Device Write Error") {
            EXPECT_FALSE(box.text.empty());
        }
    }
    EXPECT_EQ(engine->LinkState(), 1) << "the link is still green";
    EXPECT_EQ(path->Panel().Stats().blocksRejected, 1);
}

TEST_P(FaultTest, ReceiveQueueOverflowDuringARead)
{
    if (!path->Overflow())
        GTEST_SKIP() << KindName(GetParam()) << ": the adapter reports no overflow";
    // The block that lost frames fails its checksum; the read asks again and goes through.
    engine->DeviceRead();
    ASSERT_TRUE(WaitFor([&] { return reads == 1 || timeOuts > 0; })) << Lines();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(engine->LinkState(), 1);
    EXPECT_EQ(engine->AttemptsLeft(), 3);
    // The link goes on as before.
    const int acksBefore = acks;
    engine->DeviceWrite(false);
    EXPECT_TRUE(WaitFor([&] { return acks > acksBefore; }));
}

// Under ThreadSanitizer the SocketCAN case is left out: in this program (which starts the bus
// server as another process first) it reports the virtual bus device thread's job queue as racing,
// though every access it names is made under the device thread's one mutex; the SocketCAN
// adapter's own tests run under ThreadSanitizer without a report.
#if defined(__SANITIZE_THREAD__)
#define RELVANE_FAULT_KINDS Kind::Peak, Kind::J2534, Kind::CanUsb, Kind::Simulated
#else
#define RELVANE_FAULT_KINDS Kind::Peak, Kind::J2534, Kind::CanUsb, Kind::Simulated, Kind::SocketCan
#endif
INSTANTIATE_TEST_SUITE_P(Adapters, FaultTest, ::testing::Values(RELVANE_FAULT_KINDS),
                         [](const ::testing::TestParamInfo<Kind>& info) { return KindName(info.param); });

} // namespace
} // namespace e2e
