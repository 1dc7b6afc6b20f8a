// The simulated panel driven directly with frames: link supervision, block reads and writes,
// reset, LED test, switch and analogue reports, and the fault switches.
#include "sim_test_support.h"

#include <algorithm>

using namespace simtest;

namespace {

struct ReadResult {
    std::vector<std::uint8_t> bytes; // reassembled from the data frames
    std::vector<int> frameSizes; // payload bytes per data frame, as implied by the spacing
    CanFrame end;
};

// Requests a block (45 or 46) and reassembles the answer as a host at the given frame size
// would.
ReadResult ReadBlock(CSimPanel& panel, FrameLog& log, std::uint8_t request, int perFrame)
{
    log.Clear();
    panel.Receive(Request(request));
    EXPECT_TRUE(log.WaitCount(3, 1));
    ReadResult result;
    result.end = log.Of(3).front();
    const std::uint32_t length = (result.end.data[3] << 8) | result.end.data[4];
    result.bytes.assign(length, 0);
    const std::uint8_t dataCmd = request == 45 ? 43 : 47;
    unsigned expectPacket = 0;
    for (const CanFrame& frame : log.Of(dataCmd)) {
        const unsigned packet = (frame.data[1] << 8) | frame.data[2];
        EXPECT_EQ(packet, expectPacket++);
        for (int i = 0; i < perFrame && packet * perFrame + i < length; ++i)
            result.bytes[packet * perFrame + i] = frame.data[3 + i];
    }
    result.frameSizes.push_back(static_cast<int>(log.Of(dataCmd).size()));
    return result;
}

std::uint16_t EndChecksum(const CanFrame& end)
{
    return static_cast<std::uint16_t>(end.data[6] | (end.data[7] << 8));
}

struct WritePlan {
    int perFrame = 4;
    std::uint32_t lengthInEnd = 0; // 0 = the real length
    bool badChecksum = false;
    int dropPacket = -1;
    int shortPacket = -1; // sent with length 7
};

// Writes `bytes` as a host does (data frames, block end) and returns the acknowledgment.
CanFrame WriteBlock(CSimPanel& panel, FrameLog& log, std::uint8_t dataCmd, std::uint8_t kind,
                    const std::vector<std::uint8_t>& bytes, const WritePlan& plan)
{
    log.Clear();
    unsigned packet = 0;
    for (std::size_t offset = 0; offset < bytes.size(); offset += plan.perFrame, ++packet) {
        CanFrame frame =
            Frame(kHostId, {dataCmd, static_cast<std::uint8_t>(packet >> 8), static_cast<std::uint8_t>(packet)});
        for (int i = 0; i < plan.perFrame && offset + i < bytes.size(); ++i)
            frame.data[3 + i] = bytes[offset + i];
        if (static_cast<int>(packet) == plan.shortPacket)
            frame.length = 7;
        if (static_cast<int>(packet) != plan.dropPacket)
            panel.Receive(frame);
    }
    const std::uint32_t length = plan.lengthInEnd ? plan.lengthInEnd : static_cast<std::uint32_t>(bytes.size());
    std::uint16_t sum = ComputeChecksum(bytes.data(), bytes.size());
    if (plan.badChecksum)
        sum ^= 1;
    panel.Receive(Frame(kHostId,
                        {3, kind, 0, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), 0,
                         static_cast<std::uint8_t>(sum & 0xFF), static_cast<std::uint8_t>(sum >> 8)}));
    EXPECT_TRUE(log.WaitCount(5, 1));
    const auto acks = log.Of(5);
    return acks.empty() ? CanFrame{} : acks.front();
}

std::vector<std::uint8_t> ConfigBytes(const ConfigImage& image, std::size_t length)
{
    return {image.ConfigBlock.begin(), image.ConfigBlock.begin() + length};
}

} // namespace

class SimPanelTest : public PanelTest {};

TEST_F(SimPanelTest, PollIsAnsweredWithStatusAndStatusRepeatsOnItsOwn)
{
    SimPanelOptions options = QuietOptions(5, 0, 11);
    options.statusPeriodMs = 20;
    StartPanel(options);
    ASSERT_TRUE(log.WaitCount(0, 3)); // periodic status without any poll

    panel->Receive(Frame(kHostId, {53}));
    ASSERT_TRUE(panel->WaitUntil([](const SimPanelStats& s) { return s.pollsAnswered == 1; }, kWait));
    const CanFrame status = log.Of(0).back();
    EXPECT_EQ(status.id, kPanelId);
    EXPECT_EQ(status.flags, 0);
    EXPECT_EQ(status.length, 8);
    EXPECT_EQ(status.data[1], 5);
    EXPECT_EQ(status.data[2], 0);
    EXPECT_EQ(status.data[3], 11);

    // A poll on an identifier the panel does not listen on goes unanswered.
    SendAndSettle(Frame(0x791, {53}));
    EXPECT_EQ(panel->Stats().pollsAnswered, 2);
}

TEST_F(SimPanelTest, AnnouncementCarriesReceiveIdProductAndChecksum)
{
    SimPanelOptions options = QuietOptions(4);
    options.announce = true;
    StartPanel(options);
    ASSERT_TRUE(log.WaitCount(15, 1));
    const CanFrame a = log.Of(15).front();
    EXPECT_EQ(a.id, kPanelId);
    const std::vector<std::uint8_t> expected = {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5};
    EXPECT_EQ(std::vector<std::uint8_t>(a.data, a.data + 8), expected);

    // A 29-bit receive identifier travels with its marker; the panel then listens on the
    // extended identifier only, and transmits on its 29-bit send identifier.
    ConfigImage image = panel->Memory();
    SetPanelId(image, cfg::kReceiveId1, 0x80012345u);
    SetPanelId(image, cfg::kSendId1, 0x80000061u);
    panel->SetMemory(image);
    log.Clear();
    CanFrame reset = Request(6);
    reset.id = 0x12345;
    reset.flags = kFrameExtended;
    panel->Receive(Request(6)); // standard 0x790 is no longer the panel's
    panel->Receive(reset);
    ASSERT_TRUE(panel->WaitUntil([](const SimPanelStats& s) { return s.announcementsSent == 2; }, kWait));
    EXPECT_EQ(panel->Stats().resets, 1);
    const CanFrame b = log.Of(15).front();
    EXPECT_EQ(b.id, 0x61u);
    EXPECT_EQ(b.flags, kFrameExtended);
    EXPECT_EQ(b.data[1], 0x80);
    EXPECT_EQ(b.data[4], 0x45);
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, b.data, 6);
    EXPECT_EQ(ComputeChecksum(bytes, 8), b.data[6] | (b.data[7] << 8));
}

TEST_F(SimPanelTest, ReadFollowsTheVersion)
{
    struct Case {
        std::uint8_t minor;
        int perFrame;
        std::size_t length;
        std::size_t frames;
    };
    for (const Case c : {Case{10, 5, 628, 126}, Case{11, 5, 1624, 325}, Case{12, 4, 1624, 406}}) {
        SCOPED_TRACE(c.minor);
        StartPanel(QuietOptions(4, 0, c.minor));
        ConfigImage image = panel->Memory();
        EXPECT_EQ(image.ConfigBlock[cfg::kConfigVersion], c.length == 1624 ? 1 : 0);
        for (std::size_t i = 0; i < kAdminBlockSize - 2; ++i)
            image.AdminBlock[i] = static_cast<std::uint8_t>(0xA0 + i);
        for (std::size_t i = 0; i < kConfigBlockSize; ++i) // all but the identifiers
            if (i < cfg::kPanelIds || i >= cfg::kPanelIds + 4 * kPanelIdCount)
                image.ConfigBlock[i] = static_cast<std::uint8_t>(i * 7);
        panel->SetMemory(image);

        const ReadResult admin = ReadBlock(*panel, log, 46, c.perFrame);
        EXPECT_EQ(admin.end.data[1], 1);
        EXPECT_EQ(admin.bytes, std::vector<std::uint8_t>(image.AdminBlock.begin(), image.AdminBlock.end()));
        EXPECT_EQ(EndChecksum(admin.end), ComputeChecksum(image.AdminBlock.data(), kAdminBlockSize));

        const ReadResult config = ReadBlock(*panel, log, 45, c.perFrame);
        EXPECT_EQ(config.end.data[1], 0);
        EXPECT_EQ(config.bytes.size(), c.length);
        EXPECT_EQ(config.frameSizes.front(), static_cast<int>(c.frames));
        EXPECT_EQ(config.bytes, ConfigBytes(image, c.length));
        EXPECT_EQ(EndChecksum(config.end), ComputeChecksum(image.ConfigBlock.data(), c.length));
        panel->Stop();
    }
}

TEST_F(SimPanelTest, RequestsWithABadChecksumAreIgnored)
{
    StartPanel(QuietOptions());
    CanFrame wrongByte = Request(45);
    wrongByte.data[7] ^= 0x01;
    CanFrame swapped = Request(46);
    std::swap(swapped.data[6], swapped.data[7]);
    CanFrame badReset = Request(6);
    badReset.data[4] = 0x91; // checksum no longer covers the bytes
    for (const CanFrame& frame : {wrongByte, swapped, badReset})
        SendAndSettle(frame);
    const SimPanelStats stats = panel->Stats();
    EXPECT_EQ(stats.badChecksumRequests, 3);
    EXPECT_EQ(stats.blocksServed, 0);
    EXPECT_EQ(stats.resets, 0);
    EXPECT_TRUE(log.Of(43).empty());
    EXPECT_TRUE(log.Of(47).empty());
}

TEST_F(SimPanelTest, WriteIsCheckedBeforeItIsStored)
{
    StartPanel(QuietOptions(4, 0, 12));
    const ConfigImage before = panel->Memory();
    ConfigImage wanted = before;
    std::strcpy(reinterpret_cast<char*>(wanted.ConfigBlock.data()), "Pit  panel");
    UpdateChecksums(wanted);
    const std::vector<std::uint8_t> config = ConfigBytes(wanted, kConfigBlockSize);
    std::vector<std::uint8_t> reducedMarker = config;
    reducedMarker[cfg::kConfigVersion] = 0;

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        WritePlan plan;
        int result;
    };
    const std::vector<Case> cases = {
        {"checksum mismatch", config, {4, 0, true, -1}, 1},
        {"length in block end differs", config, {4, 1620, false, -1}, 2},
        {"a data frame missing", config, {4, 0, false, 17}, 2},
        {"a data frame cut short", config, {4, 0, false, -1, 300}, 2},
        {"reduced layout sent", ConfigBytes(wanted, kReducedConfigSize), {4, 0, false, -1}, 2},
        {"frames of the wrong size", config, {5, 0, false, -1}, 2},
        {"layout marker says reduced", reducedMarker, {4, 0, false, -1}, 3},
        {"accepted", config, {4, 0, false, -1}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CanFrame ack = WriteBlock(*panel, log, 43, 0, c.bytes, c.plan);
        EXPECT_EQ(ack.id, kPanelId);
        EXPECT_EQ(ack.data[1], 0);
        EXPECT_EQ(ack.data[2], c.result);
        EXPECT_EQ(panel->Memory().ConfigBlock, c.result == 0 ? wanted.ConfigBlock : before.ConfigBlock);
    }
    EXPECT_EQ(panel->Stats().blocksRejected, 7);

    // The admin block: 24 bytes, acknowledged with kind 1.
    std::vector<std::uint8_t> admin(kAdminBlockSize, 0x33);
    const CanFrame ack = WriteBlock(*panel, log, 47, 1, admin, {});
    EXPECT_EQ(ack.data[1], 1);
    EXPECT_EQ(ack.data[2], 0);
    const ConfigImage stored = panel->Memory();
    EXPECT_EQ(std::vector<std::uint8_t>(stored.AdminBlock.begin(), stored.AdminBlock.end()), admin);
}

TEST_F(SimPanelTest, ReducedPanelStoresOnlyTheReducedLayout)
{
    StartPanel(QuietOptions(1, 0, 10));
    const ConfigImage before = panel->Memory();
    std::vector<std::uint8_t> bytes = ConfigBytes(before, kReducedConfigSize);
    bytes[5] = 'X';
    const CanFrame ack = WriteBlock(*panel, log, 43, 0, bytes, {5, 0, false, -1});
    EXPECT_EQ(ack.data[2], 0);
    const ConfigImage after = panel->Memory();
    EXPECT_EQ(after.ConfigBlock[5], 'X');
    EXPECT_TRUE(std::equal(after.ConfigBlock.begin() + kReducedConfigSize, after.ConfigBlock.end(),
                           before.ConfigBlock.begin() + kReducedConfigSize));
    // The full layout is too long for this firmware.
    EXPECT_EQ(WriteBlock(*panel, log, 43, 0, ConfigBytes(before, kConfigBlockSize), {5, 0, false, -1}).data[2], 2);
}

TEST_F(SimPanelTest, ResetRestartsThroughTheBootloaderWhenNobodyAnswers)
{
    SimPanelOptions options = QuietOptions(4);
    options.announce = true;
    options.bootloaderSeeks = 2;
    options.bootloaderSeekPeriodMs = 5;
    StartPanel(options);
    ASSERT_TRUE(log.WaitCount(15, 1));
    const auto seeks = log.Of(254);
    ASSERT_EQ(seeks.size(), 2u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(seeks[0].data + 1), 7), "18F4580");

    panel->Receive(Request(6));
    ASSERT_TRUE(panel->WaitUntil([](const SimPanelStats& s) { return s.announcementsSent == 2; }, kWait));
    const SimPanelStats stats = panel->Stats();
    EXPECT_EQ(stats.resets, 1);
    EXPECT_EQ(stats.bootSeeksSent, 4);
    EXPECT_EQ(stats.mode, SimPanelMode::Normal);
    // Seeks come before the announcement of the restarted firmware.
    const auto all = log.All();
    const auto lastSeek = std::find_if(all.rbegin(), all.rend(), [](const CanFrame& f) { return f.data[0] == 254; });
    const auto lastAnnounce = std::find_if(all.rbegin(), all.rend(), [](const CanFrame& f) { return f.data[0] == 15; });
    EXPECT_LT(lastAnnounce - all.rbegin(), lastSeek - all.rbegin());
}

TEST_F(SimPanelTest, LedTestLightsTheMasksUntilCleared)
{
    StartPanel(QuietOptions());
    // The LED test arrives on Legacy Receive ID 1 (0 by default), standard frame.
    SendAndSettle(Frame(0, {10, 0x0A, 0xBC, 0xDE, 0, 0x01, 0x02, 0x03}));
    SimPanelStats stats = panel->Stats();
    EXPECT_EQ(stats.ledTests, 1);
    EXPECT_EQ(stats.ledMaskA, 0x0ABCDEu);
    EXPECT_EQ(stats.ledMaskB, 0x010203u);
    ASSERT_EQ(log.Of(10).size(), 1u);
    const CanFrame lit = log.Of(10).back();
    EXPECT_EQ(Be24(lit, 2), 0x0ABCDEu);
    EXPECT_EQ(Be24(lit, 5), 0x010203u);

    // Frame 10 on the receive identifier is not an LED test.
    SendAndSettle(Frame(kHostId, {10, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(panel->Stats().ledTests, 1);

    // Zero masks hand the LEDs back to the switches (switch 1 held: its green LED).
    panel->PressSwitch(0);
    SendAndSettle(Frame(0, {10}));
    const CanFrame back = log.Of(10).back();
    EXPECT_EQ(Be24(back, 2), 0x000001u);
    EXPECT_EQ(Be24(back, 5), 0u);
}

TEST_F(SimPanelTest, SwitchPressesAreReportedInFrames7To10)
{
    SimPanelOptions options = QuietOptions();
    options.switchReports = true;
    StartPanel(options);
    ConfigImage image = panel->Memory();
    // Switch 18 (index 17): latching, three positions, green LED local, red LED from Receive
    // ID 1 (not driven locally). Periodic reports off, reports on change only.
    const std::size_t rec17 = cfg::kSwitchRecords + cfg::kSwitchRecordSize * 17 + cfg::kSwitchFlags;
    SetU16(image.ConfigBlock.data(), rec17, 0x0040 | 3 | (1u << 11));
    // Switch 16 (index 15): momentary, initial 1, max 2.
    const std::size_t rec15 = cfg::kSwitchRecords + cfg::kSwitchRecordSize * 15 + cfg::kSwitchFlags;
    SetU16(image.ConfigBlock.data(), rec15, 2 | (1 << 3));
    SetU16(image.ConfigBlock.data(), cfg::kUpdateSettings, 0x8000);
    panel->SetMemory(image);
    EXPECT_EQ(panel->SwitchPosition(15), 1);

    panel->PressSwitch(0);
    ASSERT_TRUE(log.WaitCount(10, 1));
    EXPECT_EQ(Be24(log.Of(7).back(), 5), 0x008001u); // switch 1 and switch 16 (initial 1) not at 0
    const CanFrame d8 = log.Of(8).back();
    EXPECT_EQ(d8.data[7] & 7, 1); // switch 1 position 1
    EXPECT_EQ((d8.data[2] >> 5) & 7, 1); // bits 45-47: switch 16
    EXPECT_EQ(Be24(log.Of(10).back(), 2) & 1, 1u); // its green LED

    panel->PressSwitch(0); // already held: nothing changes
    panel->PressSwitch(17);
    panel->ReleaseSwitch(17);
    panel->PressSwitch(17);
    ASSERT_TRUE(log.WaitCount(10, 3));
    const CanFrame d9 = log.Of(9).back();
    EXPECT_EQ((d9.data[7] >> 3) & 7, 2); // latching: two presses, position 2
    EXPECT_EQ(Be24(log.Of(7).back(), 5) & (1u << 17), 1u << 17);
    EXPECT_EQ(Be24(log.Of(10).back(), 5), 0u); // red LED not local: stays dark
    EXPECT_EQ(panel->SwitchPosition(17), 2);

    panel->ReleaseSwitch(0);
    panel->PressSwitch(15); // momentary from initial 1 to 2
    ASSERT_TRUE(log.WaitCount(10, 5));
    EXPECT_EQ(log.Of(8).back().data[7] & 7, 0);
    EXPECT_EQ((log.Of(8).back().data[2] >> 5) & 7, 2);
    EXPECT_EQ(Be24(log.Of(10).back(), 5), 1u << 15); // position 2 lights the red LED
    panel->ReleaseSwitch(15);
    ASSERT_TRUE(log.WaitCount(10, 6));
    EXPECT_EQ(panel->SwitchPosition(15), 1);
    EXPECT_TRUE(log.Of(54).empty()); // analogue values did not change
}

TEST_F(SimPanelTest, PeriodicReportsAndAnalogueReadings)
{
    SimPanelOptions options = QuietOptions(4);
    options.switchReports = true;
    StartPanel(options);
    ConfigImage image = panel->Memory();
    SetU16(image.ConfigBlock.data(), cfg::kUpdateSettings, 0x4000 | 20); // periodic, 20 ms
    panel->SetMemory(image);
    panel->SetAnalogueInputs(258, 0, 65535, 0x32);
    ASSERT_TRUE(log.WaitCount(54, 2));
    const std::vector<std::uint8_t> expected = {54, 0x01, 0x02, 0x00, 0x00, 0xFF, 0xFF, 0x32};
    const CanFrame a = log.Of(54).back();
    EXPECT_EQ(std::vector<std::uint8_t>(a.data, a.data + 8), expected);
    EXPECT_GE(log.Of(7).size(), 2u);
    EXPECT_GE(log.Of(8).size(), 2u);
    EXPECT_GE(log.Of(9).size(), 2u);
    panel->Stop();

    // A PXU1 has no analogue report.
    log.Clear();
    options.productCode = 1;
    StartPanel(options);
    panel->SetMemory(image);
    panel->SetAnalogueInputs(1, 2, 3, 4);
    ASSERT_TRUE(log.WaitCount(8, 2));
    EXPECT_TRUE(log.Of(54).empty());
}

TEST_F(SimPanelTest, FaultSwitches)
{
    SimPanelOptions options = QuietOptions();
    options.statusPeriodMs = 10;
    StartPanel(options);

    // No answer: polls and requests are ignored while the periodic status goes on.
    panel->SetNoAnswer(true);
    panel->Receive(Frame(kHostId, {53}));
    panel->Receive(Request(45));
    const std::size_t statusBefore = log.Of(0).size();
    ASSERT_TRUE(log.WaitCount(0, statusBefore + 3));
    EXPECT_EQ(panel->Stats().pollsAnswered, 0);
    EXPECT_TRUE(log.Of(43).empty());
    panel->SetNoAnswer(false);

    // Corrupt blocks: the next two answers carry a wrong checksum, the third is good.
    const ConfigImage memory = panel->Memory();
    const std::uint16_t good = ComputeChecksum(memory.AdminBlock.data(), kAdminBlockSize);
    panel->CorruptNextBlocks(2);
    for (int i = 0; i < 3; ++i) {
        const ReadResult r = ReadBlock(*panel, log, 46, 4);
        EXPECT_EQ(r.bytes, std::vector<std::uint8_t>(memory.AdminBlock.begin(), memory.AdminBlock.end()));
        EXPECT_EQ(EndChecksum(r.end) == good, i == 2) << "answer " << i;
    }

    // Rejected writes: the next write is refused with the chosen result, the one after accepted.
    panel->RejectNextWrites(1, 2);
    std::vector<std::uint8_t> admin(kAdminBlockSize, 0x5A);
    EXPECT_EQ(WriteBlock(*panel, log, 47, 1, admin, {}).data[2], 2);
    EXPECT_EQ(panel->Memory().AdminBlock, memory.AdminBlock);
    EXPECT_EQ(WriteBlock(*panel, log, 47, 1, admin, {}).data[2], 0);

    // Silent: nothing reaches the bus, but what the panel receives still acts.
    panel->SetSilent(true);
    SendAndSettle(Frame(kHostId, {0xEE})); // frames made before the switch are out by now
    const std::uint64_t received = panel->Stats().framesReceived;
    log.Clear();
    panel->Receive(Frame(kHostId, {53}));
    panel->Receive(Request(6));
    ASSERT_TRUE(panel->WaitUntil([&](const SimPanelStats& s) { return s.framesReceived >= received + 2; }, kWait));
    ASSERT_TRUE(panel->WaitUntil([](const SimPanelStats& s) { return s.resets == 1; }, kWait));
    EXPECT_TRUE(log.All().empty());
    panel->SetSilent(false);
    ASSERT_TRUE(log.WaitCount(0, 1));
}

// A picture of the panel learns of every change through the observer and reads the view.
TEST_F(SimPanelTest, ObserverSeesPositionsLedsAndPower)
{
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<SimPanelView> seen;
    const auto waitFor = [&](const std::function<bool(const SimPanelView&)>& done) {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, kWait, [&] { return !seen.empty() && done(seen.back()); });
    };
    panel = std::make_unique<CSimPanel>(QuietOptions());
    panel->SetSink(log.Sink());
    panel->SetObserver([&] {
        const SimPanelView view = panel->View(); // calling back into the panel is allowed
        {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(view);
        }
        cv.notify_all();
    });
    ASSERT_TRUE(panel->Start());
    ASSERT_TRUE(waitFor([](const SimPanelView& v) { return v.running; }));

    panel->PressSwitch(2); // the default switch: momentary, position 1 lights its green LED
    ASSERT_TRUE(waitFor([](const SimPanelView& v) { return v.positions[2] == 1; }));
    EXPECT_EQ(panel->View().greenLeds, 1u << 2);
    EXPECT_EQ(panel->View().redLeds, 0u);
    panel->ReleaseSwitch(2);
    ASSERT_TRUE(waitFor([](const SimPanelView& v) { return v.positions[2] == 0 && v.greenLeds == 0; }));

    // An LED test shows its masks; a new memory shows its names.
    SendAndSettle(Frame(0, {10, 0x00, 0x00, 0x05, 0, 0x00, 0x00, 0x04}));
    ASSERT_TRUE(waitFor([](const SimPanelView& v) { return v.greenLeds == 5 && v.redLeds == 4; }));
    ConfigImage image = panel->Memory();
    cfg::SetSwitchName(image, 7, "Lights");
    panel->SetMemory(image);
    ASSERT_TRUE(waitFor([](const SimPanelView& v) { return v.names[7] == "Lights"; }));

    panel->Stop();
    ASSERT_TRUE(waitFor([](const SimPanelView& v) { return !v.running; }));

    // Once the observer is removed it is not called again.
    panel->SetObserver(nullptr);
    std::size_t calls = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls = seen.size();
    }
    ASSERT_TRUE(panel->Start());
    panel->PressSwitch(0);
    SendAndSettle(Frame(kHostId, {53}));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seen.size(), calls);
}

// A panel's frames cannot leave faster than its bus carries them: however late the panel's thread
// runs, two frames are never closer than the first one's time on the wire, and the frames of a
// block being read out never closer than the stream gap. Only lower bounds on one clock are
// checked, so a loaded machine (which can only make the frames later) cannot break it.
TEST_F(SimPanelTest, FramesLeaveNoFasterThanTheBusCarriesThem)
{
    struct Case {
        std::uint32_t bitRate;
        std::uint32_t gapUs;
    };
    for (const Case c : {Case{500000, 200}, Case{1000000, 0}, Case{0, 200}}) {
        SCOPED_TRACE(std::to_string(c.bitRate) + " bit/s, gap " + std::to_string(c.gapUs));
        SimPanelOptions options = QuietOptions(4, 0, 12);
        options.bitRate = c.bitRate;
        options.streamGapUs = c.gapUs;
        options.statusPeriodMs = 5;
        options.switchReports = true;
        StartPanel(options);
        struct Sent {
            CanFrame frame;
            std::chrono::steady_clock::time_point at;
        };
        std::mutex mutex;
        std::vector<Sent> sent;
        panel->SetSink([&](const CanFrame& frame) {
            {
                std::lock_guard lock(mutex);
                sent.push_back({frame, std::chrono::steady_clock::now()});
            }
            log.Add(frame);
        });
        for (int i = 0; i < 3; ++i) // reads while the status and reports go on
            ReadBlock(*panel, log, 45, 4);
        panel->Stop();

        std::lock_guard lock(mutex);
        ASSERT_GT(sent.size(), 3u * 407u);
        std::size_t streamFrames = sent.front().frame.data[0] == 43 ? 1 : 0;
        for (std::size_t i = 1; i < sent.size(); ++i) {
            const auto apart = sent[i].at - sent[i - 1].at;
            ASSERT_GE(apart, CSimPanel::WireTime(sent[i - 1].frame, c.bitRate)) << "frame " << i;
            if (sent[i].frame.data[0] == 43) {
                ++streamFrames;
                ASSERT_GE(apart, std::chrono::microseconds(c.gapUs)) << "frame " << i;
            }
        }
        EXPECT_EQ(streamFrames, 3u * 406u);
        panel.reset();
    }
}

// The time a frame takes on the wire: 0.135 ms for a standard frame of 8 bytes at 1 Mbit/s, twice
// that at 500 kbit/s, more for an extended identifier, less for fewer bytes; none without timing.
TEST(SimPanelWire, WireTimeOfAFrame)
{
    using std::chrono::nanoseconds;
    CanFrame frame;
    frame.length = 8;
    EXPECT_EQ(CSimPanel::WireTime(frame, 1000000), nanoseconds(135000));
    EXPECT_EQ(CSimPanel::WireTime(frame, 500000), nanoseconds(270000));
    frame.flags = kFrameExtended;
    EXPECT_EQ(CSimPanel::WireTime(frame, 1000000), nanoseconds(160000));
    frame.flags = 0;
    frame.length = 0;
    EXPECT_EQ(CSimPanel::WireTime(frame, 1000000), nanoseconds(55000));
    EXPECT_EQ(CSimPanel::WireTime(frame, 0), nanoseconds(0));
}
