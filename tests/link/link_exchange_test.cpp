// Reading and writing the configuration image, with retries and time-outs; reset and LED test.
#include "link/link_timeout.h"
#include "link_fixture.h"
#include "config/page_rules.h"

#include <numeric>

using namespace linktest;

namespace {

// Builds a deterministic block where byte i is (7·i + seed) & 0xFF, e.g. seed 2, i 40 gives 282 &
// 0xFF = 26. Blocks made with different seeds (below 256) differ at every index, so a block copied
// from the wrong source is caught.
std::vector<std::uint8_t> Pattern(std::size_t size, int seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(seed)) & 0xFF);
    return bytes;
}

// Copies the frame's eight data bytes into ints, so they compare against brace lists of int
// literals and a failure prints numbers rather than characters.
std::vector<int> Bytes(const CanFrame& frame)
{
    return std::vector<int>(frame.data, frame.data + 8);
}

// Exchanges the two bytes of a 16-bit value, e.g. 0x1234 becomes 0x3412; the read-failure test
// uses it to build the checksums as its message prints them.
unsigned Swap(std::uint16_t value)
{
    return static_cast<unsigned>(((value & 0xFF) << 8) | (value >> 8));
}

// One row per panel version: data bytes per frame, configuration block length, the data-frame
// counts a write of each block needs, and the layout byte the write must leave in the image.
struct VersionCase {
    int major, minor;
    int bytesPerFrame;
    std::size_t configBytes;
    std::size_t configFrames;
    std::size_t adminFrames;
    int configVersion;
};

// Frame counts are the block length divided by bytes per frame, rounded up: 628/5 gives 126,
// 1624/5 gives 325, 1624/4 gives 406, and the 24-byte admin block takes 5 or 6 frames.
const VersionCase kVersions[] = {
    {0, 0, 5, 628, 126, 5, 0},
    {0, 10, 5, 628, 126, 5, 0},
    {0, 11, 5, 1624, 325, 5, 1},
    {0, 12, 4, 1624, 406, 6, 1},
};

// Runs each test below once per row of kVersions, with the row reachable through GetParam().
class LinkVersionTest : public LinkTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(LinkVersionTest, ReadFillsTheImage)
{
    const VersionCase& c = GetParam();
    Start();
    if (c.major != 0 || c.minor != 0) // 0.0 is the version before any status frame
        Talk(c.major, c.minor);
    panel.bytesPerFrame = c.bytesPerFrame;
    panel.admin = Pattern(24, 1);
    panel.config = Pattern(c.configBytes, 2);
    panel.Attach();
    // Copied before the read so the bytes past configBytes can be checked as untouched; for the
    // 628-byte layout that covers index 628 to the end.
    const ConfigImage before = image;

    // Atomic because the prompt's answer callback runs on another thread than the test body, as
    // onMainThread being false below shows.
    std::atomic<bool> boxShown{false};
    prompt.SetAnswer([&](const CScriptedPrompt::Box&) {
        boxShown = true;
        return PromptAnswer::Ok;
    });
    // Set inside the readCompleted slot, so it records the box and image state at the moment the
    // event fires, not after WaitEvent returns.
    bool orderKept = false;
    QObject::connect(engine.get(), &CLinkEngine::readCompleted,
                     [&] { orderKept = boxShown && image.ConfigBlock[5] == panel.config[5]; });
    // Switched on so the check below can show the read turned the monitor off.
    engine->Model().SetMonitorOn(true);
    engine->DeviceRead();
    ASSERT_TRUE(WaitEvent("readCompleted"));
    EXPECT_TRUE(orderKept); // the box closed first, the image was filled before the event

    EXPECT_TRUE(std::equal(panel.admin.begin(), panel.admin.end(), image.AdminBlock.begin()));
    EXPECT_TRUE(std::equal(panel.config.begin(), panel.config.end(), image.ConfigBlock.begin()));
    // Bytes past the panel's layout length must keep their earlier values: the read copies only
    // configBytes bytes.
    EXPECT_TRUE(std::equal(image.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(c.configBytes),
                           image.ConfigBlock.end(),
                           before.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(c.configBytes)));

    ASSERT_EQ(prompt.Count(), 1u);
    const auto box = prompt.Boxes()[0];
    EXPECT_EQ(box.text, "Configuration successfully recovered from the switch");
    EXPECT_EQ(box.caption, "Data transfer complete");
    EXPECT_EQ(box.icon, PromptIcon::Information);
    EXPECT_FALSE(box.onMainThread);

    // Exactly one request for each block means neither block was retried.
    ASSERT_EQ(bus->CountWith(panel::kReadAdminRequest), 1u);
    ASSERT_EQ(bus->CountWith(panel::kReadConfigRequest), 1u);
    EXPECT_EQ(Bytes(bus->WrittenWith(panel::kReadAdminRequest)[0]),
              (std::vector<int>{0x2E, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA4, 0xA0}));
    EXPECT_EQ(Bytes(bus->WrittenWith(panel::kReadConfigRequest)[0]),
              (std::vector<int>{0x2D, 0x00, 0x00, 0x07, 0x90, 0x00, 0xE4, 0xB5}));
    EXPECT_EQ(bus->WrittenWith(panel::kReadAdminRequest)[0].id, 1936u);
    EXPECT_FALSE(engine->Model().MonitorOn()); // reads run in the load view

    // One outcome, after the image was filled and announced.
    ASSERT_TRUE(WaitOutcomes());
    // Gives a duplicate outcome time to arrive, so the one-element check below would catch it.
    Spin(30);
    ASSERT_EQ(OutcomeNames(), (std::vector<std::string>{"read accepted"}));
    const ExchangeOutcome& outcome = outcomes[0].outcome;
    EXPECT_EQ(outcome.bytes, c.configBytes);
    EXPECT_TRUE(outcome.adminBlock);
    const auto completed = std::find(events.begin(), events.end(), "readCompleted");
    // eventsBefore above readCompleted's index means the outcome was recorded after that event.
    EXPECT_GT(outcomes[0].eventsBefore, static_cast<std::size_t>(completed - events.begin()));
}

TEST_P(LinkVersionTest, WriteSendsTheLayoutOfThePanelVersion)
{
    const VersionCase& c = GetParam();
    // PacketDelayMs is 7 so the pause after each later packet is told apart from the 20 ms and 10
    // ms pauses.
    settings.Set("InterfaceAdapterType", "PacketDelayMs", "7");
    std::vector<int> pauses;
    LinkTimings timings = QuietTimings();
    // The recorder replaces the sleep, so the pauses are captured without the test waiting for
    // them.
    timings.sleep = [&](int ms) { pauses.push_back(ms); };
    Start(timings);
    if (c.major != 0 || c.minor != 0)
        Talk(c.major, c.minor);
    panel.bytesPerFrame = c.bytesPerFrame;
    panel.Attach();
    image.AdminBlock = {};
    std::copy_n(Pattern(24, 3).begin(), 24, image.AdminBlock.begin());
    const auto config = Pattern(1624, 4);
    std::copy(config.begin(), config.end(), image.ConfigBlock.begin());
    // Stores the opposite layout value (1 - v turns 0 into 1 and 1 into 0), so the check below
    // proves the write rewrote it for the panel's version.
    image.ConfigBlock[cfg::kConfigVersion] = static_cast<std::uint8_t>(1 - c.configVersion);
    // Identifiers that frames can carry (a block with others is never sent).
    for (int k = 0; k < kPanelIdCount; ++k)
        SetPanelId(image, k, 0x700u + static_cast<std::uint32_t>(k) * 0x11u);
    // Makes the checksums match the edited image, so the checks after the write show the engine's
    // own layout change kept them valid.
    UpdateChecksums(image);

    engine->DeviceWrite(true);
    ASSERT_TRUE(WaitEvent("writeAcknowledged"));
    ASSERT_TRUE(WaitFor([&] { return prompt.HasCaption("Data transfer complete"); }));

    EXPECT_EQ(image.ConfigBlock[cfg::kConfigVersion], c.configVersion);
    EXPECT_TRUE(IsChecksumV0Valid(image)); // the changed layout byte keeps the checksums true
    EXPECT_TRUE(IsChecksumV1Valid(image));
    ASSERT_EQ(panel.received.size(), 2u);
    // Kind 1 then 0: the admin block goes out before the configuration, matching the second byte
    // of the two block-end frames below.
    EXPECT_EQ(panel.receivedKinds, (std::vector<int>{1, 0}));
    EXPECT_TRUE(std::equal(panel.received[0].begin(), panel.received[0].end(), image.AdminBlock.begin()));
    ASSERT_EQ(panel.received[1].size(), c.configBytes);
    EXPECT_TRUE(std::equal(panel.received[1].begin(), panel.received[1].end(), image.ConfigBlock.begin()));
    EXPECT_EQ(bus->CountWith(panel::kAdminData), c.adminFrames);
    EXPECT_EQ(bus->CountWith(panel::kConfigData), c.configFrames);

    const auto ends = bus->WrittenWith(panel::kBlockEnd);
    ASSERT_EQ(ends.size(), 2u);
    const std::uint16_t adminSum = ComputeChecksum(image.AdminBlock.data(), 24);
    const std::uint16_t configSum = ComputeChecksum(image.ConfigBlock.data(), c.configBytes);
    // The block end carries the kind in byte 1, the length high byte then low byte in bytes 3 and
    // 4, and the checksum low byte then high byte; e.g. 628 bytes gives 2 and 116.
    EXPECT_EQ(Bytes(ends[0]), (std::vector<int>{3, 1, 0, 0, 24, 0, adminSum & 0xFF, adminSum >> 8}));
    EXPECT_EQ(Bytes(ends[1]),
              (std::vector<int>{3, 0, 0, int(c.configBytes >> 8), int(c.configBytes & 0xFF), 0, configSum & 0xFF,
                                configSum >> 8}));

    // Pacing: 20 ms after packet 0, PacketDelayMs after every later one, 10 ms before the end.
    std::vector<int> expected;
    // For version 0.12 the admin block gives 20, five 7s and 10; the configuration gives 20, 405
    // sevens and 10.
    for (std::size_t frames : {c.adminFrames, c.configFrames}) {
        expected.push_back(20);
        expected.insert(expected.end(), frames - 1, 7);
        expected.push_back(10);
    }
    EXPECT_EQ(pauses, expected);

    std::vector<std::string> captions;
    for (const auto& box : prompt.Boxes())
        captions.push_back(box.caption);
    // Writing the older layout (layout byte 0) shows a warning box before the completion question.
    if (c.configVersion == 0) {
        ASSERT_EQ(captions, (std::vector<std::string>{"Reduced Functionality", "Data transfer complete"}));
        EXPECT_EQ(prompt.Boxes()[0].text,
                  "Please note that additional features are not availble in this version of "
                  "the firmware. Please contact VKT for an upgrade");
        EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Warning);
    } else {
        ASSERT_EQ(captions, std::vector<std::string>{"Data transfer complete"});
    }
    // The last box is the restart question; the bus count below shows it was not answered Yes.
    const auto question = prompt.Boxes().back();
    EXPECT_EQ(question.text, "Configuration successfully sent to the switch.\r\nRestart the switch now?.");
    EXPECT_EQ(question.buttons, PromptButtons::YesNo);
    EXPECT_EQ(question.icon, PromptIcon::Information);
    EXPECT_EQ(bus->CountWith(panel::kReset), 0u); // answered No
}

// Names the instances by version, e.g. v0_12, so a failing row is easy to find.
INSTANTIATE_TEST_SUITE_P(Versions, LinkVersionTest, ::testing::ValuesIn(kVersions), [](const auto& info) {
    return "v" + std::to_string(info.param.major) + "_" + std::to_string(info.param.minor);
});

TEST_F(LinkTest, NoGapBetweenWriteCallsIsShorterThanItsPause)
{
    // Real pauses, timed at the start of each adapter write call: 20 ms after packet 0,
    // PacketDelayMs after each later packet, that and 10 ms before the block end. One write call
    // stalls for 6 ms; the frames after it must not come faster to make up for it.
    settings.Set("InterfaceAdapterType", "PacketDelayMs", "1");
    LinkTimings timings = QuietTimings();
    // Clearing the sleep hook makes the engine's pauses real, so the gaps between write calls can
    // be timed.
    timings.sleep = {};
    Start(timings);
    panel.bytesPerFrame = 5; // version 0.0: the 628-byte layout in 126 frames
    // Stalls the write call of the configuration frame whose byte 2 is 40 by 6 ms; the gaps after
    // it must still be full length.
    panel.beforeFrame = [](const CanFrame& frame) {
        if (frame.data[0] == panel::kConfigData && frame.data[2] == 40)
            std::this_thread::sleep_for(std::chrono::milliseconds(6));
    };
    panel.Attach();
    engine->DeviceWrite(true);
    ASSERT_TRUE(WaitEvent("writeAcknowledged"));

    // Gathers the admin-data, config-data and block-end frames and checks each block when its
    // block end arrives.
    std::vector<FakeBus::Written> block;
    int blocks = 0;
    for (const auto& w : bus->WrittenFrames()) {
        const std::uint8_t d0 = w.frame.data[0];
        if (d0 != panel::kAdminData && d0 != panel::kConfigData && d0 != panel::kBlockEnd)
            continue;
        block.push_back(w);
        if (d0 != panel::kBlockEnd)
            continue;
        ++blocks;
        // Version 0.0 sends 5 admin frames plus the end (6) and 126 configuration frames plus the
        // end (127).
        ASSERT_EQ(block.size(), blocks == 1 ? 6u : 127u);
        for (std::size_t k = 1; k < block.size(); ++k) {
            // The gap after packet 0 must reach 20 ms, the one before the block end 1 + 10 = 11
            // ms, and every other gap 1 ms; gaps are measured between call starts, so a stalled
            // call cannot shorten the next ones.
            const auto pause =
                k == 1 ? std::chrono::milliseconds(20) : std::chrono::milliseconds(k + 1 == block.size() ? 11 : 1);
            EXPECT_GE(block[k].at - block[k - 1].at, pause) << "block " << blocks << ", gap after frame " << k - 1;
        }
        block.clear();
    }
    EXPECT_EQ(blocks, 2);
}

TEST_F(LinkTest, ReadRetriesEachBlockThreeTimes)
{
    Start();
    Talk(0, 12);
    panel.admin = Pattern(24, 5);
    panel.config = Pattern(1624, 6);
    // Two bad admin blocks and one good give three admin requests.
    panel.corruptAdmin = 2;
    panel.corruptConfig = 3; // the good admin block gave the configuration three attempts anew
    panel.Attach();
    engine->DeviceRead();
    ASSERT_TRUE(WaitEvent("readCompleted"));
    // Three bad configuration blocks and then a good one give four requests; the log counts
    // attempts down from 2 to 0 for the configuration.
    EXPECT_EQ(bus->CountWith(panel::kReadAdminRequest), 3u);
    EXPECT_EQ(bus->CountWith(panel::kReadConfigRequest), 4u);
    EXPECT_TRUE(std::equal(panel.config.begin(), panel.config.end(), image.ConfigBlock.begin()));
    for (const char* line : {"Getting admin config 2 attempts remaining", "Getting admin config 1 attempts remaining",
                             "Getting config 2 attempts remaining", "Getting config 1 attempts remaining",
                             "Getting config 0 attempts remaining"})
        EXPECT_TRUE(HasDebug(line)) << line;
    // The retries show no boxes; only the success box appears.
    ASSERT_EQ(prompt.Count(), 1u);
}

TEST_F(LinkTest, ReadFailsAfterTheFourthBadChecksum)
{
    Start();
    Talk(0, 12);
    panel.config = Pattern(1624, 7);
    panel.corruptConfig = 4;
    panel.Attach();
    const ConfigImage before = image;
    engine->DeviceRead();
    // The failure caption differs in letter case from the success caption, so the wait cannot
    // match a success box.
    ASSERT_TRUE(WaitFor([&] { return prompt.HasCaption("Data Transfer Complete"); }));
    Spin(30);
    EXPECT_EQ(bus->CountWith(panel::kReadConfigRequest), 4u);
    const std::uint16_t good = ComputeChecksum(panel.config.data(), 1624);
    // The test expects the corrupt block end to carry the good checksum with bit 0 of each byte
    // flipped.
    const std::uint16_t sent = good ^ 0x0101;
    char text[128];
    // Both checksums appear byte-swapped in the message, e.g. a checksum of 0x1234 prints as 3412.
    std::snprintf(text, sizeof text,
                  "Configuration recovery failed csum switch = %X, csum recovered = %X, length = 1624", Swap(sent),
                  Swap(good));
    const auto box = prompt.Boxes().back();
    EXPECT_EQ(box.text, text);
    EXPECT_EQ(box.icon, PromptIcon::Error);
    EXPECT_FALSE(HasEvent("readCompleted"));
    // A failed read leaves the image as it was before the read.
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
    ASSERT_TRUE(WaitOutcomes());
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"read refused"}));
    EXPECT_EQ(outcomes[0].outcome.refusal, PanelRefusal::ChecksumMismatch);
}

TEST_F(LinkTest, OutOfRangeFramesFromThePanelAreRefused)
{
    LinkTimings timings = QuietTimings();
    timings.readTimeoutMs = 100;
    Start(timings);
    Talk(0, 12);
    // The panel stays silent, so only the injected frames below reach the engine.
    panel.answerReads = false;
    panel.Attach();
    const ConfigImage before = image;
    engine->DeviceRead();

    bus->Inject({
        Frame(kPanelTxId, {43, 812 >> 8, 812 & 0xFF, 1, 2, 3, 4, 0}), // offset 3248: beyond the buffer
        Frame(kPanelTxId, {43, 0xFF, 0xFF, 1, 2, 3, 4, 0}), // the last packet number
        Frame(kPanelTxId, {3, 0, 0, 1625 >> 8, 1625 & 0xFF, 0, 0, 0}), // longer than the block
        Frame(kPanelTxId, {3, 1, 0, 0, 25, 0, 0, 0}), Frame(kPanelTxId, {3, 2, 0, 3249 >> 8, 3249 & 0xFF, 0, 0, 0}),
        Frame(kPanelTxId, {3, 1, 0x01, 0, 26, 0, 0, 0}), // d2 is not read: 26 bytes, not 65562
    });
    // Refused block ends do not end the read: its time-out still comes.
    ASSERT_TRUE(WaitFor([&] { return HasDebug("Block end refused: length 26 is beyond the 24 bytes of the block"); }));
    // The read still ends by its 100 ms time-out, because each injected frame was refused.
    ASSERT_TRUE(WaitEvent("timedOut"));
    EXPECT_TRUE(HasDebug("Data frame 812 refused: beyond the receive buffer"));
    EXPECT_TRUE(HasDebug("Data frame 65535 refused: beyond the receive buffer"));
    EXPECT_TRUE(HasDebug("Block end refused: length 1625 is beyond the 1624 bytes of the block"));
    EXPECT_TRUE(HasDebug("Block end refused: length 25 is beyond the 24 bytes of the block"));
    EXPECT_TRUE(HasDebug("Block end refused: length 3249 is beyond the 3248 bytes of the block"));
    EXPECT_EQ(prompt.Count(), 0u);
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
    EXPECT_EQ(image.AdminBlock, before.AdminBlock);

    // Waits well past a second time-out to show the read is neither retried nor timed out twice.
    Spin(250);
    EXPECT_EQ(CountEvent("timedOut"), 1); // one time-out, no retry
    EXPECT_EQ(bus->CountWith(panel::kReadAdminRequest), 1u);
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"read timed-out"}));
}

TEST_F(LinkTest, WriteRejectionsAreRetriedUpToThreeSends)
{
    // Each case lists the panel's answer to the three sends: 0 accepts, 1 and 2 name a mismatch,
    // and the last answer decides the message.
    struct Case {
        std::vector<int> acks;
        const char* failure; // nullptr: the write succeeds
        PanelRefusal refusal;
    } cases[] = {
        {{1, 1, 0}, nullptr, PanelRefusal::None},
        {{1, 1, 1}, "Check sum mismatch", PanelRefusal::ChecksumMismatch},
        {{2, 2, 2}, "Data length mismatch", PanelRefusal::LengthMismatch},
        {{3, 1, 3}, "An unknown error occurred", PanelRefusal::UnknownError},
        {{9, 9, 9}, "An unknown error occurred (9)", PanelRefusal::UnknownError},
    };
    Start();
    Talk(0, 12);
    panel.Attach();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure ? c.failure : "success");
        {
            // The panel's state is also used from the bus side, so it is replaced under its mutex.
            std::lock_guard lock(panel.mutex);
            panel.ackResults.assign(c.acks.begin(), c.acks.end());
            panel.received.clear();
        }
        bus->ClearWritten();
        prompt.Clear();
        events.clear();
        outcomes.clear();
        // Without the admin block only the configuration is sent, so each case ends in three block
        // ends, including the case accepted on the third send.
        engine->DeviceWrite(false);
        if (c.failure) {
            ASSERT_TRUE(WaitFor([&] { return prompt.Count() == 1; }));
            EXPECT_EQ(prompt.Boxes()[0].text, c.failure);
            EXPECT_EQ(prompt.Boxes()[0].caption, "Data Transfer Complete");
            EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Error);
        } else {
            ASSERT_TRUE(WaitEvent("writeAcknowledged"));
            ASSERT_TRUE(WaitFor([&] { return prompt.Count() == 1; }));
        }
        ASSERT_TRUE(WaitOutcomes());
        Spin(30);
        EXPECT_EQ(bus->CountWith(panel::kBlockEnd), 3u);
        EXPECT_EQ(HasEvent("writeAcknowledged"), c.failure == nullptr);
        ASSERT_EQ(OutcomeNames(), (std::vector<std::string>{c.failure ? "write refused" : "write accepted"}));
        const ExchangeOutcome& outcome = outcomes[0].outcome;
        EXPECT_EQ(outcome.refusal, c.refusal);
        EXPECT_EQ(outcome.sentence, c.failure ? c.failure : "");
        EXPECT_EQ(outcome.bytes, c.failure ? 0u : 1624u);
        EXPECT_FALSE(outcome.restartRequested); // the question was answered No
    }
    // Retries log as attempts 2 and 3 of 3; the first send is never logged as attempt 1.
    EXPECT_TRUE(HasDebug("Sending attempt 3 of 3 for config (43)"));
    EXPECT_TRUE(HasDebug("Sending attempt 2 of 3 for config (43)"));
    EXPECT_FALSE(HasDebug("Sending attempt 1 of 3 for config (43)"));
}

TEST_F(LinkTest, ABlockWithAnIdentifierNoFrameCanCarryIsNeverSent)
{
    // Receive ID 1 = 0x800 as an 11-bit identifier (a file of an older version): the panel would
    // listen where no frame reaches it. The write is refused before any frame, with the field
    // and its value; a 29-bit 0x800 is written.
    Start();
    Talk(0, 12);
    panel.Attach();
    // Two stored identifiers that no frame can carry: an 11-bit 0x800 and a value with extra high
    // bits.
    const std::pair<int, std::uint32_t> refused[] = {{cfg::kReceiveId1, 0x800}, {cfg::kLegacySendId2, 0xA0000000u}};
    for (const auto& [k, stored] : refused) {
        ResetToDefaults(image);
        SetPanelId(image, k, stored);
        bus->ClearWritten();
        prompt.Clear();
        engine->DeviceWrite(true);
        // The box is already shown when DeviceWrite returns, so the refusal happens before any
        // frame is queued.
        ASSERT_EQ(prompt.Count(), 1u);
        EXPECT_EQ(prompt.Boxes()[0].caption, "Device Write Error");
        EXPECT_NE(prompt.Boxes()[0].text.find(rules::PanelIdNames()[k]), std::string::npos) << prompt.Boxes()[0].text;
        Spin(30);
        EXPECT_EQ(bus->CountWith(panel::kAdminData) + bus->CountWith(panel::kConfigData) +
                      bus->CountWith(panel::kBlockEnd),
                  0u);
        ASSERT_FALSE(outcomes.empty());
        EXPECT_EQ(ExchangeResultName(outcomes.back().outcome.result), std::string("unsendable"));
        EXPECT_EQ(outcomes.back().outcome.exchange, Exchange::Write);
    }
    ResetToDefaults(image);
    // Bit 31 marks a 29-bit identifier, so the same 0x800 can be carried and the write goes
    // through.
    SetPanelId(image, cfg::kReceiveId1, 0x80000800u);
    prompt.Clear();
    engine->DeviceWrite(false);
    ASSERT_TRUE(WaitEvent("writeAcknowledged"));
}

TEST_F(LinkTest, AdminAcknowledgmentGivesTheConfigurationItsOwnAttempts)
{
    Start();
    Talk(0, 12);
    // The admin block is accepted on its third send and the configuration on its own third, so the
    // configuration gets three fresh attempts.
    panel.ackResults = {1, 1, 0, 2, 2, 0};
    panel.Attach();
    // Answers Yes only to the Yes/No restart question and OK to every other box.
    prompt.SetAnswer([](const CScriptedPrompt::Box& box) {
        return box.buttons == PromptButtons::YesNo ? PromptAnswer::Yes : PromptAnswer::Ok;
    });
    engine->DeviceWrite(true);
    ASSERT_TRUE(WaitEvent("writeAcknowledged"));
    ASSERT_TRUE(WaitFor([&] { return bus->CountWith(panel::kReset) == 1; }));
    EXPECT_EQ(panel.receivedKinds, (std::vector<int>{1, 1, 1, 0, 0, 0}));
    EXPECT_TRUE(HasDebug("Sending attempt 3 of 3 for config (47)"));
    // Yes in the restart question resets the panel from the receive thread.
    const auto written = bus->WrittenFrames();
    const auto reset =
        std::find_if(written.begin(), written.end(), [](const auto& w) { return w.frame.data[0] == panel::kReset; });
    EXPECT_EQ(Bytes(reset->frame), (std::vector<int>{0x06, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA7, 0x1E}));
    // The reset is sent from the thread that answered the question, not the engine's.
    EXPECT_FALSE(reset->onMainThread);
    // The question is known by its identity; the outcome says the panel was told to restart.
    const auto boxes = prompt.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().question, PromptQuestion::RestartAfterWrite);
    ASSERT_TRUE(WaitOutcomes());
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"write accepted"}));
    EXPECT_TRUE(outcomes[0].outcome.adminBlock);
    EXPECT_TRUE(outcomes[0].outcome.restartRequested);
    // Every block went out on the engine's own thread.
    for (const auto& w : written) {
        if (w.frame.data[0] == panel::kConfigData || w.frame.data[0] == panel::kAdminData) {
            ASSERT_TRUE(w.onMainThread);
        }
    }
}

TEST_F(LinkTest, UnansweredWriteIsSentThreeTimesThenReported)
{
    LinkTimings timings = QuietTimings();
    timings.writeTimeoutMs = 60;
    Start(timings);
    Talk(0, 12);
    panel.answerWrites = false;
    panel.Attach();
    engine->DeviceWrite(false);
    // The timeout box arrives only after every send went unanswered.
    ASSERT_TRUE(WaitFor([&] { return prompt.Count() == 1; }));
    EXPECT_EQ(prompt.Boxes()[0].text, "Timeout sending config to switch");
    EXPECT_EQ(prompt.Boxes()[0].caption, "Data Transfer Complete");
    // Waits past another 60 ms time-out to show no fourth send and no second box.
    Spin(200);
    EXPECT_EQ(bus->CountWith(panel::kBlockEnd), 3u);
    // A write time-out is reported by a box, not by the timedOut event.
    EXPECT_FALSE(HasEvent("timedOut"));
    EXPECT_EQ(prompt.Count(), 1u);
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"write timed-out"}));
}

TEST_F(LinkTest, AnsweredWriteLeavesNoTimeOutBehind)
{
    LinkTimings timings = QuietTimings();
    timings.writeTimeoutMs = kAnsweredTimeoutMs;
    Start(timings);
    Talk(0, 12);
    panel.Attach();
    // Each write waits for its acknowledgment before the next starts, so every write arms its own
    // time-out.
    for (int i = 0; i < 3; ++i) {
        engine->DeviceWrite(false);
        ASSERT_TRUE(WaitFor([&] { return CountEvent("writeAcknowledged") == i + 1; }));
    }
    // Waits past the time-out of every write; a timer left running would resend the block or show
    // a box.
    Spin(kAnsweredTimeoutMs + 200);
    EXPECT_EQ(bus->CountWith(panel::kBlockEnd), 3u);
    EXPECT_FALSE(HasDebug("Timeout sending config to switch"));
    EXPECT_FALSE(HasEvent("timedOut"));
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"write accepted", "write accepted", "write accepted"}));
}

// The panel's acceptance can be handled on the receive thread before the call that sent the block
// end has returned: no time-out may follow it (one would send the block again).
TEST_F(LinkTest, WriteAcceptedBeforeTheBlockEndReturnsLeavesNoTimeOutBehind)
{
    LinkTimings timings = QuietTimings();
    timings.writeTimeoutMs = 80;
    Start(timings);
    Talk(0, 12);
    panel.answerWrites = false;
    // Runs inside the write call of the block end: it injects the panel's acceptance, echoing the
    // block kind from byte 1, then waits until the box shows.
    panel.beforeFrame = [this](const CanFrame& frame) {
        if (frame.data[0] != panel::kBlockEnd)
            return;
        bus->Inject(Frame(kPanelTxId, {5, frame.data[1], 0, 0, 0, 0, 0, 0}));
        // Handled while the write is held (no event loop turns here: the engine's thread waits).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Gives up after 5 seconds so a broken engine fails the test instead of hanging it.
        while (prompt.Count() == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    panel.Attach();
    engine->DeviceWrite(false);
    ASSERT_TRUE(WaitEvent("writeAcknowledged"));
    Spin(300);
    // A single block end shows no time-out fired after the acceptance to resend it.
    EXPECT_EQ(bus->CountWith(panel::kBlockEnd), 1u);
    EXPECT_FALSE(HasDebug("Timeout sending config to switch"));
    EXPECT_FALSE(HasEvent("timedOut"));
}

TEST_F(LinkTest, UnansweredReadTimesOutOnce)
{
    LinkTimings timings = QuietTimings();
    timings.readTimeoutMs = 60;
    Start(timings);
    panel.answerReads = false;
    panel.Attach();
    engine->DeviceRead();
    ASSERT_TRUE(WaitEvent("timedOut"));
    Spin(200);
    // Only one request and one time-out: a read is not retried after a time-out.
    EXPECT_EQ(CountEvent("timedOut"), 1);
    EXPECT_EQ(bus->CountWith(panel::kReadAdminRequest), 1u);
    EXPECT_EQ(prompt.Count(), 0u);
    ASSERT_EQ(OutcomeNames(), (std::vector<std::string>{"read timed-out"}));
    // The outcome is recorded after the timedOut event.
    EXPECT_GT(outcomes[0].eventsBefore,
              static_cast<std::size_t>(std::find(events.begin(), events.end(), "timedOut") - events.begin()));
}

TEST_F(LinkTest, ResetAndLedTestFrames)
{
    // The LED frame takes its identifier from this field, which is changed again before the second
    // LED frame.
    SetPanelId(image, cfg::kLegacyReceiveId1, 0x555);
    Start();
    engine->Model().SetMonitorOn(true);
    engine->DeviceReset();
    // The low three bytes of each argument go into bytes 1 to 3 and 5 to 7; the top byte 0xFF of
    // the first is dropped.
    engine->SetLeds(0xFF123456, 0xABCDEF);
    SetPanelId(image, cfg::kLegacyReceiveId1, 0x80001234);
    engine->SetLeds(1, 2);

    ASSERT_EQ(bus->CountWith(panel::kReset), 1u);
    EXPECT_EQ(Bytes(bus->WrittenWith(panel::kReset)[0]),
              (std::vector<int>{0x06, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA7, 0x1E}));
    const auto leds = bus->WrittenWith(panel::kLedStatus);
    ASSERT_EQ(leds.size(), 2u);
    EXPECT_EQ(leds[0].id, 0x555u);
    EXPECT_EQ(leds[0].flags, 0);
    EXPECT_EQ(Bytes(leds[0]), (std::vector<int>{10, 0x12, 0x34, 0x56, 0, 0xAB, 0xCD, 0xEF}));
    // Reading the field at each send shows the changed value is used without restarting.
    EXPECT_EQ(leds[1].id, 0x1234u); // a stored 29-bit marker makes an extended frame
    EXPECT_EQ(leds[1].flags, kFrameExtended);

    // Both are listed as sent frames while the monitor is on.
    const auto lines = engine->Model().Lines();
    // The reset (sent first) is at index 2 and the first LED frame at index 1, so later frames
    // come at lower indices.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2].substr(0, 19), "TX: ID = 0x00000790");
    EXPECT_EQ(lines[1].substr(0, 19), "TX: ID = 0x00000555");
    EXPECT_EQ(prompt.Count(), 0u);
    ASSERT_TRUE(WaitOutcomes(3));
    // Each of the three sends records its own outcome.
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"reset accepted", "leds accepted", "leds accepted"}));
}

TEST_F(LinkTest, FailedSendsAreReported)
{
    Start();
    Talk(0, 12);
    // Every adapter write now fails, so each exchange ends at its first frame.
    bus->failWrites = true;
    engine->DeviceReset();
    engine->SetLeds(1, 2);
    engine->DeviceRead();
    engine->DeviceWrite(true); // six admin frames (one box for the block) and the block end
    // Reset and LED sends show no boxes; only the read and the write do.
    std::vector<std::pair<std::string, std::string>> boxes;
    for (const auto& box : prompt.Boxes())
        boxes.emplace_back(box.text, box.caption);
    std::vector<std::pair<std::string, std::string>> expected = {
        {"Attempt to read configuration from the device failed with error Fake write failed.", "Device Read Error"},
        {"Fake write failed", "Attempt to read configuration from the device failed"},
        {"Fake write failed", "Device Write Error"},
    };
    expected.emplace_back("Fake write failed", "Device Write Error");
    expected.emplace_back("Fake write failed", "Write completion to the device failed");
    EXPECT_EQ(boxes, expected);
    // Each ends with the adapter's sentence: nothing else (no time-out) would end them.
    ASSERT_TRUE(WaitOutcomes(4));
    Spin(30);
    EXPECT_EQ(OutcomeNames(),
              (std::vector<std::string>{"reset adapter-error", "leds adapter-error", "read adapter-error",
                                        "write adapter-error"}));
    for (const auto& ended : outcomes)
        EXPECT_EQ(ended.outcome.sentence, "Fake write failed");
}

TEST(LinkTimeout, StopFromAnotherThreadWinsOverALateExpiry)
{
    int fired = 0;
    // Counts expiries of a 30 ms time-out started and stopped from different threads.
    CLinkTimeout timeout(30, [&] { ++fired; });

    // Started and stopped on another thread: never fires.
    std::thread([&] {
        timeout.Start();
        timeout.Stop();
    }).join();
    // Waits over three times the 30 ms time-out to prove the stopped timer stayed silent.
    Spin(100);
    EXPECT_EQ(fired, 0);

    // Started on another thread: fires once, on this thread.
    std::thread([&] { timeout.Start(); }).join();
    ASSERT_TRUE(WaitFor([&] { return fired == 1; }));
    // Waits again to show a single start gives one expiry only.
    Spin(100);
    EXPECT_EQ(fired, 1);

    // Restarted before its deadline: the deadline moves on, still one expiry.
    timeout.Start();
    const auto started = std::chrono::steady_clock::now();
    // Five restarts 10 ms apart push the deadline to at least 50 + 30 = 80 ms after the first
    // start.
    for (int i = 0; i < 5; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        timeout.Start();
    }
    ASSERT_TRUE(WaitFor([&] { return fired == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(50 + 30));
    // After it expires the timeout counts as stopped until started again.
    EXPECT_FALSE(timeout.IsRunning());
}

} // namespace
