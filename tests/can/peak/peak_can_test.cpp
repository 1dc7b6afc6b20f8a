// CPeakCan against the stand-in libpcanbasic.so, loaded through the library search path
// (LD_LIBRARY_PATH holds the stand-in folder for this program).
#include "can/peak/peak_can.h"
#include "standins/standin_client.h"
#include "standins/standin_control.h"
#include "support/scripted_prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Lets length be smaller than the number of bytes given, so tests can show that data beyond length
// still travels. Give at most as many bytes as data holds.
CanFrame MakeFrame(std::uint32_t id, std::uint8_t flags, std::uint8_t length, std::initializer_list<std::uint8_t> bytes)
{
    CanFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = length;
    std::size_t i = 0;
    for (std::uint8_t b : bytes)
        frame.data[i++] = b;
    return frame;
}

// A raw record as CAN_Read hands it out: message then time stamp.
struct RawRecord {
    pcanbasic::Msg message;
    pcanbasic::Timestamp timestamp;
};
// Pins the record at 24 bytes, which is what InjectRaw receives below as sizeof raw. If either
// library type changed size, the build stops here.
static_assert(sizeof(RawRecord) == 24);

class PeakCanTest : public ::testing::Test {
protected:
    // Each test starts from a loaded library and a client returned to its clean state. A peer
    // collects every frame the adapter writes, so tests can check what actually reached the bus
    // side.
    void SetUp() override
    {
        ASSERT_TRUE(client.IsLoaded()) << client.LoadError();
        client.Reset();
        // The peer and Sent() both touch sent, so each takes mutex first.
        client.SetPeer([this](const CanFrame& frame) {
            std::lock_guard lock(mutex);
            sent.push_back(frame);
        });
    }
    void TearDown() override
    {
        // The peer captures this, so it is removed before the fixture is destroyed. CanFinish then
        // releases the library even when a test stopped partway.
        client.SetPeer({});
        adapter.CanFinish(err, sizeof err);
    }

    // The defaults open the first name at speed code 6, which gives channel 0x51.
    void Open(const char* name = "Peak CAN - USB 1", int speedCode = 6)
    {
        ASSERT_TRUE(adapter.Initialise(err, sizeof err, speedCode)) << err;
        ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, name, speedCode)) << err;
    }

    // Returns a copy made under the lock, so callers can index it after the lock is released.
    std::vector<CanFrame> Sent()
    {
        std::lock_guard lock(mutex);
        return sent;
    }

    CStandinClient client{pcanbasic::kLibraryName};
    CPeakCan adapter;
    char err[kErrTextSize] = {};
    std::mutex mutex;
    std::vector<CanFrame> sent;
};

TEST_F(PeakCanTest, RunsTheWholeLifecycle)
{
    // The prompt answers Ok to any box, and the test ends by checking that none was shown.
    testsupport::CScriptedPrompt prompt{PromptAnswer::Ok};
    testsupport::ScopedCurrentPrompt currentPrompt{prompt};
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;

    CStringAdapterList list;
    // The stale entry must not survive. GetAdapterNames leaves exactly eight names and selects the
    // first.
    list.Append("stale");
    ASSERT_TRUE(adapter.GetAdapterNames(err, sizeof err, list));
    ASSERT_EQ(8u, list.names.size());
    EXPECT_EQ("Peak CAN - USB 1", list.names.front());
    EXPECT_EQ("Peak CAN - USB 8", list.names.back());
    EXPECT_EQ("Peak CAN - USB 1", list.SelectedText());

    // The third name opens channel 0x53 at 500 kbit/s with bus-off auto reset switched on.
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "Peak CAN - USB 3", 6)) << err;
    // The handle is 0x50 plus the number after the name prefix: 3 gives 0x53.
    EXPECT_EQ(0x53, adapter.ChannelHandle());
    // Initialise made no CAN_Initialize call of its own, because the only recorded call comes from
    // this open.
    EXPECT_EQ(std::vector<std::string>{"0x0053 0x001C 0 0 0"}, client.CallHistory("CAN_Initialize"));
    EXPECT_EQ(std::vector<std::string>{"0x0053 7 1 4"}, client.CallHistory("CAN_SetValue"));

    // Written: every data byte travels, also those beyond the length.
    const CanFrame out = MakeFrame(0x18FF1234, kFrameExtended, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, out, true)) << err;
    ASSERT_EQ(1u, Sent().size());
    EXPECT_EQ(0x18FF1234u, Sent()[0].id);
    EXPECT_EQ(kFrameExtended, Sent()[0].flags);
    EXPECT_EQ(2, Sent()[0].length);
    // All eight bytes are compared even though length is 2.
    EXPECT_EQ(0, std::memcmp(out.data, Sent()[0].data, 8));

    // Nothing waiting: the library's queue-empty status is the sentence.
    CanFrame in;
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, in));
    // Status 32 is 0x20, and its meaning is added in brackets after the number.
    EXPECT_STREQ("ReadCanDevice failed reason 32 (the receive queue is empty)", err);

    // Inject queues a frame for the adapter to read. data[7] shows that all eight bytes come back
    // even though length is 3.
    ASSERT_TRUE(client.Inject(MakeFrame(0x123, 0, 3, {9, 8, 7, 6, 5, 4, 3, 2})));
    ASSERT_TRUE(adapter.ReadCanDevice(err, sizeof err, in)) << err;
    EXPECT_EQ(0x123u, in.id);
    EXPECT_EQ(0, in.flags);
    EXPECT_EQ(3, in.length);
    EXPECT_EQ(2, in.data[7]);

    EXPECT_TRUE(adapter.FlushCanDevice(err, sizeof err));
    ASSERT_TRUE(adapter.CloseCanDevice(err, sizeof err)) << err;
    EXPECT_EQ(std::vector<std::string>{"0x0053"}, client.CallHistory("CAN_Uninitialize"));
    // A successful close sets the handle back to 0.
    EXPECT_EQ(0, adapter.ChannelHandle());

    // Writing after the close (the link's poll frame) goes to channel 0, which the library
    // refuses: false, and nothing is sent.
    EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, out, true));
    EXPECT_STREQ("WriteCanDevice failed reason 7168 (invalid client handle)", err);
    // The write still reaches the library, with handle 0x0000, id, message type 0x02 for an
    // extended frame, and length 2. The library's refusal is what makes it fail.
    EXPECT_EQ("0x0000 0x18FF1234 0x02 2", client.CallHistory("CAN_Write").back());
    EXPECT_EQ(1u, Sent().size());

    // Opening again after a close works.
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "Peak CAN - USB 1", 4)) << err;
    ASSERT_TRUE(adapter.CloseCanDevice(err, sizeof err)) << err;

    // CanFinish leaves errText alone; afterwards no call reaches the released library.
    std::strcpy(err, "untouched");
    // CanFinish returns true and leaves err untouched.
    EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
    EXPECT_STREQ("untouched", err);
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, in));
    // Once the library is released, calls fail before reaching it and say so in err.
    EXPECT_STREQ("libpcanbasic.so is not loaded", err);
    EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, out, true));
    EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "Peak CAN - USB 1", 6));
    // Nothing written after the first close reached the peer.
    EXPECT_EQ(1u, Sent().size());

    // It can be initialised again.
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
    // No message box was raised at any point in the lifecycle.
    EXPECT_TRUE(prompt.Boxes().empty());
}

TEST_F(PeakCanTest, PassesTheBitTimingWordOfEachSpeedCode)
{
    const std::pair<int, const char*> cases[] = {
        {0, "0x0051 0x0000 0 0 0"}, {1, "0x0051 0x672F 0 0 0"},  {2, "0x0051 0x532F 0 0 0"}, {3, "0x0051 0x472F 0 0 0"},
        {4, "0x0051 0x031C 0 0 0"}, {5, "0x0051 0x011C 0 0 0"},  {6, "0x0051 0x001C 0 0 0"}, {7, "0x0051 0x0014 0 0 0"},
        {8, "0x0051 0x0000 0 0 0"}, {-1, "0x0051 0x0000 0 0 0"},
    };
    // Initialise gets speed code 0, but each open's own speed code selects the timing word. Codes
    // 0, 8 and -1 all give 0x0000.
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 0)) << err;
    for (const auto& [speedCode, expected] : cases) {
        ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "Peak CAN - USB 1", speedCode)) << err;
        EXPECT_EQ(expected, client.CallHistory("CAN_Initialize").back()) << speedCode;
        ASSERT_TRUE(adapter.CloseCanDevice(err, sizeof err)) << err;
    }
}

TEST(PeakCanChannel, ReadsTheNumberAfterTheNamePrefix)
{
    // The channel is 0x50 plus the integer read after the prefix: 12 gives 0x5C and -1 gives 0x4F.
    // Leading spaces and a plus sign are accepted, and reading stops at the first non-digit. A
    // name with no digits reads as 0. 4294967297 is 2^32 + 1, so it wraps to 1 and gives 0x51.
    const std::pair<const char*, int> cases[] = {
        {"Peak CAN - USB 1", 0x51},
        {"Peak CAN - USB 8", 0x58},
        {"Peak CAN - USB 12", 0x5C},
        {"Peak CAN - USB 3 spare", 0x53},
        {"Peak CAN - USB -1", 0x4F},
        {"Peak CAN - USB  +2", 0x52},
        {"Peak CAN - USB x", 0x50},
        {"Peak CAN - USB 4294967297", 0x51}, // wraps like the byte it ends in
        // Names too short to hold a number read as 0 instead of reading past their end.
        {"Peak CAN - USB", 0x50},
        {"", 0x50},
        {nullptr, 0x50},
    };
    for (const auto& [name, channel] : cases)
        EXPECT_EQ(channel, CPeakCan::ChannelForName(name)) << (name ? name : "null");
}

TEST_F(PeakCanTest, MapsMessageTypesAndFlagsBothWays)
{
    Open();
    struct ReadCase {
        std::uint8_t type;
        std::uint8_t len;
        std::uint8_t flags;
        std::uint8_t length;
    };
    // Read mapping: message type bit 0x01 gives kFrameRemote, 0x02 gives kFrameExtended, and 0x80
    // gives kFrameStatus. LEN becomes length, capped at 8.
    const ReadCase reads[] = {
        {0x00, 8, 0, 8},
        {0x03, 0, kFrameExtended | kFrameRemote, 0}, // extended remote frame
        {0x80, 4, kFrameStatus, 4},
        {0x82, 1, kFrameExtended | kFrameStatus, 1},
        {0x02, 12, kFrameExtended, 8}, // a length beyond 8 from the library is cut to 8
    };
    for (const ReadCase& c : reads) {
        // Value-initialised, so every field not set below is zero.
        RawRecord raw{};
        raw.message.ID = 0x1ABCDE;
        raw.message.MSGTYPE = c.type;
        raw.message.LEN = c.len;
        for (int i = 0; i < 8; ++i)
            raw.message.DATA[i] = static_cast<std::uint8_t>(0xA0 + i);
        // With these values the frame's timeStamp comes out as 123456, the stamp's first field.
        raw.timestamp = {123456, 1, 789};
        ASSERT_TRUE(client.InjectRaw(&raw, sizeof raw));
        CanFrame in;
        ASSERT_TRUE(adapter.ReadCanDevice(err, sizeof err, in)) << err;
        EXPECT_EQ(0x1ABCDEu, in.id);
        EXPECT_EQ(c.flags, in.flags) << int(c.type);
        EXPECT_EQ(c.length, in.length) << int(c.type);
        EXPECT_EQ(123456u, in.timeStamp);
        EXPECT_EQ(0xA7, in.data[7]);
    }

    // Writing reverses the mapping. 0xF8 holds none of the three defined flags, so the type
    // becomes 0x00.
    const std::pair<std::uint8_t, const char*> writes[] = {
        {0, "0x0051 0x7FF 0x00 8"},
        {kFrameExtended | kFrameStatus, "0x0051 0x7FF 0x82 8"},
        {kFrameExtended | kFrameRemote, "0x0051 0x7FF 0x03 8"},
        {0xF8, "0x0051 0x7FF 0x00 8"}, // undefined flag bits are not passed on
    };
    for (const auto& [flags, expected] : writes) {
        // No bytes are given, so only the id, type and length in the history are checked.
        ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(0x7FF, flags, 8, {}), true)) << err;
        EXPECT_EQ(expected, client.CallHistory("CAN_Write").back());
    }
}

TEST(PeakCanStatus, NumbersAreExplainedInPeaksWords)
{
    // Single known bits and handle values map to fixed phrases. Several causes are joined with ",
    // ", with the handle value first. Any bit without a documented meaning empties the whole
    // result, even next to a known bit, as 0x80000020 shows.
    const std::pair<pcanbasic::Status, const char*> cases[] = {
        {0x00020, "the receive queue is empty"},
        {0x00200, "PEAK's driver is not loaded"},
        {0x00400, "the adapter is in use by another program"},
        {0x01400, "invalid hardware handle: no PEAK adapter on this channel"},
        {0x01800, "invalid net handle"},
        {0x01C00, "invalid client handle"},
        {0x4000000, "the channel is not initialised"},
        // Bits that come together are each told; the handle bits are one value.
        {0x00014, "bus error: an error counter reached the light limit, bus off: the CAN controller left the bus"},
        {0x01420, "invalid hardware handle: no PEAK adapter on this channel, the receive queue is empty"},
        // Nothing to tell: success, or bits without a documented meaning.
        {0, ""},
        {0x100000, ""},
        {0x80000020, ""},
    };
    for (const auto& [status, meaning] : cases)
        EXPECT_EQ(meaning, CPeakCan::StatusMeaning(status)) << std::hex << status;
}

TEST_F(PeakCanTest, LibraryFailuresGiveTheirSentences)
{
    CanFrame frame = MakeFrame(0x100, 0, 1, {1});
    // One open lambda serves both as the call under test and as the setup for cases that need an
    // open channel.
    auto open = [&] { return adapter.OpenCanDevice(err, sizeof err, "Peak CAN - USB 1", 6); };
    struct Case {
        const char* function;
        std::uint32_t status;
        bool opened; // the channel is open when the call is made
        std::function<bool()> call;
        const char* sentence;
    };
    // The status is printed as a signed number: 0xFFFFFFFF appears as -1 and 0x80000000 as
    // -2147483648. When there is no meaning, no bracket follows. Each function words its failure
    // in its own way.
    const Case cases[] = {
        {"CAN_Initialize", 0x1C00, false, open, "OpenCanDevice failed with error 7168 (invalid client handle)"},
        {"CAN_SetValue", 0x4000, false, open, "Unable to set Bus off auto reset (error 16384: invalid parameter)"},
        {"CAN_Read", 0xFFFFFFFF, true, [&] { return adapter.ReadCanDevice(err, sizeof err, frame); },
         "ReadCanDevice failed reason -1"},
        {"CAN_Write", 0x80000000, true, [&] { return adapter.WriteCanDevice(err, sizeof err, frame, true); },
         "WriteCanDevice failed reason -2147483648"},
        {"CAN_Uninitialize", 1, true, [&] { return adapter.CloseCanDevice(err, sizeof err); },
         "Failed to close the CAN device result = 1 (the transmit buffer of the CAN controller is full)"},
        {"CAN_Write", 0x80, true, [&] { return adapter.WriteCanDevice(err, sizeof err, frame, true); },
         "WriteCanDevice failed reason 128 (the transmit queue is full)"},
    };
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
    for (const Case& c : cases) {
        // Each case starts from client.Reset, so only the status it sets is in force.
        client.Reset();
        if (c.opened) {
            ASSERT_TRUE(open()) << err;
        }
        ASSERT_TRUE(client.SetStatus(c.function, c.status));
        EXPECT_FALSE(c.call()) << c.function;
        EXPECT_STREQ(c.sentence, err) << c.function;
    }
    // Every write was refused, so no frame reached the peer.
    EXPECT_TRUE(Sent().empty());

    // A refused bus-off setting leaves the channel initialised: frames still arrive.
    client.Reset();
    client.SetStatus("CAN_SetValue", 0x4000);
    // The open reports failure, yet it keeps handle 0x52 and never calls CAN_Uninitialize, so the
    // channel stays initialised.
    ASSERT_FALSE(adapter.OpenCanDevice(err, sizeof err, "Peak CAN - USB 2", 6));
    EXPECT_EQ(0x52, adapter.ChannelHandle());
    EXPECT_EQ(0, client.CallCount("CAN_Uninitialize"));
    // Inject succeeding shows the channel is still live after the refused setting.
    EXPECT_TRUE(client.Inject(frame));

    // A failed close keeps the channel, so the close can be repeated.
    client.SetStatus("CAN_Uninitialize", 5);
    // On a failed close the handle stays 0x52, so a later close still knows which channel to
    // release.
    ASSERT_FALSE(adapter.CloseCanDevice(err, sizeof err));
    EXPECT_EQ(0x52, adapter.ChannelHandle());
    client.ClearStatus("CAN_Uninitialize");
    ASSERT_TRUE(adapter.CloseCanDevice(err, sizeof err)) << err;
    // The retry releases the same channel, and only its success resets the handle to 0.
    EXPECT_EQ("0x0052", client.CallHistory("CAN_Uninitialize").back());
    EXPECT_EQ(0, adapter.ChannelHandle());
}

} // namespace
