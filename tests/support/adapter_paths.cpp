#include "support/adapter_paths.h"

#include "adapters/adapter_catalogue.h"
#include "can/canusb/slcan_codec.h"
#include "can/j2534/efi_can.h"
#include "standins/standin_client.h"
#include "cli/cli_adapter.h"
#include "fake_canusb_device.h"
#include "link/link_engine.h"
#include "link/panel_protocol.h"
#include "sim/sim_bus_runner.h"
#include "sim/sim_panel_adapter.h"
#include "standins/sim_standin_bridge.h"
#include "support/event_loop.h"
#include "support/free_port.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace testsupport {

std::string AdapterKindName(AdapterKind kind)
{
    switch (kind) {
    case AdapterKind::Peak: return "Peak";
    case AdapterKind::J2534: return "J2534";
    case AdapterKind::CanUsb: return "CanUsb";
    case AdapterKind::Simulated: return "Simulated";
    case AdapterKind::SocketCan: return "SocketCan";
    case AdapterKind::KernelCan: return "KernelCan";
    }
    return "?";
}

std::string KernelCanInterface()
{
    const char* interface = std::getenv("RELVANE_TEST_KERNEL_CAN");
    return interface != nullptr ? interface : "";
}

std::vector<AdapterKind> AllAdapterKinds()
{
    std::vector<AdapterKind> kinds{AdapterKind::Peak, AdapterKind::J2534, AdapterKind::CanUsb, AdapterKind::Simulated};
#if !defined(__SANITIZE_THREAD__)
    kinds.push_back(AdapterKind::SocketCan);
#endif
    if (!KernelCanInterface().empty())
        kinds.push_back(AdapterKind::KernelCan);
    return kinds;
}

SimPanelOptions PathPanelOptions()
{
    SimPanelOptions options;
    options.productCode = 4;
    options.versionMajor = 0;
    options.versionMinor = 12;
    options.switchReports = false;
    options.streamGapUs = 1000;
    return options;
}

std::unique_ptr<CCanInterface> CAdapterPath::MakeAdapter(const std::string& name)
{
    std::unique_ptr<CCanInterface> adapter;
    if (name == kSimulatedPanelAdapter)
        adapter = std::make_unique<CSimPanelAdapter>(PathPanelOptions());
    else
        adapter = CreateAdapter(name);
    return Built(std::move(adapter));
}

namespace {

// ---- PEAK and J2534: a stand-in driver library --------------------------------------------------------

// The library's far side: the panel through the bridge, or the test through the client's peer.
class CStandinPath : public CAdapterPath {
public:
    ~CStandinPath() override
    {
        if (m_bridge)
            m_bridge->Stop();
        if (m_client) {
            m_client->SetPeer({});
            m_client->Reset();
            m_client->SetLastError("");
        }
    }
    void Connect() override { m_bridge->Start(); }
    CSimPanel& Panel() override { return *m_panel; }
    bool AttachFarSide(FrameSink sink) override { return m_client->SetPeer(std::move(sink)); }
    bool Deliver(const CanFrame& frame) override { return m_client->Inject(frame); }

protected:
    bool Load(const std::string& library, std::string& why)
    {
        m_panel = std::make_unique<CSimPanel>(PathPanelOptions());
        m_bridge = std::make_unique<CSimStandinBridge>(*m_panel, library);
        m_client = std::make_unique<CStandinClient>(library);
        m_client->Reset();
        why = m_bridge->IsLoaded() ? "" : m_bridge->LoadError();
        return m_bridge->IsLoaded() && m_client->IsLoaded();
    }

    std::unique_ptr<CSimPanel> m_panel;
    std::unique_ptr<CSimStandinBridge> m_bridge;
    std::unique_ptr<CStandinClient> m_client;
};

constexpr std::uint32_t kPcanIllegalHardware = 0x1400; // the adapter was unplugged
constexpr std::uint32_t kPcanTransmitFull = 0x0001;
constexpr std::uint32_t kPcanQueueOverrun = 0x0040;

class CPeakPath final : public CStandinPath {
public:
    const char* AdapterSetting() const override { return "Peak CAN Adapter"; }
    bool Prepare(std::string& why) override { return Load("libpcanbasic.so", why); }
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
    std::string GoneNoticeSentence() const override { return "The PEAK adapter \"Peak CAN - USB 1\" was unplugged"; }
    bool WaitsOnTheDriver() const override { return false; }
};

constexpr std::uint32_t kJ2534DeviceNotConnected = 0x08;
constexpr std::uint32_t kJ2534BufferOverflow = 0x0D;
constexpr std::uint32_t kJ2534BufferFull = 0x11; // the transmit queue is full: one frame refused

// The stand-in pass-thru library, registered in a folder of our own.
class CJ2534Path final : public CStandinPath {
public:
    ~CJ2534Path() override { SetPassThruSearchFolders({}); }
    const char* AdapterSetting() const override { return "EFI CAN Adapter"; }
    bool Prepare(std::string& why) override
    {
        const std::string library = std::string(RELVANE_STANDIN_DIR) + "/libstandin_j2534.so";
        std::ofstream(m_folder.path() / "EFI Technology - J2534.json")
            << "{\"VENDOR\": \"EFI Technology\", \"NAME\": \"J2534 for EFI Technology USB-CAN Interfaces\", "
               "\"FUNCTION_LIB\": \""
            << library << "\", \"CAN\": true}\n";
        SetPassThruSearchFolders({m_folder.path().string()});
        return Load(library, why);
    }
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
    bool RefuseNextWrite() override { return m_client->FailCalls("PassThruWriteMsgs", kJ2534BufferFull, 1); }
    bool Overflow() override
    {
        m_panel->CorruptNextBlocks(1);
        return m_client->FailCalls("PassThruReadMsgs", kJ2534BufferOverflow, 3);
    }
    std::string GoneWriteSentence() const override { return "device unplugged"; }
    std::string GoneNoticeSentence() const override { return "The EFI Technology J2534 interface was unplugged"; }
    bool FailedOpenNeedsInitialise() const override { return true; }
    // The pass-thru CAN protocol has no remote frames: the adapter drops the bit both ways.
    bool CarriesRemoteFrames() const override { return false; }

private:
    TempDir m_folder;
};

// ---- CANUSB: libcanusbdrv.so on a fake serial device ------------------------------------------------

class CCanUsbPath final : public CAdapterPath {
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
        m_panel = std::make_unique<CSimPanel>(PathPanelOptions());
        m_panel->SetSink([this](const CanFrame& frame) { Deliver(frame); });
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
    std::string GoneNoticeSentence() const override { return "The CAN USB adapter "; }
    bool AttachFarSide(FrameSink sink) override
    {
        std::lock_guard lock(m_mutex);
        m_farSide = std::move(sink);
        return true;
    }
    // The device sends the frame as a received-frame line.
    bool Deliver(const CanFrame& frame) override
    {
        CANMsg msg{};
        msg.id = frame.id;
        msg.len = frame.length;
        msg.flags = static_cast<std::uint8_t>(((frame.flags & kFrameExtended) ? CANMSG_EXTENDED : 0) |
                                              ((frame.flags & kFrameRemote) ? CANMSG_RTR : 0));
        std::memcpy(msg.data, frame.data, sizeof msg.data);
        const auto line = canusb::FormatTransmit(msg);
        std::lock_guard lock(m_mutex);
        if (!line || !m_device)
            return false;
        m_device->Send(*line + "\r");
        return true;
    }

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
            FrameSink farSide;
            {
                std::lock_guard lock(m_mutex);
                farSide = m_farSide;
            }
            if (farSide)
                farSide(frame);
            else
                m_panel->Receive(frame);
        });
        m_devices.Set(device->Path());
        std::lock_guard lock(m_mutex);
        m_device = std::move(device);
    }

    ScopedEnv m_devices;
    std::unique_ptr<CSimPanel> m_panel;
    std::mutex m_mutex;
    std::unique_ptr<FakeCanUsbDevice> m_device;
    std::vector<std::unique_ptr<FakeCanUsbDevice>> m_gone;
    FrameSink m_farSide; // guarded by m_mutex
};

// ---- Simulated Panel: the in-process bus --------------------------------------------------------------

class CSimulatedPath final : public CAdapterPath {
public:
    const char* AdapterSetting() const override { return kSimulatedPanelAdapter; }
    bool Prepare(std::string&) override { return true; }
    CSimPanel& Panel() override { return *m_adapter->Panel(); }
    // The panel is the device here: switched off, it hears and says nothing.
    void Vanish() override { Panel().Stop(); }
    void Return() override { Panel().Start(); }
    std::string GoneWriteSentence() const override { return ""; }
    std::string GoneNoticeSentence() const override { return ""; }
    bool OpenFailsWhenGone() const override { return false; }

protected:
    std::unique_ptr<CCanInterface> Built(std::unique_ptr<CCanInterface> adapter) override
    {
        m_adapter = dynamic_cast<CSimPanelAdapter*>(adapter.get());
        return adapter;
    }

private:
    CSimPanelAdapter* m_adapter = nullptr;
};

// ---- SocketCAN: Qt's virtual CAN bus, served by another process ---------------------------------------

// An adapter on the virtual bus that returns from a successful open only once the program
// serving the bus hands it frames. A virtual bus client counts as connected as soon as its TCP
// connection stands, but the serving program registers it only when it gets round to the
// client's greeting; until then nothing on the bus reaches it. On a loaded machine that takes a
// while, and a frame put on the bus meanwhile never arrives. `joined` proves the registration;
// frames it reads that are not its own are held and read out first.
class CJoiningAdapter final : public CCanInterface {
public:
    using JoinCheck = std::function<bool(CCanInterface& adapter, std::vector<CanFrame>& held, std::string& why)>;

    CJoiningAdapter(std::unique_ptr<CCanInterface> inner, JoinCheck joined)
        : m_inner(std::move(inner)), m_joined(std::move(joined))
    {}

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override
    {
        return m_inner->Initialise(errText, errTextSize, speedCode);
    }
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override
    {
        return m_inner->GetAdapterNames(errText, errTextSize, adapterList);
    }
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override
    {
        if (!m_inner->OpenCanDevice(errText, errTextSize, adapterName, speedCode))
            return false;
        std::vector<CanFrame> held;
        std::string why;
        const bool joined = m_joined(*m_inner, held, why);
        {
            std::lock_guard lock(m_heldMutex);
            m_held.assign(held.begin(), held.end());
        }
        if (!joined) {
            std::snprintf(errText, errTextSize, "%s", why.c_str());
            char closeErr[kErrTextSize];
            m_inner->CloseCanDevice(closeErr, sizeof closeErr);
        }
        return joined;
    }
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override
    {
        DropHeld();
        return m_inner->FlushCanDevice(errText, errTextSize);
    }
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override
    {
        DropHeld();
        return m_inner->CloseCanDevice(errText, errTextSize);
    }
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override
    {
        {
            std::lock_guard lock(m_heldMutex);
            if (!m_held.empty()) {
                frame = m_held.front();
                m_held.pop_front();
                return true;
            }
        }
        return m_inner->ReadCanDevice(errText, errTextSize, frame);
    }
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override
    {
        return m_inner->WriteCanDevice(errText, errTextSize, frame, sendNow);
    }
    void WaitCanDevice(int timeoutMs) override
    {
        {
            std::lock_guard lock(m_heldMutex);
            if (!m_held.empty())
                return;
        }
        m_inner->WaitCanDevice(timeoutMs);
    }
    void WakeCanDevice() override { m_inner->WakeCanDevice(); }
    bool TakeDeviceNotice(DeviceNotice& notice) override { return m_inner->TakeDeviceNotice(notice); }
    bool CanFinish(char* errText, std::size_t errTextSize) override
    {
        DropHeld();
        return m_inner->CanFinish(errText, errTextSize);
    }
    std::string OpenNotice() const override { return m_inner->OpenNotice(); }
    std::string ListEntryFor(const std::string& typed) const override { return m_inner->ListEntryFor(typed); }

private:
    void DropHeld()
    {
        std::lock_guard lock(m_heldMutex);
        m_held.clear();
    }

    std::unique_ptr<CCanInterface> m_inner;
    JoinCheck m_joined;
    std::mutex m_heldMutex;
    std::deque<CanFrame> m_held;
};

// The panel on the bus through a SocketCAN adapter of its own (`m_device`), run by CSimBusRunner.
// As the far side, that adapter hands the test what it reads, on a thread of its own, and writes
// what the test delivers. The adapter under test is opened on the same device.
class CPanelAdapterPath : public CAdapterPath {
public:
    explicit CPanelAdapterPath(std::string device) : m_device(std::move(device)) {}
    ~CPanelAdapterPath() override { ClosePanel(); }
    const char* AdapterSetting() const override { return "SocketCAN Adapter"; }
    CSimPanel& Panel() override { return *m_panel; }
    bool AttachFarSide(FrameSink sink) override
    {
        m_runner.reset();
        m_farSink = std::move(sink);
        m_farStop = false;
        m_farThread = std::thread([this] {
            char errText[kErrTextSize];
            while (!m_farStop) {
                CanFrame frame;
                if (m_panelAdapter->ReadCanDevice(errText, sizeof errText, frame))
                    m_farSink(frame);
                else
                    m_panelAdapter->WaitCanDevice(50);
            }
        });
        return true;
    }
    bool Deliver(const CanFrame& frame) override
    {
        char errText[kErrTextSize];
        return m_panelAdapter->WriteCanDevice(errText, sizeof errText, frame, true);
    }

protected:
    // The adapter under test as relvane-cli hands it over with --device: opened on `m_device`
    // whatever entry its list puts first.
    std::unique_ptr<CCanInterface> OnTheDevice(std::unique_ptr<CCanInterface> adapter) const
    {
        return std::make_unique<cli::CCliAdapter>(std::move(adapter), m_device, std::nullopt, nullptr);
    }
    // Opens the panel's adapter on `m_device` (again) and starts the panel behind it.
    bool ConnectPanel(std::string& why)
    {
        if (!m_panel)
            m_panel = std::make_unique<CSimPanel>(PathPanelOptions());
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
    // Stops the far side and the panel and closes the panel's adapter; may be called again.
    void ClosePanel()
    {
        if (m_farThread.joinable()) {
            m_farStop = true;
            m_panelAdapter->WakeCanDevice();
            m_farThread.join();
        }
        m_runner.reset();
        if (m_panelAdapter) {
            char errText[kErrTextSize];
            m_panelAdapter->CloseCanDevice(errText, sizeof errText);
            m_panelAdapter->CanFinish(errText, sizeof errText);
            m_panelAdapter.reset();
        }
    }

    const std::string m_device;
    std::unique_ptr<CCanInterface> m_panelAdapter;

private:
    std::unique_ptr<CSimPanel> m_panel;
    std::unique_ptr<CSimBusRunner> m_runner;
    FrameSink m_farSink;
    std::atomic<bool> m_farStop{false};
    std::thread m_farThread;
};

// Qt's virtual CAN bus, served by another process.
class CSocketCanPath final : public CPanelAdapterPath {
public:
    CSocketCanPath() : CPanelAdapterPath("virtualcan:tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/can0")
    {}
    ~CSocketCanPath() override
    {
        ClosePanel();
        StopServer();
    }
    bool Prepare(std::string& why) override
    {
        // The bus server: the first program on the bus serves it, here one that only listens.
        return StartServer(why) && ConnectPanel(why);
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
    std::string GoneNoticeSentence() const override { return "CAN device virtualcan:"; }
    // Opening a bus that no program serves makes the opening program serve it, and Qt keeps one
    // such server per program for the rest of its run: this test program would serve every later
    // bus. So the adapter is opened again only once the bus is back.
    bool ReopenWhileGone() const override { return false; }
    // The bus server is a relvane-cli monitor: it polls for a panel on the utility's transmit
    // identifier.
    bool IsOthersTraffic(const CanFrame& frame) const override
    {
        return frame.id == panel::kDefaultTxId && !(frame.flags & kFrameExtended);
    }

protected:
    std::unique_ptr<CCanInterface> Built(std::unique_ptr<CCanInterface> adapter) override
    {
        return std::make_unique<CJoiningAdapter>(OnTheDevice(std::move(adapter)),
                                                 [this](CCanInterface& joining, std::vector<CanFrame>& held,
                                                        std::string& why) { return AwaitJoined(joining, held, why); });
    }

private:
    // Frames the panel's adapter puts on the bus to see the adapter under test join it: an
    // extended identifier nobody else on the bus uses, the probe's number in the data.
    static constexpr std::uint32_t kJoinProbeId = 0x1ED0B0E5;
    static CanFrame JoinProbe(std::uint32_t number)
    {
        CanFrame probe;
        probe.id = kJoinProbeId;
        probe.flags = kFrameExtended;
        probe.length = sizeof number;
        std::memcpy(probe.data, &number, sizeof number);
        return probe;
    }
    static bool IsJoinProbe(const CanFrame& frame, std::uint32_t& number)
    {
        if (frame.id != kJoinProbeId || !(frame.flags & kFrameExtended) || frame.length != sizeof number)
            return false;
        std::memcpy(&number, frame.data, sizeof number);
        return true;
    }
    // Returns once the bus server forwards frames to `joining`, just opened: the panel's adapter
    // puts numbered probes on the bus until one comes through. The server registers a client
    // when it reads the client's greeting, before anything the client sends later, and forwards
    // a client's frames in the order written, so a probe that arrives shows both the adapter and
    // the panel registered. One last probe, sent after that, comes after every earlier probe
    // that will ever arrive: reading up to it leaves no probe behind for the test. Other frames
    // read meanwhile go to `held`.
    bool AwaitJoined(CCanInterface& joining, std::vector<CanFrame>& held, std::string& why)
    {
        char errText[kErrTextSize];
        std::uint32_t sent = 0;
        std::optional<std::uint32_t> last;
        const bool done = WaitFor([&] {
            if (!last) {
                if (!m_panelAdapter->WriteCanDevice(errText, sizeof errText, JoinProbe(++sent), true)) {
                    why = std::string("the panel's adapter could not put a probe on the bus: ") + errText;
                    return true;
                }
            }
            CanFrame frame;
            bool arrived = false;
            for (int pass = 0; pass < 2 && !arrived; ++pass) {
                while (joining.ReadCanDevice(errText, sizeof errText, frame)) {
                    std::uint32_t number = 0;
                    if (!IsJoinProbe(frame, number))
                        held.push_back(frame);
                    else if (last && number == *last)
                        return true;
                    else if (!last)
                        arrived = true;
                }
                if (!arrived)
                    joining.WaitCanDevice(20);
            }
            if (arrived && !last) {
                last = sent + 1;
                if (!m_panelAdapter->WriteCanDevice(errText, sizeof errText, JoinProbe(++sent), true)) {
                    why = std::string("the panel's adapter could not put a probe on the bus: ") + errText;
                    return true;
                }
            }
            return false;
        });
        if (done && why.empty())
            return true;
        if (why.empty())
            why = "the adapter did not join the virtual bus: no probe from the panel arrived";
        return false;
    }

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

    TempDir m_folder;
    QProcess m_server;
    pid_t m_serverPid = 0;
};

// ---- a kernel CAN interface (RELVANE_TEST_KERNEL_CAN) ---------------------------------------------

// CSocketCan on the kernel interface that RELVANE_TEST_KERNEL_CAN names (such as vcan0), the panel
// on the same interface through a second kernel socket. A frame one socket sends reaches every
// other socket on the interface (the kernel's loopback), not the sender itself.
class CKernelCanPath final : public CPanelAdapterPath {
public:
    CKernelCanPath() : CPanelAdapterPath(std::string("socketcan:") + KernelCanInterface()) {}
    ~CKernelCanPath() override
    {
        ClosePanel();
        if (m_downed)
            SetUp(true);
    }
    bool Prepare(std::string& why) override
    {
        const std::string interface = KernelCanInterface();
        if (!std::filesystem::exists("/sys/class/net/" + interface)) {
            why = "RELVANE_TEST_KERNEL_CAN names " + interface + ", which is not a network interface here";
            return false;
        }
        return ConnectPanel(why);
    }
    // The interface goes down (root only), and comes up again with the panel back on it.
    void Vanish() override
    {
        m_downed = true;
        EXPECT_TRUE(SetUp(false)) << std::strerror(errno);
    }
    void Return() override
    {
        EXPECT_TRUE(SetUp(true)) << std::strerror(errno);
        m_downed = false;
        std::string why;
        EXPECT_TRUE(ConnectPanel(why)) << why;
    }
    std::string GoneWriteSentence() const override
    {
        return "WriteCanDevice failed: " + KernelCanInterface() + " is down";
    }
    std::string GoneNoticeSentence() const override { return KernelCanInterface() + " went down"; }
    // Down is not gone: the adapter stays open and listens on once the interface is up.
    bool GoneClosesTheDevice() const override { return false; }
    // An open by root brings a down interface up again: no open while it is "gone".
    bool ReopenWhileGone() const override { return false; }

protected:
    std::unique_ptr<CCanInterface> Built(std::unique_ptr<CCanInterface> adapter) override
    {
        return OnTheDevice(std::move(adapter));
    }

private:
    // Brings the interface up or down (SIOCSIFFLAGS); false with errno when the kernel refused.
    bool SetUp(bool up) const
    {
        const std::string interface = KernelCanInterface();
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd < 0)
            return false;
        ifreq request{};
        std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", interface.c_str());
        bool done = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
        if (done) {
            request.ifr_flags = static_cast<short>(up ? (request.ifr_flags | IFF_UP) : (request.ifr_flags & ~IFF_UP));
            done = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        }
        const int error = errno;
        ::close(fd);
        errno = error;
        return done;
    }

    bool m_downed = false;
};

} // namespace

std::unique_ptr<CAdapterPath> MakeAdapterPath(AdapterKind kind)
{
    switch (kind) {
    case AdapterKind::Peak: return std::make_unique<CPeakPath>();
    case AdapterKind::J2534: return std::make_unique<CJ2534Path>();
    case AdapterKind::CanUsb: return std::make_unique<CCanUsbPath>();
    case AdapterKind::Simulated: return std::make_unique<CSimulatedPath>();
    case AdapterKind::SocketCan: return std::make_unique<CSocketCanPath>();
    case AdapterKind::KernelCan: return std::make_unique<CKernelCanPath>();
    }
    return nullptr;
}

} // namespace testsupport
