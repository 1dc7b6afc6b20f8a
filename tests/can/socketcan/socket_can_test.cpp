// The SocketCAN adapter over Qt's virtual CAN bus (this machine has no kernel CAN sockets).
// Every test of this program uses one bus port, chosen free at start-up, so that programs
// running in parallel (or other builds of this one) never share a bus.
#include "can/socketcan/socket_can.h"
#include "config/test_support.h"
#include "support/free_port.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Generous hang guard for waits on frames that are expected to arrive.
constexpr auto kGuard = 20s;

std::string BusName()
{
    static const int port = FreeLoopbackPort();
    return "virtualcan:tcp://127.0.0.1:" + std::to_string(port) + "/can0";
}

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool Open(CSocketCan& adapter, const std::string& name, std::string* sentence = nullptr)
{
    char err[kErrTextSize];
    if (!adapter.Initialise(err, sizeof err, 6) || !adapter.OpenCanDevice(err, sizeof err, name.c_str(), 6)) {
        if (sentence != nullptr)
            *sentence = err;
        return false;
    }
    return true;
}

bool Write(CSocketCan& adapter, const CanFrame& frame, std::string* sentence = nullptr)
{
    char err[kErrTextSize];
    const bool ok = adapter.WriteCanDevice(err, sizeof err, frame, true);
    if (!ok && sentence != nullptr)
        *sentence = err;
    return ok;
}

// Identifiers of the frames that LinkUp sends; reads in these tests pass over them.
constexpr std::uint32_t kProbeId = 0x7FE;
constexpr std::uint32_t kProbeEndId = 0x7FD;

// Polls as the link's receive thread does, until a frame other than a probe arrives or the
// guard expires.
bool ReadWithin(CSocketCan& adapter, CanFrame& frame, std::chrono::milliseconds guard = kGuard)
{
    char err[kErrTextSize];
    const auto deadline = std::chrono::steady_clock::now() + guard;
    for (;;) {
        if (adapter.ReadCanDevice(err, sizeof err, frame)) {
            if (frame.id != kProbeId)
                return true;
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
}

// The virtual bus server registers a new device when it has read the device's greeting, which
// may come after frames that other devices send right after the open returned. LinkUp waits
// until frames from `from` reach `to`: probes until one arrives, then an end marker that `to`
// reads up to, so that no probe is left in flight (the server keeps each sender's order).
void LinkUp(CSocketCan& from, CSocketCan& to)
{
    CanFrame probe;
    probe.id = kProbeId;
    CanFrame got;
    char err[kErrTextSize];
    const auto deadline = std::chrono::steady_clock::now() + kGuard;
    bool arrived = false;
    while (!arrived && std::chrono::steady_clock::now() < deadline) {
        ASSERT_TRUE(from.WriteCanDevice(err, sizeof err, probe, true)) << err;
        const auto resend = std::chrono::steady_clock::now() + 100ms;
        while (!arrived && std::chrono::steady_clock::now() < resend) {
            if (to.ReadCanDevice(err, sizeof err, got))
                arrived = got.id == kProbeId;
            else
                std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(arrived) << "the virtual bus does not pass frames";
    probe.id = kProbeEndId;
    ASSERT_TRUE(from.WriteCanDevice(err, sizeof err, probe, true)) << err;
    ASSERT_TRUE(ReadWithin(to, got));
    ASSERT_EQ(kProbeEndId, got.id);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds guard = kGuard)
{
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

CanFrame Frame(std::uint32_t id, std::uint8_t flags, std::vector<std::uint8_t> bytes)
{
    CanFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = static_cast<std::uint8_t>(bytes.size());
    if (!bytes.empty())
        std::memcpy(frame.data, bytes.data(), bytes.size());
    return frame;
}

std::string Describe(const CanFrame& f)
{
    char text[96];
    std::snprintf(text, sizeof text, "id %X flags %u length %u data %02X %02X %02X %02X %02X %02X %02X %02X", f.id,
                  f.flags, f.length, f.data[0], f.data[1], f.data[2], f.data[3], f.data[4], f.data[5], f.data[6],
                  f.data[7]);
    return text;
}

std::uint32_t NowMs32()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    return static_cast<std::uint32_t>(ms.count());
}

// A sysfs folder of network interfaces with the given CAN interfaces (and an Ethernet one).
class FakeSysfs {
public:
    explicit FakeSysfs(const std::vector<std::string>& canInterfaces)
    {
        Add("eth0", 1);
        for (const std::string& name : canInterfaces)
            Add(name, 280);
    }
    std::string Path() const { return m_dir.path().string(); }

private:
    void Add(const std::string& name, int type)
    {
        std::filesystem::create_directories(m_dir.path() / name);
        std::ofstream(m_dir.path() / name / "type") << type << "\n";
    }
    testsupport::TempDir m_dir;
};

// The kernel's interfaces come first, in natural order, so that the entry the link opens when
// nobody chose one is a real bus whenever the machine has one; Qt's virtual bus follows, and is
// never selected: a test bus is opened only when it is chosen.
TEST(SocketCan, ListsKernelInterfacesFirstThenTheVirtualBus)
{
    struct Case {
        std::vector<std::string> kernel;
        std::vector<std::string> listed;
        int selected;
    };
    const Case cases[] = {
        {{"vcan0", "can1", "slcan0", "can0"},
         {"socketcan:can0", "socketcan:can1", "socketcan:slcan0", "socketcan:vcan0", "virtualcan:can0",
          "virtualcan:can1"},
         0},
        {{}, {"virtualcan:can0", "virtualcan:can1"}, -1},
    };
    for (const Case& c : cases) {
        const FakeSysfs sysfs(c.kernel);
        CSocketCan adapter(CSocketCan::KernelView{sysfs.Path(), {}});
        char err[kErrTextSize];
        ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
        CStringAdapterList list;
        list.Append("stale entry");
        ASSERT_TRUE(adapter.GetAdapterNames(err, sizeof err, list)) << err;
        EXPECT_EQ(list.names, c.listed);
        EXPECT_EQ(c.selected, list.selected);
    }
}

// With no kernel interface and no device named, the open fails at once and says how to name the
// test bus, rather than opening it (or waiting for a bus server that is not there).
TEST(SocketCan, WithoutAKernelInterfaceNothingIsOpenedUnasked)
{
    const FakeSysfs sysfs({});
    CSocketCan adapter(CSocketCan::KernelView{sysfs.Path(), {}});
    char err[kErrTextSize];
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
    CStringAdapterList list;
    ASSERT_TRUE(adapter.GetAdapterNames(err, sizeof err, list)) << err;
    EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, list.SelectedText().c_str(), 6));
    EXPECT_EQ(std::string(err),
              "OpenCanDevice failed: there is no kernel CAN interface (such as can0) on this computer: plug the "
              "adapter in and bring its interface up (ip -details link show lists it), or name Qt's virtual test "
              "bus: --device virtualcan:can0");
    EXPECT_EQ(adapter.OpenNotice(), "");
    // Named, the test bus opens.
    std::string sentence;
    EXPECT_TRUE(Open(adapter, BusName(), &sentence)) << sentence;
}

// An open of Qt's virtual bus says that it is a test bus, not a vehicle (and, when there is no
// kernel interface at all, that there was nothing else to open); the sentence ends with the close.
TEST(SocketCan, OnTheVirtualBusTheOpenSaysItIsATestBus)
{
    const std::string testBus = BusName() + " is Qt's virtual CAN bus on this computer: a test bus, not a vehicle";
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, testBus + " (there is no kernel CAN interface, such as can0, to open instead)"},
        {{"can0"}, testBus},
    };
    for (const auto& [kernel, notice] : cases) {
        const FakeSysfs sysfs(kernel);
        CSocketCan adapter(CSocketCan::KernelView{sysfs.Path(), {}});
        EXPECT_EQ(adapter.OpenNotice(), "");
        std::string sentence;
        ASSERT_TRUE(Open(adapter, BusName(), &sentence)) << sentence;
        EXPECT_EQ(adapter.OpenNotice(), notice);
        char err[kErrTextSize];
        ASSERT_TRUE(adapter.CloseCanDevice(err, sizeof err));
        EXPECT_EQ(adapter.OpenNotice(), "");
    }
}

// "can0" typed as a device is the kernel interface can0. An open of a kernel interface that
// fails adds what the kernel says is wrong, read through the adapter's status reader.
TEST(SocketCan, ABareNameIsAKernelInterfaceAndAFailedOpenSaysWhatIsWrong)
{
    CSocketCan plain;
    for (const auto& [typed, entry] : std::vector<std::pair<std::string, std::string>>{
             {"can0", "socketcan:can0"},
             {"slcan0", "socketcan:slcan0"},
             {"socketcan:can0", "socketcan:can0"},
             {"virtualcan:can0", "virtualcan:can0"},
             {"virtualcan:tcp://127.0.0.1:35500/can0", "virtualcan:tcp://127.0.0.1:35500/can0"},
             {"", ""}})
        EXPECT_EQ(plain.ListEntryFor(typed), entry) << typed;

    using kernel_can::InterfaceStatus;
    InterfaceStatus absent;
    absent.found = InterfaceStatus::Found::NoSuchInterface;
    InterfaceStatus down;
    down.found = InterfaceStatus::Found::Yes;
    down.controller = true;
    InterfaceStatus unreadable;
    const std::pair<InterfaceStatus, std::string> cases[] = {
        {absent, "; there is no network interface rvnone9; the CAN interfaces here are can3"},
        {down, "; rvnone9 is down: sudo ip link set rvnone9 up type can bitrate 500000"},
        {unreadable, ""},
    };
    const FakeSysfs sysfs({"can3"});
    for (const auto& [status, tail] : cases) {
        std::vector<std::string> asked;
        CSocketCan adapter(CSocketCan::KernelView{sysfs.Path(),
                                                  [&asked, status = status](const std::string& name) {
                                                      asked.push_back(name);
                                                      return status;
                                                  },
                                                  [](const std::string&, std::uint32_t, std::string& why) {
                                                      why = "not permitted";
                                                      return false;
                                                  }});
        char err[kErrTextSize];
        ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
        EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "rvnone9", 6));
        const std::string sentence = err;
        EXPECT_TRUE(StartsWith(sentence, "Unable to open CAN device socketcan:rvnone9: ")) << sentence;
        if (tail.empty())
            EXPECT_EQ(sentence.find("; "), std::string::npos) << sentence;
        else
            EXPECT_TRUE(sentence.size() > tail.size() &&
                        sentence.compare(sentence.size() - tail.size(), tail.size(), tail) == 0)
                << sentence;
        ASSERT_FALSE(asked.empty());
        EXPECT_EQ(asked, std::vector<std::string>(asked.size(), "rvnone9")); // the interface, without its plugin
        EXPECT_EQ(adapter.OpenNotice(), "");
    }
}

// The open gives a kernel controller that is down the chosen bit rate and brings it up (through
// libsocketcan, where the user may); an interface that is up keeps its rate, others are left be.
TEST(SocketCan, ADownControllerIsGivenTheBitRateBeforeTheOpen)
{
    using kernel_can::InterfaceStatus;
    auto status = [](InterfaceStatus::Found found, bool up, bool controller, std::uint32_t bitRate) {
        InterfaceStatus s;
        s.found = found;
        s.up = up;
        s.controller = controller;
        s.bitRate = bitRate;
        return s;
    };
    using Found = InterfaceStatus::Found;
    const std::pair<InterfaceStatus, bool> cases[] = {
        {status(Found::Yes, false, true, 250000), true}, // down controller: set and started
        {status(Found::Yes, false, true, 0), true}, // never set up
        {status(Found::Yes, true, true, 250000), false}, // up at another rate: left as it is
        {status(Found::Yes, false, false, 0), false}, // vcan: no rate of its own
        {status(Found::NoSuchInterface, false, false, 0), false},
        {status(Found::Unreadable, false, false, 0), false},
    };
    const FakeSysfs sysfs({});
    for (const auto& [kernelStatus, configured] : cases) {
        std::vector<std::pair<std::string, std::uint32_t>> calls;
        CSocketCan::KernelView view{sysfs.Path(), [s = kernelStatus](const std::string&) { return s; },
                                    [&calls](const std::string& name, std::uint32_t bitRate, std::string& why) {
                                        calls.emplace_back(name, bitRate);
                                        why = "not permitted";
                                        return false;
                                    }};
        CSocketCan adapter(view);
        char err[kErrTextSize];
        ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
        EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "socketcan:rvnone9", 6)); // no such interface here
        using Calls = std::vector<std::pair<std::string, std::uint32_t>>;
        const Calls expected = configured ? Calls{{"rvnone9", 500000}} : Calls{};
        EXPECT_EQ(calls, expected) << err;
        // The virtual bus is never configured.
        calls.clear();
        std::string sentence;
        CSocketCan virtualBus(view);
        ASSERT_TRUE(Open(virtualBus, BusName(), &sentence)) << sentence;
        EXPECT_TRUE(calls.empty());
    }
}

TEST(SocketCan, FramesCrossTheVirtualBusInBothDirections)
{
    CSocketCan a;
    CSocketCan b;
    std::string sentence;
    ASSERT_TRUE(Open(a, BusName(), &sentence)) << sentence;
    ASSERT_TRUE(Open(b, BusName(), &sentence)) << sentence;
    ASSERT_NO_FATAL_FAILURE(LinkUp(a, b));
    ASSERT_NO_FATAL_FAILURE(LinkUp(b, a));

    CanFrame garbageTail = Frame(0x123, 0, {0x11, 0x22, 0x33});
    std::memset(garbageTail.data + 3, 0xEE, 5); // must not travel
    CanFrame remoteWithStaleData = Frame(0x1ABCDEF, kFrameExtended | kFrameRemote, {1, 2, 3, 4, 5});
    const CanFrame cases[] = {
        garbageTail,
        Frame(0x1ABCDEF0 & 0x1FFFFFFF, kFrameExtended, {0, 1, 2, 3, 4, 5, 6, 0xFF}),
        Frame(0x7FF, 0, {}),
        Frame(0x1FFFFFFF, kFrameExtended, {0x80}),
        Frame(0x005, kFrameExtended, {9, 8}), // small identifier, still extended
        Frame(0x321, kFrameRemote, {}),
        remoteWithStaleData,
    };
    for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
        for (const CanFrame& sent : cases) {
            ASSERT_TRUE(Write(*from, sent, &sentence)) << sentence;
            CanFrame got;
            got.timeStamp = 0xAAAAAAAA;
            std::memset(got.data, 0xAA, sizeof got.data);
            ASSERT_TRUE(ReadWithin(*to, got)) << "lost: " << Describe(sent);
            CanFrame expected = sent;
            std::memset(expected.data + expected.length, 0, 8 - expected.length);
            if ((sent.flags & kFrameRemote) != 0)
                std::memset(expected.data, 0, 8); // a remote frame carries no data
            EXPECT_EQ(Describe(expected), Describe(got));
            // Milliseconds since the epoch, cut to 32 bits.
            EXPECT_LT(std::abs(static_cast<std::int32_t>(got.timeStamp - NowMs32())), 60000);
        }
    }
    // The bus does not echo a frame to its sender.
    char err[kErrTextSize];
    CanFrame none;
    EXPECT_FALSE(a.ReadCanDevice(err, sizeof err, none));
    EXPECT_STREQ("ReadCanDevice: no CAN frame received", err);
}

TEST(SocketCan, FailedOpensLeaveTheAdapterUsable)
{
    struct Case {
        std::string name;
        int speedCode;
        std::string expected; // the sentence, or its beginning
    };
    std::vector<Case> cases = {
        {BusName(), 0, "OpenCanDevice invalid data speed parameter (0)"},
        {BusName(), 8, "OpenCanDevice invalid data speed parameter (8)"},
        {"rvnone8", 6, "Unable to open CAN device socketcan:rvnone8: "}, // a bare name: a kernel interface
        // No name: the first kernel interface is the one to open; with none, there is nothing to open.
        {"", 6,
         kernel_can::ListInterfaces().empty()
             ? "OpenCanDevice failed: there is no kernel CAN interface (such as can0) on this computer: "
             : "OpenCanDevice failed: \"\" is not a CAN device name of the form plugin:interface"},
        {"virtualcan:", 6, "OpenCanDevice failed: \"virtualcan:\" is not a CAN device name"},
        {"nosuchplugin:can0", 6, "Unable to create CAN device nosuchplugin:can0: "},
        {"virtualcan:x0", 6, "Unable to create CAN device virtualcan:x0: "}, // no such channel
        {"socketcan:rvnone9", 6, "Unable to open CAN device socketcan:rvnone9: "},
    };
    // Without CAN sockets in the kernel (or without such an interface) can0 cannot open either.
    if (!std::filesystem::exists("/sys/class/net/can0"))
        cases.push_back({"socketcan:can0", 6, "Unable to open CAN device socketcan:can0: "});

    CSocketCan adapter;
    char err[kErrTextSize];
    EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, BusName().c_str(), 6));
    EXPECT_STREQ("OpenCanDevice failed: the adapter is not initialised", err);
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6));
    for (const Case& c : cases) {
        std::memset(err, 'x', sizeof err);
        EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, c.name.c_str(), c.speedCode)) << c.name;
        ASSERT_NE(nullptr, std::memchr(err, '\0', sizeof err)) << c.name;
        EXPECT_TRUE(StartsWith(err, c.expected)) << c.name << ": " << err;
        if (c.expected.back() == ' ') {
            EXPECT_GT(std::strlen(err), c.expected.size()) << "no reason given: " << err;
        }

        CanFrame frame;
        EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, frame, true));
        EXPECT_STREQ("WriteCanDevice failed: no CAN device is open", err);
        EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, frame));
        EXPECT_STREQ("ReadCanDevice failed: no CAN device is open", err);
    }
    // A short buffer gets a cut sentence and nothing beyond it.
    char small[24];
    std::memset(small, 'x', sizeof small);
    EXPECT_FALSE(adapter.OpenCanDevice(small, 16, "nosuchplugin:can0", 6));
    EXPECT_STREQ("Unable to creat", small);
    EXPECT_EQ('x', small[16]);

    EXPECT_TRUE(adapter.OpenCanDevice(err, sizeof err, BusName().c_str(), 6)) << err;
}

TEST(SocketCan, RefusesFramesItCannotSendAsGiven)
{
    CSocketCan a;
    CSocketCan b;
    std::string sentence;
    ASSERT_TRUE(Open(a, BusName(), &sentence)) << sentence;
    ASSERT_TRUE(Open(b, BusName(), &sentence)) << sentence;
    ASSERT_NO_FATAL_FAILURE(LinkUp(a, b));

    CanFrame tooLong = Frame(0x10, 0, {});
    tooLong.length = 9;
    const std::pair<CanFrame, std::string> cases[] = {
        {tooLong, "WriteCanDevice invalid data length (9)"},
        {Frame(0x800, 0, {1}), "WriteCanDevice invalid identifier 0x800 for a standard frame"},
        {Frame(0x20000000, kFrameExtended, {1}), "WriteCanDevice invalid identifier 0x20000000 for an extended frame"},
    };
    for (const auto& [frame, expected] : cases) {
        EXPECT_FALSE(Write(a, frame, &sentence));
        EXPECT_EQ(expected, sentence);
    }
    // Nothing of the refused frames reached the bus.
    ASSERT_TRUE(Write(a, Frame(0x42, 0, {0x42}), &sentence)) << sentence;
    CanFrame got;
    ASSERT_TRUE(ReadWithin(b, got));
    EXPECT_EQ(0x42u, got.id);
}

TEST(SocketCan, ReceiveQueueIsBoundedAndFlushDiscardsEverythingHeld)
{
    constexpr std::size_t kLimit = 16;
    CSocketCan reader(kLimit);
    CSocketCan peer;
    std::string sentence;
    ASSERT_TRUE(Open(reader, BusName(), &sentence)) << sentence;
    ASSERT_TRUE(Open(peer, BusName(), &sentence)) << sentence;
    ASSERT_NO_FATAL_FAILURE(LinkUp(peer, reader));
    char err[kErrTextSize];

    // Nobody reads: the first kLimit frames are kept in order, the rest are dropped and counted.
    for (std::uint32_t i = 0; i < 40; ++i)
        ASSERT_TRUE(Write(peer, Frame(0x100 + i, 0, {static_cast<std::uint8_t>(i)})));
    ASSERT_TRUE(WaitFor([&] { return reader.DroppedFrameCount() == 40 - kLimit; })) << reader.DroppedFrameCount();
    for (std::uint32_t i = 0; i < kLimit; ++i) {
        CanFrame got;
        ASSERT_TRUE(reader.ReadCanDevice(err, sizeof err, got)) << i;
        EXPECT_EQ(0x100 + i, got.id);
    }
    CanFrame got;
    EXPECT_FALSE(reader.ReadCanDevice(err, sizeof err, got));

    // Flush drops both what waits in the queue and what the reader took out but not handed on.
    for (std::uint32_t i = 0; i < 40; ++i)
        ASSERT_TRUE(Write(peer, Frame(0x200 + i, 0, {})));
    ASSERT_TRUE(WaitFor([&] { return reader.DroppedFrameCount() == 2 * (40 - kLimit); }));
    ASSERT_TRUE(reader.ReadCanDevice(err, sizeof err, got));
    EXPECT_EQ(0x200u, got.id);
    ASSERT_TRUE(reader.FlushCanDevice(err, sizeof err));
    EXPECT_FALSE(reader.ReadCanDevice(err, sizeof err, got));

    ASSERT_TRUE(Write(peer, Frame(0x7AA, 0, {})));
    ASSERT_TRUE(ReadWithin(reader, got));
    EXPECT_EQ(0x7AAu, got.id);
}

TEST(SocketCan, CloseStopsTrafficAndTheAdapterOpensAgain)
{
    CSocketCan a;
    CSocketCan b;
    std::string sentence;
    ASSERT_TRUE(Open(a, BusName(), &sentence)) << sentence;
    ASSERT_TRUE(Open(b, BusName(), &sentence)) << sentence;
    ASSERT_NO_FATAL_FAILURE(LinkUp(a, b));
    char err[kErrTextSize];

    // The link's close sequence; a write after it fails and sends nothing.
    EXPECT_TRUE(a.FlushCanDevice(err, sizeof err));
    EXPECT_TRUE(a.CloseCanDevice(err, sizeof err));
    EXPECT_TRUE(a.FlushCanDevice(err, sizeof err));
    EXPECT_FALSE(Write(a, Frame(0x1, 0, {}), &sentence));
    EXPECT_EQ("WriteCanDevice failed: no CAN device is open", sentence);
    ASSERT_TRUE(Write(b, Frame(0x2, 0, {}))); // sent while a is closed: a never sees it

    ASSERT_TRUE(a.OpenCanDevice(err, sizeof err, BusName().c_str(), 6)) << err;
    ASSERT_NO_FATAL_FAILURE(LinkUp(b, a));
    ASSERT_TRUE(Write(b, Frame(0x3, 0, {})));
    CanFrame got;
    ASSERT_TRUE(ReadWithin(a, got));
    EXPECT_EQ(0x3u, got.id);

    // Released and taken into use again, as after a change of adapter or speed.
    EXPECT_TRUE(a.CanFinish(err, sizeof err));
    EXPECT_FALSE(Write(a, Frame(0x1, 0, {})));
    ASSERT_TRUE(Open(a, BusName(), &sentence)) << sentence;
    ASSERT_NO_FATAL_FAILURE(LinkUp(a, b));
    ASSERT_TRUE(Write(a, Frame(0x4, 0, {})));
    ASSERT_TRUE(ReadWithin(b, got));
    EXPECT_EQ(0x4u, got.id);
}

TEST(SocketCan, LostDeviceFailsWritesAndReadsWithASentence)
{
    // A bus server that accepts the connection and then goes away.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    const std::string name = "virtualcan:tcp://127.0.0.1:" + std::to_string(server.serverPort()) + "/can1";
    CSocketCan adapter;
    std::string sentence;
    ASSERT_TRUE(Open(adapter, name, &sentence)) << sentence;
    ASSERT_TRUE(server.waitForNewConnection(20000));
    QTcpSocket* connection = server.nextPendingConnection();
    ASSERT_NE(nullptr, connection);
    connection->abort();
    server.close();

    ASSERT_TRUE(WaitFor([&] { return !Write(adapter, Frame(0x1, 0, {}), &sentence); }));
    const std::string lost = "CAN device " + name + " is no longer connected: ";
    EXPECT_TRUE(StartsWith(sentence, "WriteCanDevice failed: " + lost)) << sentence;
    char err[kErrTextSize];
    CanFrame frame;
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, frame));
    EXPECT_TRUE(StartsWith(err, "ReadCanDevice failed: " + lost)) << err;
    // It is told once, as the device going away, so that the link closes it.
    DeviceNotice notice;
    ASSERT_TRUE(adapter.TakeDeviceNotice(notice));
    EXPECT_EQ(notice.kind, DeviceNotice::Kind::Lost);
    EXPECT_TRUE(StartsWith(notice.sentence, lost)) << notice.sentence;
    EXPECT_FALSE(adapter.TakeDeviceNotice(notice));

    EXPECT_TRUE(adapter.CloseCanDevice(err, sizeof err));
    EXPECT_FALSE(Write(adapter, Frame(0x1, 0, {}), &sentence));
    EXPECT_EQ("WriteCanDevice failed: no CAN device is open", sentence);
    EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
}

// Two threads write on one adapter (as the link's window and receive threads do) while its own
// receive thread polls; the other adapter reads everything and writes back at the same time.
TEST(SocketCanStress, TwoWritersAndReadersOnBothEnds)
{
    constexpr std::uint32_t kPerWriter = 2000;
    CSocketCan a;
    CSocketCan b;
    std::string sentence;
    ASSERT_TRUE(Open(a, BusName(), &sentence)) << sentence;
    ASSERT_TRUE(Open(b, BusName(), &sentence)) << sentence;
    ASSERT_NO_FATAL_FAILURE(LinkUp(a, b));
    ASSERT_NO_FATAL_FAILURE(LinkUp(b, a));

    auto sequenced = [](std::uint32_t id, std::uint32_t n, std::uint8_t flags) {
        return Frame(id, flags,
                     {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                      static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    };
    auto number = [](const CanFrame& f) {
        return (std::uint32_t{f.data[0]} << 24) | (std::uint32_t{f.data[1]} << 16) | (std::uint32_t{f.data[2]} << 8) |
            f.data[3];
    };

    std::atomic<std::uint32_t> writeFailures{0};
    auto writer = [&](CSocketCan& adapter, std::uint32_t id, std::uint8_t flags) {
        for (std::uint32_t n = 0; n < kPerWriter; ++n)
            if (!Write(adapter, sequenced(id, n, flags)))
                ++writeFailures;
    };
    // Checks per identifier that the numbers arrive complete and in order.
    auto reader = [&](CSocketCan& adapter, std::vector<std::uint32_t> ids, std::vector<std::uint32_t>& next,
                      std::atomic<std::uint32_t>& disorder) {
        next.assign(ids.size(), 0);
        char err[kErrTextSize];
        std::uint32_t total = 0;
        const auto deadline = std::chrono::steady_clock::now() + 120s;
        while (total < ids.size() * kPerWriter && std::chrono::steady_clock::now() < deadline) {
            CanFrame f;
            if (!adapter.ReadCanDevice(err, sizeof err, f)) {
                std::this_thread::sleep_for(1ms);
                continue;
            }
            const auto slot = std::find(ids.begin(), ids.end(), f.id) - ids.begin();
            if (slot == static_cast<std::ptrdiff_t>(ids.size()) || number(f) != next[slot])
                ++disorder;
            else
                ++next[slot];
            ++total;
        }
    };

    std::vector<std::uint32_t> nextAtA;
    std::vector<std::uint32_t> nextAtB;
    std::atomic<std::uint32_t> disorderAtA{0};
    std::atomic<std::uint32_t> disorderAtB{0};
    std::thread readA(reader, std::ref(a), std::vector<std::uint32_t>{0x100, 0x1F000001}, std::ref(nextAtA),
                      std::ref(disorderAtA));
    std::thread readB(reader, std::ref(b), std::vector<std::uint32_t>{0x200}, std::ref(nextAtB), std::ref(disorderAtB));
    std::thread writeB1(writer, std::ref(b), 0x100, 0);
    std::thread writeB2(writer, std::ref(b), 0x1F000001, kFrameExtended);
    writer(a, 0x200, 0);
    writeB1.join();
    writeB2.join();
    readA.join();
    readB.join();

    EXPECT_EQ(0u, writeFailures.load());
    EXPECT_EQ(0u, disorderAtA.load());
    EXPECT_EQ(0u, disorderAtB.load());
    EXPECT_EQ((std::vector<std::uint32_t>{kPerWriter, kPerWriter}), nextAtA);
    EXPECT_EQ((std::vector<std::uint32_t>{kPerWriter}), nextAtB);
}

} // namespace

// A wait of the reading thread ends when a frame arrives, or at a wake from another thread.
TEST(SocketCan, WaitEndsAtAFrameOrAWake)
{
    CSocketCan a;
    CSocketCan b;
    std::string sentence;
    ASSERT_TRUE(Open(a, BusName(), &sentence)) << sentence;
    ASSERT_TRUE(Open(b, BusName(), &sentence)) << sentence;
    ASSERT_NO_FATAL_FAILURE(LinkUp(a, b));

    const auto start = std::chrono::steady_clock::now();
    b.WaitCanDevice(30);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);

    const std::function<void()> triggers[] = {
        [&] { b.WakeCanDevice(); },
        [&] { ASSERT_TRUE(Write(a, Frame(0x123, 0, {1}), &sentence)) << sentence; },
    };
    for (const auto& trigger : triggers) {
        std::thread reader([&] { b.WaitCanDevice(static_cast<int>(std::chrono::milliseconds(kGuard).count())); });
        trigger();
        reader.join();
    }
    CanFrame got;
    char err[kErrTextSize];
    EXPECT_TRUE(b.ReadCanDevice(err, sizeof err, got)) << err;
    EXPECT_EQ(0x123u, got.id);
}
