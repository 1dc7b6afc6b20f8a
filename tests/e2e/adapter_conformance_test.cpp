// The adapter contract (can/can_interface.h), run over every adapter path of the shelf
// (support/adapter_paths.h): each adapter is built from its "Adapter" setting as the utility
// builds it, listed and opened, and the device's far side takes the panel's place: it records
// every frame the adapter writes and sends it straight back for the adapter to read.
// A case an adapter cannot do is skipped with the reason, under the adapter's name.
#include "config/test_support.h"
#include "support/adapter_paths.h"
#include "support/event_loop.h"
#include "support/writer_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::AdapterKind;
using testsupport::AdapterKindName;
using testsupport::WaitFor;

// A wait far longer than any test: ending it is up to the frame, the wake or the close.
constexpr int kLongWaitMs = 120000;

CanFrame Frame(std::uint32_t id, std::uint8_t flags, std::uint8_t length)
{
    CanFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = length;
    for (std::uint8_t i = 0; i < 8; ++i)
        frame.data[i] = static_cast<std::uint8_t>(id * 7 + i * 31 + length);
    return frame;
}

std::string Describe(const CanFrame& frame)
{
    char text[80];
    std::snprintf(text, sizeof text, "id %X flags %u length %u", frame.id, frame.flags, frame.length);
    return text;
}

// Equal as a bus carries them: identifier, format, length, and the data bytes a data frame has.
void ExpectSameFrame(const CanFrame& expected, const CanFrame& got, const char* where)
{
    SCOPED_TRACE(std::string(where) + ": " + Describe(expected));
    EXPECT_EQ(expected.id, got.id);
    EXPECT_EQ(expected.flags, got.flags & (kFrameExtended | kFrameRemote | kFrameStatus));
    EXPECT_EQ(expected.length, got.length);
    if (expected.flags & kFrameRemote)
        return;
    for (int i = 0; i < expected.length; ++i)
        EXPECT_EQ(expected.data[i], got.data[i]) << "byte " << i;
}

// Runs `wait` on a thread of its own; true when it ended within the hang guard.
bool EndsWhile(const std::function<void()>& wait, const std::function<void()>& meanwhile)
{
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        wait();
        ended = true;
    });
    meanwhile();
    const bool ok = WaitFor([&] { return ended.load(); });
    waiter.join();
    return ok;
}

class AdapterContract : public ::testing::TestWithParam<AdapterKind> {
protected:
    void SetUp() override
    {
        path = testsupport::MakeAdapterPath(GetParam());
        std::string why;
        ASSERT_TRUE(path->Prepare(why)) << why;
        m_settings.Write(std::string("[InterfaceAdapterType]\nAdapter=") + path->AdapterSetting() +
                         "\nInterfaceSpeed=6\n");
        // The far side runs on the device's own thread: it holds the path itself, not the member
        // that TearDown resets while that thread may still deliver a frame.
        farSide = path->AttachFarSide([this, far = path.get()](const CanFrame& frame) {
            if (far->IsOthersTraffic(frame))
                return;
            {
                std::lock_guard lock(m_farMutex);
                m_farFrames.push_back(frame);
            }
            far->Deliver(frame);
        });
        adapter = path->MakeAdapter(path->AdapterSetting());
        CStringAdapterList list;
        ASSERT_TRUE(adapter->Initialise(err, sizeof err, 6)) << err;
        ASSERT_TRUE(adapter->GetAdapterNames(err, sizeof err, list)) << err;
        // An adapter may list nothing and open its one device whatever the name (J2534).
        ASSERT_TRUE(adapter->OpenCanDevice(err, sizeof err, list.SelectedText().c_str(), 6)) << err;
        m_open = true;
    }

    void TearDown() override
    {
        if (adapter) {
            if (m_open)
                adapter->CloseCanDevice(err, sizeof err);
            adapter->CanFinish(err, sizeof err);
        }
        adapter.reset();
        path.reset();
    }

    std::string Name() const { return AdapterKindName(GetParam()); }

    std::vector<CanFrame> FarFrames()
    {
        std::lock_guard lock(m_farMutex);
        return m_farFrames;
    }

    // Reads until `count` frames came back (or the hang guard passed), waiting between reads.
    std::vector<CanFrame> ReadBack(std::size_t count)
    {
        std::vector<CanFrame> frames;
        char readErr[kErrTextSize];
        WaitFor([&] {
            CanFrame frame;
            while (frames.size() < count && adapter->ReadCanDevice(readErr, sizeof readErr, frame))
                if (!path->IsOthersTraffic(frame))
                    frames.push_back(frame);
            if (frames.size() < count)
                adapter->WaitCanDevice(20);
            return frames.size() >= count;
        });
        return frames;
    }

    // Writes `frames` one after another: each reaches the device once and comes back once,
    // unchanged and in order.
    void ExpectRoundTrip(const std::vector<CanFrame>& frames)
    {
        for (const CanFrame& frame : frames)
            ASSERT_TRUE(adapter->WriteCanDevice(err, sizeof err, frame, true)) << Describe(frame) << ": " << err;
        const std::vector<CanFrame> back = ReadBack(frames.size());
        ASSERT_TRUE(WaitFor([&] { return FarFrames().size() >= frames.size(); }));
        const std::vector<CanFrame> sent = FarFrames();
        ASSERT_EQ(frames.size(), sent.size()) << "every frame reached the device once";
        ASSERT_EQ(frames.size(), back.size()) << "every frame came back once";
        for (std::size_t i = 0; i < frames.size(); ++i) {
            ExpectSameFrame(frames[i], sent[i], "on the device");
            ExpectSameFrame(frames[i], back[i], "read back");
        }
    }

    void Drain()
    {
        CanFrame frame;
        while (adapter->ReadCanDevice(err, sizeof err, frame)) {}
    }

    std::unique_ptr<testsupport::CAdapterPath> path;
    std::unique_ptr<CCanInterface> adapter;
    bool farSide = false;
    char err[kErrTextSize] = {};

private:
    testsupport::ScopedSettings m_settings;
    bool m_open = false;
    std::mutex m_farMutex;
    std::vector<CanFrame> m_farFrames;
};

TEST_P(AdapterContract, DataFramesRoundTripUnchanged)
{
    if (!farSide)
        GTEST_SKIP() << Name() << ": the panel is the device and echoes no frame back";
    std::vector<CanFrame> frames;
    for (std::uint8_t length = 0; length <= 8; ++length) {
        frames.push_back(Frame(0x123, 0, length));
        frames.push_back(Frame(0x1ABCDE0u + length, kFrameExtended, length));
    }
    for (const std::uint32_t id : {0x000u, 0x7FFu})
        frames.push_back(Frame(id, 0, 8));
    for (const std::uint32_t id : {0x000u, 0x7FFu, 0x1FFFFFFFu})
        frames.push_back(Frame(id, kFrameExtended, 8));
    ExpectRoundTrip(frames);
}

TEST_P(AdapterContract, RemoteFramesRoundTripUnchanged)
{
    if (!farSide)
        GTEST_SKIP() << Name() << ": the panel is the device and echoes no frame back";
    if (!path->CarriesRemoteFrames())
        GTEST_SKIP() << Name() << ": the driver has no remote frames; the adapter sends them as data frames";
    ExpectRoundTrip({Frame(0x456, kFrameRemote, 0), Frame(0x456, kFrameRemote, 8), Frame(0x7FF, kFrameRemote, 1),
                     Frame(0x1234567, kFrameExtended | kFrameRemote, 4),
                     Frame(0x1FFFFFFF, kFrameExtended | kFrameRemote, 0)});
}

// Two threads write (as the window's and the receive thread do) while a third reads what the
// far side sends back: each writer's frames arrive once, whole and in the order written.
TEST_P(AdapterContract, TwoWritersAndAReaderKeepEachWritersOrder)
{
    if (!farSide)
        GTEST_SKIP() << Name() << ": the panel is the device and echoes no frame back";
    constexpr int kPerWriter = 300;
    std::vector<CanFrame> received;
    std::thread reader([&] { received = ReadBack(2 * kPerWriter); });
    auto writer = [&](std::uint32_t id) {
        char writeErr[kErrTextSize];
        for (int i = 0; i < kPerWriter; ++i) {
            CanFrame frame = Frame(id, 0, 8);
            std::memcpy(frame.data, &i, sizeof i);
            std::memcpy(frame.data + 4, &id, sizeof id);
            EXPECT_TRUE(adapter->WriteCanDevice(writeErr, sizeof writeErr, frame, true)) << writeErr;
        }
    };
    std::thread a(writer, 0x100u);
    std::thread b(writer, 0x200u);
    a.join();
    b.join();
    reader.join();

    ExpectTwoWriterStreamsInOrder(FarFrames(), kPerWriter);
    ExpectTwoWriterStreamsInOrder(received, kPerWriter);
}

// A wait of the reading thread ends at a frame, at a wake from another thread, at a wake asked
// for before it began, and when the adapter is closed meanwhile.
TEST_P(AdapterContract, WaitEndsAtAFrameAWakeOrAClose)
{
    if (!path->WaitsOnTheDriver())
        GTEST_SKIP() << Name()
                     << ": the driver offers nothing to wait on; the default wait sleeps 1 ms and the reader polls";
    auto wait = [&] { adapter->WaitCanDevice(kLongWaitMs); };

    Drain();
    EXPECT_TRUE(EndsWhile(wait, [&] { adapter->WakeCanDevice(); })) << "a wake from another thread";

    Drain();
    adapter->WakeCanDevice();
    EXPECT_TRUE(EndsWhile(wait, [] {})) << "a wake before the wait";

    Drain();
    if (path->Deliver(Frame(0x321, 0, 3))) {
        EXPECT_TRUE(EndsWhile(wait, [] {})) << "a frame already waiting";
        EXPECT_EQ(1u, ReadBack(1).size());
        EXPECT_TRUE(EndsWhile(wait, [&] { EXPECT_TRUE(path->Deliver(Frame(0x322, 0, 2))); })) << "a frame";
        EXPECT_EQ(1u, ReadBack(1).size());
    } else {
        // The simulated panel sends its status frame on its own, again and again.
        EXPECT_TRUE(EndsWhile(wait, [] {})) << "the panel's next frame";
        EXPECT_FALSE(ReadBack(1).empty());
    }

    Drain();
    EXPECT_TRUE(EndsWhile(wait, [&] { EXPECT_TRUE(adapter->CloseCanDevice(err, sizeof err)) << err; })) << "a close";
}

// A failed operation leaves one sentence: the adapter's own, on one line, NUL-terminated
// within the buffer it was given however small, and nothing written beyond it.
TEST_P(AdapterContract, AFailedWriteLeavesOneSentence)
{
    const std::string expected = path->GoneWriteSentence();
    if (expected.empty())
        GTEST_SKIP() << Name() << ": frames written to a device that is gone are lost, not refused";
    path->Vanish();
    const CanFrame frame = Frame(0x111, 0, 8);
    // The adapter may learn of the loss a little after it happened.
    ASSERT_TRUE(WaitFor([&] { return !adapter->WriteCanDevice(err, sizeof err, frame, true); }));
    const std::string sentence = err;
    EXPECT_EQ(0u, sentence.rfind(expected, 0)) << sentence;
    EXPECT_EQ(std::string::npos, sentence.find('\n')) << sentence;

    for (const std::size_t size : {std::size_t{1}, std::size_t{12}, sentence.size(), sentence.size() + 1}) {
        char small[kErrTextSize + 16];
        std::memset(small, '#', sizeof small);
        EXPECT_FALSE(adapter->WriteCanDevice(small, size, frame, true));
        EXPECT_EQ(sentence.substr(0, size - 1), std::string(small)) << "size " << size;
        for (std::size_t i = size; i < sizeof small; ++i)
            ASSERT_EQ('#', small[i]) << "size " << size << ": byte " << i << " written";
    }
}

// One frame refused by the device: its write fails with a sentence, and the next goes through.
TEST_P(AdapterContract, ARefusedFrameFailsAloneWithASentence)
{
    if (!path->RefuseNextWrite())
        GTEST_SKIP() << Name() << ": the device cannot refuse a single frame";
    EXPECT_FALSE(adapter->WriteCanDevice(err, sizeof err, Frame(0x201, 0, 8), true));
    EXPECT_NE('\0', err[0]);
    EXPECT_TRUE(adapter->WriteCanDevice(err, sizeof err, Frame(0x202, 0, 8), true)) << err;
    if (farSide) {
        ASSERT_TRUE(WaitFor([&] { return !FarFrames().empty(); }));
        const std::vector<CanFrame> sent = FarFrames();
        ASSERT_EQ(1u, sent.size());
        EXPECT_EQ(0x202u, sent[0].id);
    }
}

INSTANTIATE_TEST_SUITE_P(Adapters, AdapterContract, ::testing::ValuesIn(testsupport::AllAdapterKinds()),
                         [](const ::testing::TestParamInfo<AdapterKind>& info) { return AdapterKindName(info.param); });

} // namespace
