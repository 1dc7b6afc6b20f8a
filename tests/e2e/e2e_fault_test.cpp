// Faults on every adapter, end to end: the link engine builds the adapter from the "Adapter"
// setting exactly as the utility does (the driver library is loaded, the device listed and
// opened), over each adapter path of the shelf (support/adapter_paths.h), with a simulated panel
// on the far side of the device.
// The faults: the device vanishing in the middle of a read and of a write, a write
// refused for one frame in the middle of a block, and a receive queue overflow reported by the
// adapter. Each must end in the adapter's sentence, a red or purple lamp, and a link that opens
// again once the device is back: no hang, no crash.
#include "e2e_rig.h"

#include "support/adapter_paths.h"

namespace e2e {
namespace {

using testsupport::AdapterKind;
using testsupport::AdapterKindName;
using testsupport::CAdapterPath;

class FaultTest : public ::testing::TestWithParam<AdapterKind> {
protected:
    void SetUp() override
    {
        path = testsupport::MakeAdapterPath(GetParam());
        std::string why;
        ASSERT_TRUE(path->Prepare(why)) << why;
        m_settings.Write(std::string("[InterfaceAdapterType]\nAdapter=") + path->AdapterSetting() +
                         "\nInterfaceSpeed=6\n");
        SetSettingsFileOverride(m_settings.path());
        ResetToDefaults(image);

        LinkTimings timings;
        timings.linkTickMs = 100; // silence is noticed after five ticks
        timings.readTimeoutMs = 2000;
        timings.writeTimeoutMs = 500;
        timings.reinitDelayMs = 100;
        // The pauses between the frames of a block: each is counted, and a fault may be set off
        // at a given one, so that it strikes in the middle of the block.
        timings.sleep = [this](int ms) {
            if (++m_pauses == m_faultAtPause && m_fault)
                m_fault();
            if (ms > 0)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
        engine = std::make_unique<CLinkEngine>(
            image, prompt, [this](const std::string& name) { return path->MakeAdapter(name); }, timings);
        QObject::connect(engine.get(), &CLinkEngine::readCompleted, [this] { ++reads; });
        QObject::connect(engine.get(), &CLinkEngine::writeAcknowledged, [this] { ++acks; });
        QObject::connect(engine.get(), &CLinkEngine::exchangeTimedOut, [this] { ++timeOuts; });
        QObject::connect(engine.get(), &CLinkEngine::linkStateChanged, [this](int state) { lamps.push_back(state); });
        QObject::connect(engine.get(), &CLinkEngine::exchangeFinished,
                         [this](const ExchangeOutcome& outcome) { outcomes.push_back(outcome); });

        engine->InitialiseInterface();
        ASSERT_TRUE(engine->AdapterReady()) << Lines();
        path->Connect();
        ASSERT_TRUE(WaitFor([&] { return engine->LinkState() == 1; })) << Lines();
    }

    void TearDown() override
    {
        if (engine)
            engine->Shutdown();
        engine.reset();
        path.reset();
        SetSettingsFileOverride({});
    }

    // The monitor list's lines, for failure messages.
    std::string Lines() const
    {
        std::string text;
        for (const std::string& line : engine->Model().Lines())
            text += line + "\n";
        return text;
    }
    bool ListHasLineStartingWith(const std::string& start) const
    {
        for (const std::string& line : engine->Model().Lines())
            if (line.rfind(start, 0) == 0)
                return true;
        return false;
    }
    int BoxesWith(const std::string& text, const std::string& caption) const
    {
        int count = 0;
        for (const Box& box : prompt.Boxes())
            count += box.text.rfind(text, 0) == 0 && box.caption == caption;
        return count;
    }
    // Sets `fault` off at the given pause between the frames of the next block sent.
    void FaultAtPause(int pause, std::function<void()> fault)
    {
        m_fault = std::move(fault);
        m_faultAtPause = m_pauses + pause;
    }

    // After the device vanished: an adapter that tells closes it (purple, its sentence in the
    // list), otherwise the lamp turns red once the panel is silent; opening again fails (purple,
    // with the adapter's sentence in the list) or finds no panel (red) while the device is gone;
    // once it is back the link opens again, the panel talks (green) and a whole read goes
    // through.
    void ExpectTheLinkRecovers()
    {
        if (!path->GoneNoticeSentence().empty() && path->GoneClosesTheDevice()) {
            EXPECT_TRUE(WaitFor([&] { return engine->LinkState() == 3; })) << "the lamp did not turn purple";
            EXPECT_TRUE(ListHasLineStartingWith(path->GoneNoticeSentence())) << Lines();
        } else {
            if (!path->GoneNoticeSentence().empty()) {
                EXPECT_TRUE(ListHasLineStartingWith(path->GoneNoticeSentence())) << Lines();
            }
            EXPECT_TRUE(WaitFor([&] { return engine->LinkState() == 2; })) << "the lamp did not turn red";
        }
        if (path->ReopenWhileGone())
            ExpectNoOpenWhileGone();

        path->Return();
        if (path->FailedOpenNeedsInitialise()) {
            engine->InitialiseInterface();
        } else {
            engine->OnCloseAdapter();
            engine->OnRefreshAdapters();
            engine->OnOpenAdapter();
        }
        ASSERT_TRUE(engine->AdapterReady()) << Lines();
        ASSERT_TRUE(WaitFor([&] { return engine->LinkState() == 1; })) << "the panel is not heard again\n" << Lines();
        const int readsBefore = reads;
        const int timeOutsBefore = timeOuts;
        engine->DeviceRead();
        EXPECT_TRUE(WaitFor([&] { return reads > readsBefore || timeOuts > timeOutsBefore; }));
        EXPECT_EQ(reads, readsBefore + 1) << "a whole read after the device came back";
    }

    void ExpectNoOpenWhileGone()
    {
        engine->OnCloseAdapter();
        engine->OnRefreshAdapters();
        engine->OnOpenAdapter();
        if (path->OpenFailsWhenGone()) {
            EXPECT_EQ(engine->LinkState(), 3) << "purple: the adapter could not be opened";
            EXPECT_FALSE(engine->AdapterReady());
            const auto lines = engine->Model().Lines();
            EXPECT_TRUE(lines.size() == 1 && !lines[0].empty()) << "the adapter's sentence alone is listed:\n"
                                                                << Lines();
        } else {
            EXPECT_EQ(engine->LinkState(), 2);
            Spin(300);
            EXPECT_EQ(engine->LinkState(), 2) << "no panel can answer";
        }
    }

    void Spin(int ms)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        WaitFor([&] { return std::chrono::steady_clock::now() >= until; });
    }

    std::unique_ptr<CAdapterPath> path;
    ConfigImage image;
    CScriptedPrompt prompt;
    std::unique_ptr<CLinkEngine> engine;
    int reads = 0;
    int acks = 0;
    int timeOuts = 0;
    std::vector<int> lamps;
    std::vector<ExchangeOutcome> outcomes;

private:
    testsupport::ScopedSettings m_settings;
    int m_pauses = 0;
    int m_faultAtPause = -1;
    std::function<void()> m_fault;
};

TEST_P(FaultTest, DeviceVanishesDuringARead)
{
    const ConfigImage before = image;
    CSimPanel& panel = path->Panel();
    const std::uint64_t sentBefore = panel.Stats().framesSent;
    // Cut the panel's answer off after about a hundred of its 412 frames.
    std::thread cutter([&] {
        const auto giveUp = std::chrono::steady_clock::now() + kGuard;
        while (panel.Stats().framesSent < sentBefore + 100 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        path->Vanish();
    });
    engine->DeviceRead();
    cutter.join();
    const std::string gone = path->GoneNoticeSentence();
    if (gone.empty()) {
        // Nothing tells that a panel went off: the read times out.
        ASSERT_TRUE(WaitFor([&] { return timeOuts == 1; })) << "the read must time out";
        ASSERT_TRUE(WaitFor([&] { return outcomes.size() == 1; }));
        EXPECT_EQ(outcomes[0].result, ExchangeResult::TimedOut);
    } else {
        // The adapter tells that its device went away: the read ends at once as its failure,
        // with its sentence, and not as a panel that did not answer.
        ASSERT_TRUE(WaitFor([&] { return outcomes.size() == 1; }));
        EXPECT_EQ(outcomes[0].result, ExchangeResult::AdapterError) << ExchangeResultName(outcomes[0].result);
        EXPECT_EQ(outcomes[0].sentence.rfind(gone, 0), 0u) << outcomes[0].sentence;
        EXPECT_EQ(BoxesWith(gone, "CAN Interface Error"), 1);
        EXPECT_EQ(timeOuts, 0);
    }
    EXPECT_EQ(outcomes[0].exchange, Exchange::Read);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(image.ConfigBlock, before.ConfigBlock) << "nothing of a partial read reaches the image";
    EXPECT_EQ(image.AdminBlock, before.AdminBlock);
    ExpectTheLinkRecovers();
}

TEST_P(FaultTest, DeviceVanishesDuringAWrite)
{
    FillImage(image, 7);
    FaultAtPause(150, [&] { path->Vanish(); });
    engine->DeviceWrite(false);
    const std::string sentence = path->GoneWriteSentence();
    if (!sentence.empty()) {
        // Every frame that could not be written is reported with the adapter's sentence, the
        // block end included; the attempt that the write time-out starts fails the same way.
        EXPECT_GE(BoxesWith(sentence, "Device Write Error"), 1) << "the adapter's sentence is shown";
        ASSERT_TRUE(WaitFor([&] { return BoxesWith(sentence, "Write completion to the device failed") >= 1; }));
    } else {
        // Nothing fails to be written to a panel that is off: the write times out.
        ASSERT_TRUE(WaitFor([&] { return prompt.Has("Timeout sending config to switch") || timeOuts > 0; }));
    }
    // The write ends once: with the adapter's sentence when a whole attempt could not be sent,
    // else with its time-out.
    ASSERT_TRUE(WaitFor([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes[0].exchange, Exchange::Write);
    // (or with the sentence that the device went away, once the adapter has told).
    const std::string gone = path->GoneNoticeSentence();
    if (outcomes[0].result == ExchangeResult::AdapterError)
        EXPECT_TRUE(outcomes[0].sentence.rfind(sentence, 0) == 0 ||
                    (!gone.empty() && outcomes[0].sentence.rfind(gone, 0) == 0))
            << outcomes[0].sentence;
    else
        EXPECT_EQ(outcomes[0].result, ExchangeResult::TimedOut) << ExchangeResultName(outcomes[0].result);
    EXPECT_EQ(acks, 0);
    ExpectTheLinkRecovers();
    ASSERT_TRUE(WaitFor([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[1].exchange, Exchange::Read);
    EXPECT_EQ(outcomes[1].result, ExchangeResult::Accepted);
    // And a write goes through again.
    const int acksBefore = acks;
    engine->DeviceWrite(false);
    EXPECT_TRUE(WaitFor([&] { return acks > acksBefore; }));
}

TEST_P(FaultTest, OneFrameRefusedInTheMiddleOfABlock)
{
    bool refused = false;
    FillImage(image, 9);
    FaultAtPause(200, [&] { refused = path->RefuseNextWrite(); });
    engine->DeviceWrite(false);
    if (!refused)
        GTEST_SKIP() << AdapterKindName(GetParam()) << ": the device cannot refuse a single frame";
    // The panel misses one frame, refuses the block, and the second attempt is taken.
    ASSERT_TRUE(WaitFor([&] { return acks == 1; })) << Lines();
    const auto& boxes = prompt.Boxes();
    ASSERT_EQ(BoxesWith("", "Device Write Error"), 1);
    for (const Box& box : boxes) {
        if (box.caption == "Device Write Error") {
            EXPECT_FALSE(box.text.empty());
        }
    }
    EXPECT_EQ(engine->LinkState(), 1) << "the link is still green";
    EXPECT_EQ(path->Panel().Stats().blocksRejected, 1);
    ASSERT_TRUE(WaitFor([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes.size(), 1u) << "the refused attempt ends nothing";
    EXPECT_EQ(outcomes[0].exchange, Exchange::Write);
    EXPECT_EQ(outcomes[0].result, ExchangeResult::Accepted);
}

TEST_P(FaultTest, ReceiveQueueOverflowDuringARead)
{
    if (!path->Overflow())
        GTEST_SKIP() << AdapterKindName(GetParam()) << ": the adapter reports no overflow";
    // The block that lost frames fails its checksum; the read asks again and goes through.
    engine->DeviceRead();
    ASSERT_TRUE(WaitFor([&] { return reads == 1 || timeOuts > 0; })) << Lines();
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(engine->LinkState(), 1);
    EXPECT_EQ(engine->AttemptsLeft(), 3);
    // The link goes on as before.
    const int acksBefore = acks;
    engine->DeviceWrite(false);
    EXPECT_TRUE(WaitFor([&] { return acks > acksBefore; }));
}

INSTANTIATE_TEST_SUITE_P(Adapters, FaultTest, ::testing::ValuesIn(testsupport::AllAdapterKinds()),
                         [](const ::testing::TestParamInfo<AdapterKind>& info) { return AdapterKindName(info.param); });

} // namespace
} // namespace e2e
