// Firmware on the simulated panel: the PXU1 chunked push and the PXU2 bootloader dialogue with
// a scripted host.
#include "sim_test_support.h"

#include <random>
#include <set>

using namespace simtest;

namespace {

// Each byte is the low 8 bits of one mt19937 draw, so a given size and seed always give the same
// image, and a test can compare what the panel stored with what it sent.
std::vector<std::uint8_t> RandomImage(std::size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> image(size);
    for (auto& b : image)
        b = static_cast<std::uint8_t>(rng());
    return image;
}

// Builds an end frame: the command in byte 0, 2 in byte 1, the count big-endian in bytes 2-4, and
// the sum low byte first in bytes 6-7. For example, a count of 2500 (0x0009C4) gives bytes 00 09
// C4.
CanFrame SizedEnd(std::uint8_t d0, std::uint32_t count, std::uint16_t sum)
{
    return Frame(kHostId,
                 {d0, 2, static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 8),
                  static_cast<std::uint8_t>(count), 0, static_cast<std::uint8_t>(sum & 0xFF),
                  static_cast<std::uint8_t>(sum >> 8)});
}

// Pushes `image` to a PXU1 the way the utility does and returns the result of the final
// acknowledgment. Chunk `badChunk` is first sent with a wrong checksum (expecting result 1)
// and then again with the same frame counters.
int PushFirmware(CSimPanel& panel, FrameLog& log, const std::vector<std::uint8_t>& image, int perFrame,
                 std::size_t chunkSize, int badChunk = -1, std::uint16_t finalSumXor = 0)
{
    // The frame counter runs on across chunks and moves forward only when a chunk is accepted, so
    // a chunk sent again reuses its first sending's counters.
    std::uint32_t counter = 0;
    std::size_t offset = 0;
    int chunkNo = 0;
    while (offset < image.size()) {
        // The last chunk may be short: 2500 bytes in chunks of 1024 go as 1024, 1024 and 452.
        const std::size_t n = std::min(chunkSize, image.size() - offset);
        const std::uint16_t sum = ComputeChecksum(image.data() + offset, n);
        // The bad chunk is sent twice, first with a damaged sum and then with the right one; every
        // other chunk is sent once.
        for (int attempt = 0; attempt < (chunkNo == badChunk ? 2 : 1); ++attempt) {
            std::uint32_t c = counter;
            // Each data frame carries command 44, the counter big-endian in bytes 1-2, and up to
            // `perFrame` image bytes from byte 3 on. With `perFrame` 4, byte 7 keeps whatever
            // Frame put there.
            for (std::size_t at = 0; at < n; at += perFrame, ++c) {
                CanFrame frame = Frame(kHostId, {44, static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)});
                for (int i = 0; i < perFrame && at + i < n; ++i)
                    frame.data[3 + i] = image[offset + at + i];
                panel.Receive(frame);
            }
            const bool corrupt = chunkNo == badChunk && attempt == 0;
            // The acknowledgment count is taken before the end frame goes out, so the new
            // acknowledgment is found at index `acks`.
            const std::size_t acks = log.Of(5).size();
            // XOR with 0x0101 flips one bit in each byte of the sum, so the damaged sum can never
            // equal the real one.
            panel.Receive(SizedEnd(14, static_cast<std::uint32_t>(n), corrupt ? sum ^ 0x0101 : sum));
            EXPECT_TRUE(log.WaitCount(5, acks + 1));
            const CanFrame ack = log.Of(5).at(acks);
            EXPECT_EQ(ack.data[1], 2);
            // The panel answers 1 for a rejected chunk and 4 for an accepted one.
            EXPECT_EQ(ack.data[2], corrupt ? 1 : 4);
            if (!corrupt)
                counter = c;
        }
        offset += n;
        ++chunkNo;
    }
    // The final end frame (command 3) covers the whole image. `finalSumXor` lets a test send a
    // wrong total.
    const std::size_t acks = log.Of(5).size();
    std::uint16_t sum = ComputeChecksum(image.data(), image.size());
    panel.Receive(SizedEnd(3, static_cast<std::uint32_t>(image.size()), sum ^ finalSumXor));
    EXPECT_TRUE(log.WaitCount(5, acks + 1));
    const CanFrame ack = log.Of(5).at(acks);
    EXPECT_EQ(ack.data[1], 2);
    return ack.data[2];
}

// A host that answers the bootloader from the panel's sink, as the utility's receive thread
// does. It runs on the panel's worker thread only; the test reads it after the panel's stats
// show the outcome.
struct BootHost {
    enum class Seek { Accept, Decline };
    Seek seek = Seek::Accept;
    bool answerTool = true;
    std::vector<std::uint8_t> image;
    std::uint16_t detailsCrcXor = 0;
    std::set<int> corruptOnce; // blocks whose first sending is damaged
    std::set<int> corruptAlways; // blocks that are always damaged
    // Counts frames with command 245 seen from the panel.
    int completeFrames = 0;
    CSimPanel* panel = nullptr;
    FrameLog* log = nullptr;

    // The request is copied, so bytes 1-7 echo back unless the caller overwrites them.
    static CanFrame Reply(const CanFrame& request, std::uint8_t d0)
    {
        CanFrame reply = request;
        reply.id = CSimPanel::kBootloaderHostId;
        reply.data[0] = d0;
        return reply;
    }

    void OnFrame(const CanFrame& f)
    {
        log->Add(f);
        switch (f.data[0]) {
        // A seek (254) is answered with 253 to accept or 244 to decline.
        case 254: panel->Receive(Reply(f, seek == Seek::Accept ? 253 : 244)); break;
        case 252:
            if (answerTool) {
                CanFrame reply = Reply(f, 251);
                // The reply gives back each of bytes 1-7 lowered by 32.
                for (int i = 1; i < 8; ++i)
                    reply.data[i] = static_cast<std::uint8_t>(f.data[i] - 32);
                panel->Receive(reply);
            }
            break;
        case 250: {
            CanFrame reply = Reply(f, 249);
            // The length is cut to 16 bits. The length and the CRC go low byte first, and a
            // nonzero `detailsCrcXor` makes the CRC disagree with the image.
            const std::uint16_t length = static_cast<std::uint16_t>(image.size());
            const std::uint16_t crc = BlockCrc(image.data(), length) ^ detailsCrcXor;
            reply.data[1] = static_cast<std::uint8_t>(length & 0xFF);
            reply.data[2] = static_cast<std::uint8_t>(length >> 8);
            reply.data[3] = static_cast<std::uint8_t>(crc & 0xFF);
            reply.data[4] = static_cast<std::uint8_t>(crc >> 8);
            panel->Receive(reply);
            break;
        }
        case 248: SendBlock(f.data[1]); break;
        case 245: ++completeFrames; break;
        default: break;
        }
    }

    void SendBlock(int n)
    {
        // Bytes past the end of the image stay zero. Block 3 of a 1000-byte image holds bytes
        // 768-999 followed by 24 zeros, and the CRC covers all 256 bytes.
        std::uint8_t block[256] = {};
        for (std::size_t i = 0; i < 256 && n * 256u + i < image.size(); ++i)
            block[i] = image[n * 256 + i];
        const std::uint16_t crc = BlockCrc(block, 256);
        // `corruptAlways` is checked first. Because of short-circuiting, `corruptOnce` loses the
        // block only when it is not always damaged, and after that the block goes out clean.
        const bool damage = corruptAlways.count(n) != 0 || corruptOnce.erase(n) != 0;
        // 42 frames of 6 bytes carry bytes 0-251. The end frame carries the remaining four bytes
        // (252-255) in its bytes 4-7.
        for (int s = 0; s < 42; ++s) {
            CanFrame data = Frame(CSimPanel::kBootloaderHostId, {247, static_cast<std::uint8_t>(s)});
            std::memcpy(data.data + 2, block + 6 * s, 6);
            // Frame 20's byte 4 is block byte 122 (6×20+2). The CRC was taken from the undamaged
            // block, so it no longer matches what was sent.
            if (damage && s == 20)
                data.data[4] ^= 0xFF;
            panel->Receive(data);
        }
        CanFrame end = Frame(CSimPanel::kBootloaderHostId,
                             {246, static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(crc & 0xFF),
                              static_cast<std::uint8_t>(crc >> 8)});
        std::memcpy(end.data + 4, block + 252, 4);
        panel->Receive(end);
    }
};

// The host answers every seek at once, so the seek period never runs out; `replyTimeoutMs`
// is short only where a test wants the bootloader to give up.
SimPanelOptions BootOptions(std::uint32_t replyTimeoutMs = 60000)
{
    // Product 4 with the announcement on; allows 3 seeks and 2 retries per block.
    SimPanelOptions options = QuietOptions(4);
    options.announce = true;
    options.bootloaderSeeks = 3;
    options.bootloaderSeekPeriodMs = 60000;
    options.bootloaderReplyTimeoutMs = replyTimeoutMs;
    options.bootloaderRetries = 2;
    return options;
}

class SimFirmwareTest : public PanelTest {
protected:
    // The host must know the log and the panel before the sink is set and the panel starts,
    // because the sink runs on the worker thread and can fire at once. Every frame from the panel
    // reaches the log through the host.
    void StartWithHost(const SimPanelOptions& options)
    {
        host.log = &log;
        panel = std::make_unique<CSimPanel>(options);
        host.panel = panel.get();
        panel->SetSink([this](const CanFrame& f) { host.OnFrame(f); });
        ASSERT_TRUE(panel->Start());
    }
    BootHost host;
};

} // namespace

TEST_F(SimFirmwareTest, Pxu1PushIsCheckedChunkByChunk)
{
    struct Case {
        std::uint8_t minor;
        int perFrame;
        std::size_t chunk;
        std::size_t size;
    };
    // 2500 bytes in chunks of 1024 and 5000 bytes in chunks of 2048 both make three chunks.
    // Damaging chunk 1 gives three accepted and one rejected.
    for (const Case c : {Case{11, 5, 1024, 2500}, Case{12, 4, 2048, 5000}}) {
        SCOPED_TRACE(c.minor);
        log.Clear();
        StartPanel(QuietOptions(1, 0, c.minor));
        const auto image = RandomImage(c.size, c.minor);
        // A final result of 0 means the whole image was accepted.
        EXPECT_EQ(PushFirmware(*panel, log, image, c.perFrame, c.chunk, 1), 0);
        EXPECT_EQ(panel->Firmware(), image);
        ASSERT_TRUE(panel->WaitUntil([](const SimPanelStats& s) { return s.firmwareUpdates == 1; }, kWait));
        const SimPanelStats stats = panel->Stats();
        EXPECT_EQ(stats.firmwareChunksAccepted, 3);
        EXPECT_EQ(stats.firmwareChunksRejected, 1);
        panel->Stop();
    }
}

TEST_F(SimFirmwareTest, Pxu1ImageIsRefusedWhenItsChecksumDoesNotCoverIt)
{
    StartPanel(QuietOptions(1, 0, 12));
    const auto image = RandomImage(3000, 7);
    // Flipping the top bit of the total sum makes the final result 1, and nothing is stored.
    EXPECT_EQ(PushFirmware(*panel, log, image, 4, 2048, -1, 0x8000), 1);
    EXPECT_TRUE(panel->Firmware().empty());

    // An image of 65,536 bytes whose checksum was taken over a 16-bit count (no bytes at all)
    // is refused; its real checksum is accepted.
    const auto full = RandomImage(65536, 8);
    // A 65,536-byte count cut to 16 bits is 0. XOR-ing the real sum with `none ^ real` sends the
    // checksum of zero bytes. The 24-bit count in the end frame still holds 0x010000.
    const std::uint16_t none = ComputeChecksum(full.data(), 0);
    EXPECT_EQ(PushFirmware(*panel, log, full, 4, 2048, -1, none ^ ComputeChecksum(full.data(), full.size())), 1);
    EXPECT_TRUE(panel->Firmware().empty());
    EXPECT_EQ(PushFirmware(*panel, log, full, 4, 2048), 0);
    EXPECT_EQ(panel->Firmware(), full);
}

TEST_F(SimFirmwareTest, Pxu2BootloaderDialogueRecordsTheNewFirmware)
{
    // 1000 bytes make four 256-byte blocks.
    host.image = RandomImage(1000, 3); // four blocks, the last one partly padding
    host.corruptOnce = {1};
    StartWithHost(BootOptions());
    ASSERT_TRUE(panel->WaitUntil(
        [](const SimPanelStats& s) { return s.firmwareUpdates == 1 && s.announcementsSent == 1; }, kWait));
    EXPECT_EQ(panel->Firmware(), host.image);
    const SimPanelStats stats = panel->Stats();
    EXPECT_EQ(stats.mode, SimPanelMode::Normal);
    EXPECT_EQ(stats.bootSeeksSent, 1);
    // Four blocks plus one retry of block 1, whose first sending was damaged.
    EXPECT_EQ(stats.bootBlockRequests, 5);
    EXPECT_EQ(stats.bootBlockRetries, 1);
    EXPECT_EQ(host.completeFrames, 1);

    const auto requests = log.Of(248);
    std::vector<int> blocks;
    for (const CanFrame& f : requests)
        blocks.push_back(f.data[1]);
    EXPECT_EQ(blocks, (std::vector<int>{0, 1, 1, 2, 3}));
    const auto tool = log.Of(252);
    ASSERT_EQ(tool.size(), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tool[0].data + 1), 7), "vkttool");

    // The restarted panel answers as usual.
    SendAndSettle(Frame(kHostId, {53}));
}

TEST_F(SimFirmwareTest, BootloaderEndsWithoutNewFirmware)
{
    struct Case {
        const char* name;
        std::function<void(BootHost&)> setUp;
        std::function<bool(const SimPanelStats&)> outcome;
        std::uint32_t replyTimeoutMs = 60000;
    };
    // Only the tool-word case shortens the reply timeout (20 ms), so the bootloader gives up
    // waiting.
    const std::vector<Case> cases = {
        {"declined", [](BootHost& h) { h.seek = BootHost::Seek::Decline; },
         [](const SimPanelStats& s) { return s.bootDeclines == 1 && s.bootAborts == 0; }},
        {"tool word never confirmed", [](BootHost& h) { h.answerTool = false; },
         [](const SimPanelStats& s) { return s.bootAborts == 1 && s.bootStage == SimBootStage::Idle; }, 20},
        {"block always damaged", [](BootHost& h) { h.corruptAlways = {2}; },
         [](const SimPanelStats& s) { return s.bootAborts == 1 && s.bootBlockRetries == 2; }},
        {"image check fails", [](BootHost& h) { h.detailsCrcXor = 0x1234; },
         [](const SimPanelStats& s) { return s.bootAborts == 1 && s.firmwareRejected == 1; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh host; StartWithHost sets its pointers again.
        host = BootHost{};
        log.Clear();
        host.image = RandomImage(700, 5);
        c.setUp(host);
        StartWithHost(BootOptions(c.replyTimeoutMs));
        // Every case ends with the panel back in normal mode and no firmware stored.
        ASSERT_TRUE(panel->WaitUntil([](const SimPanelStats& s) { return s.mode == SimPanelMode::Normal; }, kWait));
        EXPECT_TRUE(c.outcome(panel->Stats()));
        EXPECT_TRUE(panel->Firmware().empty());
        EXPECT_EQ(host.completeFrames, 0);
        EXPECT_EQ(panel->Stats().announcementsSent, 1);
        panel->Stop();
    }
}
