// Frame layouts and the version-dependent parameters of the panel protocol.
#include "config/config_image.h"
#include "link/panel_protocol.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

using linktest::Frame;

namespace {

std::vector<int> Bytes(const CanFrame& frame)
{
    // Returns all eight data bytes regardless of length, so a check also sees bytes a builder left
    // beyond the length.
    return std::vector<int>(frame.data, frame.data + 8);
}

CanFrame Header(std::uint32_t id, std::uint8_t flags = 0)
{
    CanFrame header;
    header.id = id;
    header.flags = flags;
    header.length = 8;
    return header;
}

TEST(PanelFrames, RequestAndResetFramesCarryTxIdAndChecksum)
{
    // Each request frame puts the command in d0 and the TxId big-endian in d1..d4 (1936 is
    // 0x0790), with d5 zero and a checksum in d6 and d7.
    const CanFrame header = Header(1936);
    EXPECT_EQ(Bytes(panel::BuildRequestFrame(header, panel::kReadAdminRequest, 1936)),
              (std::vector<int>{0x2E, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA4, 0xA0}));
    EXPECT_EQ(Bytes(panel::BuildRequestFrame(header, panel::kReadConfigRequest, 1936)),
              (std::vector<int>{0x2D, 0x00, 0x00, 0x07, 0x90, 0x00, 0xE4, 0xB5}));
    EXPECT_EQ(Bytes(panel::BuildRequestFrame(header, panel::kReset, 1936)),
              (std::vector<int>{0x06, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA7, 0x1E}));

    // A 29-bit TxId: bit 31 never reaches d1.
    const CanFrame wide = panel::BuildRequestFrame(Header(0x18FF1234, kFrameExtended), panel::kReset, 0x98FF1234);
    // Only the low 29 bits of 0x98FF1234 reach d1..d4, giving 0x18 in d1. The header's extended
    // flag and its length of 8 are kept.
    EXPECT_EQ(wide.data[1], 0x18);
    EXPECT_EQ(wide.data[2], 0xFF);
    EXPECT_EQ(wide.data[3], 0x12);
    EXPECT_EQ(wide.data[4], 0x34);
    EXPECT_EQ(wide.flags, kFrameExtended);
    EXPECT_EQ(wide.length, 8);
}

TEST(PanelFrames, ChecksumTravelsLowByteFirst)
{
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    CanFrame frame;
    // The checksum of "abc" is 0xA8B6: PutLowFirst writes 0xB6 at the given index and 0xA8 after
    // it.
    panel::PutLowFirst(frame, 6, ComputeChecksum(abc, 3));
    EXPECT_EQ(frame.data[6], 0xB6);
    EXPECT_EQ(frame.data[7], 0xA8);
}

TEST(PanelFrames, AnnouncementCheck)
{
    struct Case {
        CanFrame frame;
        bool valid;
    } cases[] = {
        {Frame(0x123, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}), true},
        {Frame(0x123, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB6}), false}, // last byte changed
        {Frame(0x123, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0xB5, 0x26}), false}, // checksum bytes swapped
        {Frame(0x123, {0x0E, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}), false}, // not d0 = 15
    };
    // An announcement is accepted only with d0 = 15 and a matching checksum in d6 and d7 in
    // low-first order. Changing one byte, or swapping the two checksum bytes, refuses it.
    for (const auto& c : cases)
        EXPECT_EQ(panel::IsValidAnnouncement(c.frame), c.valid) << std::hex << int(c.frame.data[7]);

    // Product codes: only 1, 4 and 5 count, each with a correct checksum.
    for (int product = 0; product < 8; ++product) {
        // PutHeaderChecksum fills d6 and d7 for whatever product sits in d5, so only the product
        // code decides the result.
        CanFrame frame = Frame(0x60, {0x0F, 0, 0, 0x07, 0x90, product, 0, 0});
        panel::PutHeaderChecksum(frame);
        EXPECT_EQ(panel::IsValidAnnouncement(frame), product == 1 || product == 4 || product == 5) << product;
    }
}

TEST(PanelFrames, LedTestAndBlockEndLayouts)
{
    // Green's low 24 bits go to d1..d3 and red's to d5..d7, with d4 zero. The top bytes 0xAB and
    // 0x00 are dropped, and the identifier is used as given with no flags.
    const CanFrame leds = panel::BuildLedTestFrame(0x555, 0xAB123456, 0x00FEDCBA);
    EXPECT_EQ(leds.id, 0x555u);
    EXPECT_EQ(leds.flags, 0);
    EXPECT_EQ(Bytes(leds), (std::vector<int>{10, 0x12, 0x34, 0x56, 0, 0xFE, 0xDC, 0xBA}));

    // Block end layout: d1 holds the block kind, d2..d4 the length big-endian, d5 zero, and d6 and
    // d7 the checksum low byte first (0xBEEF gives 0xEF, 0xBE).
    const CanFrame end = panel::BuildBlockEndFrame(Header(1936), panel::kBlockEnd, 1, 24, 0xBEEF);
    EXPECT_EQ(Bytes(end), (std::vector<int>{3, 1, 0, 0, 24, 0, 0xEF, 0xBE}));
    // The firmware kind 2 uses all three length bytes: 0x012345 becomes 0x01, 0x23, 0x45.
    const CanFrame fw = panel::BuildBlockEndFrame(Header(1936), panel::kBlockEnd, 2, 0x012345, 0x0102);
    EXPECT_EQ(Bytes(fw), (std::vector<int>{3, 2, 0x01, 0x23, 0x45, 0, 0x02, 0x01}));
}

// A readable form of a decoded frame, so that a failed case shows what was decoded.
std::string Describe(const panel::DecodedFrame& decoded)
{
    std::ostringstream out;
    out << panel::FrameKindName(decoded.kind);
    // A refused frame names its problem after the kind. Its value is expected to be monostate,
    // which the visit prints as nothing.
    if (!decoded.Ok())
        out << " refused: " << panel::FrameProblemText(decoded.problem);
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, panel::PanelStatus>)
                out << " product " << int(v.product) << " version " << int(v.versionMajor) << "."
                    << int(v.versionMinor);
            else if constexpr (std::is_same_v<T, panel::SwitchStateMask>)
                out << " mask " << std::hex << v.mask << std::dec;
            else if constexpr (std::is_same_v<T, panel::SwitchPositions>) {
                out << " switches " << v.first << "+" << v.count << ":";
                // Prints every position held, not only the covered range, so stray values outside
                // the report show up.
                for (auto p : v.position)
                    out << " " << int(p);
            } else if constexpr (std::is_same_v<T, panel::LedMasks>)
                out << std::hex << " green " << v.green << " red " << v.red << std::dec;
            else if constexpr (std::is_same_v<T, panel::AnalogueInputs>)
                out << " inputs " << v.input[0] << " " << v.input[1] << " " << v.input[2] << " battery " << v.battery;
            else if constexpr (std::is_same_v<T, panel::PanelAnnouncement>)
                out << std::hex << " receive " << v.receiveId << " send " << v.sendId << std::dec
                    << (v.sendExtended ? " extended" : "") << " product " << int(v.product);
            else if constexpr (std::is_same_v<T, panel::BlockEnd>)
                out << " kind " << int(v.kind) << " length " << v.length << std::hex << " checksum " << v.checksum;
            else if constexpr (std::is_same_v<T, panel::Acknowledgment>)
                out << " kind " << int(v.kind) << " result " << int(v.result);
            else if constexpr (std::is_same_v<T, panel::BlockData>) {
                out << " packet " << v.packet << " bytes";
                for (int i = 0; i < v.byteCount; ++i)
                    out << " " << int(v.bytes[static_cast<std::size_t>(i)]);
            } else if constexpr (std::is_same_v<T, panel::TxIdRequest>)
                out << std::hex << " txid " << v.txId;
            else if constexpr (std::is_same_v<T, panel::BootloaderWord>) {
                out << " word";
                for (auto b : v.bytes)
                    out << " " << int(b);
            } else if constexpr (std::is_same_v<T, panel::BootloaderPacketRequest>)
                out << " packet " << int(v.packet);
        },
        decoded.value);
    return out.str();
}

// Sets only positions first..first+count-1 and leaves the rest as a default SwitchPositions has
// them, so comparing with a decoded value also covers the switches outside the report.
panel::SwitchPositions Positions(int first, std::initializer_list<int> values)
{
    panel::SwitchPositions positions;
    positions.first = first;
    positions.count = static_cast<int>(values.size());
    int i = first;
    for (int v : values)
        positions.position[static_cast<std::size_t>(i++)] = static_cast<std::uint8_t>(v);
    return positions;
}

CanFrame WithLength(CanFrame frame, std::uint8_t length)
{
    // Returns a copy with only the length changed, used to cut a valid frame short.
    frame.length = length;
    return frame;
}

TEST(PanelDecode, FramesBecomeTypedValues)
{
    using panel::FrameKind;
    // The send id and extended flag come from the frame's own identifier and flags, the receive id
    // from d1..d4 (0x790), and the product from d5.
    const CanFrame announcement = Frame(0x18FF0060, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}, kFrameExtended);
    const CanFrame wideAnnouncement = [] {
        // A receive id in d1..d4 keeps bit 31 on decoding, so 0x98FF1234 comes back whole, unlike
        // in the request builder.
        CanFrame frame = Frame(0x61, {0x0F, 0x98, 0xFF, 0x12, 0x34, 0x05, 0, 0});
        panel::PutHeaderChecksum(frame);
        return frame;
    }();
    // In positions 1-16, each switch takes three bits counted from the low end of d7. So 0x44 in
    // d7 gives switch 1 the value 4 and switch 2 zero. Switch 3 takes d7's top two bits (01) with
    // d6's lowest bit (1) above them, so 1 + 4 = 5.
    struct Case {
        const char* what;
        CanFrame frame;
        FrameKind kind;
        panel::PanelValue value;
    } cases[] = {
        {"status, 4 bytes", Frame(0x60, {0, 4, 0, 12}), FrameKind::Status, panel::PanelStatus{4, 0, 12}},
        {"status, unknown product passed on", Frame(0x60, {0, 7, 3, 3, 0, 0, 0, 0}), FrameKind::Status,
         panel::PanelStatus{7, 3, 3}},
        {"legacy mask", Frame(0x60, {7, 0xEE, 0xEE, 0xEE, 0xEE, 0x12, 0x34, 0x56}), FrameKind::SwitchStates,
         panel::SwitchStateMask{0x123456}},
        // Switch 0 in the lowest three bits of d7, switch 15 in the top three of d2.
        {"positions 1-16, ends", Frame(0x60, {8, 0xEE, 0xC0, 0, 0, 0, 0, 0x05}), FrameKind::SwitchData8,
         Positions(0, {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6})},
        {"positions 1-16, across bytes", Frame(0x60, {8, 0, 0xAB, 0xCD, 0x11, 0x22, 0x33, 0x44}),
         FrameKind::SwitchData8, Positions(0, {4, 0, 5, 1, 3, 4, 0, 1, 1, 2, 4, 6, 4, 7, 2, 5})},
        // 0x1234: the top nibble lies beyond switch 20 and is not read.
        {"positions 17-20", Frame(0x60, {9, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x12, 0x34}), FrameKind::SwitchData9,
         Positions(16, {4, 6, 0, 1})},
        {"LED masks", Frame(0x60, {10, 0xEE, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), FrameKind::LedStatus,
         panel::LedMasks{0x010203, 0x040506}},
        {"analogue inputs", Frame(0x60, {54, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}), FrameKind::AnalogueReport,
         panel::AnalogueInputs{{258, 772, 1286}, 28}},
        {"analogue inputs at full scale", Frame(0x60, {54, 0xFF, 0xFF, 0, 0, 0x80, 0, 0xFF}), FrameKind::AnalogueReport,
         panel::AnalogueInputs{{65535, 0, 32768}, 1020}},
        {"announcement", announcement, FrameKind::Announcement, panel::PanelAnnouncement{0x790, 0x18FF0060, true, 4}},
        {"announcement, 29-bit receive id", wideAnnouncement, FrameKind::Announcement,
         panel::PanelAnnouncement{0x98FF1234, 0x61, false, 5}},
        {"block end", Frame(0x60, {3, 1, 0, 0, 24, 0, 0xEF, 0xBE}), FrameKind::BlockEnd,
         panel::BlockEnd{1, 24, 0xBEEF}},
        {"firmware chunk end", Frame(0x60, {14, 2, 0x01, 0x23, 0x45, 0, 0x02, 0x01}), FrameKind::FirmwareChunkEnd,
         panel::BlockEnd{2, 0x012345, 0x0102}},
        {"block end, d2 passed on", Frame(0x60, {3, 0, 0x01, 0x06, 0x58, 0, 0x34, 0x12}), FrameKind::BlockEnd,
         panel::BlockEnd{0, 0x010658, 0x1234}},
        {"acknowledgment, 3 bytes", Frame(0x60, {5, 0, 1}), FrameKind::Acknowledgment, panel::Acknowledgment{0, 1}},
        {"acknowledgment, 8 bytes", Frame(0x60, {5, 2, 4, 9, 9, 9, 9, 9}), FrameKind::Acknowledgment,
         panel::Acknowledgment{2, 4}},
        {"acknowledgment, result beyond the known", Frame(0x60, {5, 7, 200}), FrameKind::Acknowledgment,
         panel::Acknowledgment{7, 200}},
        {"configuration data", Frame(0x60, {43, 0x01, 0x2C, 1, 2, 3, 4, 5}), FrameKind::ConfigData,
         panel::BlockData{300, 5, {1, 2, 3, 4, 5}}},
        {"admin data, 4 bytes", Frame(0x60, {47, 0, 5, 9, 8, 7, 6}), FrameKind::AdminData,
         panel::BlockData{5, 4, {9, 8, 7, 6, 0}}},
        {"read admin request", Frame(0x790, {0x2E, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA4, 0xA0}),
         FrameKind::ReadAdminRequest, panel::TxIdRequest{0x790}},
        {"reset", Frame(0x790, {0x06, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA7, 0x1E}), FrameKind::Reset,
         panel::TxIdRequest{0x790}},
        {"poll, 1 byte", Frame(0x790, {53}), FrameKind::Poll, std::monostate{}},
        {"bootloader seeks update", Frame(0x60, {254, '1', '8', 'F', '4', '5', '8', '0'}), FrameKind::BootloaderSeek,
         panel::BootloaderWord{{'1', '8', 'F', '4', '5', '8', '0'}}},
        {"bootloader tool request", Frame(0x60, {252, 'v', 'k', 't', 't', 'o', 'o', 'l'}),
         FrameKind::BootloaderConfirmTool, panel::BootloaderWord{{'v', 'k', 't', 't', 'o', 'o', 'l'}}},
        {"bootloader word with a zero byte", Frame(0x60, {252, 0xFF, 0, 1, 2, 3, 4, 5}),
         FrameKind::BootloaderConfirmTool, panel::BootloaderWord{{0xFF, 0, 1, 2, 3, 4, 5}}},
        {"bootloader block request, 2 bytes", Frame(0x60, {248, 3}), FrameKind::BootloaderBlockRequest,
         panel::BootloaderPacketRequest{3}},
        {"bootloader block request, 8 bytes", Frame(0x60, {248, 255, 1, 2, 3, 4, 5, 6}),
         FrameKind::BootloaderBlockRequest, panel::BootloaderPacketRequest{255}},
        {"bootloader details request, 1 byte", Frame(0x60, {250}), FrameKind::BootloaderProgRequest, std::monostate{}},
        {"bootloader update complete, 1 byte", Frame(0x60, {245}), FrameKind::BootloaderComplete, std::monostate{}},
        {"unknown command", Frame(0x60, {99, 1, 2, 3, 4, 5, 6, 7}), FrameKind::Unknown, std::monostate{}},
    };
    // Positions 17-20 read twelve bits of d6:d7, so 0x1234 gives 4, 6, 0, 1. The analogue inputs
    // are the big-endian pairs d1:d2, d3:d4 and d5:d6 (0x0102 = 258), and the battery is d7 times
    // four (7 gives 28, 0xFF gives 1020).
    for (const auto& c : cases) {
        // Every case must decode without a problem, to the expected kind and to a value equal in
        // type and content.
        const panel::DecodedFrame decoded = panel::DecodePanelFrame(c.frame);
        // Data frames carry the packet number in d1:d2 (0x012C = 300) and length minus three
        // bytes, so the seven-byte admin frame yields four.
        panel::DecodedFrame expected;
        expected.kind = c.kind;
        expected.value = c.value;
        EXPECT_TRUE(decoded.Ok()) << c.what << ": " << Describe(decoded);
        // The firmware chunk end (d0 = 14) decodes to the same BlockEnd value type as a block end
        // and differs only in its kind.
        EXPECT_EQ(decoded.kind, c.kind) << c.what << ": " << Describe(decoded);
        EXPECT_TRUE(decoded.value == c.value)
            << c.what << ": " << Describe(decoded) << ", expected " << Describe(expected);
    }
}

TEST(PanelDecode, MalformedFramesAreRefusedWithoutValues)
{
    using panel::FrameKind;
    using panel::FrameProblem;
    // The bytes beyond each frame's length are filled in, so that reading past the length
    // would show up as a value.
    const CanFrame full = Frame(0x60, {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77});
    // Takes full and sets the given command in d0 and the given length, so each case differs from
    // full only in these two.
    const auto command = [&](int d0, std::uint8_t length) {
        CanFrame frame = full;
        frame.data[0] = static_cast<std::uint8_t>(d0);
        frame.length = length;
        return frame;
    };
    // A remote frame is refused as having no data, even with a length of 8 and a known command.
    CanFrame remote = Frame(0x60, {8, 1, 2, 3, 4, 5, 6, 7}, kFrameRemote);
    struct Case {
        const char* what;
        CanFrame frame;
        FrameKind kind;
        FrameProblem problem;
    } cases[] = {
        {"empty frame", command(8, 0), FrameKind::Unknown, FrameProblem::NoData},
        {"remote frame", remote, FrameKind::Unknown, FrameProblem::NoData},
        {"status, 3 bytes", command(0, 3), FrameKind::Status, FrameProblem::ShortFrame},
        {"legacy mask, 7 bytes", command(7, 7), FrameKind::SwitchStates, FrameProblem::ShortFrame},
        {"positions 1-16, 7 bytes", command(8, 7), FrameKind::SwitchData8, FrameProblem::ShortFrame},
        {"positions 17-20, 2 bytes", command(9, 2), FrameKind::SwitchData9, FrameProblem::ShortFrame},
        {"LED masks, 5 bytes", command(10, 5), FrameKind::LedStatus, FrameProblem::ShortFrame},
        {"analogue inputs, 1 byte", command(54, 1), FrameKind::AnalogueReport, FrameProblem::ShortFrame},
        {"block end, 5 bytes", command(3, 5), FrameKind::BlockEnd, FrameProblem::ShortFrame},
        {"acknowledgment, 2 bytes", command(5, 2), FrameKind::Acknowledgment, FrameProblem::ShortFrame},
        {"data, packet number cut", command(43, 2), FrameKind::ConfigData, FrameProblem::ShortFrame},
        {"bootloader seek, 7 bytes", command(254, 7), FrameKind::BootloaderSeek, FrameProblem::ShortFrame},
        {"bootloader tool request, 7 bytes", command(252, 7), FrameKind::BootloaderConfirmTool,
         FrameProblem::ShortFrame},
        {"bootloader block request, 1 byte", command(248, 1), FrameKind::BootloaderBlockRequest,
         FrameProblem::ShortFrame},
        {"bootloader details request, no bytes", command(250, 0), FrameKind::Unknown, FrameProblem::NoData},
        {"announcement, 7 bytes", WithLength(Frame(0x60, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}), 7),
         FrameKind::Announcement, FrameProblem::ShortFrame},
        {"announcement, last byte changed", Frame(0x60, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB6}),
         FrameKind::Announcement, FrameProblem::BadChecksum},
        {"announcement, checksum bytes swapped", Frame(0x60, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0xB5, 0x26}),
         FrameKind::Announcement, FrameProblem::BadChecksum},
        {"announcement, unknown product",
         [] {
             CanFrame frame = Frame(0x61, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x07, 0, 0});
             // The checksum is filled in, so only the unknown product 7 can cause the refusal.
             panel::PutHeaderChecksum(frame);
             return frame;
         }(),
         FrameKind::Announcement, FrameProblem::UnknownProduct},
        {"reset, checksum wrong", Frame(0x790, {0x06, 0x00, 0x00, 0x07, 0x90, 0x00, 0xA7, 0x1F}), FrameKind::Reset,
         FrameProblem::BadChecksum},
    };
    for (const auto& c : cases) {
        const panel::DecodedFrame decoded = panel::DecodePanelFrame(c.frame);
        // A refused frame still reports the kind its command names, except with no data, where the
        // kind stays Unknown.
        EXPECT_EQ(decoded.kind, c.kind) << c.what << ": " << Describe(decoded);
        EXPECT_EQ(decoded.problem, c.problem) << c.what << ": " << Describe(decoded);
        EXPECT_FALSE(decoded.Ok()) << c.what;
        // Every refusal leaves the value as monostate, so no partial value is left behind.
        EXPECT_TRUE(std::holds_alternative<std::monostate>(decoded.value)) << c.what << ": " << Describe(decoded);
        // Every problem has a non-empty text.
        EXPECT_STRNE(panel::FrameProblemText(decoded.problem), "") << c.what;
    }
    // One byte more than each refused length is enough: the limit is the layout's, not 8.
    EXPECT_TRUE(panel::DecodePanelFrame(command(0, 4)).Ok());
    // A status needs four bytes, an acknowledgment three, a data frame three for its packet number
    // alone, a block request two, and a tool request all eight.
    EXPECT_TRUE(panel::DecodePanelFrame(command(5, 3)).Ok());
    EXPECT_TRUE(panel::DecodePanelFrame(command(43, 3)).Ok());
    EXPECT_TRUE(panel::DecodePanelFrame(command(248, 2)).Ok());
    EXPECT_TRUE(panel::DecodePanelFrame(command(252, 8)).Ok());
}

TEST(PanelDecode, EveryCommandHasItsOwnKindAndName)
{
    const int commands[] = {panel::kStatus,
                            panel::kBlockEnd,
                            panel::kAcknowledge,
                            panel::kReset,
                            panel::kSwitchStates,
                            panel::kSwitchData8,
                            panel::kSwitchData9,
                            panel::kLedStatus,
                            panel::kFirmwareChunkEnd,
                            panel::kAnnouncement,
                            panel::kConfigData,
                            panel::kFirmwareData,
                            panel::kReadConfigRequest,
                            panel::kReadAdminRequest,
                            panel::kAdminData,
                            panel::kPoll,
                            panel::kAnalogueReport,
                            panel::kDeviceUpdateComplete,
                            panel::kHostPacketEnd,
                            panel::kHostPacketData,
                            panel::kDeviceReqPacket,
                            panel::kHostProgDetails,
                            panel::kDeviceReqProgDetails,
                            panel::kHostToolConfirm,
                            panel::kDeviceConfirmToolReq,
                            panel::kHostFwUpdateAccept,
                            panel::kDeviceSeekFwUpdate,
                            panel::kHostFwUpdateDecline};
    // Each command must map to its own kind, and each kind to its own name; none may be Unknown.
    std::set<panel::FrameKind> kinds;
    std::set<std::string> names;
    for (int command : commands) {
        const panel::FrameKind kind = panel::KindOfCommand(static_cast<std::uint8_t>(command));
        EXPECT_NE(kind, panel::FrameKind::Unknown) << command;
        EXPECT_TRUE(kinds.insert(kind).second) << command;
        EXPECT_TRUE(names.insert(panel::FrameKindName(kind)).second) << command << " " << panel::FrameKindName(kind);
    }
    // A code outside the list, 99, maps to Unknown, and no listed kind shares its name.
    EXPECT_EQ(panel::KindOfCommand(99), panel::FrameKind::Unknown);
    EXPECT_EQ(names.count(panel::FrameKindName(panel::FrameKind::Unknown)), 0u);

    // Only the reports the panel sends on its own are forwarded to the pages as they are.
    for (int command : commands) {
        const panel::FrameKind kind = panel::KindOfCommand(static_cast<std::uint8_t>(command));
        // The reports are commands 7, 8, 9, 10 and 54, the ones decoded above as legacy mask,
        // positions, LED masks and analogue inputs.
        const bool report = command == 7 || command == 8 || command == 9 || command == 10 || command == 54;
        EXPECT_EQ(panel::IsPanelReport(kind), report) << command;
    }
}

TEST(PanelFrames, VersionTables)
{
    // Versions up to 0.10 use five bytes a frame and a 628-byte configuration of version 0.
    // Version 0.11 raises the configuration to 1624 bytes of version 1, still at five bytes a
    // frame. From 0.12 on, including 1.0, frames carry four bytes and firmware chunks are 2048
    // bytes instead of 1024.
    struct Case {
        int major, minor;
        int bytesPerFrame;
        std::size_t configBytes;
        int configVersion;
        std::size_t chunk;
        int firmwareBytesPerFrame;
    } cases[] = {
        {0, 0, 5, 628, 0, 1024, 5},   {0, 10, 5, 628, 0, 1024, 5},  {0, 11, 5, 1624, 1, 1024, 5},
        {0, 12, 4, 1624, 1, 2048, 4}, {0, 99, 4, 1624, 1, 2048, 4}, {1, 0, 4, 1624, 1, 2048, 4},
    };
    for (const auto& c : cases) {
        const auto config = panel::ConfigParamsForVersion(c.major, c.minor);
        EXPECT_EQ(config.bytesPerFrame, c.bytesPerFrame) << c.major << "." << c.minor;
        EXPECT_EQ(config.configBytes, c.configBytes) << c.major << "." << c.minor;
        EXPECT_EQ(config.configVersion, c.configVersion) << c.major << "." << c.minor;
        const auto firmware = panel::FirmwareParamsForVersion(c.major, c.minor);
        EXPECT_EQ(firmware.chunkSize, c.chunk) << c.major << "." << c.minor;
        EXPECT_EQ(firmware.bytesPerFrame, c.firmwareBytesPerFrame) << c.major << "." << c.minor;
    }
}

TEST(PanelFrames, BitCostAndLoadBudget)
{
    // Each data byte adds eight bits to a 50-bit empty frame (50 + 8 × 8 = 114), and the extended
    // flag adds 20 more (50 + 16 + 20 = 86).
    EXPECT_EQ(panel::BitCost(Frame(1, {1, 2, 3, 4, 5, 6, 7, 8})), 114u);
    EXPECT_EQ(panel::BitCost(Frame(1, {1, 2}, kFrameExtended)), 86u);
    EXPECT_EQ(panel::BitCost(Frame(1, {})), 50u);
    // Each of the eight speed indices maps to its own budget, rising from 1 at index 0 to 100000
    // at index 7.
    const std::array<std::uint32_t, 8> budgets = {1, 1000, 2000, 5000, 12500, 25000, 50000, 100000};
    for (int index = 0; index < 8; ++index)
        EXPECT_EQ(panel::LoadBudgetForSpeedIndex(index), budgets[index]);
}

} // namespace
