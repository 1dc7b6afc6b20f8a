// The serial protocol lines of the CANUSB driver and the listing of serial devices.
#include "can/canusb/serial_devices.h"
#include "can/canusb/slcan_codec.h"

#include "canusb_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

using namespace canusb;
using canusb_test::ScopedEnv;
using canusb_test::TempDir;

namespace {

CANMsg Msg(std::uint32_t id, std::uint8_t flags, std::vector<std::uint8_t> data, std::uint8_t len = 0xFF)
{
    CANMsg msg{};
    msg.id = id;
    msg.flags = flags;
    msg.len = len == 0xFF ? static_cast<std::uint8_t>(data.size()) : len;
    for (std::size_t i = 0; i < data.size() && i < 8; ++i)
        msg.data[i] = data[i];
    return msg;
}

} // namespace

TEST(CanUsbCodec, ParsesReceivedFrames)
{
    struct Case {
        const char* line;
        CANMsg msg;
        bool stamped;
    };
    const Case cases[] = {
        {"t1232AABB", Msg(0x123, 0, {0xAA, 0xBB}), false},
        {"t7FF0", Msg(0x7FF, 0, {}), false},
        {"t00080102030405060708", Msg(0, 0, {1, 2, 3, 4, 5, 6, 7, 8}), false},
        {"t1232aabb", Msg(0x123, 0, {0xAA, 0xBB}), false},
        {"T01ABCDEF21122", Msg(0x1ABCDEF, CANMSG_EXTENDED, {0x11, 0x22}), false},
        {"T1FFFFFFF0", Msg(0x1FFFFFFF, CANMSG_EXTENDED, {}), false},
        {"r1234", Msg(0x123, CANMSG_RTR, {}, 4), false},
        {"R000004568", Msg(0x456, CANMSG_EXTENDED | CANMSG_RTR, {}, 8), false},
        {"t1232AABBEA5F", Msg(0x123, 0, {0xAA, 0xBB}), true},
        {"r12340010", Msg(0x123, CANMSG_RTR, {}, 4), true},
    };
    for (const Case& c : cases) {
        const ParsedLine parsed = ParseLine(c.line);
        ASSERT_EQ(LineKind::Frame, parsed.kind) << c.line;
        EXPECT_EQ(c.msg.id, parsed.msg.id) << c.line;
        EXPECT_EQ(c.msg.flags, parsed.msg.flags) << c.line;
        EXPECT_EQ(c.msg.len, parsed.msg.len) << c.line;
        EXPECT_EQ(0, std::memcmp(c.msg.data, parsed.msg.data, 8)) << c.line;
        EXPECT_EQ(c.stamped, parsed.hasTimeStamp) << c.line;
    }
    EXPECT_EQ(0xEA5Fu, ParseLine("t1232AABBEA5F").msg.timestamp);
    EXPECT_EQ(0x10u, ParseLine("r12340010").msg.timestamp);
}

TEST(CanUsbCodec, RejectsGarbledLines)
{
    const char* garbled[] = {
        "t",                         // nothing after the type
        "t12",                       // identifier cut short
        "t123",                      // no length digit
        "t1239",                     // length above 8
        "t1232AA",                   // data shorter than the length says
        "t1232AABBC",                // one digit too many
        "t1232AABBCCD",              // three digits too many (not a time stamp)
        "t1232AABBCCDDE",            // five digits too many
        "t1232AAXX",                 // not hex
        "t8000",                     // 12 bits do not fit a standard identifier
        "T200000000",                // 30 bits do not fit an extended identifier
        "T1234567",                  // extended identifier cut short
        "r123411",                   // remote frame with two stray digits
        "x1232AABB",                 // unknown type
        "F1",                        // status flags cut short
        "V10",                       // version cut short
        "t1232AABB0000000000000000000000000", // overlong
    };
    for (const char* line : garbled)
        EXPECT_EQ(LineKind::Garbled, ParseLine(line).kind) << line;
}

TEST(CanUsbCodec, RecognisesAnswers)
{
    for (const char* line : {"", "z", "Z", "F00", "FA4", "V1011", "v0210", "NA123"})
        EXPECT_EQ(LineKind::Answer, ParseLine(line).kind) << line;
}

TEST(CanUsbCodec, FormatsTransmitCommands)
{
    struct Case {
        CANMsg msg;
        const char* line;
    };
    const Case cases[] = {
        {Msg(0x123, 0, {0xAA, 0x0B}), "t1232AA0B"},
        {Msg(0x7FF, 0, {}), "t7FF0"},
        {Msg(0x1ABCDEF, CANMSG_EXTENDED, {1, 2, 3, 4, 5, 6, 7, 8}), "T01ABCDEF80102030405060708"},
        {Msg(0x5, CANMSG_RTR, {}, 3), "r0053"},
        {Msg(0x5, CANMSG_RTR | CANMSG_EXTENDED, {}, 8), "R000000058"},
        // Bytes beyond the length are not sent.
        {Msg(0x10, 0, {1, 2, 3, 4}, 2), "t01020102"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> line = FormatTransmit(c.msg);
        ASSERT_TRUE(line.has_value()) << c.line;
        EXPECT_EQ(c.line, *line);
        // What the driver sends, a device echoing it back would deliver unchanged.
        const ParsedLine back = ParseLine(*line);
        ASSERT_EQ(LineKind::Frame, back.kind) << c.line;
        EXPECT_EQ(c.msg.id, back.msg.id);
        EXPECT_EQ(c.msg.flags, back.msg.flags);
        EXPECT_EQ(c.msg.len, back.msg.len);
    }
    for (const CANMsg& bad : {Msg(0x800, 0, {}), Msg(0x20000000, CANMSG_EXTENDED, {}),
                              Msg(0x1, 0, {}, 9)})
        EXPECT_FALSE(FormatTransmit(bad).has_value()) << bad.id;
}

TEST(CanUsbCodec, BitRateCommands)
{
    const std::pair<const char*, const char*> cases[] = {
        {"10", "S0"}, {"20", "S1"}, {"50", "S2"}, {"100", "S3"}, {"125", "S4"}, {"250", "S5"},
        {"500", "S6"}, {"800", "S7"}, {"1000", "S8"}, {"0x031c", "s031C"}, {"0X4914", "s4914"},
    };
    for (const auto& [text, command] : cases) {
        const std::optional<std::string> got = BitRateCommand(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(command, *got);
    }
    for (const char* bad : {"", "0", "125k", " 125", "1250", "0x31C", "0x031G"})
        EXPECT_FALSE(BitRateCommand(bad).has_value()) << bad;
    EXPECT_FALSE(BitRateCommand(nullptr).has_value());
}

TEST(CanUsbDevices, ListsByIdEntriesElseUsbTtys)
{
    ScopedEnv noOverride("CANUSB_DEVICES", std::nullopt);
    TempDir byId;
    TempDir dev;
    for (const char* name : {"ttyUSB10", "ttyUSB9", "ttyACM0", "ttyS0", "null"})
        std::ofstream(dev.Path() / name).put('x');

    std::vector<SerialDevice> list = ListSerialDevices(byId.Path().string(), dev.Path().string());
    std::vector<std::string> names;
    for (const SerialDevice& d : list)
        names.push_back(d.name);
    EXPECT_EQ((std::vector<std::string>{"ttyUSB9", "ttyUSB10", "ttyACM0"}), names);
    EXPECT_EQ((dev.Path() / "ttyUSB9").string(), list[0].path);

    for (const char* name : {"usb-LAWICEL_CANUSB_LW2-if00-port0", "usb-LAWICEL_CANUSB_LW1-if00-port0"})
        std::ofstream(byId.Path() / name).put('x');
    list = ListSerialDevices(byId.Path().string(), dev.Path().string());
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("usb-LAWICEL_CANUSB_LW1-if00-port0", list[0].name);
    EXPECT_EQ((byId.Path() / "usb-LAWICEL_CANUSB_LW1-if00-port0").string(), list[0].path);
}

TEST(CanUsbDevices, EnvironmentListOverridesTheSystem)
{
    TempDir dev;
    std::ofstream(dev.Path() / "ttyUSB0").put('x');
    {
        ScopedEnv env("CANUSB_DEVICES", "/dev/pts/5::/dev/pts/7");
        const std::vector<SerialDevice> list = ListSerialDevices("/nonexistent", dev.Path().string());
        ASSERT_EQ(2u, list.size());
        EXPECT_EQ("/dev/pts/5", list[0].name);
        EXPECT_EQ("/dev/pts/7", list[1].path);
    }
    ScopedEnv none("CANUSB_DEVICES", "");
    EXPECT_TRUE(ListSerialDevices("/nonexistent", dev.Path().string()).empty());
}

TEST(CanUsbDevices, ResolvesNames)
{
    const std::vector<SerialDevice> devices = {
        {"usb-LAWICEL_CANUSB_LW111111-if00-port0", "/by-id/a"},
        {"usb-LAWICEL_CANUSB_LW222222-if00-port0", "/by-id/b"},
    };
    const std::pair<const char*, const char*> cases[] = {
        {nullptr, "/by-id/a"},
        {"", "/by-id/a"},
        {"usb-LAWICEL_CANUSB_LW222222-if00-port0", "/by-id/b"},
        {"LW222222", "/by-id/b"},
        {"/dev/ttyUSB3", "/dev/ttyUSB3"},
    };
    for (const auto& [name, expected] : cases) {
        std::string path;
        ASSERT_TRUE(ResolveSerialDevice(name, devices, path)) << (name ? name : "null");
        EXPECT_EQ(expected, path);
    }
    std::string path;
    EXPECT_FALSE(ResolveSerialDevice("LW333333", devices, path));
    EXPECT_FALSE(ResolveSerialDevice(nullptr, {}, path));
}
