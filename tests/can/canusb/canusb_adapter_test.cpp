// CCanUsb end to end: the adapter loads the built libcanusbdrv.so from <build>/lib/relvane (this
// program lives in <build>/bin), and the driver talks to a simulated device on a pty.
#include "can/canusb/can_usb.h"
#include "config/settings.h"

#include "canusb_test_util.h"
#include "fake_canusb_device.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <dlfcn.h>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using canusb_test::Eventually;
using testsupport::ScopedEnv;
using testsupport::TempDir;

namespace {

// The counters of a channel of the driver the adapter has loaded.
CanUsbDrvCounters DriverCounters(int32_t handle)
{
    CanUsbDrvCounters counters{};
    void* library = dlopen(RELVANE_DRIVER_OUTPUT_DIR "/libcanusbdrv.so", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) {
        ADD_FAILURE() << "the driver is not loaded";
        return counters;
    }
    auto get = reinterpret_cast<canusbdrv_GetCounters_Fn>(dlsym(library, CANUSBDRV_GET_COUNTERS));
    EXPECT_EQ(CANUSB_OK, get(handle, &counters));
    dlclose(library);
    return counters;
}

class CanUsbAdapter : public ::testing::Test {
protected:
    // ASSERT_TRUE inside SetUp stops the test before its body when the driver cannot be loaded,
    // and err then carries the adapter's reason into the failure message.
    void SetUp() override { ASSERT_TRUE(usb.Initialise(err, sizeof err, 4)) << err; }

    // Runs whether or not the test passed. The results are ignored because many tests have already
    // closed or finished, and both calls then just report nothing to do.
    void TearDown() override
    {
        usb.CloseCanDevice(err, sizeof err);
        usb.CanFinish(err, sizeof err);
    }

    // Opens the first listed adapter, as the link does.
    bool Open(int speedCode = 4)
    {
        // GetAdapterNames replaces the list, and its selection is left at index 0 (see
        // ListsAdapters), so SelectedText is the first device. The && skips OpenCanDevice when
        // listing fails, which leaves the listing's message in err.
        CStringAdapterList list;
        return usb.GetAdapterNames(err, sizeof err, list) &&
            usb.OpenCanDevice(err, sizeof err, list.SelectedText().c_str(), speedCode);
    }

    bool ReadSoon(CanFrame& frame)
    {
        // Lines reach the driver from the pty on their own schedule, so the read is retried
        // through Eventually instead of being made once; false means no frame arrived within
        // Eventually's limit.
        return Eventually([&] { return usb.ReadCanDevice(err, sizeof err, frame); });
    }

    // Members are built in declaration order and destroyed in reverse. The environment is
    // therefore set before usb exists, and it is restored only after usb has been destroyed.
    // Clearing RELVANE_DRIVER_DIR makes the adapter use its own driver directory.
    ScopedEnv noOverride{"RELVANE_DRIVER_DIR", std::nullopt};
    FakeCanUsbDevice device;
    // Must come after device, because its initialiser calls device.Path().
    ScopedEnv devices{"CANUSB_DEVICES", device.Path()};
    CCanUsb usb;
    // Every adapter call writes its message into this one buffer, so each check reads the text
    // left by the call just before it.
    char err[kErrTextSize] = {};
};

} // namespace

// An empty directory has no libcanusbdrv.so. The two CanFinish calls show that finishing after a
// failed load succeeds and can be repeated.
TEST(CanUsbLoading, MissingLibraryOrEntryPoint)
{
    char err[kErrTextSize];
    {
        TempDir empty;
        ScopedEnv dir("RELVANE_DRIVER_DIR", empty.path().string());
        CCanUsb usb;
        EXPECT_FALSE(usb.Initialise(err, sizeof err, 4));
        EXPECT_STREQ("Unable to load libcanusbdrv.so - no CAN bus interface available", err);
        // Nothing to release, so nothing can fail.
        EXPECT_TRUE(usb.CanFinish(err, sizeof err)) << err;
        EXPECT_TRUE(usb.CanFinish(err, sizeof err)) << err;
    }
    // Each directory below RELVANE_STANDIN_DIR is named after the one entry point its library does
    // not export. Initialise must fail naming exactly that function, even though the library
    // itself was loaded.
    for (const char* fn : {"canusb_Open", "canusb_getFirstAdapter", "canusb_getNextAdapter", "canusb_Close",
                           "canusb_Flush", "canusb_Read", "canusb_Write"}) {
        ScopedEnv dir("RELVANE_DRIVER_DIR", std::string(RELVANE_STANDIN_DIR) + "/canusbdrv-without-" + fn);
        CCanUsb usb;
        EXPECT_FALSE(usb.Initialise(err, sizeof err, 4)) << fn;
        EXPECT_EQ(std::string("Unable to find function ") + fn + " in libcanusbdrv.so - no CAN bus interface available",
                  err);
        // The library stayed loaded and is released.
        EXPECT_TRUE(usb.CanFinish(err, sizeof err)) << err;
    }
}

TEST_F(CanUsbAdapter, ListsAdapters)
{
    // These two extra devices live only for this test. The inner ScopedEnv replaces the fixture's
    // CANUSB_DEVICES with a colon-separated list of all three pty paths.
    FakeCanUsbDevice second;
    FakeCanUsbDevice third;
    ScopedEnv three("CANUSB_DEVICES", device.Path() + ":" + second.Path() + ":" + third.Path());
    CStringAdapterList list;
    // A leftover entry shows that GetAdapterNames clears the list before filling it and resets the
    // selection to 0.
    list.Append("stale");
    ASSERT_TRUE(usb.GetAdapterNames(err, sizeof err, list)) << err;
    EXPECT_EQ((std::vector<std::string>{device.Path(), second.Path(), third.Path()}), list.names);
    EXPECT_EQ(0, list.selected);

    // An empty variable means no devices at all. The failed listing still empties the list, so no
    // stale names survive it.
    ScopedEnv none("CANUSB_DEVICES", "");
    EXPECT_FALSE(usb.GetAdapterNames(err, sizeof err, list));
    EXPECT_STREQ("canusb_getFirstAdapter_Func returned zero adapters", err);
    EXPECT_TRUE(list.names.empty());
}

TEST_F(CanUsbAdapter, SpeedCodesBecomeBitRates)
{
    // The mapping is not one step per code: 3 gives S2 and 4 gives S4, and 7 gives S8. Each pass
    // closes again so that the next Open starts from a closed device.
    const std::pair<int, const char*> cases[] = {
        {1, "S0"}, {2, "S1"}, {3, "S2"}, {4, "S4"}, {5, "S5"}, {6, "S6"}, {7, "S8"},
    };
    for (const auto& [speedCode, command] : cases) {
        ASSERT_TRUE(Open(speedCode)) << speedCode << ": " << err;
        EXPECT_EQ(command, device.BitRate());
        EXPECT_TRUE(device.IsOpen());
        EXPECT_TRUE(usb.CloseCanDevice(err, sizeof err)) << err;
        EXPECT_FALSE(device.IsOpen());
    }

    // The command count taken here must not change. Speed code 0 is refused by the adapter itself
    // with its own message, and code 9 reaches the driver only as an empty bit-rate text, which
    // the driver refuses with -6. Neither sends anything.
    const std::size_t commands = device.Commands().size();
    EXPECT_FALSE(usb.OpenCanDevice(err, sizeof err, device.Path().c_str(), 0));
    EXPECT_STREQ("OpenCanDevice invalid data speed parameter (0)", err);
    // Above 7 the bit-rate text is empty, which the driver refuses.
    EXPECT_FALSE(usb.OpenCanDevice(err, sizeof err, device.Path().c_str(), 9));
    EXPECT_STREQ(
        "OpenCanDevice failed returned value was -6 (bad argument: no bit rate for the speed setting, a line speed that is not a standard one, or a frame that does not fit)",
        err);
    EXPECT_EQ(commands, device.Commands().size());

    // The device now refuses the open command, so every step before it succeeds and the driver
    // reports -3.
    device.Refuse("O");
    EXPECT_FALSE(usb.OpenCanDevice(err, sizeof err, device.Path().c_str(), 4));
    EXPECT_STREQ("OpenCanDevice failed returned value was -3 (the adapter refused a command)", err);
}

TEST_F(CanUsbAdapter, FailedOpensSayWhatTheNumberMeans)
{
    // A name that no listed adapter has.
    EXPECT_FALSE(usb.OpenCanDevice(err, sizeof err, "LW999999", 4));
    // A name that is not a path and matches no listed adapter gives -8.
    EXPECT_STREQ("OpenCanDevice failed returned value was -8 (no adapter found)", err);
    // A path that is no serial device: the driver names it and the system's reason.
    TempDir dir;
    // The file gets one byte so that it exists as a regular file. Setting it up as a terminal
    // fails with ENOTTY, and the message names both the path and strerror's text.
    const std::string plain = (dir.path() / "plain").string();
    std::ofstream(plain) << "x";
    EXPECT_FALSE(usb.OpenCanDevice(err, sizeof err, plain.c_str(), 4));
    EXPECT_EQ("OpenCanDevice failed returned value was -2 (the serial device " + plain +
                  " could not be opened or set up: " + std::strerror(ENOTTY) + ")",
              std::string(err));
    // A device that answers nothing.
    device.SetSilent(true);
    // A silent device makes the driver's first command time out, which gives -10 with the device
    // path appended.
    EXPECT_FALSE(usb.OpenCanDevice(err, sizeof err, device.Path().c_str(), 4));
    EXPECT_EQ("OpenCanDevice failed returned value was -10 (the adapter did not answer within 2 s on " + device.Path() +
                  ")",
              std::string(err));
}

TEST(CanUsbResults, MeaningsOfTheDriversNumbers)
{
    // ResultMeaning is static and needs no loaded library: it builds the text from the driver's
    // result, the saved errno and the device name.
    struct Case {
        std::int32_t result;
        int systemError;
        const char* device;
        const char* meaning;
    };
    // The same CANUSB_ERR_OPEN gives three texts depending on systemError. A result the table does
    // not know, such as -99, gives an empty text.
    const Case cases[] = {
        {CANUSB_ERR_OPEN, EACCES, "/dev/ttyUSB0",
         "permission denied on /dev/ttyUSB0: add yourself to the group dialout (sudo usermod -aG dialout $USER) "
         "and log in again"},
        {CANUSB_ERR_OPEN, EBUSY, "/dev/ttyUSB0", "/dev/ttyUSB0 is in use by another program"},
        {CANUSB_ERR_OPEN, 0, "", "the serial device could not be opened or set up, or did not take the line speed"},
        {CANUSB_ERR_NO_DEVICE, ENOENT, "/dev/ttyUSB3", "no adapter found"},
        {CANUSB_ERR_BUSY, 0, "/dev/ttyUSB0", "/dev/ttyUSB0 is already open in this program"},
        {CANUSB_ERR_TIMEOUT, 0, "", "the adapter did not answer within 2 s"},
        {CANUSB_ERR_GENERAL, 0, "", "out of resources"},
        {CANUSB_ERR_DEVICE_GONE, 0, "", "the adapter was unplugged"},
        {-99, 0, "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.meaning, CCanUsb::ResultMeaning(c.result, c.systemError, c.device)) << c.result;
}

TEST_F(CanUsbAdapter, LineSpeedFromTheSettings)
{
    // CANUSB_BAUD is cleared because the environment overrides any speed the adapter passes on
    // (see the driver's line-speed test), and the setting here would then never be used.
    ScopedEnv baud("CANUSB_BAUD", std::nullopt);
    TempDir dir;
    const std::string file = (dir.path() / "Relvane.ini").string();
    // The settings are redirected to a file in a temporary directory. It does not exist at first,
    // so the first case reads no setting and gets the driver's 3000000.
    SetSettingsFileOverride(file);
    const std::pair<const char*, unsigned> cases[] = {{nullptr, 3000000}, {"921600", 921600}, {"115200", 115200}};
    // The cases share one file: each writes the value and then reopens, so the last value written
    // stays in effect for the next step.
    for (const auto& [value, speed] : cases) {
        if (value != nullptr) {
            ASSERT_TRUE(WriteSetting("InterfaceAdapterType", "CanUsbLineSpeed", value));
        }
        ASSERT_TRUE(Open()) << err;
        EXPECT_EQ(speed, device.LineSpeed()) << (value ? value : "(none)");
        EXPECT_TRUE(usb.CloseCanDevice(err, sizeof err)) << err;
    }
    // A speed that is not a standard one is the driver's bad-argument error, never another speed.
    ASSERT_TRUE(WriteSetting("InterfaceAdapterType", "CanUsbLineSpeed", "250000"));
    EXPECT_FALSE(Open());
    EXPECT_STREQ(
        "OpenCanDevice failed returned value was -6 (bad argument: no bit rate for the speed setting, a line speed that is not a standard one, or a frame that does not fit)",
        err);
    // Clears the redirection so that later tests read the usual settings file.
    SetSettingsFileOverride({});
}

TEST_F(CanUsbAdapter, WritesAndReadsFrames)
{
    ASSERT_TRUE(Open()) << err;

    CanFrame frame;
    // The first write gives "T01ABCDEF3010203": the extended id padded to 8 hex digits, the length
    // 3, then only the 3 bytes in range. The 0xEE bytes after them and the status flag never reach
    // the line.
    frame.id = 0x1ABCDEF;
    frame.flags = kFrameExtended | kFrameStatus; // the status bit is not the driver's business
    frame.length = 3;
    const std::uint8_t bytes[8] = {0x01, 0x02, 0x03, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    std::memcpy(frame.data, bytes, 8);
    ASSERT_TRUE(usb.WriteCanDevice(err, sizeof err, frame, false)) << err;
    frame = CanFrame{};
    frame.id = 0x123;
    // A remote frame carries its length but no data bytes, so this one gives "r1232".
    frame.flags = kFrameRemote;
    frame.length = 2;
    ASSERT_TRUE(usb.WriteCanDevice(err, sizeof err, frame, true)) << err;
    EXPECT_EQ((std::vector<std::string>{"T01ABCDEF3010203", "r1232"}), device.Transmitted());

    // "R01ABCDEF2EA5F" is an extended remote frame with length 2 and no data, followed by the
    // 4-digit stamp EA5F. "t7FF3A1B2C30010" is id 7FF, length 3, bytes A1 B2 C3, then stamp 0010.
    device.Send("R01ABCDEF2EA5F\rt7FF3A1B2C30010\r");
    ASSERT_TRUE(ReadSoon(frame)) << err;
    EXPECT_EQ(0x1ABCDEFu, frame.id);
    EXPECT_EQ(kFrameExtended | kFrameRemote, frame.flags);
    EXPECT_EQ(2, frame.length);
    EXPECT_EQ(0xEA5Fu, frame.timeStamp);
    ASSERT_TRUE(ReadSoon(frame)) << err;
    EXPECT_EQ(0x7FFu, frame.id);
    EXPECT_EQ(0, frame.flags);
    EXPECT_EQ(3, frame.length);
    EXPECT_EQ(0x10u, frame.timeStamp);
    const std::uint8_t expected[8] = {0xA1, 0xB2, 0xC3};
    EXPECT_EQ(0, std::memcmp(expected, frame.data, 8));

    // Both queued frames have been taken, so the queue is empty.
    EXPECT_FALSE(usb.ReadCanDevice(err, sizeof err, frame));
    EXPECT_STREQ("ReadCanDevice failed reason -7 (nothing received)", err);

    // The frame still holds id 0x7FF and length 3 from the last read. Clearing its flags sends it
    // as a standard "t" command, which the device now refuses.
    device.Refuse("t");
    frame.flags = 0;
    EXPECT_FALSE(usb.WriteCanDevice(err, sizeof err, frame, true));
    EXPECT_STREQ("WriteCanDevice failed reason -3 (the adapter refused a command)", err);
}

TEST_F(CanUsbAdapter, FlushCloseAndFinish)
{
    ASSERT_TRUE(Open()) << err;
    const std::string lines = "t1000\rt1010\rt1020\r";
    device.Send(lines);
    // The adapter's first channel is driver handle 1. Waiting until the driver has counted all
    // three frames makes sure the flush has something to discard.
    ASSERT_TRUE(Eventually([] { return DriverCounters(1).framesReceived == 3; }));
    CanFrame frame;
    EXPECT_TRUE(usb.FlushCanDevice(err, sizeof err)) << err;
    EXPECT_FALSE(usb.ReadCanDevice(err, sizeof err, frame));
    EXPECT_STREQ("ReadCanDevice failed reason -7 (nothing received)", err);

    // The adapter does not track the open state itself: every call after the close goes to the
    // driver, which answers -4 without sending anything to the device.
    EXPECT_TRUE(usb.CloseCanDevice(err, sizeof err)) << err;
    EXPECT_EQ("C", device.Commands().back());
    // The link keeps polling after a close: nothing reaches the device.
    const std::size_t commands = device.Commands().size();
    frame = CanFrame{};
    EXPECT_FALSE(usb.WriteCanDevice(err, sizeof err, frame, true));
    EXPECT_STREQ("WriteCanDevice failed reason -4 (the adapter is not open)", err);
    EXPECT_EQ(commands, device.Commands().size());
    EXPECT_FALSE(usb.ReadCanDevice(err, sizeof err, frame));
    EXPECT_STREQ("ReadCanDevice failed reason -4 (the adapter is not open)", err);
    EXPECT_FALSE(usb.FlushCanDevice(err, sizeof err));
    EXPECT_STREQ("Failed to flush CAN device result = -4 (the adapter is not open)", err);
    EXPECT_FALSE(usb.CloseCanDevice(err, sizeof err));
    EXPECT_STREQ("Failed to close the CAN device result = -4 (the adapter is not open)", err);

    // Open again after a close.
    ASSERT_TRUE(Open()) << err;
    EXPECT_TRUE(usb.CloseCanDevice(err, sizeof err)) << err;

    // CanFinish unloads the library. After that, reads and writes are refused with reason 0 before
    // any driver call is made.
    EXPECT_TRUE(usb.CanFinish(err, sizeof err)) << err;
    // Released already: nothing left to fail (the link releases at every change of adapter or
    // bit rate, start-up included).
    EXPECT_TRUE(usb.CanFinish(err, sizeof err)) << err;
    // The released library is not called any more.
    EXPECT_FALSE(usb.ReadCanDevice(err, sizeof err, frame));
    EXPECT_STREQ("ReadCanDevice failed reason 0 (the driver library is not loaded)", err);
    EXPECT_FALSE(usb.WriteCanDevice(err, sizeof err, frame, true));
    EXPECT_STREQ("WriteCanDevice failed reason 0 (the driver library is not loaded)", err);

    // Initialise after CanFinish loads it again.
    ASSERT_TRUE(usb.Initialise(err, sizeof err, 4)) << err;
    ASSERT_TRUE(Open()) << err;
}

TEST_F(CanUsbAdapter, FinishWithoutCloseStopsTheDriverCleanly)
{
    ASSERT_TRUE(Open()) << err;
    // Finishing with the channel still open must leave the device closed, with "C" as its last
    // command, and must allow a fresh Initialise and Open afterwards.
    EXPECT_TRUE(usb.CanFinish(err, sizeof err)) << err;
    // Unloading closed the channel on the device and stopped the driver's thread.
    EXPECT_FALSE(device.IsOpen());
    EXPECT_EQ("C", device.Commands().back());
    ASSERT_TRUE(usb.Initialise(err, sizeof err, 4)) << err;
    ASSERT_TRUE(Open()) << err;
}

TEST_F(CanUsbAdapter, DeviceUnplugged)
{
    ASSERT_TRUE(Open()) << err;
    // The driver notices the loss on its own, so reads are retried until the -9 report appears.
    // Close still succeeds afterwards and frees the handle.
    device.Vanish();
    CanFrame frame;
    ASSERT_TRUE(Eventually([&] {
        return !usb.ReadCanDevice(err, sizeof err, frame) &&
            std::string(err) == "ReadCanDevice failed reason -9 (the adapter was unplugged)";
    })) << err;
    EXPECT_FALSE(usb.WriteCanDevice(err, sizeof err, frame, true));
    EXPECT_STREQ("WriteCanDevice failed reason -9 (the adapter was unplugged)", err);
    EXPECT_TRUE(usb.CloseCanDevice(err, sizeof err)) << err;
}
