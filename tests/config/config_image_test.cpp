// The two CRCs, the placement and coverage of the image's three checksums, and the field
// accessors' offsets and bit positions.
#include "config/config_image.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

// Lets the checksum functions read a literal's characters as bytes; the length is always passed
// separately, so the terminating NUL is never part of the checksummed data.
const std::uint8_t* Ascii(const char* text)
{
    return reinterpret_cast<const std::uint8_t*>(text);
}

// Each CRC is pinned by fixed inputs; the zero-length cases show what each returns when no byte is
// processed: BlockCrc hands back its starting value unchanged, while ComputeChecksum ends at zero.
TEST(Checksums, PublishedCheckValues)
{
    EXPECT_EQ(ComputeChecksum(Ascii("123456789"), 9), 0xB4C8);
    EXPECT_EQ(ComputeChecksum(Ascii("abc"), 3), 0xA8B6);
    EXPECT_EQ(ComputeChecksum(Ascii(""), 0), 0x0000); // ~0xFFFF
    EXPECT_EQ(BlockCrc(Ascii("123456789"), 9), 0x29B1);
    EXPECT_EQ(BlockCrc(Ascii(""), 0), 0xFFFF);
}

// A stored checksum is big-endian while GetU16 reads little-endian, so the same two bytes read
// 0xB4C8 one way and 0xC8B4 the other; a setter that stored low byte first would fail the first
// byte check.
TEST(Checksums, StoredHighByteFirst)
{
    std::uint8_t block[2] = {};
    SetStoredChecksum(block, 0, ComputeChecksum(Ascii("123456789"), 9));
    EXPECT_EQ(block[0], 0xB4);
    EXPECT_EQ(block[1], 0xC8);
    EXPECT_EQ(GetStoredChecksum(block, 0), 0xB4C8);
    EXPECT_EQ(GetU16(block, 0), 0xC8B4); // what a little-endian reading of the bytes shows
}

// Fills both blocks with different wrapping byte patterns (i * 7 + 3 and i * 13 + 1, truncated to
// 8 bits), so a checksum taken over the wrong range or block gives a different result; the
// checksum slots hold pattern bytes, not valid sums.
ConfigImage PatternImage()
{
    ConfigImage image;
    for (std::size_t i = 0; i < image.ConfigBlock.size(); ++i)
        image.ConfigBlock[i] = static_cast<std::uint8_t>(i * 7 + 3);
    for (std::size_t i = 0; i < image.AdminBlock.size(); ++i)
        image.AdminBlock[i] = static_cast<std::uint8_t>(i * 13 + 1);
    return image;
}

// Takes the bytes by value so zeroing the two-byte slot at at and at + 1 leaves the image
// untouched; the expected checksum is computed with its own slot zeroed, and at + 1 must lie
// inside bytes.
std::uint16_t Recompute(std::vector<std::uint8_t> bytes, std::size_t at)
{
    bytes[at] = 0;
    bytes[at + 1] = 0;
    return ComputeChecksum(bytes.data(), bytes.size());
}

// Places the three checksums: checksumV0 at 626 covers config bytes 0 to 627, checksumV1 at 1622
// covers the whole config block, and the admin checksum at 22 covers the whole admin block.
TEST(Checksums, UpdateChecksumsCoversEachBlock)
{
    ConfigImage image = PatternImage();
    UpdateChecksums(image);
    const auto& c = image.ConfigBlock;
    const auto& a = image.AdminBlock;
    EXPECT_EQ(GetStoredChecksum(c.data(), 626), Recompute({c.begin(), c.begin() + 628}, 626));
    EXPECT_EQ(GetStoredChecksum(c.data(), 1622), Recompute({c.begin(), c.end()}, 1622));
    EXPECT_EQ(GetStoredChecksum(a.data(), 22), Recompute({a.begin(), a.end()}, 22));
    EXPECT_TRUE(IsChecksumV0Valid(image));
    EXPECT_TRUE(IsChecksumV1Valid(image));
    EXPECT_TRUE(IsAdminChecksumValid(image));
    // checksumV1 covers the fresh checksumV0: running again changes nothing.
    ConfigImage again = image;
    // checksumV0 lies inside checksumV1's range, so UpdateChecksums must write checksumV0 before
    // checksumV1; in the other order a second run would change checksumV1.
    UpdateChecksums(again);
    EXPECT_EQ(again.ConfigBlock, image.ConfigBlock);
}

// Flipping one config byte shows which checksums cover it: offsets below 628 invalidate both,
// offsets from 628 on only checksumV1, and the admin checksum never; a changed admin byte leaves
// checksumV1 valid, so the blocks are checksummed independently.
TEST(Checksums, ByteChangesReachOnlyTheChecksumsThatCoverThem)
{
    ConfigImage base = PatternImage();
    UpdateChecksums(base);
    struct Case {
        std::size_t offset;
        bool v0Changes;
    };
    // 625 is the last byte before checksumV0's slot, 628 the first byte past its range, and 1621
    // the last byte before checksumV1's slot, so each range is probed at its edges.
    for (const Case& c :
         {Case{0, true}, Case{17, true}, Case{625, true}, Case{628, false}, Case{1028, false}, Case{1621, false}}) {
        ConfigImage image = base;
        image.ConfigBlock[c.offset] ^= 0x5A;
        EXPECT_EQ(IsChecksumV0Valid(image), !c.v0Changes) << c.offset;
        EXPECT_FALSE(IsChecksumV1Valid(image)) << c.offset;
        UpdateChecksums(image);
        EXPECT_EQ(GetStoredChecksum(image.ConfigBlock.data(), 626) != GetStoredChecksum(base.ConfigBlock.data(), 626),
                  c.v0Changes)
            << c.offset;
        EXPECT_NE(GetStoredChecksum(image.ConfigBlock.data(), 1622), GetStoredChecksum(base.ConfigBlock.data(), 1622))
            << c.offset;
        EXPECT_TRUE(IsAdminChecksumValid(image));
    }
    ConfigImage image = base;
    image.AdminBlock[5] ^= 1;
    EXPECT_FALSE(IsAdminChecksumValid(image));
    EXPECT_TRUE(IsChecksumV1Valid(image));
}

// Each setter must change exactly the expected bytes of an image, whatever the other bits hold.
TEST(Accessors, SettersTouchOnlyTheirBits)
{
    // offset and expected bound the bytes a setter may change; readBack confirms the matching
    // getter decodes the value it was given.
    struct Case {
        const char* name;
        std::function<void(ConfigImage&)> set;
        std::size_t offset;
        std::vector<std::uint8_t> expected; // bytes at offset after setting on a zero image
        std::function<bool(const ConfigImage&)> readBack;
    };
    // The expected bytes encode each field's position: initial position 5 gives 0x28 (5 << 3, bit
    // 3 of byte 36 = 20 + 16 for switch 0, with switches 28 bytes apart from 20); red LED 3 gives
    // 0x18 (3 << 3) and green LED 4 gives 0x04 in the same byte; the five 3-bit levels share the
    // little-endian word at 580, from debounce at bits 0 to 2 up to the normal LED level at bits
    // 12 to 14 (7 << 12 = 0x7000).
    const std::vector<Case> cases = {
        {"panel type",
         [](ConfigImage& i) { cfg::SetPanelTypeIndex(i, 5); },
         16,
         {0x05},
         [](const ConfigImage& i) { return cfg::PanelTypeIndex(i) == 5; }},
        {"auto-detect",
         [](ConfigImage& i) { cfg::SetPanelAutoDetect(i, true); },
         16,
         {0x80},
         [](const ConfigImage& i) { return cfg::PanelAutoDetect(i); }},
        {"max position",
         [](ConfigImage& i) { cfg::SetMaxPosition(i, 2, 7); },
         20 + 56 + 16,
         {0x07, 0},
         [](const ConfigImage& i) { return cfg::MaxPosition(i, 2) == 7; }},
        {"initial position",
         [](ConfigImage& i) { cfg::SetInitialPosition(i, 0, 5); },
         36,
         {0x28, 0},
         [](const ConfigImage& i) { return cfg::InitialPosition(i, 0) == 5; }},
        {"latching",
         [](ConfigImage& i) { cfg::SetLatching(i, 19, true); },
         20 + 28 * 19 + 16,
         {0x40, 0},
         [](const ConfigImage& i) { return cfg::IsLatching(i, 19); }},
        {"green LED",
         [](ConfigImage& i) { cfg::SetGreenLedSource(i, 1, 4); },
         64,
         {0, 0x04},
         [](const ConfigImage& i) { return cfg::GreenLedSource(i, 1) == 4; }},
        {"red LED",
         [](ConfigImage& i) { cfg::SetRedLedSource(i, 1, 3); },
         64,
         {0, 0x18},
         [](const ConfigImage& i) { return cfg::RedLedSource(i, 1) == 3; }},
        {"press time",
         [](ConfigImage& i) { cfg::SetPressTime(i, 3, 200); },
         20 + 84 + 18,
         {200, 0},
         [](const ConfigImage& i) { return cfg::PressTime(i, 3) == 200; }},
        {"release time",
         [](ConfigImage& i) { cfg::SetReleaseTime(i, 3, 9); },
         20 + 84 + 18,
         {0, 9},
         [](const ConfigImage& i) { return cfg::ReleaseTime(i, 3) == 9; }},
        {"switch map",
         [](ConfigImage& i) { cfg::SetSwitchMap(i, 4, 7, 11); },
         20 + 112 + 27,
         {11},
         [](const ConfigImage& i) { return cfg::SwitchMap(i, 4, 7) == 11; }},
        {"export value",
         [](ConfigImage& i) { cfg::SetExportValue(i, 1, 7, 0x1234); },
         648 + 14,
         {0x34, 0x12},
         [](const ConfigImage& i) { return cfg::ExportValue(i, 1, 7) == 0x1234; }},
        {"group",
         [](ConfigImage& i) { cfg::SetGroupIndex(i, 2, 19); },
         668 + 16,
         {19},
         [](const ConfigImage& i) { return cfg::GroupIndex(i, 2) == 19; }},
        {"no selection",
         [](ConfigImage& i) { cfg::SetAllowNoSelection(i, 2, true); },
         684,
         {0x80},
         [](const ConfigImage& i) { return cfg::AllowNoSelection(i, 2); }},
        {"normal LED level",
         [](ConfigImage& i) { cfg::SetLevel(i, cfg::kNormalLedLevel, 7); },
         580,
         {0x00, 0x70},
         [](const ConfigImage& i) { return cfg::Level(i, cfg::kNormalLedLevel) == 7; }},
        {"alt LED level",
         [](ConfigImage& i) { cfg::SetLevel(i, cfg::kAltLedLevel, 7); },
         580,
         {0x00, 0x0E},
         [](const ConfigImage& i) { return cfg::Level(i, cfg::kAltLedLevel) == 7; }},
        {"normal EL level",
         [](ConfigImage& i) { cfg::SetLevel(i, cfg::kNormalElLevel, 7); },
         580,
         {0xC0, 0x01},
         [](const ConfigImage& i) { return cfg::Level(i, cfg::kNormalElLevel) == 7; }},
        {"alt EL level",
         [](ConfigImage& i) { cfg::SetLevel(i, cfg::kAltElLevel, 7); },
         580,
         {0x38, 0x00},
         [](const ConfigImage& i) { return cfg::Level(i, cfg::kAltElLevel) == 7; }},
        {"debounce",
         [](ConfigImage& i) { cfg::SetLevel(i, cfg::kSwitchDebounce, 7); },
         580,
         {0x07, 0x00},
         [](const ConfigImage& i) { return cfg::Level(i, cfg::kSwitchDebounce) == 7; }},
        {"update on change",
         [](ConfigImage& i) { cfg::SetUpdateOnChange(i, true); },
         584,
         {0, 0x80},
         [](const ConfigImage& i) { return cfg::UpdateOnChange(i); }},
        {"update periodic",
         [](ConfigImage& i) { cfg::SetUpdatePeriodic(i, true); },
         584,
         {0, 0x40},
         [](const ConfigImage& i) { return cfg::UpdatePeriodic(i); }},
        {"update period",
         [](ConfigImage& i) { cfg::SetUpdatePeriodMs(i, 16383); },
         584,
         {0xFF, 0x3F},
         [](const ConfigImage& i) { return cfg::UpdatePeriodMs(i) == 16383; }},
        {"terminated",
         [](ConfigImage& i) { cfg::SetCanTerminated(i, true); },
         588,
         {0x01},
         [](const ConfigImage& i) { return cfg::CanTerminated(i); }},
        {"speed index",
         [](ConfigImage& i) { cfg::SetCanSpeedIndex(i, 6); },
         588,
         {0x0C},
         [](const ConfigImage& i) { return cfg::CanSpeedIndex(i) == 6; }},
        {"legacy send id 2",
         [](ConfigImage& i) { SetPanelId(i, cfg::kLegacySendId2, cfg::MakeStoredId(0x1ABCDEF0, true)); },
         617,
         {0xF0, 0xDE, 0xBC, 0x9A},
         [](const ConfigImage& i) { return cfg::IdIs29Bit(GetPanelId(i, cfg::kLegacySendId2)); }},
        {"destination",
         [](ConfigImage& i) { cfg::SetDestinationId(i, 7, 0x80000123); },
         1028 + 168,
         {0x23, 0x01, 0, 0x80},
         [](const ConfigImage& i) { return cfg::IdValue(cfg::DestinationId(i, 7)) == 0x123; }},
        {"export on change",
         [](ConfigImage& i) { cfg::SetExportOnChange(i, 0, true); },
         1032,
         {0, 0, 0, 0x80},
         [](const ConfigImage& i) { return cfg::ExportOnChange(i, 0); }},
        {"export periodic",
         [](ConfigImage& i) { cfg::SetExportPeriodic(i, 0, true); },
         1032,
         {0, 0, 0, 0x40},
         [](const ConfigImage& i) { return cfg::ExportPeriodic(i, 0); }},
        {"export period",
         [](ConfigImage& i) { cfg::SetExportPeriodMs(i, 0, 0x3FFFFFFF); },
         1032,
         {0xFF, 0xFF, 0xFF, 0x3F},
         [](const ConfigImage& i) { return cfg::ExportPeriodMs(i, 0) == 0x3FFFFFFF; }},
        {"value index",
         [](ConfigImage& i) { cfg::SetValueIndex(i, 1, 7, 19); },
         1052 + 15,
         {19},
         [](const ConfigImage& i) { return cfg::ValueIndex(i, 1, 7) == 19; }},
        {"format code",
         [](ConfigImage& i) { cfg::SetFormatCode(i, 1, 0, 8); },
         1052 + 16,
         {8},
         [](const ConfigImage& i) { return cfg::FormatCode(i, 1, 0) == 8; }},
        {"pxu2 level",
         [](ConfigImage& i) { cfg::SetPxu2Level(i, cfg::kPxu2AltLedOff, 42); },
         1227,
         {42},
         [](const ConfigImage& i) { return cfg::Pxu2Level(i, cfg::kPxu2AltLedOff) == 42; }},
    };
    // Every case runs twice, on an all-zero image and on an all-ones image, so a setter that
    // writes extra bits shows in the first pass and one that spills past its bytes shows in the
    // second.
    for (const Case& c : cases) {
        // On a zero image the setter writes exactly the expected bytes and nothing else ...
        ConfigImage zero;
        c.set(zero);
        // The update period 16383 fills the low 14 bits (0x3FFF) under the two flags at bits 15
        // and 14; speed index 6 becomes 0x0C (6 << 1) above the terminated flag at bit 0; a 29-bit
        // identifier is marked by bit 31, so 0x1ABCDEF0 is stored as 0x9ABCDEF0 at the unaligned
        // offset 617.
        ConfigImage want;
        std::copy(c.expected.begin(), c.expected.end(),
                  want.ConfigBlock.begin() + static_cast<std::ptrdiff_t>(c.offset));
        EXPECT_EQ(zero.ConfigBlock, want.ConfigBlock) << c.name;
        EXPECT_TRUE(c.readBack(zero)) << c.name;
        // ... and on an all-ones image it leaves every bit outside its field set.
        ConfigImage ones;
        ones.ConfigBlock.fill(0xFF);
        c.set(ones);
        // Bytes inside the field's range are not compared on the all-ones image, since they may
        // hold other fields' bits; this pass only catches writes beyond the field's bytes.
        for (std::size_t i = 0; i < ones.ConfigBlock.size(); ++i) {
            if (i < c.offset || i >= c.offset + c.expected.size()) {
                ASSERT_EQ(ones.ConfigBlock[i], 0xFF) << c.name << " byte " << i;
            }
        }
        // Reading back from an all-ones image confirms the getter masks out the neighbouring bits
        // that stay set.
        EXPECT_TRUE(c.readBack(ones)) << c.name;
    }
}

// The panel name occupies bytes 0 to 15: a long name keeps its first 15 characters and a NUL in
// the sixteenth byte; a switch name is padded with NULs to its 16 bytes, and the 0xEE in the byte
// after shows nothing past them is written.
TEST(Accessors, TextFieldsAndAdminBlock)
{
    ConfigImage image;
    image.ConfigBlock.fill(0xEE);
    cfg::SetPanelName(image, "A much too long panel name");
    EXPECT_EQ(cfg::PanelName(image), "A much too long");
    EXPECT_EQ(image.ConfigBlock[15], 0); // always terminated
    cfg::SetSwitchName(image, 19, "ab");
    EXPECT_EQ(cfg::SwitchName(image, 19), "ab");
    for (std::size_t i = 2; i < 16; ++i)
        EXPECT_EQ(image.ConfigBlock[20 + 28 * 19 + i], 0); // padded with NULs
    EXPECT_EQ(image.ConfigBlock[20 + 28 * 19 + 16], 0xEE);

    // A stored name without NUL in its 16 bytes is read as 16 characters, not past them.
    std::memset(image.ConfigBlock.data(), 'x', 16);
    // With no NUL in the 16 bytes, the read stops at the field's end rather than running into byte
    // 16.
    EXPECT_EQ(cfg::PanelName(image).size(), 16u);

    // The hardware version is signed: -2 is stored as the 32-bit two's-complement 0xFFFFFFFE at
    // admin offset 16, read little-endian.
    adm::SetSerialNumber(image, "SN-0042");
    adm::SetHardwareVersion(image, -2);
    EXPECT_EQ(adm::SerialNumber(image), "SN-0042");
    EXPECT_EQ(adm::HardwareVersion(image), -2);
    EXPECT_EQ(GetU32(image.AdminBlock.data(), 16), 0xFFFFFFFEu);
}

// Each index is one past a valid range or negative (switch 20, slot 8, entry 8, panel identifier 8
// and -1, level 1228); setters then write nothing, and getters return an empty name or zero.
TEST(Accessors, IndexesOutOfRangeAreHarmless)
{
    ConfigImage image;
    const ConfigImage before = image;
    cfg::SetSwitchName(image, 20, "x");
    cfg::SetSwitchFlags(image, -1, 0xFFFF);
    cfg::SetSwitchMap(image, 0, 8, 1);
    cfg::SetExportValue(image, 0, 8, 1);
    cfg::SetFormatCode(image, 8, 0, 1);
    SetPanelId(image, 8, 1);
    cfg::SetPxu2Level(image, 1228, 1);
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock);
    EXPECT_EQ(cfg::SwitchName(image, 20), "");
    EXPECT_EQ(GetPanelId(image, -1), 0u);
}

} // namespace
