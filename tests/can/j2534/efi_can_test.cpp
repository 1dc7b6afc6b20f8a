// CEfiCan with its device discovery and library loader, against the stand-in J2534 library
// registered in a temporary registration folder.
#include "can/j2534/efi_can.h"
#include "standins/standin_client.h"
#include "config/debug_log.h"
#include "support/temp_dir.h"
#include "support/writer_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The directory comes from a build definition. kDeviceFile is the registration entry name without
// ".json", and kDeviceName is the NAME that Initialise must find among the entries.
const std::string kStandinDir = RELVANE_STANDIN_DIR;
const std::string kStandin = kStandinDir + "/libstandin_j2534.so";
const std::string kDeviceFile = "EFI Technology - J2534";
const char* const kDeviceName = "J2534 for EFI Technology USB-CAN Interfaces";

// `can` is inserted verbatim, so tests can give the CAN field other JSON types, such as "\"1\"",
// "true" or "null".
std::string DeviceJson(const std::string& library, const std::string& can = "1", const std::string& name = kDeviceName)
{
    return "{\n  \"NAME\": \"" + name + "\",\n  \"VENDOR\": \"EFI Technology\",\n  \"CAN\": " + can +
        ",\n  \"FUNCTION_LIB\": \"" + library + "\"\n}\n";
}

// All eight data bytes are filled (0x10 up to 0x80) whatever the length, so data[7] is 0x80 even
// for short frames.
CanFrame MakeFrame(std::uint32_t id, std::uint8_t flags, std::uint8_t length)
{
    CanFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = length;
    for (int i = 0; i < 8; ++i)
        frame.data[i] = static_cast<std::uint8_t>(0x10 * (i + 1));
    return frame;
}

// DataSize is set independently of the list, so a test can claim more bytes than it supplies (40
// with 12 given). Bytes past the list stay zero from value-initialisation.
passthru::Message CanMessage(std::initializer_list<std::uint8_t> data, std::uint32_t dataSize,
                             std::uint32_t rxStatus = 0, std::uint32_t timestamp = 0)
{
    passthru::Message message{};
    message.ProtocolID = passthru::kProtocolCan;
    message.RxStatus = rxStatus;
    message.Timestamp = timestamp;
    message.DataSize = dataSize;
    std::size_t i = 0;
    for (std::uint8_t b : data)
        message.Data[i++] = b;
    return message;
}

// A temporary pair of registration folders ("user" searched before "system").
class RegistrationFolders {
public:
    // Points discovery at the two folders, user first. The destructor hands an empty list back.
    RegistrationFolders()
    {
        fs::create_directory(User());
        fs::create_directory(System());
        SetPassThruSearchFolders({User().string(), System().string()});
    }
    ~RegistrationFolders() { SetPassThruSearchFolders({}); }
    fs::path User() const { return root_.path() / "user"; }
    fs::path System() const { return root_.path() / "system"; }
    fs::path Root() const { return root_.path(); }

    static void Write(const fs::path& folder, const std::string& entry, const std::string& text)
    {
        std::ofstream(folder / (entry + ".json"), std::ios::binary) << text;
    }

private:
    testsupport::TempDir root_;
};

class EfiCanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(client.IsLoaded()) << client.LoadError();
        client.Reset();
        client.SetPeer([this](const CanFrame& frame) {
            std::lock_guard lock(mutex);
            sent.push_back(frame);
        });
        SetDebugSink([this](const std::string& line) {
            std::lock_guard lock(mutex);
            debugLines.push_back(line);
        });
    }
    // The sinks are removed first so no callback reaches this fixture during or after release.
    // CanFinish releases the library even when a test left the adapter open.
    void TearDown() override
    {
        SetDebugSink({});
        client.SetPeer({});
        adapter.CanFinish(err, sizeof err);
    }

    void Register(const std::string& library = kStandin)
    {
        RegistrationFolders::Write(folders.User(), kDeviceFile, DeviceJson(library));
    }
    // Speed code 6 connects at 500000, as the first test shows.
    void Open(int speedCode = 6)
    {
        Register();
        ASSERT_TRUE(adapter.Initialise(err, sizeof err, speedCode)) << err;
        ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "", speedCode)) << err;
    }
    std::vector<CanFrame> Sent()
    {
        std::lock_guard lock(mutex);
        return sent;
    }
    std::vector<std::string> DebugLines()
    {
        std::lock_guard lock(mutex);
        return debugLines;
    }

    RegistrationFolders folders;
    CStandinClient client{kStandin};
    CEfiCan adapter;
    char err[kErrTextSize] = {};
    std::mutex mutex;
    std::vector<CanFrame> sent;
    std::vector<std::string> debugLines;
};

TEST_F(EfiCanTest, RunsTheWholeLifecycle)
{
    Register();
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
    EXPECT_EQ("Library: " + kStandin + " successfully loaded!!!", PassThruLoaderStatus());

    CStringAdapterList list;
    // A stale entry shows that GetAdapterNames empties the list rather than appending to it.
    list.Append("stale");
    ASSERT_TRUE(adapter.GetAdapterNames(err, sizeof err, list));
    EXPECT_TRUE(list.names.empty());
    EXPECT_EQ("", list.SelectedText());

    // The empty adapter name is ignored; speed code 6 connects at 500000 with both identifier
    // lengths, and the pass filter lets every frame through.
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, list.SelectedText().c_str(), 6)) << err;
    // "null" records that PassThruOpen was given no device name.
    EXPECT_EQ(std::vector<std::string>{"null"}, client.CallHistory("PassThruOpen"));
    EXPECT_EQ(std::vector<std::string>{"4097 5 0x800 500000"}, client.CallHistory("PassThruConnect"));
    EXPECT_EQ(std::vector<std::string>{"8193 1 mask=00 00 00 00 pattern=00 00 00 00 flow=null"},
              client.CallHistory("PassThruStartMsgFilter"));
    EXPECT_EQ(
        (std::vector<std::string>{"OpenCanDevice START", "ptDevId = 1", "pass ptDevId = 4097", "OpenCanDevice END"}),
        DebugLines());

    // Both the extended and the remote flag are set, so the check below shows that only the remote
    // bit is dropped.
    const CanFrame out = MakeFrame(0x18DAF110, kFrameExtended | kFrameRemote, 3);
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, out, true)) << err;
    ASSERT_EQ(1u, Sent().size());
    EXPECT_EQ(0x18DAF110u, Sent()[0].id);
    EXPECT_EQ(kFrameExtended, Sent()[0].flags); // the remote bit is not carried
    EXPECT_EQ(3, Sent()[0].length);
    EXPECT_EQ(0, std::memcmp(out.data, Sent()[0].data, 8));
    // With sendNow true the single frame goes out at once in a library call of its own.
    EXPECT_EQ("8193 1 0", client.CallHistory("PassThruWriteMsgs").back());

    // A frame from the bus.
    ASSERT_TRUE(client.Inject(MakeFrame(0x7E8, 0, 8)));
    CanFrame in;
    ASSERT_TRUE(adapter.ReadCanDevice(err, sizeof err, in)) << err;
    EXPECT_EQ(0x7E8u, in.id);
    EXPECT_EQ(0, in.flags);
    EXPECT_EQ(8, in.length);
    EXPECT_EQ(0x80, in.data[7]);
    // The read asks the library for up to 32 messages at a time, as the batch test below confirms.
    EXPECT_EQ("8193 32 32", client.CallHistory("PassThruReadMsgs").back());

    // Nothing on the bus: the library's time-out, with its text.
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, in));
    EXPECT_STREQ("Read timed out", err);

    EXPECT_TRUE(adapter.FlushCanDevice(err, sizeof err));
    ASSERT_TRUE(adapter.CloseCanDevice(err, sizeof err)) << err;
    EXPECT_EQ(std::vector<std::string>{"8193"}, client.CallHistory("PassThruDisconnect"));
    EXPECT_EQ(std::vector<std::string>{"4097"}, client.CallHistory("PassThruClose"));

    // Opening again after a close works.
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "", 4)) << err;
    EXPECT_EQ("4097 5 0x800 125000", client.CallHistory("PassThruConnect").back());

    // CanFinish stops the filter, closes and releases the library.
    EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
    // Two closes in all: one from CloseCanDevice and one from CanFinish after the reopen.
    EXPECT_EQ(std::vector<std::string>{"8193 12290"}, client.CallHistory("PassThruStopMsgFilter"));
    EXPECT_EQ(2, client.CallCount("PassThruClose"));
    EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, out, true));
    EXPECT_STREQ("The EFI J2534 library is not loaded", err);
    // A second CanFinish after the library is released still succeeds, so TearDown may call it
    // again safely.
    EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
}

// One Initialise serves every open. Codes 0 and 8 still connect, with a bit rate of 0.
TEST_F(EfiCanTest, ConnectsAtTheBaudRateOfEachSpeedCode)
{
    const std::pair<int, std::uint32_t> cases[] = {{0, 0},      {1, 10000},  {2, 20000},   {3, 50000}, {4, 125000},
                                                   {5, 250000}, {6, 500000}, {7, 1000000}, {8, 0}};
    Register();
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 0)) << err;
    for (const auto& [speedCode, baud] : cases) {
        ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "", speedCode)) << err;
        EXPECT_EQ("4097 5 0x800 " + std::to_string(baud), client.CallHistory("PassThruConnect").back());
        ASSERT_TRUE(adapter.CloseCanDevice(err, sizeof err)) << err;
    }
}

// 42 held frames plus a flushing 43rd give 43 = 32 + 11, so there are two library calls, in order.
TEST_F(EfiCanTest, HoldsFramesBackAndSendsThemInBatchesOf32)
{
    Open();
    for (int i = 0; i < 42; ++i)
        ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(0x100 + i, 0, 8), false)) << err;
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(0x100 + 42, 0, 8), true)) << err;
    EXPECT_EQ((std::vector<std::string>{"8193 32 0", "8193 11 0"}), client.CallHistory("PassThruWriteMsgs"));
    const std::vector<CanFrame> frames = Sent();
    ASSERT_EQ(43u, frames.size());
    for (int i = 0; i < 43; ++i)
        EXPECT_EQ(0x100u + i, frames[i].id);

    // Frames held back when the adapter is closed are not sent; a new open starts afresh.
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(0x200, 0, 1), false)) << err;
    ASSERT_TRUE(adapter.CloseCanDevice(err, sizeof err)) << err;
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "", 6)) << err;
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(0x201, 0, 1), true)) << err;
    EXPECT_EQ("8193 1 0", client.CallHistory("PassThruWriteMsgs").back());
    EXPECT_EQ(0x201u, Sent().back().id);
}

// The first four data bytes form the identifier, high byte first. The rest is the payload, capped
// at 8, and messages shorter than four bytes are skipped. Trace: the first message has 6 bytes,
// giving identifier 0x790, length 2, first byte 0x11 and timestamp 1000. RxStatus 0x100 yields the
// extended flag. DataSize 40 gives 36 payload bytes, cut to 8.
TEST_F(EfiCanTest, DecodesReceivedMessages)
{
    Open();
    const passthru::Message messages[] = {
        CanMessage({0x00, 0x00, 0x07, 0x90, 0x11, 0x22}, 6, 0, 1000),
        CanMessage({0x00, 0x00, 0x07}, 3), // too short: skipped
        CanMessage({0x1C, 0xEB, 0xFF, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 12, 0x100, 2000),
        CanMessage({0x00, 0x00, 0x01, 0x23}, 4),
        CanMessage({0x00, 0x00, 0x01, 0x24, 9, 9, 9, 9, 9, 9, 9, 9}, 40), // cut to 8 bytes
        CanMessage({}, 0), // too short: skipped
    };
    for (const passthru::Message& message : messages)
        ASSERT_TRUE(client.InjectRaw(&message, sizeof message));

    struct Expected {
        std::uint32_t id;
        std::uint8_t flags;
        std::uint8_t length;
        std::uint8_t firstByte;
        std::uint32_t timeStamp;
    };
    const Expected expected[] = {
        {0x790, 0, 2, 0x11, 1000},
        {0x1CEBFF00, kFrameExtended, 8, 1, 2000},
        {0x123, 0, 0, 0, 0},
        {0x124, 0, 8, 9, 0},
    };
    for (const Expected& e : expected) {
        CanFrame in;
        ASSERT_TRUE(adapter.ReadCanDevice(err, sizeof err, in)) << err;
        EXPECT_EQ(e.id, in.id);
        EXPECT_EQ(e.flags, in.flags);
        EXPECT_EQ(e.length, in.length);
        EXPECT_EQ(e.firstByte, in.data[0]);
        EXPECT_EQ(e.timeStamp, in.timeStamp);
    }
    // All six came in one library call; the trailing short one leaves nothing to hand out.
    EXPECT_EQ(1, client.CallCount("PassThruReadMsgs"));
    CanFrame in;
    // An empty queue gives false with an empty text, not a library sentence.
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, in));
    EXPECT_STREQ("", err);

    // More than 32 waiting: 32 per library call, handed out one at a time, in order.
    for (std::uint32_t i = 0; i < 40; ++i)
        ASSERT_TRUE(client.Inject(MakeFrame(0x300 + i, 0, 1)));
    const int callsBefore = client.CallCount("PassThruReadMsgs");
    for (std::uint32_t i = 0; i < 40; ++i) {
        ASSERT_TRUE(adapter.ReadCanDevice(err, sizeof err, in)) << err;
        EXPECT_EQ(0x300 + i, in.id);
    }
    // 40 waiting frames need one call returning 32 and another returning 8, so there are exactly
    // two more calls.
    EXPECT_EQ(callsBefore + 2, client.CallCount("PassThruReadMsgs"));
}

// Copying "old" into err first shows that the two quiet cases clear the text rather than leaving
// it, while a time-out or failure gives the library's last error.
TEST_F(EfiCanTest, ReadAndWriteResults)
{
    Open();
    client.SetLastError("bus fault");
    CanFrame in;
    const std::pair<std::uint32_t, const char*> reads[] = {
        {passthru::kErrBufferEmpty, ""}, // nothing received, no sentence
        {passthru::kNoError, ""}, // success without a message
        {passthru::kErrTimeout, "bus fault"},
        {passthru::kErrFailed, "bus fault"},
    };
    for (const auto& [status, sentence] : reads) {
        client.SetStatus("PassThruReadMsgs", status);
        std::strcpy(err, "old");
        EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, in)) << status;
        EXPECT_STREQ(sentence, err) << status;
    }
    client.ClearStatus("PassThruReadMsgs");

    // Write: 0 and 7 count as sent, anything else gives the library's text; the batch is
    // dropped either way.
    client.SetStatus("PassThruWriteMsgs", passthru::kErrFailed);
    EXPECT_TRUE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(1, 0, 1), true));
    client.SetStatus("PassThruWriteMsgs", passthru::kErrInvalidMsg);
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(2, 0, 1), false));
    EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(3, 0, 1), true));
    EXPECT_STREQ("bus fault (J2534 status 10: invalid message)", err);
    client.ClearStatus("PassThruWriteMsgs");
    ASSERT_TRUE(adapter.WriteCanDevice(err, sizeof err, MakeFrame(4, 0, 1), true)) << err;
    EXPECT_EQ("8193 1 0", client.CallHistory("PassThruWriteMsgs").back());
    ASSERT_EQ(1u, Sent().size());
    EXPECT_EQ(4u, Sent()[0].id);
}

TEST_F(EfiCanTest, OpenFailuresReleaseTheLibrary)
{
    // The failed step differs per case. A failed open needs no close, while a failed connect or
    // filter closes the device opened before it.
    struct Case {
        const char* function;
        const char* sentence;
        int closes; // PassThruClose calls made by the failed open
        const char* debugLine;
    };
    const Case cases[] = {
        {"PassThruOpen", "Failed to open with error device unplugged (J2534 status 8: the device is not connected)", 0,
         nullptr},
        {"PassThruConnect",
         "Failed to connect with error device unplugged (J2534 status 8: the device is not connected)", 1,
         "fail ptDevId = 4097"},
        {"PassThruStartMsgFilter",
         "Failed to set filters with error device unplugged (J2534 status 8: the device is not connected)", 1, nullptr},
    };
    Register();
    for (const Case& c : cases) {
        // Reset makes call counts start at zero in each case, so the count checks below see only
        // this case's calls.
        client.Reset();
        client.SetLastError("device unplugged");
        {
            std::lock_guard lock(mutex);
            debugLines.clear();
        }
        ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
        client.SetStatus(c.function, passthru::kErrDeviceNotConnected);
        EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "", 6));
        EXPECT_STREQ(c.sentence, err);
        EXPECT_EQ(c.closes, client.CallCount("PassThruClose")) << c.function;
        EXPECT_EQ("OpenCanDevice END", DebugLines().back());
        if (c.debugLine != nullptr) {
            const auto lines = DebugLines();
            EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), c.debugLine));
        }

        // The library is gone: another open fails without calling it, until Initialise.
        client.ClearStatus(c.function);
        EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "", 6));
        EXPECT_STREQ("The EFI J2534 library is not loaded", err);
        // The count stays 1: the open that followed the failure never reached the library.
        EXPECT_EQ(1, client.CallCount("PassThruOpen"));
        CanFrame frame;
        EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, frame));
        EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, frame, true));
        EXPECT_FALSE(adapter.CloseCanDevice(err, sizeof err));
        EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
        EXPECT_EQ(1, client.CallCount("PassThruOpen"));
    }
    // A fresh Initialise makes the adapter usable again after all three failures.
    ASSERT_TRUE(adapter.Initialise(err, sizeof err, 6)) << err;
    ASSERT_TRUE(adapter.OpenCanDevice(err, sizeof err, "", 6)) << err;
}

TEST_F(EfiCanTest, CloseFailuresGiveTheirSentences)
{
    Open();
    client.SetLastError("lost");
    // When both steps fail, the close's sentence is the one reported.
    const std::pair<std::vector<const char*>, const char*> cases[] = {
        {{"PassThruDisconnect"}, "Failed to disconnect with error = lost (J2534 status 7: undefined error)"},
        {{"PassThruClose"}, "Failed to close with error = lost (J2534 status 7: undefined error)"},
        {{"PassThruDisconnect", "PassThruClose"},
         "Failed to close with error = lost (J2534 status 7: undefined error)"},
    };
    for (const auto& [functions, sentence] : cases) {
        const int closes = client.CallCount("PassThruClose");
        for (const char* function : functions)
            client.SetStatus(function, passthru::kErrFailed);
        EXPECT_FALSE(adapter.CloseCanDevice(err, sizeof err));
        EXPECT_STREQ(sentence, err);
        EXPECT_EQ(closes + 1, client.CallCount("PassThruClose")); // closes even after a failed disconnect
        for (const char* function : functions)
            client.ClearStatus(function);
    }
}

TEST_F(EfiCanTest, InitialiseSentences)
{
    const std::string missing = (folders.Root() / "nowhere" / "libj2534.so").string();
    const std::string notALibrary = (folders.Root() / "libnot.so").string();
    std::ofstream(notALibrary) << "not a library";
    const std::string noIoctl = kStandinDir + "/omit_PassThruIoctl/libstandin_j2534.so";
    const std::string noWrite = kStandinDir + "/omit_PassThruWriteMsgs/libstandin_j2534.so";

    struct Case {
        std::string json; // "" = no registration file
        std::string sentence;
    };
    // A CAN field given as a string or as 0 counts as no device. A different NAME is found but
    // does not match. A missing path and a non-library file share one sentence, and an empty
    // library path has its own.
    const Case cases[] = {
        {"", "No EFI J2534 devices found"},
        {DeviceJson(kStandin, "\"1\""), "No EFI J2534 devices found"},
        {DeviceJson(kStandin, "0"), "No EFI J2534 devices found"},
        {DeviceJson(kStandin, "1", "Some Other Interface"), "Enumerated EFI device not found"},
        {DeviceJson(missing), "Failed to load " + missing + ", reason Library: " + missing + " not found!!!"},
        {DeviceJson(notALibrary),
         "Failed to load " + notALibrary + ", reason Library: " + notALibrary + " not found!!!"},
        {DeviceJson(noIoctl),
         "Failed to load " + noIoctl + ", reason Can't find all functions address in " + noIoctl + "!!!"},
        {DeviceJson(noWrite),
         "Failed to load " + noWrite + ", reason Can't find all functions address in " + noWrite + "!!!"},
        {DeviceJson(""), "Failed to load , reason Empty DLL name with full path!!!"},
    };
    for (const Case& c : cases) {
        // The file is removed each round, so the case with empty json really has no registration
        // file.
        fs::remove(folders.User() / (kDeviceFile + ".json"));
        if (!c.json.empty())
            RegistrationFolders::Write(folders.User(), kDeviceFile, c.json);
        EXPECT_FALSE(adapter.Initialise(err, sizeof err, 6)) << c.json;
        EXPECT_EQ(c.sentence, err);
        EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "", 6));
        EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
    }
}

TEST_F(EfiCanTest, LibraryWithAMissingFunctionIsReleasedWithoutCallingIt)
{
    const std::string noIoctl = kStandinDir + "/omit_PassThruIoctl/libstandin_j2534.so";
    // A separate client bound to the partial build, so the calls made into that library can be
    // counted; Reset zeroes its counts first.
    CStandinClient partial(noIoctl);
    ASSERT_TRUE(partial.IsLoaded()) << partial.LoadError();
    partial.Reset();
    Register(noIoctl);
    EXPECT_FALSE(adapter.Initialise(err, sizeof err, 6));
    // The library stays loaded after the failed load ...
    void* handle = dlopen(noIoctl.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, handle);
    dlclose(handle);
    // ... and nothing of it is called, neither by an open nor by the release.
    EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "", 6));
    EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
    for (const char* function : {"PassThruOpen", "PassThruStopMsgFilter", "PassThruDisconnect", "PassThruClose"})
        EXPECT_EQ(0, partial.CallCount(function)) << function;
}

// All three entries carry the same NAME, yet only the one whose file name is kDeviceFile is filled
// in and counted. It sits at index 2 because the other two sort before it. A leading "~" in the
// library path is replaced with HOME.
TEST_F(EfiCanTest, DiscoveryFindsTheThirdEntry)
{
    RegistrationFolders::Write(folders.User(), "Acme - J2534", DeviceJson("/opt/acme.so"));
    RegistrationFolders::Write(folders.User(), "Bosch - J2534", DeviceJson("/opt/b.so"));
    RegistrationFolders::Write(folders.User(), kDeviceFile, DeviceJson("~/lib/efi.so"));
    EXPECT_EQ(1, PassThruDiscovery());
    EXPECT_EQ("", PassThruLoaderStatus());
    // Index 3 lies beyond the entries and also comes back empty.
    for (int i : {0, 1, 3}) {
        const PassThruDeviceRecord empty = PassThruDeviceEntry(i);
        EXPECT_STREQ("", empty.Name) << i;
        EXPECT_STREQ("", empty.FunctionLibrary) << i;
    }
    const PassThruDeviceRecord record = PassThruDeviceEntry(2);
    EXPECT_STREQ(kDeviceName, record.Name);
    EXPECT_STREQ("EFI Technology", record.Vendor);
    const char* home = std::getenv("HOME");
    ASSERT_NE(nullptr, home);
    EXPECT_EQ(std::string(home) + "/lib/efi.so", record.FunctionLibrary);
}

// Enumeration is user folder entries in name order, then system ones. The user's device file sorts
// before "Zzz", so it is entry 0. The system copy is hidden, and the system's "Aaa" is enumerated
// last.
TEST_F(EfiCanTest, DiscoveryOrderAndLimits)
{
    // Entries of the user folder come first; a same-named system entry is hidden by the user's.
    RegistrationFolders::Write(folders.System(), "Aaa", "{}");
    RegistrationFolders::Write(folders.System(), kDeviceFile, DeviceJson("/system/lib.so"));
    RegistrationFolders::Write(folders.User(), "Zzz", "{}");
    RegistrationFolders::Write(folders.User(), kDeviceFile, DeviceJson("/user/lib.so"));
    // Not registration files: other extensions, hidden files, folders.
    std::ofstream(folders.User() / "EFI Technology - J2534.json.bak") << "{}";
    std::ofstream(folders.User() / ".Aaa.json") << "{}";
    fs::create_directory(folders.User() / "Abc.json");
    EXPECT_EQ(1, PassThruDiscovery());
    EXPECT_STREQ("/user/lib.so", PassThruDeviceEntry(0).FunctionLibrary);
    // The last entry enumerated is no device: its sentence stays.
    EXPECT_EQ("Can't find 'EFI Technology - J2534' keyword in Registry.", PassThruLoaderStatus());

    // At most 20 entries are enumerated.
    fs::remove(folders.User() / (kDeviceFile + ".json"));
    fs::remove(folders.System() / (kDeviceFile + ".json"));
    // Twenty user entries reach the limit, so the system folder's registration is never read and
    // no device is found.
    for (int i = 0; i < 20; ++i)
        RegistrationFolders::Write(folders.User(), "Device " + std::string(1, char('A' + i)), "{}");
    RegistrationFolders::Write(folders.System(), kDeviceFile, DeviceJson("/system/lib.so"));
    EXPECT_EQ(0, PassThruDiscovery());
    EXPECT_FALSE(adapter.Initialise(err, sizeof err, 6));
    EXPECT_STREQ("No EFI J2534 devices found", err);

    // No folder can be opened.
    SetPassThruSearchFolders({(folders.Root() / "none").string(), (folders.Root() / "nothing").string()});
    EXPECT_EQ(-1, PassThruDiscovery());
    EXPECT_EQ("Can't open HKEY_LOCAL_MACHINE->..->PassThruSupport.04.04 key", PassThruLoaderStatus());
    EXPECT_FALSE(adapter.Initialise(err, sizeof err, 6));
    EXPECT_STREQ("No EFI J2534 devices found", err);
}

// Broken registration files make the device unusable; none of them crashes or stalls discovery.
TEST_F(EfiCanTest, BrokenRegistrationFilesAreSkipped)
{
    // The cases are: empty, invalid, truncated and non-object JSON; 100000 nested braces; a
    // missing library; a non-string name; a name too long; CAN values that are fractional,
    // negative, boolean, null or out of 32-bit range; and padding past the size limit.
    const std::string longText(300, 'x');
    const std::string cases[] = {
        "",
        "garbage",
        "{\"NAME\": \"" + std::string(kDeviceName) + "\", \"CAN\": 1,",
        "[1, 2, 3]",
        "\"just a string\"",
        std::string(100000, '{'),
        "{\"NAME\": \"" + std::string(kDeviceName) + "\", \"CAN\": 1, \"VENDOR\": \"v\"}", // no library
        "{\"NAME\": 5, \"CAN\": 1, \"VENDOR\": \"v\", \"FUNCTION_LIB\": \"/x.so\"}",
        DeviceJson("/x.so", "true", longText), // name too long
        DeviceJson("/x.so", "1.5"),
        DeviceJson("/x.so", "-1"),
        DeviceJson("/x.so", "false"),
        DeviceJson("/x.so", "null"),
        DeviceJson("/x.so", "4294967296"),
        DeviceJson("/x.so") + std::string(70000, ' '), // oversized
    };
    const fs::path file = folders.User() / (kDeviceFile + ".json");
    for (const std::string& text : cases) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(0, PassThruDiscovery()) << text.substr(0, 60);
        EXPECT_FALSE(adapter.Initialise(err, sizeof err, 6));
        EXPECT_STREQ("No EFI J2534 devices found", err) << text.substr(0, 60);
    }

    // A FIFO in place of the file: opening it for reading would wait for a writer forever.
    fs::remove(file);
    // Discovery still returns 0 here instead of blocking on the FIFO.
    ASSERT_EQ(0, mkfifo(file.c_str(), 0600));
    EXPECT_EQ(0, PassThruDiscovery());

    // A device whose library text cannot be read keeps the texts read before it; its Name
    // still counts when Initialise looks for the interface.
    fs::remove(file);
    // This entry sorts before the device's, so the device is at index 1. Its FUNCTION_LIB is a
    // number, not a string.
    RegistrationFolders::Write(folders.User(), "Acme", DeviceJson("/opt/acme.so", "1", "Acme"));
    RegistrationFolders::Write(folders.User(), kDeviceFile,
                               "{\"NAME\": \"" + std::string(kDeviceName) +
                                   "\", \"CAN\": 1, \"VENDOR\": \"v\", \"FUNCTION_LIB\": 3}");
    EXPECT_EQ(0, PassThruDiscovery());
    EXPECT_STREQ(kDeviceName, PassThruDeviceEntry(1).Name);
    EXPECT_STREQ("v", PassThruDeviceEntry(1).Vendor);
}

// The search folders: ~/.passthru then /usr/share/passthru, unless RELVANE_PASSTHRU_DIRS lists
// others (CTest also runs this test with the variable set but empty: no folder at all).
TEST(PassThruSearchFolders, DefaultsOrTheEnvironment)
{
    const char* variable = std::getenv("RELVANE_PASSTHRU_DIRS");
    if (variable == nullptr) {
        const char* home = std::getenv("HOME");
        ASSERT_NE(nullptr, home);
        EXPECT_EQ((std::vector<std::string>{std::string(home) + "/.passthru", "/usr/share/passthru"}),
                  PassThruSearchFolders());
        return;
    }
    std::vector<std::string> expected;
    std::string list = variable;
    // Splits on ':' and drops empty pieces. The <= bound and the min with size() handle the last
    // piece. Example: "a::b:" gives {"a", "b"}.
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start)
            expected.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(expected, PassThruSearchFolders());
    // An empty list gives -1 with a different sentence from folders that exist in the list but
    // cannot be opened.
    if (expected.empty()) {
        EXPECT_EQ(-1, PassThruDiscovery());
        EXPECT_EQ("Can't open HKEY_LOCAL_MACHINE->Software key.", PassThruLoaderStatus());
    }
}

// The stand-in applies the pass-filter rule literally: (data AND mask) must equal the pattern.
// A zero mask with an all-ones pattern then passes nothing; a zero mask with a zero pattern
// passes everything.
TEST_F(EfiCanTest, StandinPassFilterRule)
{
    void* library = dlopen(kStandin.c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, library);
    auto open = reinterpret_cast<passthru::OpenFn>(dlsym(library, "PassThruOpen"));
    auto connect = reinterpret_cast<passthru::ConnectFn>(dlsym(library, "PassThruConnect"));
    auto startFilter = reinterpret_cast<passthru::StartMsgFilterFn>(dlsym(library, "PassThruStartMsgFilter"));
    auto stopFilter = reinterpret_cast<passthru::StopMsgFilterFn>(dlsym(library, "PassThruStopMsgFilter"));
    auto read = reinterpret_cast<passthru::ReadMsgsFn>(dlsym(library, "PassThruReadMsgs"));
    auto close = reinterpret_cast<passthru::CloseFn>(dlsym(library, "PassThruClose"));

    std::uint32_t device = 0;
    std::uint32_t channel = 0;
    ASSERT_EQ(passthru::kNoError, open(nullptr, &device));
    ASSERT_EQ(passthru::kNoError, connect(device, passthru::kProtocolCan, passthru::kCanIdBoth, 500000, &channel));

    // With a zero mask, data AND mask is always zero. A 0xFF pattern therefore never matches and a
    // zero pattern always does, for standard and extended frames alike. Inject reports whether the
    // frame was queued.
    const std::pair<std::uint8_t, bool> patterns[] = {{0xFF, false}, {0x00, true}};
    for (const auto& [patternByte, passes] : patterns) {
        passthru::Message mask = CanMessage({0, 0, 0, 0}, 4);
        passthru::Message pattern = CanMessage({patternByte, patternByte, patternByte, patternByte}, 4);
        std::uint32_t filter = 0;
        ASSERT_EQ(passthru::kNoError, startFilter(channel, passthru::kPassFilter, &mask, &pattern, nullptr, &filter));
        EXPECT_EQ(passes, client.Inject(MakeFrame(0x123, 0, 2))) << int(patternByte);
        EXPECT_EQ(passes, client.Inject(MakeFrame(0x1FFFFFFF, kFrameExtended, 8))) << int(patternByte);
        passthru::Message messages[4];
        std::uint32_t count = 4;
        // With a time-out of 0, count comes back as the number of messages actually read: 2 or 0.
        read(channel, messages, &count, 0);
        EXPECT_EQ(passes ? 2u : 0u, count);
        ASSERT_EQ(passthru::kNoError, stopFilter(channel, filter));
    }
    EXPECT_EQ(passthru::kNoError, close(device));
    dlclose(library);
}

// Two threads write (as the window and receive threads do), holding frames back and flushing
// them in turn, while a third reads; the peer loops every written frame back onto the bus.
// No frame is lost, duplicated or mixed, and each writer's frames keep their order.
TEST_F(EfiCanTest, TwoWritersAndAReaderRunTogether)
{
    constexpr int kPerWriter = 1000;
    // The peer records each written frame and injects it back onto the bus, so everything written
    // should reach the reader.
    client.SetPeer([this](const CanFrame& frame) {
        {
            std::lock_guard lock(mutex);
            sent.push_back(frame);
        }
        client.Inject(frame);
    });
    Open();

    std::vector<CanFrame> received;
    std::thread reader([&] {
        char readErr[kErrTextSize];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The reader stops at 2000 frames or after 120 s, so a lost frame fails the checks instead
        // of hanging the test.
        while (received.size() < 2 * kPerWriter && std::chrono::steady_clock::now() < deadline) {
            CanFrame frame;
            if (adapter.ReadCanDevice(readErr, sizeof readErr, frame))
                received.push_back(frame);
        }
    });
    auto writer = [&](std::uint32_t id) {
        char writeErr[kErrTextSize];
        for (int i = 0; i < kPerWriter; ++i) {
            CanFrame frame = MakeFrame(id, 0, 8);
            // Each frame carries its index and its writer's identifier in its data, so the order
            // check can separate the two streams and see gaps or repeats.
            std::memcpy(frame.data, &i, sizeof i);
            std::memcpy(frame.data + 4, &id, sizeof id);
            // Every seventh frame (and the last) sends what is held back.
            const bool sendNow = i % 7 == 6 || i == kPerWriter - 1;
            EXPECT_TRUE(adapter.WriteCanDevice(writeErr, sizeof writeErr, frame, sendNow)) << writeErr;
        }
    };
    std::thread a(writer, 0x100u);
    std::thread b(writer, 0x200u);
    a.join();
    b.join();
    reader.join();

    // Both what reached the bus and what the reader got back must keep each writer's order with
    // nothing lost or repeated.
    ExpectTwoWriterStreamsInOrder(Sent(), kPerWriter);
    ExpectTwoWriterStreamsInOrder(received, kPerWriter);
}

} // namespace
