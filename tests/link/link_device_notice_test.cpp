// What the link does when its device goes down, comes back or goes away while it is open.
#include "link_fixture.h"

#include <fstream>

using namespace linktest;

namespace {

class DeviceNoticeTest : public LinkTest {
protected:
    bool ListHas(const std::string& line) const
    {
        const auto lines = engine->Model().Lines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::pair<std::string, std::string>> Boxes() const
    {
        std::vector<std::pair<std::string, std::string>> boxes;
        for (const auto& box : prompt.Boxes())
            boxes.emplace_back(box.text, box.caption);
        return boxes;
    }
};

struct DownCase {
    const char* name;
    // Starts the exchange; `dir` is the test's folder, for a firmware file.
    std::function<void(CLinkEngine& engine, const std::string& dir)> begin;
    std::uint8_t sentWith; // a frame of the exchange that shows it is under way
    const char* outcome;
};

const DownCase kDownCases[] = {
    {"read", [](CLinkEngine& e, const std::string&) { e.DeviceRead(); }, panel::kReadAdminRequest,
     "read adapter-error"},
    {"write", [](CLinkEngine& e, const std::string&) { e.DeviceWrite(false); }, panel::kBlockEnd,
     "write adapter-error"},
    {"firmware",
     [](CLinkEngine& e, const std::string& dir) {
         const std::string path = dir + "/panel.bin";
         std::ofstream(path, std::ios::binary) << std::string(3000, '\x5A');
         ASSERT_TRUE(e.UploadFirmware(path));
     },
     panel::kFirmwareChunkEnd, "firmware adapter-error"},
};

class DeviceDownTest : public DeviceNoticeTest, public ::testing::WithParamInterface<int> {};

// A device that goes down while the panel is being read, written or sent its firmware ends that
// exchange at once as the adapter's failure, with the device's sentence in a box and in the
// outcome, instead of leaving it to a time-out that would blame the panel.
TEST_P(DeviceDownTest, ADeviceThatGoesDownEndsTheExchangeUnderWay)
{
    const DownCase& c = kDownCases[GetParam()];
    const std::string sentence = "fake0 went down: nothing is sent or received until it is up again";
    settings.Set("Devices", "Product", "PXU1");
    Start();
    {
        std::lock_guard lock(panel.mutex);
        panel.answerReads = false;
        panel.answerWrites = false;
        panel.answerFirmware = false;
    }
    panel.Attach();
    Talk(0, 12);
    c.begin(*engine, settings.Dir().string());
    ASSERT_TRUE(WaitFor([&] { return bus->CountWith(c.sentWith) > 0; }));
    bus->RaiseNotice(DeviceNotice::Kind::Down, sentence);
    ASSERT_TRUE(WaitOutcomes(1));
    EXPECT_EQ(OutcomeNames(), std::vector<std::string>{c.outcome});
    EXPECT_EQ(outcomes[0].outcome.sentence, sentence);
    EXPECT_EQ(Boxes(), (std::vector<std::pair<std::string, std::string>>{{sentence, "CAN Interface Error"}}));
    ASSERT_TRUE(WaitEvent("notice down ended: " + sentence));
    EXPECT_TRUE(ListHas(sentence));
    // Down is not gone: the adapter stays open for the interface to come back.
    EXPECT_TRUE(engine->AdapterReady());
    EXPECT_TRUE(engine->IsReceiving());
}

INSTANTIATE_TEST_SUITE_P(Exchanges, DeviceDownTest, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return kDownCases[info.param].name; });

// Coming back is told and changes nothing else; going away closes the device, and the lamp
// stays purple (no adapter open) rather than turning red when the silence count-down ends.
TEST_F(DeviceNoticeTest, UpIsToldAndLostClosesTheDevice)
{
    LinkTimings timings = QuietTimings();
    timings.linkTickMs = 20;
    Start(timings);
    Talk(0, 12);
    bus->RaiseNotice(DeviceNotice::Kind::Down, "fake0 went down");
    ASSERT_TRUE(WaitEvent("notice down: fake0 went down"));
    bus->RaiseNotice(DeviceNotice::Kind::Up, "fake0 is up again; listening goes on");
    ASSERT_TRUE(WaitEvent("notice up: fake0 is up again; listening goes on"));
    EXPECT_TRUE(engine->AdapterReady());
    EXPECT_TRUE(ListHas("fake0 is up again; listening goes on"));

    bus->RaiseNotice(DeviceNotice::Kind::Lost, "fake0 has gone away");
    ASSERT_TRUE(WaitEvent("notice lost: fake0 has gone away"));
    EXPECT_FALSE(engine->AdapterReady());
    EXPECT_FALSE(engine->IsReceiving());
    EXPECT_EQ(engine->LinkState(), 3);
    EXPECT_TRUE(ListHas("fake0 has gone away"));
    const auto calls = bus->Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "CloseCanDevice"), calls.end());
    Spin(200); // ten link ticks: the count-down would have ended by now
    EXPECT_EQ(engine->LinkState(), 3);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(prompt.Count(), 0u);
}

} // namespace
