// libcanusbdrv.so against a simulated device on a pseudo-terminal: setting up the device,
// received lines (good, garbled, cut short), concurrent writers, a device that disappears.
#include "can/canusb/canusb_api.h"

#include "canusb_test_util.h"
#include "fake_canusb_device.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
// These declarations let the test call the driver's exports directly by name, instead of loading
// them through dlsym as the adapter does.
int32_t canusb_Open(const char*, const char*, uint32_t, uint32_t, uint32_t);
int32_t canusb_Close(int32_t);
int32_t canusb_Read(int32_t, CANMsg*);
int32_t canusb_Write(int32_t, CANMsg*);
int32_t canusb_Flush(int32_t, uint32_t);
int32_t canusb_getFirstAdapter(char*, int);
int32_t canusb_getNextAdapter(char*, int);
int32_t canusbdrv_GetCounters(int32_t, CanUsbDrvCounters*);
int32_t canusbdrv_SetLineSpeed(const char*);
int32_t canusbdrv_WaitForFrame(int32_t, uint32_t);
int32_t canusbdrv_WakeWaiter(int32_t);
}

using canusb_test::Eventually;
using testsupport::ScopedEnv;

namespace {

CanUsbDrvCounters Counters(int32_t handle)
{
    CanUsbDrvCounters c{};
    // The EXPECT fails the test for a handle that is not open, and the counters then stay zero.
    EXPECT_EQ(CANUSB_OK, canusbdrv_GetCounters(handle, &c));
    return c;
}

// Waits until the driver has taken in `bytes` bytes from the device.
bool Received(int32_t handle, std::size_t bytes)
{
    // bytesReceived counts raw bytes taken from the pty. Waiting for the full traffic size means
    // every line sent has been read before the checks run.
    return Eventually([&] { return Counters(handle).bytesReceived >= bytes; });
}

CANMsg Frame(uint32_t id, uint8_t flags, std::vector<uint8_t> data)
{
    CANMsg msg{};
    msg.id = id;
    msg.flags = flags;
    // The length comes from the number of bytes given.
    msg.len = static_cast<uint8_t>(data.size());
    std::copy(data.begin(), data.end(), msg.data);
    return msg;
}

class CanUsbDriver : public ::testing::Test {
protected:
    // A failed check must not leave a channel open for the next test.
    void TearDown() override
    {
        // Handles run from 1 to 16: HandlesAreSmallAndReused finds 17 not open. Closing a handle
        // that is not open only returns CANUSB_ERR_NOT_OPEN, so every handle is closed here.
        for (int32_t handle = 1; handle <= 16; ++handle)
            canusb_Close(handle);
    }

    int32_t Open(const char* bitRate = "125", uint32_t flags = CANUSB_FLAG_TIMESTAMP)
    {
        // A null name opens the first listed adapter. The third and fourth arguments reach the
        // device as "M00000000" and "mFFFFFFFF".
        return canusb_Open(nullptr, bitRate, 0, 0xFFFFFFFFu, flags);
    }

    FakeCanUsbDevice device;
    ScopedEnv devices{"CANUSB_DEVICES", device.Path()};
    ScopedEnv baud{"CANUSB_BAUD", std::nullopt};
};

} // namespace

TEST_F(CanUsbDriver, LineSpeedFromTheEnvironmentOrTheCallerElse3000000)
{
    // The pseudo-terminal has no low-latency mode to ask for (TIOCGSERIAL fails): every open here
    // shows that it still opens.
    struct Case {
        std::optional<std::string> env;
        const char* given;
        int32_t result;
        unsigned speed;
    };
    // An empty environment value or an empty caller value counts as unset, which gives the default
    // 3000000. A set environment value overrides the caller's. A non-standard, non-numeric or
    // negative speed fails the open with CANUSB_ERR_INVALID_PARAM before anything is sent.
    const Case cases[] = {
        {std::nullopt, nullptr, 1, 3000000},
        {std::nullopt, "", 1, 3000000},
        {"", nullptr, 1, 3000000},
        {std::nullopt, "921600", 1, 921600},
        {"115200", "921600", 1, 115200}, // the environment wins
        {"4000000", nullptr, 1, 4000000},
        {"250000", nullptr, CANUSB_ERR_INVALID_PARAM, 0}, // not a standard speed
        {std::nullopt, "fast", CANUSB_ERR_INVALID_PARAM, 0},
        {"-9600", nullptr, CANUSB_ERR_INVALID_PARAM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.env.value_or("(unset)")) + " / " + (c.given ? c.given : "(null)"));
        ScopedEnv env("CANUSB_BAUD", c.env);
        // SetLineSpeed accepts even "fast". Speeds are checked only when Open uses them, which is
        // why the refusal shows up as the open's result.
        ASSERT_EQ(CANUSB_OK, canusbdrv_SetLineSpeed(c.given));
        const std::size_t before = device.Commands().size();
        const int32_t handle = Open();
        EXPECT_EQ(c.result, handle);
        if (handle > 0) {
            EXPECT_EQ(c.speed, device.LineSpeed());
            EXPECT_EQ(CANUSB_OK, canusb_Close(handle));
        } else {
            EXPECT_EQ(before, device.Commands().size()); // nothing was sent to the device
        }
    }
    // Puts the caller's speed back to unset, so later tests get the default.
    canusbdrv_SetLineSpeed(nullptr);
}

TEST_F(CanUsbDriver, OpenSetsUpTheDeviceAndCloseClosesIt)
{
    const int32_t handle = Open();
    ASSERT_EQ(1, handle);
    // The open sequence is a bare CR, "C", the bit rate (125 gives S4), the acceptance code and
    // mask, "Z1" for time stamps, and finally "O". The handle is 1 because TearDown left every
    // channel closed.
    EXPECT_EQ((std::vector<std::string>{"", "C", "S4", "M00000000", "mFFFFFFFF", "Z1", "O"}), device.Commands());
    EXPECT_TRUE(device.IsOpen());

    EXPECT_EQ(CANUSB_OK, canusb_Close(handle));
    EXPECT_EQ("C", device.Commands().back());
    EXPECT_FALSE(device.IsOpen());
    // A second close on the same handle finds it already closed.
    EXPECT_EQ(CANUSB_ERR_NOT_OPEN, canusb_Close(handle));

    // Without the time-stamp flag "Z1" is not sent; a refused "Z1" is not fatal either.
    const std::size_t before = device.Commands().size();
    // "1000" gives S8. Flags of 0 drop "Z1" from the sequence, and only the commands sent since
    // before are compared.
    ASSERT_EQ(1, Open("1000", 0));
    const std::vector<std::string> commands = device.Commands();
    EXPECT_EQ((std::vector<std::string>{"", "C", "S8", "M00000000", "mFFFFFFFF", "O"}),
              std::vector<std::string>(commands.begin() + static_cast<std::ptrdiff_t>(before), commands.end()));
    EXPECT_EQ(CANUSB_OK, canusb_Close(1));
    // A device that refuses "Z1" still opens, because time stamps are optional.
    device.Refuse("Z");
    ASSERT_EQ(1, Open());
    EXPECT_EQ(CANUSB_OK, canusb_Close(1));
}

TEST_F(CanUsbDriver, OpenFailures)
{
    // A missing bit rate is refused before the device is touched, so no command is recorded.
    EXPECT_EQ(CANUSB_ERR_INVALID_PARAM, Open(""));
    EXPECT_EQ(CANUSB_ERR_INVALID_PARAM, Open(nullptr));
    EXPECT_TRUE(device.Commands().empty());
    // A name that is not listed and a path that does not exist both give NO_DEVICE. /dev/null
    // exists but is no tty, so it gives ERR_OPEN.
    EXPECT_EQ(CANUSB_ERR_NO_DEVICE, canusb_Open("no-such-adapter", "125", 0, 0xFFFFFFFFu, 1));
    EXPECT_EQ(CANUSB_ERR_NO_DEVICE, canusb_Open("/dev/no-such-tty", "125", 0, 0xFFFFFFFFu, 1));
    EXPECT_EQ(CANUSB_ERR_OPEN, canusb_Open("/dev/null", "125", 0, 0xFFFFFFFFu, 1)); // not a tty
    {
        ScopedEnv none("CANUSB_DEVICES", "");
        EXPECT_EQ(CANUSB_ERR_NO_DEVICE, Open());
    }

    // A refused bit rate or open command fails with CANUSB_ERR_COMMAND and leaves the device
    // closed.
    for (const char* refused : {"S", "O"}) {
        FakeCanUsbDevice refusing;
        refusing.Refuse(refused);
        ScopedEnv env("CANUSB_DEVICES", refusing.Path());
        EXPECT_EQ(CANUSB_ERR_COMMAND, Open()) << refused;
        EXPECT_FALSE(refusing.IsOpen());
    }

    FakeCanUsbDevice silent;
    silent.SetSilent(true);
    ScopedEnv env("CANUSB_DEVICES", silent.Path());
    EXPECT_EQ(CANUSB_ERR_TIMEOUT, Open());

    // After all these failures the first handle is still free, and one device opens once.
    ASSERT_EQ(1, canusb_Open(device.Path().c_str(), "125", 0, 0xFFFFFFFFu, 1));
    EXPECT_EQ(CANUSB_ERR_BUSY, canusb_Open(device.Path().c_str(), "125", 0, 0xFFFFFFFFu, 1));
    EXPECT_EQ(CANUSB_OK, canusb_Close(1));
}

TEST_F(CanUsbDriver, HandlesAreSmallAndReused)
{
    FakeCanUsbDevice second;
    ScopedEnv env("CANUSB_DEVICES", device.Path() + ":" + second.Path());
    EXPECT_EQ(1, canusb_Open(device.Path().c_str(), "125", 0, 0xFFFFFFFFu, 1));
    EXPECT_EQ(2, canusb_Open(second.Path().c_str(), "125", 0, 0xFFFFFFFFu, 1));
    EXPECT_EQ(CANUSB_OK, canusb_Close(1));
    // The lowest free handle is reused: closing 1 while 2 stays open makes the next open return 1
    // again.
    EXPECT_EQ(1, canusb_Open(device.Path().c_str(), "250", 0, 0xFFFFFFFFu, 1));

    // Each handle writes to its own device.
    CANMsg msg = Frame(0x10, 0, {1});
    EXPECT_EQ(CANUSB_OK, canusb_Write(2, &msg));
    // "t010101" is id 010, length 1 and byte 01, and it reaches only the device behind handle 2.
    EXPECT_EQ((std::vector<std::string>{"t010101"}), second.Transmitted());
    EXPECT_TRUE(device.Transmitted().empty());

    EXPECT_EQ(CANUSB_OK, canusb_Close(1));
    EXPECT_EQ(CANUSB_OK, canusb_Close(2));
    // 0 and -1 are below the range, 17 is above it, and 3 was never opened: all of them answer
    // NOT_OPEN.
    for (int32_t bad : {0, -1, 17, 3})
        EXPECT_EQ(CANUSB_ERR_NOT_OPEN, canusb_Read(bad, &msg)) << bad;
}

TEST_F(CanUsbDriver, ListsAdapters)
{
    FakeCanUsbDevice second;
    FakeCanUsbDevice third;
    ScopedEnv env("CANUSB_DEVICES", device.Path() + ":" + second.Path() + ":" + third.Path());
    char name[100];
    // getFirstAdapter returns the number of adapters and writes the first name. getNextAdapter
    // returns 2 and then 3, the position of the name it wrote. Past the end it returns NO_DEVICE
    // and writes an empty name.
    ASSERT_EQ(3, canusb_getFirstAdapter(name, sizeof name));
    EXPECT_EQ(device.Path(), name);
    EXPECT_EQ(2, canusb_getNextAdapter(name, sizeof name));
    EXPECT_EQ(second.Path(), name);
    EXPECT_EQ(3, canusb_getNextAdapter(name, sizeof name));
    EXPECT_EQ(third.Path(), name);
    EXPECT_EQ(CANUSB_ERR_NO_DEVICE, canusb_getNextAdapter(name, sizeof name));
    EXPECT_STREQ("", name);

    // A short buffer gets a cut, terminated name.
    char tiny[6];
    // The buffer is filled with 'x' so the check can see the terminator. Six bytes hold the first
    // 5 characters plus the NUL.
    std::memset(tiny, 'x', sizeof tiny);
    ASSERT_EQ(3, canusb_getFirstAdapter(tiny, sizeof tiny));
    EXPECT_EQ(device.Path().substr(0, 5), tiny);
    EXPECT_EQ(CANUSB_ERR_INVALID_PARAM, canusb_getFirstAdapter(nullptr, 10));

    ScopedEnv none("CANUSB_DEVICES", "");
    // An empty device list gives a count of 0.
    EXPECT_EQ(0, canusb_getFirstAdapter(name, sizeof name));
}

TEST_F(CanUsbDriver, ReceivesGoodLinesAndDropsGarbledOnes)
{
    const int32_t handle = Open();
    ASSERT_EQ(1, handle);
    const std::string overlong(200, '7');
    // Five lines are good: t1232AABB, the extended 8-byte frame, R000004560, r7FF20123 and t0010.
    // Five are garbled: t12, t1234AA, the t12 ended by BEL, tZZZ0 and the overlong run. The BEL
    // counts as the one stray answer.
    const std::string traffic = "t1232AABB\r"
                                "t12\r" // cut short
                                "T01ABCDEF81122334455667788\r"
                                "t1234AA\r" // data shorter than the length
                                "t12\a" // a line broken off by BEL
                                "R000004560\r"
                                "tZZZ0\r" // not hex
        + overlong + // no CR for far too long ...
        "\r" // ... dropped as one line
        "r7FF20123\r" // remote frame with time stamp
        "t0010\n\r"; // CR LF
    device.Send(traffic);
    ASSERT_TRUE(Received(handle, traffic.size()));

    struct Expected {
        uint32_t id;
        uint8_t flags;
        uint8_t len;
        std::vector<uint8_t> data;
    };
    const Expected expected[] = {
        {0x123, 0, 2, {0xAA, 0xBB}},
        {0x1ABCDEF, CANMSG_EXTENDED, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {0x456, CANMSG_EXTENDED | CANMSG_RTR, 0, {}},
        {0x7FF, CANMSG_RTR, 2, {}},
        {0x001, 0, 0, {}},
    };
    for (const Expected& e : expected) {
        CANMsg msg{};
        // Filling the message with 0xEE shows which bytes a read writes. The data bytes past the
        // length come back zero, while the reserved bytes keep 0xEE.
        std::memset(&msg, 0xEE, sizeof msg);
        ASSERT_EQ(CANUSB_OK, canusb_Read(handle, &msg)) << std::hex << e.id;
        EXPECT_EQ(e.id, msg.id);
        EXPECT_EQ(e.flags, msg.flags);
        EXPECT_EQ(e.len, msg.len);
        uint8_t data[8] = {};
        std::copy(e.data.begin(), e.data.end(), data);
        EXPECT_EQ(0, std::memcmp(data, msg.data, 8)) << std::hex << e.id;
        EXPECT_EQ(0xEE, msg.reserved[0]); // the trailing bytes are the caller's
        EXPECT_EQ(0xEE, msg.reserved[1]);
        // Only the remote frame r7FF20123 has a stamp checked here: 0123 follows its length digit
        // 2.
        if (e.id == 0x7FF) {
            EXPECT_EQ(0x0123u, msg.timestamp);
        }
    }
    CANMsg msg{};
    EXPECT_EQ(CANUSB_ERR_NO_MESSAGE, canusb_Read(handle, &msg));

    const CanUsbDrvCounters c = Counters(handle);
    EXPECT_EQ(5u, c.framesReceived);
    EXPECT_EQ(5u, c.garbledLines);
    EXPECT_EQ(1u, c.strayAnswers); // the BEL, which answered no command
    EXPECT_EQ(CANUSB_OK, canusb_Close(handle));
}

TEST_F(CanUsbDriver, FlushDiscardsAndAFullQueueDropsTheNewest)
{
    const int32_t handle = Open();
    ASSERT_EQ(1, handle);
    std::string lines;
    // Every line is an extended frame with length 0 and id i. The queue keeps the first
    // CANUSB_RX_QUEUE_SIZE frames and counts each of the 10 later ones in rxOverruns.
    const int total = CANUSB_RX_QUEUE_SIZE + 10;
    for (int i = 0; i < total; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "T%08X0\r", i);
        lines += line;
    }
    device.Send(lines);
    ASSERT_TRUE(Received(handle, lines.size()));
    EXPECT_EQ(10u, Counters(handle).rxOverruns);

    CANMsg msg{};
    // Ids 0, 1 and 2 come out first, which shows that the oldest frames were kept.
    for (uint32_t i = 0; i < 3; ++i) {
        ASSERT_EQ(CANUSB_OK, canusb_Read(handle, &msg));
        EXPECT_EQ(i, msg.id);
    }
    // Flush empties the queue, so the next read finds nothing. After the close, the same flush
    // reports NOT_OPEN.
    EXPECT_EQ(CANUSB_OK, canusb_Flush(handle, 0));
    EXPECT_EQ(CANUSB_ERR_NO_MESSAGE, canusb_Read(handle, &msg));
    EXPECT_EQ(CANUSB_OK, canusb_Close(handle));
    EXPECT_EQ(CANUSB_ERR_NOT_OPEN, canusb_Flush(handle, 0));
}

TEST_F(CanUsbDriver, WriteReportsWhatTheDeviceDid)
{
    const int32_t handle = Open();
    ASSERT_EQ(1, handle);
    // The driver gets "T01ABCDEF2DEAD" for the extended frame and "r1234" for the remote frame
    // with length 4.
    CANMsg msg = Frame(0x1ABCDEF, CANMSG_EXTENDED, {0xDE, 0xAD});
    EXPECT_EQ(CANUSB_OK, canusb_Write(handle, &msg));
    msg = Frame(0x123, CANMSG_RTR, {});
    msg.len = 4;
    EXPECT_EQ(CANUSB_OK, canusb_Write(handle, &msg));

    // When the device answers with a bare CR instead of z or Z, the write still counts as done.
    device.SetPlainTransmitAnswers(true); // other SLCAN devices answer with a bare CR
    msg = Frame(0x7FF, 0, {1, 2, 3});
    EXPECT_EQ(CANUSB_OK, canusb_Write(handle, &msg));

    // A refused "t" gives CANUSB_ERR_COMMAND, and the frame is not counted in framesSent.
    device.Refuse("t"); // transmit buffer full
    EXPECT_EQ(CANUSB_ERR_COMMAND, canusb_Write(handle, &msg));

    // Each invalid frame is refused before anything is sent: 0x800 for a standard id, a length of
    // 9, and a null message. Transmitted therefore holds only the three accepted lines.
    msg = Frame(0x800, 0, {}); // does not fit 11 bits: nothing is sent
    EXPECT_EQ(CANUSB_ERR_INVALID_PARAM, canusb_Write(handle, &msg));
    msg.len = 9;
    msg.flags = CANMSG_EXTENDED;
    EXPECT_EQ(CANUSB_ERR_INVALID_PARAM, canusb_Write(handle, &msg));
    EXPECT_EQ(CANUSB_ERR_INVALID_PARAM, canusb_Write(handle, nullptr));

    EXPECT_EQ((std::vector<std::string>{"T01ABCDEF2DEAD", "r1234", "t7FF3010203"}), device.Transmitted());
    EXPECT_EQ(3u, Counters(handle).framesSent);

    EXPECT_EQ(CANUSB_OK, canusb_Close(handle));
    // A write after the close reports NOT_OPEN and adds no command on the device.
    const std::size_t commands = device.Commands().size();
    msg = Frame(0x10, 0, {});
    EXPECT_EQ(CANUSB_ERR_NOT_OPEN, canusb_Write(handle, &msg));
    EXPECT_EQ(commands, device.Commands().size());
}

// Two threads write while a third reads: every frame arrives whole and in its thread's order.
TEST_F(CanUsbDriver, TwoWritersAndAReader)
{
    const int32_t handle = Open();
    ASSERT_EQ(1, handle);
    // Each writer's id and first data byte encode its loop index, so the order of its frames can
    // be checked afterwards.
    constexpr int kPerWriter = 200;
    constexpr int kIncoming = 500;

    std::atomic<int> writeFailures{0};
    auto writer = [&](uint8_t flags, uint32_t base) {
        for (int i = 0; i < kPerWriter; ++i) {
            CANMsg msg = Frame(base + static_cast<uint32_t>(i), flags,
                               {static_cast<uint8_t>(i), 0x55, 0xAA, static_cast<uint8_t>(i >> 8)});
            if (canusb_Write(handle, &msg) != CANUSB_OK)
                writeFailures.fetch_add(1);
        }
    };
    std::vector<CANMsg> got;
    // got is used only by this thread until the join. The reader polls with 1 ms sleeps, and the
    // 60 s deadline ends the loop even when frames go missing.
    std::thread reader([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (got.size() < kIncoming && std::chrono::steady_clock::now() < deadline) {
            CANMsg msg{};
            if (canusb_Read(handle, &msg) == CANUSB_OK)
                got.push_back(msg);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // Standard ids run from 0x100 to 0x1C7 and stay within 11 bits. Extended ids start at
    // 0x1000000.
    std::thread a(writer, 0, 0x100);
    std::thread b(writer, CANMSG_EXTENDED, 0x1000000);
    for (int i = 0; i < kIncoming; ++i) {
        char line[32];
        // Each line has id i modulo 0x800, length 1 and the byte i & 0xFF. For i = 300 that is
        // "t12C12C".
        std::snprintf(line, sizeof line, "t%03X1%02X\r", i % 0x800, i & 0xFF);
        device.Send(line);
    }
    a.join();
    b.join();
    reader.join();

    EXPECT_EQ(0, writeFailures.load());
    const std::vector<std::string> sent = device.Transmitted();
    ASSERT_EQ(2u * kPerWriter, sent.size());
    int nextStandard = 0;
    int nextExtended = 0;
    // Lines from the two writers interleave in any order, so each kind is checked against its own
    // counter. Each line must be whole, and each writer's lines in order. With nextStandard at 2,
    // the line must be "t10240255AA00".
    for (const std::string& line : sent) {
        char expected[40];
        if (line[0] == 't') {
            std::snprintf(expected, sizeof expected, "t%03X4%02X55AA%02X", 0x100 + nextStandard, nextStandard & 0xFF,
                          nextStandard >> 8);
            ++nextStandard;
        } else {
            std::snprintf(expected, sizeof expected, "T%08X4%02X55AA%02X", 0x1000000 + nextExtended,
                          nextExtended & 0xFF, nextExtended >> 8);
            ++nextExtended;
        }
        ASSERT_EQ(expected, line);
    }
    ASSERT_EQ(static_cast<std::size_t>(kIncoming), got.size());
    // Frames arriving while both writers are busy keep their order on the bus.
    for (int i = 0; i < kIncoming; ++i) {
        EXPECT_EQ(static_cast<uint32_t>(i % 0x800), got[i].id);
        EXPECT_EQ(static_cast<uint8_t>(i & 0xFF), got[i].data[0]);
    }
    const CanUsbDrvCounters c = Counters(handle);
    EXPECT_EQ(0u, c.garbledLines);
    EXPECT_EQ(0u, c.strayAnswers);
    EXPECT_EQ(CANUSB_OK, canusb_Close(handle));
}

TEST_F(CanUsbDriver, DeviceThatDisappearsGivesErrorsNotHangs)
{
    const int32_t handle = Open();
    ASSERT_EQ(1, handle);
    // The traffic ends in the unfinished "t30". It is counted once as garbled when the device
    // goes, and the two complete frames stay queued.
    const std::string traffic = "t1001AA\rt2001BB\rt30";
    device.Send(traffic);
    ASSERT_TRUE(Received(handle, traffic.size()));
    device.Vanish(); // unplugged in the middle of a line

    // What arrived before is still handed out, then the loss is reported.
    CANMsg msg{};
    EXPECT_EQ(CANUSB_OK, canusb_Read(handle, &msg));
    EXPECT_EQ(0x100u, msg.id);
    EXPECT_EQ(CANUSB_OK, canusb_Read(handle, &msg));
    EXPECT_EQ(0x200u, msg.id);
    ASSERT_TRUE(Eventually([&] { return canusb_Read(handle, &msg) == CANUSB_ERR_DEVICE_GONE; }));
    EXPECT_EQ(1u, Counters(handle).garbledLines); // the cut line
    msg = Frame(0x10, 0, {});
    // Once the loss is known, writes and flushes report DEVICE_GONE too. Close still succeeds and
    // frees the handle, and after that the handle is NOT_OPEN.
    EXPECT_EQ(CANUSB_ERR_DEVICE_GONE, canusb_Write(handle, &msg));
    EXPECT_EQ(CANUSB_ERR_DEVICE_GONE, canusb_Flush(handle, 0));
    EXPECT_EQ(CANUSB_OK, canusb_Close(handle));
    EXPECT_EQ(CANUSB_ERR_NOT_OPEN, canusb_Read(handle, &msg));
}

TEST_F(CanUsbDriver, DeviceThatDisappearsWhileAWriterWaits)
{
    const int32_t handle = Open();
    ASSERT_EQ(1, handle);
    device.SetSilent(true);
    // The value 1 is neither of the results expected below, so a write that never set the result
    // fails the check.
    std::atomic<int32_t> result{1};
    std::thread writer([&] {
        CANMsg msg = Frame(0x10, 0, {});
        result = canusb_Write(handle, &msg);
    });
    // "t0100" is id 010 with length 0. Waiting until the device has seen it means the unplug comes
    // while the silent device leaves the writer waiting for a reply.
    ASSERT_TRUE(device.WaitForCommand("t0100"));
    device.Vanish();
    writer.join();
    // Gone, or (on a very slow machine) timed out first; never success.
    EXPECT_TRUE(result == CANUSB_ERR_DEVICE_GONE || result == CANUSB_ERR_TIMEOUT) << result;
    EXPECT_EQ(CANUSB_OK, canusb_Close(handle));
}

// canusbdrv_WaitForFrame ends when a frame is queued (at once when one is), at a wake (also
// one asked for before), when the device goes and when the channel closes; else at its time-out.
TEST_F(CanUsbDriver, WaitForFrameEndsAtAFrameAWakeTheDeviceGoingOrAClose)
{
    // Before any open, both calls report NOT_OPEN.
    EXPECT_EQ(CANUSB_ERR_NOT_OPEN, canusbdrv_WaitForFrame(1, 10));
    EXPECT_EQ(CANUSB_ERR_NOT_OPEN, canusbdrv_WakeWaiter(1));
    const int32_t handle = Open();
    ASSERT_EQ(1, handle);
    constexpr uint32_t kLong = 20000; // never reached unless the wait is broken

    const auto start = std::chrono::steady_clock::now();
    // The time-out is in milliseconds: with nothing queued, the wait returns NO_MESSAGE no sooner
    // than 30 ms.
    EXPECT_EQ(CANUSB_ERR_NO_MESSAGE, canusbdrv_WaitForFrame(handle, 30));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));

    std::thread sender([&] { device.Send("t1001AA\r"); });
    EXPECT_EQ(CANUSB_OK, canusbdrv_WaitForFrame(handle, kLong));
    sender.join();
    // Waiting does not take the frame, so a second wait returns at once. Only canusb_Read removes
    // the frame from the queue.
    EXPECT_EQ(CANUSB_OK, canusbdrv_WaitForFrame(handle, kLong)); // still queued
    CANMsg msg{};
    ASSERT_EQ(CANUSB_OK, canusb_Read(handle, &msg));

    // A wake from another thread ends the wait with NO_MESSAGE. A wake given while no one waits is
    // kept, and it ends the next wait at once.
    std::thread waker([&] { EXPECT_EQ(CANUSB_OK, canusbdrv_WakeWaiter(handle)); });
    EXPECT_EQ(CANUSB_ERR_NO_MESSAGE, canusbdrv_WaitForFrame(handle, kLong));
    waker.join();
    EXPECT_EQ(CANUSB_OK, canusbdrv_WakeWaiter(handle));
    EXPECT_EQ(CANUSB_ERR_NO_MESSAGE, canusbdrv_WaitForFrame(handle, kLong));

    std::thread unplug([&] { device.Vanish(); });
    // The unplug ends the wait without a frame, and reads then report DEVICE_GONE.
    EXPECT_EQ(CANUSB_ERR_NO_MESSAGE, canusbdrv_WaitForFrame(handle, kLong));
    unplug.join();
    ASSERT_TRUE(Eventually([&] { return canusb_Read(handle, &msg) == CANUSB_ERR_DEVICE_GONE; }));

    std::thread closer([&] { EXPECT_EQ(CANUSB_OK, canusb_Close(handle)); });
    // Depending on timing, the wait either began before the close and was ended by it, or found
    // the handle already closed. Either way the result is not OK.
    EXPECT_NE(CANUSB_OK, canusbdrv_WaitForFrame(handle, kLong)); // closing, or closed already
    closer.join();
}
