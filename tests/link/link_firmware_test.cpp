// Firmware update: the PXU1 push and the PXU2 bootloader dialogue.
#include "link_fixture.h"
#include "config/firmware_file.h"

#include <algorithm>

#include <fstream>

using namespace linktest;

namespace {

// Builds a deterministic test image with a linear congruential generator seeded with 12345. Each
// byte is bits 16 to 23 of the state after one step, so two calls with the same size return
// identical bytes. Tests can then compare what the fake panel received against a freshly built
// copy.
std::vector<std::uint8_t> FirmwareBytes(std::size_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 12345;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return bytes;
}

// Copies all eight data bytes into ints, whatever the frame's length. EXPECT_EQ can then compare
// them with a brace list and print readable numbers on failure.
std::vector<int> Bytes(const CanFrame& frame)
{
    return std::vector<int>(frame.data, frame.data + 8);
}

class FirmwareTest : public LinkTest {
protected:
    // Writes into the settings directory under `name`. The ofstream is a temporary, so it is
    // closed at the end of the full expression. The file is therefore complete on disk before the
    // path is returned.
    std::string WriteFile(const std::vector<std::uint8_t>& bytes, const char* name = "panel.bin")
    {
        const std::string path = (settings.Dir() / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Returns the numbers of the "progress " events in the order they were recorded. substr(9)
    // skips the nine-character prefix.
    std::vector<int> Progress() const
    {
        std::vector<int> out;
        for (const auto& e : events)
            if (e.rfind("progress ", 0) == 0)
                out.push_back(std::stoi(e.substr(9)));
        return out;
    }
    // Waits until a bootloader reply with command `d0` has been written; returns the last one.
    CanFrame Reply(std::uint8_t d0, std::size_t count = 1)
    {
        // Uses EXPECT rather than ASSERT, so a time-out fails the test but lets the caller go on.
        // With no matching frame, a default CanFrame comes back.
        EXPECT_TRUE(WaitFor([&] { return bus->CountWith(d0) >= count; }));
        const auto frames = bus->WrittenWith(d0);
        return frames.empty() ? CanFrame{} : frames.back();
    }
};

// One PXU1 variant. It holds the minor number passed to Talk, the image bytes the fake panel takes
// per frame, and the chunk sizes the 2500-byte image is expected to be split into.
struct PushCase {
    int minor;
    std::size_t bytesPerFrame;
    std::vector<std::uint32_t> chunks;
};

TEST_F(FirmwareTest, Pxu1PushSendsAcknowledgedChunks)
{
    // The chunks of each case add up to the image size. For minor 11 that is 1024 + 1024 + 452 =
    // 2500, and for minor 12 it is 2048 + 452 = 2500.
    const PushCase cases[] = {
        {11, 5, {1024, 1024, 452}},
        {12, 4, {2048, 452}},
    };
    settings.Set("Devices", "Product", "PXU1");
    Start();
    panel.Attach();
    const auto image = FirmwareBytes(2500);
    const std::string path = WriteFile(image);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.minor);
        // Passes this case's minor number before the upload. The expectations below assume that
        // chunk size and frame packing follow it.
        Talk(0, c.minor);
        {
            // The fake panel's records are reset under its mutex, the same lock this test takes
            // later to read them. This clears what the previous case left behind.
            std::lock_guard lock(panel.mutex);
            panel.firmwareBytesPerFrame = static_cast<int>(c.bytesPerFrame);
            panel.firmware.clear();
            panel.firmwareCounters.clear();
            panel.chunkEnds.clear();
            panel.firmwareEnds.clear();
        }
        // Cleared per case, so that prompt.Count() == 1 waits for this case's box and not an
        // earlier one.
        events.clear();
        outcomes.clear();
        prompt.Clear();
        EXPECT_TRUE(engine->UploadFirmware(path));
        ASSERT_TRUE(WaitFor([&] { return prompt.Count() == 1; }));

        const auto box = prompt.Boxes()[0];
        EXPECT_EQ(box.text, "Firmware successfully sent to the switch.\r\nRestart the switch now?.");
        EXPECT_EQ(box.caption, "Data transfer complete");
        EXPECT_EQ(box.buttons, PromptButtons::YesNo);
        EXPECT_EQ(box.question, PromptQuestion::RestartAfterFirmware);

        std::lock_guard lock(panel.mutex);
        EXPECT_EQ(panel.firmware, image);
        // Each chunk end is command 14, then 2, 0, the chunk length high byte first, 0, and the
        // chunk checksum low byte first. For example, 452 gives the length bytes 1, 196.
        ASSERT_EQ(panel.chunkEnds.size(), c.chunks.size());
        std::size_t offset = 0;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            // The checksum covers only this chunk's bytes. `offset` advances by each chunk size to
            // reach the next one.
            const std::uint16_t sum = ComputeChecksum(image.data() + offset, c.chunks[i]);
            EXPECT_EQ(
                Bytes(panel.chunkEnds[i]),
                (std::vector<int>{14, 2, 0, int(c.chunks[i] >> 8), int(c.chunks[i] & 0xFF), 0, sum & 0xFF, sum >> 8}));
            offset += c.chunks[i];
        }
        // Frames per chunk are found by rounding the division up. Minor 11 gives 205 + 205 + 91 =
        // 501 frames, and minor 12 gives 512 + 113 = 625.
        std::size_t frames = 0;
        for (auto chunk : c.chunks)
            frames += (chunk + c.bytesPerFrame - 1) / c.bytesPerFrame;
        ASSERT_EQ(panel.firmwareCounters.size(), frames);
        // The counter check shows the frame counter does not restart at each chunk.
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_EQ(panel.firmwareCounters[i], i); // one count over the whole upload
        // Exactly one image end follows the chunks. It is command 3 with the whole length 2500 as
        // bytes 9, 196, then the whole image's checksum low byte first.
        ASSERT_EQ(panel.firmwareEnds.size(), 1u);
        const std::uint16_t sum = ComputeChecksum(image.data(), image.size());
        EXPECT_EQ(Bytes(panel.firmwareEnds[0]),
                  (std::vector<int>{3, 2, 0, 2500 >> 8, 2500 & 0xFF, 0, sum & 0xFF, sum >> 8}));

        // Sorted with no equal neighbours means strictly increasing, so each progress event
        // reports a new value.
        const auto progress = Progress();
        ASSERT_FALSE(progress.empty());
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(std::adjacent_find(progress.begin(), progress.end()), progress.end()); // only changes
        EXPECT_EQ(progress.back(), 100);
        EXPECT_FALSE(engine->FirmwareArmed()); // the poll goes on during a push
        // The file's size and CRC-32 are told before its first progress.
        const auto first = std::find_if(events.begin(), events.end(), [](const std::string& e) {
            return e.rfind("progress ", 0) == 0 || e.rfind("firmwareLoaded ", 0) == 0;
        });
        ASSERT_NE(first, events.end());
        EXPECT_EQ(*first, "firmwareLoaded 2500 " + Hex(Crc32(image.data(), image.size())));
        ASSERT_TRUE(WaitOutcomes());
        ASSERT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware accepted"}));
        EXPECT_EQ(outcomes[0].outcome.bytes, 2500u);
        EXPECT_EQ(outcomes[0].outcome.crc32, Crc32(image.data(), image.size()));
        EXPECT_FALSE(outcomes[0].outcome.restartRequested);
    }
}

// Checks that files whose content marks them as not being images are refused by UploadFirmware.
// Each one gets one error box starting with a description of the file, no progress and no
// firmwareLoaded event. The panel receives nothing across all cases.
TEST_F(FirmwareTest, FilesThatAreNotImagesAreRefusedBeforeAnythingIsSent)
{
    settings.Set("Devices", "Product", "PXU1");
    Start();
    panel.Attach();
    Talk(0, 12);
    std::vector<std::uint8_t> elf = FirmwareBytes(400);
    // The magic is split into two literals because "\x7FELF" would read the hex digits E and F
    // into the escape. copy_n copies exactly the four bytes, without the terminator.
    std::copy_n("\x7F"
                "ELF",
                4, elf.begin());
    // Turns text into file bytes, without a terminator.
    const auto text = [](const std::string& t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        const char* what;
    } cases[] = {
        {"new.hex", text(":0400000001020304F2\r\n:00000001FF\r\n"), "new.hex is an Intel HEX file (text)"},
        {"new.s19", text("S1070000010203046E\nS9030000FC\n"), "new.s19 is a Motorola S-record file (text)"},
        {"new.elf", elf, "new.elf is an ELF program file"},
        {"notes.txt", text("PXU1 firmware 0.13\n"), "notes.txt is a text file"},
    };
    for (const auto& c : cases) {
        prompt.Clear();
        events.clear();
        outcomes.clear();
        // Each file has its own name, and that name opens the expected message.
        EXPECT_FALSE(engine->UploadFirmware(WriteFile(c.bytes, c.name)));
        // Waits briefly so that any late progress, firmwareLoaded or outcome would have been
        // recorded before the checks below.
        Spin(50);
        EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware file-error"}));
        ASSERT_EQ(prompt.Count(), 1u) << c.name;
        // rfind(what, 0) == 0 checks only that the box text starts with the description; the rest
        // of the text may vary.
        EXPECT_EQ(prompt.Boxes()[0].text.rfind(c.what, 0), 0u) << prompt.Boxes()[0].text;
        EXPECT_EQ(prompt.Boxes()[0].caption, "File reading error");
        EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Error);
        EXPECT_TRUE(Progress().empty());
        EXPECT_TRUE(std::none_of(events.begin(), events.end(),
                                 [](const std::string& e) { return e.rfind("firmwareLoaded", 0) == 0; }));
    }
    std::lock_guard lock(panel.mutex);
    EXPECT_TRUE(panel.firmware.empty());
    EXPECT_TRUE(panel.chunkEnds.empty());
    EXPECT_TRUE(panel.firmwareEnds.empty());
}

// Sets the time-out to kAnsweredTimeoutMs and holds the restart question open 200 ms past it. The
// test then waits 300 ms past it and expects no "timedOut", so the panel's acceptance must have
// stopped the timer.
TEST_F(FirmwareTest, Pxu1AcceptanceStopsTheTimeOut)
{
    settings.Set("Devices", "Product", "PXU1");
    LinkTimings timings = QuietTimings();
    timings.firmwareTimeoutMs = kAnsweredTimeoutMs;
    Start(timings);
    panel.Attach();
    // The restart question stays open longer than the time-out.
    prompt.SetAnswer([](const CScriptedPrompt::Box&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kAnsweredTimeoutMs + 200));
        return PromptAnswer::No;
    });
    engine->UploadFirmware(WriteFile(FirmwareBytes(100)));
    ASSERT_TRUE(WaitFor([&] { return prompt.Count() == 1; }));
    Spin(kAnsweredTimeoutMs + 300);
    EXPECT_FALSE(HasEvent("timedOut"));
}

// The panel never acknowledges and the time-out is 60 ms. Only the first chunk end may go out, and
// "timedOut" must be followed directly by "progress 100". The timed-out outcome still reports the
// full 3000 bytes.
TEST_F(FirmwareTest, Pxu1UnansweredChunkTimesOut)
{
    settings.Set("Devices", "Product", "PXU1");
    LinkTimings timings = QuietTimings();
    timings.firmwareTimeoutMs = 60;
    Start(timings);
    panel.answerFirmware = false;
    panel.Attach();
    engine->UploadFirmware(WriteFile(FirmwareBytes(3000)));
    ASSERT_TRUE(WaitEvent("timedOut"));
    // Waiting for "progress 100" to be the last event guarantees that at + 1 below is a valid
    // element.
    ASSERT_TRUE(WaitFor([&] { return !events.empty() && events.back() == "progress 100"; }));
    const auto at = std::find(events.begin(), events.end(), "timedOut");
    EXPECT_EQ(*(at + 1), "progress 100");
    EXPECT_EQ(panel.chunkEnds.size(), 1u);
    ASSERT_TRUE(WaitOutcomes());
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware timed-out"}));
    EXPECT_EQ(outcomes[0].outcome.bytes, 3000u);
}

// rejectChunkWith = 1 makes the panel refuse the first chunk; the engine shows this as "Check sum
// mismatch". Afterwards there must be one chunk end, no configuration frames and no late time-out.
TEST_F(FirmwareTest, Pxu1RejectionEndsTheUploadWithoutTouchingTheConfiguration)
{
    settings.Set("Devices", "Product", "PXU1");
    LinkTimings timings = QuietTimings();
    timings.firmwareTimeoutMs = kAnsweredTimeoutMs;
    Start(timings);
    panel.rejectChunkWith = 1;
    panel.Attach();
    engine->UploadFirmware(WriteFile(FirmwareBytes(3000)));
    ASSERT_TRUE(WaitFor([&] { return prompt.Count() == 1; }));
    EXPECT_EQ(prompt.Boxes()[0].text, "Firmware update failed: Check sum mismatch");
    EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Error);
    ASSERT_TRUE(WaitEvent("progress 100"));
    Spin(kAnsweredTimeoutMs + 200);
    // No configuration data frames may be written after the rejection.
    EXPECT_EQ(bus->CountWith(panel::kConfigData), 0u);
    EXPECT_EQ(bus->CountWith(panel::kFirmwareChunkEnd), 1u);
    EXPECT_FALSE(HasEvent("timedOut"));
    ASSERT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware refused"}));
    EXPECT_EQ(outcomes[0].outcome.refusal, PanelRefusal::ChecksumMismatch);
}

// The panel's rejection of a chunk can be handled on the receive thread before the call that sent
// the chunk end has returned: the upload ends there, without the image's end frame (which a panel
// would acknowledge as a success) and without a time-out after the failure.
TEST_F(FirmwareTest, Pxu1RejectionHandledBeforeTheChunkEndReturnsEndsTheUpload)
{
    settings.Set("Devices", "Product", "PXU1");
    LinkTimings timings = QuietTimings();
    timings.firmwareTimeoutMs = 60;
    Start(timings);
    panel.answerFirmware = false;
    // The hook runs before the panel handles a written frame. On the chunk end it injects the
    // rejection, then holds the write until the error box appears. This forces the rejection to be
    // handled before the chunk-end write returns.
    panel.beforeFrame = [this](const CanFrame& frame) {
        if (frame.data[0] != panel::kFirmwareChunkEnd)
            return;
        bus->Inject(Frame(kPanelTxId, {5, 2, 1, 0, 0, 0, 0, 0})); // check sum mismatch
        // Handled while the write is held (no event loop turns here: the engine's thread waits).
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (prompt.Count() == 0 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    panel.Attach();
    engine->UploadFirmware(WriteFile(FirmwareBytes(3000)));
    ASSERT_TRUE(WaitEvent("progress 100"));
    ASSERT_EQ(prompt.Count(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].text, "Firmware update failed: Check sum mismatch");
    // Waits well past the 60 ms time-out, so a timer left running after the failure would have
    // fired by now.
    Spin(250);
    EXPECT_EQ(panel.chunkEnds.size(), 1u);
    EXPECT_EQ(panel.firmwareEnds.size(), 0u);
    EXPECT_EQ(prompt.Count(), 1u);
    EXPECT_FALSE(HasEvent("timedOut"));
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware refused"}));
}

// Checks that file problems on PXU2 are reported before anything is armed. A missing file, an
// empty file and files over 65535 bytes each get one "File reading error" box. Each outcome
// carries the same sentence as the box.
TEST_F(FirmwareTest, FileProblemsAreReported)
{
    settings.Set("Devices", "Product", "PXU2");
    Start();
    struct Case {
        std::string path;
        const char* text;
    } cases[] = {
        {(settings.Dir() / "missing.bin").string(),
         "Error opening firmware file - returned 2 (No such file or directory)"},
        {WriteFile({}, "empty.bin"), "Error reading firmware file no contents"},
        {WriteFile(FirmwareBytes(65536), "full.bin"),
         "Firmware file is too large - at most 65535 bytes can be sent to the switch"},
        {WriteFile(FirmwareBytes(70000), "long.bin"),
         "Firmware file is too large - at most 65535 bytes can be sent to the switch"},
    };
    for (const auto& c : cases) {
        prompt.Clear();
        outcomes.clear();
        EXPECT_FALSE(engine->UploadFirmware(c.path));
        ASSERT_EQ(prompt.Count(), 1u) << c.path;
        EXPECT_EQ(prompt.Boxes()[0].text, c.text);
        EXPECT_EQ(prompt.Boxes()[0].caption, "File reading error");
        EXPECT_FALSE(engine->FirmwareArmed());
        ASSERT_TRUE(WaitOutcomes());
        EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware file-error"}));
        EXPECT_EQ(outcomes[0].outcome.sentence, c.text);
    }
}

TEST_F(FirmwareTest, Pxu2BootloaderDialogue)
{
    settings.Set("Devices", "Product", "PXU2");
    LinkTimings timings = QuietTimings();
    // The shorter link tick lets the Spin below cover several ticks.
    timings.linkTickMs = 20;
    Start(timings);
    const auto image = FirmwareBytes(65535); // the largest image the bootloader can take
    EXPECT_TRUE(engine->UploadFirmware(WriteFile(image)));
    // Panel silent: armed at once, with the instructions.
    ASSERT_EQ(prompt.Count(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].text,
              "1. Ensure that the PXU2 is connected via CAN and switched off.\r\n2. Click Ok\r\n3. Switch on the PXU2");
    EXPECT_EQ(prompt.Boxes()[0].caption, "Firmware Update Instructions");
    EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Information);
    EXPECT_TRUE(engine->FirmwareArmed());
    Spin(60);
    // Clears the written frames so the counts and Reply calls below only see frames from the
    // dialogue.
    bus->ClearWritten();

    // Seek: the check string must match in all seven bytes; replies keep the request's flags.
    bus->Inject(Frame(kPanelTxId, {254, '1', '8', 'F', '4', '5', '8', '0'}, kFrameExtended));
    CanFrame reply = Reply(panel::kHostFwUpdateAccept);
    // The reply is sent with id 0x790 and copies the request's extended flag.
    EXPECT_EQ(reply.id, 0x790u);
    EXPECT_EQ(reply.flags, kFrameExtended);
    EXPECT_EQ(Bytes(reply), (std::vector<int>{253, '1', '8', 'F', '4', '5', '8', '0'}));
    // Only the fifth character differs, 'f' instead of 'F'. The comparison is case-sensitive, so
    // the request is declined with 244 and the debug log shows the comparison result.
    bus->Inject(Frame(kPanelTxId, {254, '1', '8', 'f', '4', '5', '8', '0'}));
    reply = Reply(panel::kHostFwUpdateDecline);
    EXPECT_EQ(Bytes(reply), (std::vector<int>{244, '1', '8', 'f', '4', '5', '8', '0'}));
    EXPECT_TRUE(HasDebug("18F4580 compared to 18f4580 = -1"));

    // Tool word: answered in capitals; another word gets no answer.
    bus->Inject(Frame(kPanelTxId, {252, 'v', 'k', 't', 't', 'o', 'o', 'x'}));
    bus->Inject(Frame(kPanelTxId, {252, 'v', 'k', 't', 't', 'o', 'o', 'l'}));
    reply = Reply(panel::kHostToolConfirm);
    EXPECT_EQ(Bytes(reply), (std::vector<int>{251, 'V', 'K', 'T', 'T', 'O', 'O', 'L'}));
    EXPECT_EQ(bus->CountWith(panel::kHostToolConfirm), 1u);

    // Programme details: length and BlockCrc, low bytes first, d5..d7 as received.
    bus->Inject(Frame(kPanelTxId, {250, 0, 0, 0, 0, 0xAA, 0xBB, 0xCC}));
    reply = Reply(panel::kHostProgDetails);
    const std::uint16_t crc = BlockCrc(image.data(), image.size());
    EXPECT_EQ(Bytes(reply), (std::vector<int>{249, 0xFF, 0xFF, crc & 0xFF, crc >> 8, 0xAA, 0xBB, 0xCC}));

    // Blocks: 42 held-back data frames and the end frame with the block's CRC.
    for (int block : {1, 255}) {
        bus->ClearWritten();
        bus->Inject(Frame(kPanelTxId, {248, block, 0, 0, 0, 0, 0, 0}));
        const CanFrame end = Reply(panel::kHostPacketEnd);
        // The expected block is zero-padded past the image end. For block 255, i = 255 reaches
        // offset 65535, which is not below the size, so expected[255] stays 0.
        std::vector<std::uint8_t> expected(256, 0);
        for (std::size_t i = 0; i < 256 && block * 256u + i < image.size(); ++i)
            expected[i] = image[block * 256u + i];
        const std::uint16_t blockCrc = BlockCrc(expected.data(), 256);
        // The 42 data frames carry 42 × 6 = 252 bytes. The end frame carries the block number, the
        // block CRC low byte first, and the remaining bytes 252 to 255.
        EXPECT_EQ(Bytes(end),
                  (std::vector<int>{246, block, blockCrc & 0xFF, blockCrc >> 8, expected[252], expected[253],
                                    expected[254], expected[255]}));
        const auto written = bus->WrittenFrames();
        ASSERT_EQ(written.size(), 43u); // no poll while armed
        std::vector<std::uint8_t> sent;
        // Each data frame holds a sequence number from 0 to 41 and six bytes. All are written with
        // sendNow false; only the end frame is sent at once. They use a standard id because the
        // block request was not extended.
        for (int s = 0; s < 42; ++s) {
            const auto& w = written[static_cast<std::size_t>(s)];
            ASSERT_EQ(w.frame.data[0], panel::kHostPacketData);
            ASSERT_EQ(w.frame.data[1], s);
            EXPECT_FALSE(w.sendNow);
            EXPECT_EQ(w.frame.id, 0x790u);
            EXPECT_EQ(w.frame.flags, 0);
            sent.insert(sent.end(), w.frame.data + 2, w.frame.data + 8);
        }
        EXPECT_TRUE(written[42].sendNow);
        EXPECT_TRUE(std::equal(sent.begin(), sent.end(), expected.begin()));
        // Block 1 is logged padded to two digits as "01", while 255 is logged as is.
        EXPECT_TRUE(HasDebug(block == 1 ? "DEVICE_REQ_PACKET : 01" : "DEVICE_REQ_PACKET : 255"));
    }
    // Progress is block × 100 / 120 in integer division. Block 1 gives 0, and block 255 gives
    // 21250 / 120 = 212.
    ASSERT_TRUE(WaitEvent("progress 212")); // 255 x 100 / 120: above 100
    EXPECT_TRUE(HasEvent("progress 0"));

    // Command 245 reports completion. The engine shows the success box, reports progress 100,
    // disarms and resumes polling, and records one accepted outcome of 65535 bytes.
    bus->Inject(Frame(kPanelTxId, {245, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(WaitFor([&] { return prompt.Count() == 2; }));
    EXPECT_EQ(prompt.Boxes()[1].text,
              "Firmware successfully sent to the switch.\r\nPlease remember to update the "
              "configuration has this has been reset.");
    ASSERT_TRUE(WaitEvent("progress 100"));
    EXPECT_FALSE(engine->FirmwareArmed());
    ASSERT_TRUE(WaitFor([&] { return bus->CountWith(panel::kPoll) > 0; })); // polling again
    ASSERT_TRUE(WaitOutcomes());
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware accepted"}));
    EXPECT_EQ(outcomes[0].outcome.bytes, image.size());

    // A completion that no upload of ours asked for ends nothing.
    bus->Inject(Frame(kPanelTxId, {245, 0, 0, 0, 0, 0, 0, 0}));
    // A third box still appears. Spin gives a stray outcome time to arrive before checking that
    // none was added.
    ASSERT_TRUE(WaitFor([&] { return prompt.Count() == 3; }));
    Spin(30);
    EXPECT_EQ(outcomes.size(), 1u);
}

// Asks for block 3 without any upload, which is answered regardless. With real pauses, the end
// frame must come at least 10 ms after the last data frame.
TEST_F(FirmwareTest, BootloaderBlockEndComesAPauseAfterTheLastDataWrite)
{
    settings.Set("Devices", "Product", "PXU2");
    LinkTimings timings = QuietTimings();
    timings.sleep = {}; // real pauses
    Start(timings);
    bus->Inject(Frame(kPanelTxId, {248, 3, 0, 0, 0, 0, 0, 0})); // block 3 asked for
    Reply(panel::kHostPacketEnd);
    const auto written = bus->WrittenFrames();
    ASSERT_EQ(written.size(), 43u);
    EXPECT_GE(written[42].at - written[41].at, std::chrono::milliseconds(10));
}

// Cancelling the OkCancel question leaves the update unarmed and sends no reset frame. The later
// bootloader requests are then declined or ignored, except block requests, which are always
// answered. The declined outcome is recorded.
TEST_F(FirmwareTest, Pxu2CancelLeavesTheUpdateUnarmed)
{
    settings.Set("Devices", "Product", "PXU2");
    Start();
    Talk(0, 12);
    prompt.SetAnswer([](const CScriptedPrompt::Box& box) {
        return box.buttons == PromptButtons::OkCancel ? PromptAnswer::Cancel : PromptAnswer::Ok;
    });
    EXPECT_FALSE(engine->UploadFirmware(WriteFile(FirmwareBytes(300))));
    ASSERT_EQ(prompt.Count(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].question, PromptQuestion::StartFirmwareUpdate);
    EXPECT_EQ(prompt.Boxes()[0].text, "Click \"OK\" to update the firmware or \"Cancel\" to cancel");
    EXPECT_EQ(prompt.Boxes()[0].caption, "Firmware Update Instructions");
    EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Question);
    EXPECT_FALSE(engine->FirmwareArmed());
    EXPECT_EQ(bus->CountWith(panel::kReset), 0u);

    bus->Inject(Frame(kPanelTxId, {254, '1', '8', 'F', '4', '5', '8', '0'}));
    bus->Inject(Frame(kPanelTxId, {252, 'v', 'k', 't', 't', 'o', 'o', 'l'}));
    bus->Inject(Frame(kPanelTxId, {250, 0, 0, 0, 0, 0, 0, 0}));
    bus->Inject(Frame(kPanelTxId, {248, 0, 0, 0, 0, 0, 0, 0})); // answered armed or not
    Reply(panel::kHostPacketEnd);
    EXPECT_EQ(bus->CountWith(panel::kHostFwUpdateDecline), 1u);
    EXPECT_EQ(bus->CountWith(panel::kHostFwUpdateAccept), 0u);
    EXPECT_EQ(bus->CountWith(panel::kHostToolConfirm), 0u);
    EXPECT_EQ(bus->CountWith(panel::kHostProgDetails), 0u);
    EXPECT_TRUE(HasDebug("Firmware NOT loaded"));

    ASSERT_TRUE(WaitOutcomes());
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware declined"}));

    // OK arms the update and restarts the panel into its bootloader.
    prompt.SetAnswer({});
    EXPECT_TRUE(engine->UploadFirmware(WriteFile(FirmwareBytes(300))));
    EXPECT_TRUE(engine->FirmwareArmed());
    EXPECT_EQ(bus->CountWith(panel::kReset), 1u);

    // An adapter that refuses the restart ends the upload: no bootloader will ask for it.
    outcomes.clear();
    // The reset write now fails, so the upload returns false and stays unarmed. The outcome
    // carries the fake adapter's error sentence.
    bus->failWrites = true;
    EXPECT_FALSE(engine->UploadFirmware(WriteFile(FirmwareBytes(300))));
    EXPECT_FALSE(engine->FirmwareArmed());
    ASSERT_TRUE(WaitOutcomes());
    EXPECT_EQ(OutcomeNames(), (std::vector<std::string>{"firmware adapter-error"}));
    EXPECT_EQ(outcomes[0].outcome.sentence, "Fake write failed");
}

} // namespace
