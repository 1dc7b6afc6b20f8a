// The serial protocol lines of the CANUSB driver and the listing of serial devices.
#include "can/canusb/serial_devices.h"
#include "can/canusb/slcan_codec.h"

#include "canusb_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

using namespace canusb;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

CANMsg Msg(std::uint32_t id, std::uint8_t flags, std::vector<std::uint8_t> data, std::uint8_t len = 0xFF)
{
    // A len of 0xFF means the data size is used as the length. An explicit len allows remote
    // frames with a length but no data, or a length that differs from the bytes given. At most 8
    // bytes are copied, and the rest stay zero, so comparing all 8 bytes is exact.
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
    // Hex digits may be lowercase. A line is stamped only when exactly 4 hex digits follow what
    // its length needs. For "t1232AABBEA5F", the length 2 needs AABB and leaves EA5F. Remote
    // frames have no data, so "r12340010" has the stamp 0010 straight after the length digit 4.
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
        // The whole 8-byte data array is compared, so the parser must leave bytes past the length
        // at zero.
        EXPECT_EQ(0, std::memcmp(c.msg.data, parsed.msg.data, 8)) << c.line;
        EXPECT_EQ(c.stamped, parsed.hasTimeStamp) << c.line;
    }
    EXPECT_EQ(0xEA5Fu, ParseLine("t1232AABBEA5F").msg.timestamp);
    EXPECT_EQ(0x10u, ParseLine("r12340010").msg.timestamp);
}

TEST(CanUsbCodec, RejectsGarbledLines)
{
    // Here 1, 3 or 5 surplus digits are garbled, while 4 would be a time stamp. 0x800 needs 12
    // bits against the standard maximum of 0x7FF, and 0x20000000 exceeds the extended maximum of
    // 0x1FFFFFFF.
    const char* garbled[] = {
        "t", // nothing after the type
        "t12", // identifier cut short
        "t123", // no length digit
        "t1239", // length above 8
        "t1232AA", // data shorter than the length says
        "t1232AABBC", // one digit too many
        "t1232AABBCCD", // three digits too many (not a time stamp)
        "t1232AABBCCDDE", // five digits too many
        "t1232AAXX", // not hex
        "t8000", // 12 bits do not fit a standard identifier
        "T200000000", // 30 bits do not fit an extended identifier
        "T1234567", // extended identifier cut short
        "r123411", // remote frame with two stray digits
        "x1232AABB", // unknown type
        "F1", // status flags cut short
        "V10", // version cut short
        "t1232AABB0000000000000000000000000", // overlong
    };
    // Each line must come out Garbled, not as a frame and not as an answer. The status and version
    // replies are garbled only when cut short, since the next test accepts "F00" and "V1011".
    for (const char* line : garbled)
        EXPECT_EQ(LineKind::Garbled, ParseLine(line).kind) << line;
}

TEST(CanUsbCodec, RecognisesAnswers)
{
    // An empty line is an Answer too. Lines of this kind are replies to commands, not frames, and
    // the driver counts them separately from garbled lines.
    for (const char* line : {"", "z", "Z", "F00", "FA4", "V1011", "v0210", "NA123"})
        EXPECT_EQ(LineKind::Answer, ParseLine(line).kind) << line;
}

TEST(CanUsbCodec, FormatsTransmitCommands)
{
    struct Case {
        CANMsg msg;
        const char* line;
    };
    // Standard ids are padded to 3 hex digits and extended ids to 8, and hex is written in
    // uppercase (0x0B gives "0B"). In the last case the length 2 cuts four given bytes down to
    // 0102.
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
    // Each of these is refused without a line: 0x800 does not fit 11 bits, 0x20000000 does not fit
    // 29 bits, and a length of 9 is over 8.
    for (const CANMsg& bad : {Msg(0x800, 0, {}), Msg(0x20000000, CANMSG_EXTENDED, {}), Msg(0x1, 0, {}, 9)})
        EXPECT_FALSE(FormatTransmit(bad).has_value()) << bad.id;
}

TEST(CanUsbCodec, BitRateCommands)
{
    // Decimal kbit/s values from 10 to 1000 map to S0 through S8. A 0x or 0X prefix with exactly
    // four hex digits becomes "s" followed by those digits in uppercase.
    const std::pair<const char*, const char*> cases[] = {
        {"10", "S0"},  {"20", "S1"},  {"50", "S2"},   {"100", "S3"},       {"125", "S4"},       {"250", "S5"},
        {"500", "S6"}, {"800", "S7"}, {"1000", "S8"}, {"0x031c", "s031C"}, {"0X4914", "s4914"},
    };
    for (const auto& [text, command] : cases) {
        const std::optional<std::string> got = BitRateCommand(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(command, *got);
    }
    // Refused inputs include an empty text, a value not in the table, a unit suffix, leading
    // space, three or non-hex digits after 0x, and a null pointer.
    for (const char* bad : {"", "0", "125k", " 125", "1250", "0x31C", "0x031G"})
        EXPECT_FALSE(BitRateCommand(bad).has_value()) << bad;
    EXPECT_FALSE(BitRateCommand(nullptr).has_value());
}

// A fake /dev, /dev/serial/by-id and /sys with USB serial devices in them.
class FakeSerialSystem {
public:
    struct Usb {
        const char* tty;
        const char* vendorId;
        const char* productId;
        const char* manufacturer;
        const char* product;
        const char* serial;
        // A null byId leaves the device with only its tty name, like the ttyACM entries below.
        const char* byId; // the by-id entry, or null when udev made none
    };

    // Each call builds a new USB device folder "1-N", where N counts up so that devices never
    // share folders. The attribute files get a trailing newline, /sys/class/tty/<tty>/device links
    // to the port folder, and /dev gets a one-byte file. The by-id entry is a relative symlink of
    // the form "../../tty".
    void Add(const Usb& usb)
    {
        namespace fs = std::filesystem;
        const std::string tty = usb.tty;
        const bool acm = tty.rfind("ttyACM", 0) == 0;
        const fs::path device = sys.path() / "devices" / "pci0000:00" / "usb1" / ("1-" + std::to_string(++m_ports));
        const fs::path interface = device / (device.filename().string() + ":1.0");
        // ttyUSB: a port folder under the interface; ttyACM: the interface itself.
        const fs::path port = acm ? interface : interface / tty;
        fs::create_directories(port);
        std::ofstream(device / "idVendor") << usb.vendorId << "\n";
        std::ofstream(device / "idProduct") << usb.productId << "\n";
        std::ofstream(device / "manufacturer") << usb.manufacturer << "\n";
        std::ofstream(device / "product") << usb.product << "\n";
        std::ofstream(device / "serial") << usb.serial << "\n";
        fs::create_directories(sys.path() / "class" / "tty" / tty);
        fs::create_directory_symlink(port, sys.path() / "class" / "tty" / tty / "device");
        std::ofstream(dev.path() / tty).put('x');
        if (usb.byId != nullptr)
            fs::create_symlink("../../" + tty, byId.path() / usb.byId);
    }

    // Runs the real listing against the three fake roots and keeps only the names.
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const SerialDevice& d : ListSerialDevices(byId.path().string(), dev.path().string(), sys.path().string()))
            names.push_back(d.name);
        return names;
    }

    TempDir byId;
    TempDir dev;
    TempDir sys;

private:
    int m_ports = 0;
};

// A CANUSB by vendor 0403 and product ffa8. The other three are ordinary serial devices that must
// not be listed.
const FakeSerialSystem::Usb kCanUsb = {
    "ttyUSB0", "0403", "ffa8", "LAWICEL", "CANUSB", "LW123456", "usb-LAWICEL_CANUSB_LW123456-if00-port0"};
const FakeSerialSystem::Usb kGps = {"ttyACM0",
                                    "1546",
                                    "01a7",
                                    "u-blox AG - www.u-blox.com",
                                    "u-blox 7 - GPS/GNSS Receiver",
                                    "",
                                    "usb-u-blox_AG_-_www.u-blox.com_u-blox_7_-_GPS_GNSS_Receiver-if00"};
const FakeSerialSystem::Usb kFtdiCable = {
    "ttyUSB1", "0403", "6001", "FTDI", "FT232R USB UART", "A6008abc", "usb-FTDI_FT232R_USB_UART_A6008abc-if00-port0"};
const FakeSerialSystem::Usb kArduino = {
    "ttyACM1", "2341", "0043", "Arduino (www.arduino.cc)", "", "85736323838351F0E1A1", nullptr};

TEST(CanUsbDevices, OnlyCanAdaptersAreListed)
{
    // CANUSB_DEVICES is cleared because a set variable replaces the system scan entirely (see
    // EnvironmentListOverridesTheSystem).
    ScopedEnv noOverride("CANUSB_DEVICES", std::nullopt);
    FakeSerialSystem system;
    for (const auto& usb : {kGps, kFtdiCable, kArduino})
        system.Add(usb);
    // Only unrelated devices: nothing is listed, and so nothing is opened without a name.
    EXPECT_TRUE(system.Names().empty());
    std::string path;
    // With a null name and an empty list there is nothing to pick, so resolving fails instead of
    // opening an arbitrary device.
    EXPECT_FALSE(ResolveSerialDevice(
        nullptr, ListSerialDevices(system.byId.path().string(), system.dev.path().string(), system.sys.path().string()),
        path));
    // A device the user names by its path is still opened.
    ASSERT_TRUE(ResolveSerialDevice((system.dev.path() / "ttyUSB1").c_str(), {}, path));
    EXPECT_EQ((system.dev.path() / "ttyUSB1").string(), path);

    system.Add(kCanUsb);
    // An FTDI chip with a LAWICEL serial number, and an adapter without a by-id entry.
    system.Add({"ttyUSB2", "0403", "6001", "FTDI", "FT232R USB UART", "LW000123",
                "usb-FTDI_FT232R_USB_UART_LW000123-if00-port0"});
    system.Add({"ttyACM2", "ad50", "60c4", "Protofusion Labs", "CANtact dev", "", nullptr});
    // Adapters that have a by-id entry are named by it. ttyACM2 has none and appears under its tty
    // name. The FTDI cable A6008abc stays out, while the same chip with an LW serial is listed.
    EXPECT_EQ((std::vector<std::string>{"usb-FTDI_FT232R_USB_UART_LW000123-if00-port0",
                                        "usb-LAWICEL_CANUSB_LW123456-if00-port0", "ttyACM2"}),
              system.Names());
}

TEST(CanUsbDevices, WithoutSysfsTheByIdNameDecides)
{
    ScopedEnv noOverride("CANUSB_DEVICES", std::nullopt);
    TempDir byId;
    TempDir dev;
    TempDir sys;
    // Nothing is written under sys, so no identity can be read. Only the by-id names can decide,
    // and the /dev names, which have no by-id entry, are not listed.
    for (const char* name : {"ttyUSB10", "ttyUSB9", "ttyACM0"})
        std::ofstream(dev.path() / name).put('x');
    for (const char* name : {"usb-LAWICEL_CANUSB_LW2-if00-port0", "usb-Prolific_USB-Serial_Controller-if00-port0",
                             "usb-LAWICEL_CANUSB_LW1-if00-port0"})
        std::ofstream(byId.path() / name).put('x');
    const std::vector<SerialDevice> list =
        ListSerialDevices(byId.path().string(), dev.path().string(), sys.path().string());
    // The Prolific entry is dropped. LW1 comes first although it was created after LW2, and its
    // path is its by-id path.
    ASSERT_EQ(2u, list.size());
    EXPECT_EQ("usb-LAWICEL_CANUSB_LW1-if00-port0", list[0].name);
    EXPECT_EQ((byId.path() / "usb-LAWICEL_CANUSB_LW1-if00-port0").string(), list[0].path);
    EXPECT_EQ("usb-LAWICEL_CANUSB_LW2-if00-port0", list[1].name);
}

TEST(CanUsbDevices, RecognisedIdentities)
{
    struct Case {
        UsbIdentity identity;
        bool adapter;
    };
    // A LW serial counts only on FTDI's vendor 0403. Vendor 04D8 product 000A needs the product
    // name USBtin. Other entries match on vendor and product ids alone, or on the product name.
    const Case cases[] = {
        {{0x0403, 0xFFA8, "", "", ""}, true}, // CANUSB by its product id
        {{0x0403, 0x6001, "LAWICEL", "CANUSB", "LW111111"}, true}, // by its names
        {{0x0403, 0x6001, "FTDI", "FT232R USB UART", "LW42"}, true}, // LAWICEL serial on FTDI
        {{0x10C4, 0xEA60, "Silicon Labs", "CP2102", "LW42"}, false}, // not on another chip
        {{0xAD50, 0x60C4, "", "", ""}, true}, // CANable / CANtact
        {{0x16D0, 0x117E, "", "", ""}, true}, // CANable 2
        {{0x04D8, 0x000A, "Microchip Technology, Inc.", "USBtin", "A021"}, true},
        {{0x04D8, 0x000A, "Microchip Technology, Inc.", "CDC RS-232 Emulation Demo", ""}, false},
        {{0x0483, 0x5740, "STMicroelectronics", "canable slcan", ""}, true},
        {{0x0403, 0x6001, "FTDI", "FT232R USB UART", "A6008abc"}, false},
        {{0x1546, 0x01A7, "u-blox AG", "u-blox 7 - GPS/GNSS Receiver", ""}, false},
        {{0x2341, 0x0043, "Arduino (www.arduino.cc)", "", "8573"}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.adapter, IsCanAdapter(&c.identity, "")) << c.identity.manufacturer << " " << c.identity.product;
    // With no identity, the by-id name alone decides, and an empty name is never an adapter.
    EXPECT_TRUE(IsCanAdapter(nullptr, "usb-LAWICEL_CANUSB_LW1-if00-port0"));
    EXPECT_FALSE(IsCanAdapter(nullptr, "usb-FTDI_FT232R_USB_UART_A6008abc-if00-port0"));
    EXPECT_FALSE(IsCanAdapter(nullptr, ""));
}

TEST(CanUsbDevices, EnvironmentListOverridesTheSystem)
{
    TempDir dev;
    std::ofstream(dev.path() / "ttyUSB0").put('x');
    {
        // The empty item between the two colons is skipped, which leaves two entries. Each entry's
        // name and path are both the item itself, and the dev root is not consulted.
        ScopedEnv env("CANUSB_DEVICES", "/dev/pts/5::/dev/pts/7");
        const std::vector<SerialDevice> list = ListSerialDevices("/nonexistent", dev.path().string());
        ASSERT_EQ(2u, list.size());
        EXPECT_EQ("/dev/pts/5", list[0].name);
        EXPECT_EQ("/dev/pts/7", list[1].path);
    }
    // An empty variable lists nothing, even though the dev root holds ttyUSB0. An empty value is
    // not the same as an unset variable.
    ScopedEnv none("CANUSB_DEVICES", "");
    EXPECT_TRUE(ListSerialDevices("/nonexistent", dev.path().string()).empty());
}

TEST(CanUsbDevices, ResolvesNames)
{
    const std::vector<SerialDevice> devices = {
        {"usb-LAWICEL_CANUSB_LW111111-if00-port0", "/by-id/a"},
        {"usb-LAWICEL_CANUSB_LW222222-if00-port0", "/by-id/b"},
    };
    // A null or empty name gives the first device, and a full by-id name gives its own device. A
    // bare serial such as LW222222 matches the entry that contains it. A path starting with "/" is
    // used as given, without being checked against the list.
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
    // A serial that no entry has fails, and so does a null name with an empty list.
    EXPECT_FALSE(ResolveSerialDevice("LW333333", devices, path));
    EXPECT_FALSE(ResolveSerialDevice(nullptr, {}, path));
}
