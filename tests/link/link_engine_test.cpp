// The link engine's adapter life cycle, receive thread, routing, supervision and load display.
#include "link_fixture.h"

#include <QMetaType>
#include <QThread>

#include <atomic>
#include <mutex>

using namespace linktest;

namespace {

TEST_F(LinkTest, OpenRunsTheReceiveThreadAndCloseStopsItBeforeClosingTheAdapter)
{
    Start();
    EXPECT_EQ(bus->Calls(), (std::vector<std::string>{"Initialise", "GetAdapterNames", "OpenCanDevice"}));
    EXPECT_EQ(bus->openedName, "fake0");
    EXPECT_TRUE(engine->AdapterReady());
    EXPECT_TRUE(engine->IsReceiving());
    EXPECT_EQ(engine->LinkState(), 2);
    auto& model = engine->Model();
    EXPECT_FALSE(model.IsEnabled(CMonitorModel::kOpenButton));
    EXPECT_FALSE(model.IsEnabled(CMonitorModel::kRefreshButton));
    EXPECT_FALSE(model.IsEnabled(CMonitorModel::kAdapterCombo));
    EXPECT_TRUE(model.IsEnabled(CMonitorModel::kCloseButton));
    EXPECT_EQ(model.StatusText(), "No communications with the PXU");
    ASSERT_TRUE(WaitEvent("linkState 2"));

    engine->OnCloseAdapter();
    EXPECT_FALSE(engine->IsReceiving());
    EXPECT_FALSE(engine->AdapterReady());
    EXPECT_EQ(bus->Calls(),
              (std::vector<std::string>{"Initialise", "GetAdapterNames", "OpenCanDevice", "FlushCanDevice",
                                        "CloseCanDevice", "FlushCanDevice"}));
    EXPECT_TRUE(model.IsEnabled(CMonitorModel::kOpenButton));
    EXPECT_FALSE(model.IsEnabled(CMonitorModel::kCloseButton));

    // Open again after a close; a close right after an open is never lost.
    for (int i = 0; i < 20; ++i) {
        engine->OnOpenAdapter();
        EXPECT_TRUE(engine->IsReceiving() || !engine->AdapterReady());
        engine->OnCloseAdapter();
        EXPECT_FALSE(engine->IsReceiving());
    }
    EXPECT_EQ(prompt.Count(), 0u);
}

TEST_F(LinkTest, ReceiveThreadHeldInABoxDoesNotHoldUpTheClose)
{
    LinkTimings timings = QuietTimings();
    timings.closeWaitSteps = 3;
    timings.closeWaitStepMs = 5;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> boxOpen{false};
    prompt.SetAnswer([&](const CScriptedPrompt::Box&) {
        boxOpen = true;
        released.wait();
        return PromptAnswer::Ok;
    });
    Start(timings);

    // An empty configuration block with a matching checksum: the success box opens on the
    // receive thread and holds it.
    bus->Inject(Frame(kPanelTxId, {3, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_TRUE(WaitFor([&] { return boxOpen.load(); }));

    engine->OnCloseAdapter();
    EXPECT_TRUE(HasDebug("Unable to close monitor thread"));
    EXPECT_FALSE(engine->IsReceiving());
    EXPECT_EQ(bus->Calls().back(), "FlushCanDevice"); // the adapter is closed regardless
    EXPECT_EQ(bus->adaptersAlive.load(), 1);

    release.set_value();
    ASSERT_TRUE(WaitEvent("readCompleted")); // the box closed, then the event followed
    ASSERT_EQ(prompt.Count(), 1u);
    EXPECT_FALSE(prompt.Boxes()[0].onMainThread);

    // A new adapter object replaces the old one once its thread has let go of it.
    engine->InitialiseInterface();
    EXPECT_TRUE(engine->IsReceiving());
    engine.reset();
    EXPECT_EQ(bus->adaptersAlive.load(), 0);
}

TEST_F(LinkTest, WithoutAValidAdapterEveryDeviceOperationIsRefused)
{
    settings.Set("InterfaceAdapterType", "Adapter", "Peak CAN adapter"); // wrong case
    Start();
    ASSERT_EQ(prompt.Count(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].text, "No valid CAN BUS interface selected");
    EXPECT_EQ(prompt.Boxes()[0].caption, "PXU Configuration");
    EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Warning);
    EXPECT_FALSE(engine->Model().IsEnabled(CMonitorModel::kOpenButton));
    EXPECT_FALSE(engine->Model().IsEnabled(CMonitorModel::kFilterOnBox));
    prompt.Clear();

    engine->DeviceRead();
    engine->DeviceWrite(true);
    engine->DeviceReset();
    engine->UploadFirmware("/nonexistent.bin");
    engine->SetLeds(1, 2);
    const std::vector<std::string> expected = {
        "It is not possible to read from the device when there is not CAN interface installed",
        "It is not possible to write to the device when there is not CAN interface installed",
        "It is not possible to reset the device when there is not CAN interface installed",
        "It is not possible to upload the firmware to the device when there is not CAN interface installed",
        "It is not possible to set the LEDs when there is not CAN interface installed",
    };
    const auto boxes = prompt.Boxes();
    ASSERT_EQ(boxes.size(), expected.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_EQ(boxes[i].text, expected[i]);
        EXPECT_EQ(boxes[i].caption, "CAN Interface Error");
        EXPECT_EQ(boxes[i].icon, PromptIcon::Error);
    }
    ASSERT_TRUE(WaitOutcomes(5));
    EXPECT_EQ(OutcomeNames(),
              (std::vector<std::string>{"read no-adapter", "write no-adapter", "reset no-adapter",
                                        "firmware no-adapter", "leds no-adapter"}));
    engine->Shutdown(); // nothing to release, nothing shown
    EXPECT_EQ(prompt.Count(), expected.size());
}

TEST_F(LinkTest, AdapterFailuresAreListed)
{
    bus->failInitialise = true;
    Start();
    EXPECT_FALSE(engine->AdapterReady());
    EXPECT_EQ(engine->Model().Lines(), std::vector<std::string>{"Fake library not found"});
    EXPECT_FALSE(engine->Model().IsEnabled(CMonitorModel::kRefreshButton));
    EXPECT_EQ(bus->Calls(), std::vector<std::string>{"Initialise"});
    // Nothing is open: purple, not the red of an open adapter that hears no panel.
    EXPECT_EQ(engine->LinkState(), 3);
    ASSERT_TRUE(WaitEvent("linkState 3"));

    bus->failInitialise = false;
    bus->failOpen = true;
    engine->InitialiseInterface();
    EXPECT_FALSE(engine->AdapterReady());
    EXPECT_FALSE(engine->IsReceiving());
    EXPECT_EQ(engine->LinkState(), 3);
    ASSERT_TRUE(WaitEvent("linkState 3"));
    EXPECT_EQ(engine->Model().Lines(), std::vector<std::string>{"Fake adapter could not be opened"});
    EXPECT_EQ(prompt.Count(), 0u);
}

TEST_F(LinkTest, TheLampIsPurpleWheneverNoAdapterIsOpen)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        int state;
    };
    const Case cases[] = {
        {"initialising fails", [this] { bus->failInitialise = true; }, 3},
        {"listing fails and the open of no name fails",
         [this] {
             bus->failList = true;
             bus->failOpen = true;
         },
         3},
        {"opening fails", [this] { bus->failOpen = true; }, 3},
        // A list that failed does not outlast an open that worked (a name typed by hand).
        {"listing fails, the open works", [this] { bus->failList = true; }, 2},
        {"everything works", [] {}, 2},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bus->failInitialise = false;
        bus->failList = false;
        bus->failOpen = false;
        c.arrange();
        engine->InitialiseInterface();
        EXPECT_EQ(engine->LinkState(), c.state);
        EXPECT_EQ(engine->AdapterReady(), c.state == 2);
    }
    // No adapter configured at all.
    settings.Set("InterfaceAdapterType", "Adapter", "No Such Adapter");
    engine->InitialiseInterface();
    EXPECT_EQ(engine->LinkState(), 3);
    EXPECT_TRUE(prompt.HasCaption("PXU Configuration"));
}

// An open that succeeds but leaves the user on a test bus (or a bus set up wrongly) is not silent:
// the adapter's sentence is listed once per open, and an open without one lists nothing.
TEST_F(LinkTest, TheAdaptersNoticeAfterAnOpenIsListed)
{
    bus->notice = "fake0 is a test bus, not a vehicle";
    Start();
    ASSERT_TRUE(engine->AdapterReady());
    EXPECT_EQ(engine->Model().Lines(), std::vector<std::string>{"fake0 is a test bus, not a vehicle"});
    engine->OnCloseAdapter();
    engine->OnOpenAdapter();
    EXPECT_EQ(engine->Model().Lines(), std::vector<std::string>{"fake0 is a test bus, not a vehicle"});
    engine->OnCloseAdapter();
    {
        std::lock_guard lock(bus->mutex);
        bus->notice.clear();
    }
    engine->OnOpenAdapter();
    EXPECT_TRUE(engine->Model().Lines().empty());
    EXPECT_EQ(prompt.Count(), 0u);
}

TEST_F(LinkTest, FramesAreRoutedByTheExchangeIdentifiers)
{
    SetPanelId(image, cfg::kReceiveId1, 0x100);
    SetPanelId(image, cfg::kReceiveId2, 0x80000200); // 29-bit marker: never equal to a frame's id
    SetPanelId(image, cfg::kSendId1, 0x300);
    SetPanelId(image, cfg::kSendId2, 0x400);
    settings.Set("CAN", "RxId", "1280"); // 0x500
    Start();
    engine->Model().SetMonitorOn(true);

    // A frame is listed before it is handled: the box its handling raises sees its line.
    std::string topLineAtBox;
    prompt.SetAnswer([&](const CScriptedPrompt::Box&) {
        topLineAtBox = engine->Model().Lines().front();
        return PromptAnswer::Ok;
    });
    bus->Inject(Frame(0x100, {3, 0, 0, 0, 0, 0, 0, 0})); // an empty block, checksum 0: success box
    ASSERT_TRUE(WaitEvent("readCompleted"));
    EXPECT_EQ(topLineAtBox,
              "RX: ID = 0x00000100  Time = 0x00000000  Flags = 0x00  Len = 8  Data = "
              " 0x03  0x00  0x00  0x00  0x00  0x00  0x00  0x00 ");

    struct Case {
        std::uint32_t id;
        std::uint8_t flags;
        bool exchange;
    } cases[] = {
        {0x100, 0, true},  {0x200, kFrameExtended, false}, {0x300, 0, true}, {0x400, 0, true}, {0x500, 0, true},
        {0x600, 0, false},
    };
    for (const auto& c : cases)
        bus->Inject(Frame(c.id, {10, 0, 1, 2, 3, 4, 5, 6}, c.flags));
    bus->Inject(Frame(0x999, {10, 0, 8, 8, 8, 8, 8, 8})); // not yet an exchange identifier
    bus->Inject(Frame(0x100, {10, 0, 6, 6, 6, 6, 6, 6})); // frames are handled in order
    ASSERT_TRUE(WaitEvent("switchStatus 60606 60606"));
    settings.Set("CAN", "RxId", "2457"); // 0x999: takes effect at the next frame
    bus->Inject(Frame(0x999, {10, 0, 9, 9, 9, 9, 9, 9}));
    bus->Inject(Frame(0x500, {10, 0, 7, 7, 7, 7, 7, 7})); // no longer an exchange identifier
    ASSERT_TRUE(WaitEvent("switchStatus 90909 90909"));
    Spin(50);
    EXPECT_EQ(CountEvent("switchStatus 10203 40506"), 4);
    EXPECT_FALSE(HasEvent("switchStatus 70707 70707"));
    EXPECT_FALSE(HasEvent("switchStatus 80808 80808"));
    EXPECT_EQ(CountEvent("switchStatus 90909 90909"), 1);
}

TEST_F(LinkTest, PanelReportsAreUnpackedInOrder)
{
    Start();
    bus->Inject({
        Frame(kPanelTxId, {7, 0, 0, 0, 0, 0x12, 0x34, 0x56}),
        Frame(kPanelTxId, {8, 0, 0xAB, 0xCD, 0x11, 0x22, 0x33, 0x44}),
        Frame(kPanelTxId, {9, 0, 0, 0, 0, 0, 0x12, 0x34}),
        Frame(kPanelTxId, {10, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}),
        Frame(kPanelTxId, {54, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}),
        Frame(kPanelTxId, {99, 1, 2, 3, 4, 5, 6, 7}), // unknown: ignored
        Frame(kPanelTxId, {10, 0, 0x01, 0x02, 0x03, 0x04, 0x05}), // too short: dropped
        Frame(kPanelTxId, {8, 0, 0xAB}), // too short: dropped
        Frame(0x123, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}, kFrameExtended), // any id
        Frame(0x124, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB6}), // bad checksum
        Frame(0x125, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26}), // too short
        Frame(kPanelTxId, {0x0F, 0x00, 0x00, 0x07, 0x90, 0x04, 0x26, 0xB5}), // on an exchange id
    });
    ASSERT_TRUE(WaitFor([&] { return CountEvent("announced 790 60 product 4") == 1; }));
    Spin(30);
    std::vector<std::string> reports;
    for (const auto& e : events)
        if (e.rfind("linkState", 0) != 0)
            reports.push_back(e);
    // Switch k sits in bits 3k to 3k + 2 of the report's number: 0xABCD11223344 for 1-16,
    // 0x1234 for 17-20.
    EXPECT_EQ(reports,
              (std::vector<std::string>{"stateMask 123456", "data8 1-16: 4 0 5 1 3 4 0 1 1 2 4 6 4 7 2 5",
                                        "data9 17-20: 4 6 0 1", "switchStatus 10203 40506", "analogue 258 772 1286 28",
                                        "announced 790 123 extended product 4", "announced 790 60 product 4"}));
    EXPECT_EQ(engine->SwitchCommsTimeout(), 5); // the announcement on the exchange id counts as life
}

TEST_F(LinkTest, ReportsCrossToAnotherThreadAsTheirValues)
{
#if defined(__SANITIZE_THREAD__)
    // Qt hands a queued signal to another thread under a lock inside its own library, which
    // ThreadSanitizer cannot see; the link itself never emits across threads (its signals reach
    // the window on the link's own thread), so only this test would be reported.
    GTEST_SKIP() << "a queued signal to another thread is handed over inside Qt, unseen by ThreadSanitizer";
#endif
    // A receiver on a thread of its own gets the reports through queued connections: once an
    // engine exists the types are known to Qt's meta-type system by name, and each report
    // arrives whole.
    Start();
    for (const char* name : {"panel::LedMasks", "panel::PanelAnnouncement", "panel::SwitchPositions",
                             "panel::SwitchStateMask", "panel::AnalogueInputs"})
        EXPECT_TRUE(QMetaType::fromName(name).isValid()) << name;
    QThread thread;
    QObject receiver;
    receiver.moveToThread(&thread);
    thread.start();
    std::mutex mutex;
    std::vector<std::string> received;
    std::atomic<int> count{0};
    const auto add = [&](std::string text) {
        EXPECT_EQ(QThread::currentThread(), &thread);
        std::lock_guard lock(mutex);
        received.push_back(std::move(text));
        count.fetch_add(1);
    };
    QObject::connect(
        engine.get(), &CLinkEngine::switchData9, &receiver,
        [&](const panel::SwitchPositions& p) { add("data9" + Positions(p)); }, Qt::QueuedConnection);
    QObject::connect(
        engine.get(), &CLinkEngine::switchStatus, &receiver,
        [&](const panel::LedMasks& leds) { add("switchStatus " + Hex(leds.green) + " " + Hex(leds.red)); },
        Qt::QueuedConnection);
    bus->Inject({Frame(kPanelTxId, {9, 0, 0, 0, 0, 0, 0x0F, 0xFF}),
                 Frame(kPanelTxId, {10, 0, 0x0F, 0xFF, 0xFF, 0x00, 0x00, 0x01})});
    ASSERT_TRUE(WaitFor([&] { return count.load() == 2; }));
    thread.quit();
    thread.wait();
    std::lock_guard lock(mutex);
    EXPECT_EQ(received, (std::vector<std::string>{"data9 17-20: 7 7 7 7", "switchStatus FFFFF 1"}));
}

TEST_F(LinkTest, StatusFramesDriveTheLinkState)
{
    Start();
    Talk(0, 12);
    EXPECT_EQ(engine->Model().StatusText(), "PXU2 communications OK. Switch software version = 0.12");
    EXPECT_EQ(engine->SwitchCommsTimeout(), 5);

    // The same status again only reloads the counter; a new version is taken and reported.
    bus->Inject(Frame(kPanelTxId, {0, 4, 0, 12, 0, 0, 0, 0}));
    bus->Inject(Frame(kPanelTxId, {0, 7, 3, 3, 0, 0, 0, 0})); // invalid product: ignored
    bus->Inject(Frame(kPanelTxId, {0, 1, 1, 2, 0, 0, 0, 0}));
    ASSERT_TRUE(WaitFor([&] { return CountEvent("linkState 1") == 2; }));
    Spin(30);
    EXPECT_EQ(events, (std::vector<std::string>{"linkState 2", "linkState 1", "linkState 1"}));
    EXPECT_EQ(engine->Model().StatusText(), "PXU communications OK. Switch software version = 1.2");
    EXPECT_TRUE(HasDebug("Product = 7"));
    EXPECT_TRUE(HasDebug("ValidProduct = 0, SwitchCommsTimeout = 5"));
    bus->Inject(Frame(kPanelTxId, {0, 5, 1, 2, 0, 0, 0, 0}));
    ASSERT_TRUE(WaitFor([&] { return HasDebug("Product = 5"); }));
    Spin(30);
    EXPECT_EQ(CountEvent("linkState 1"), 2); // KLB at the same version: no change
}

TEST_F(LinkTest, SilenceAfterCloseFallsBackToNoCommunications)
{
    LinkTimings timings = QuietTimings();
    timings.linkTickMs = 20;
    Start(timings);
    Talk(0, 12);
    engine->OnCloseAdapter();
    ASSERT_TRUE(WaitFor([&] { return CountEvent("linkState 2") == 2; }));
    EXPECT_EQ(engine->Model().StatusText(), "No communications with the PXU");
    EXPECT_EQ(events, (std::vector<std::string>{"linkState 2", "linkState 1", "linkState 2"}));
    EXPECT_EQ(prompt.Count(), 0u); // the poll on the closed adapter fails silently

    // While open the tick polls: d0 = 53 on TxId (default 1936), not listed, no checksum.
    settings.Set("CAN", "TxId", "418119680"); // 0x18EC0000
    settings.Set("CAN", "TxId29Bits", "1");
    engine->Model().SetMonitorOn(true);
    bus->ClearWritten(); // polls of the first opening, when it outlasted a tick
    engine->OnOpenAdapter();
    ASSERT_TRUE(WaitFor([&] { return bus->CountWith(panel::kPoll) >= 2; }));
    const CanFrame poll = bus->WrittenWith(panel::kPoll)[0];
    EXPECT_EQ(poll.id, 0x18EC0000u);
    EXPECT_EQ(poll.flags, kFrameExtended);
    EXPECT_EQ(poll.length, 8);
    EXPECT_EQ(std::vector<int>(poll.data, poll.data + 8), (std::vector<int>{53, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(engine->Model().Lines().empty());
}

TEST_F(LinkTest, ImpossibleConnectionIdentifierIsSaidOnceAndNothingIsSent)
{
    // TxId=2048 with TxId29Bits=0 (an older version's or a hand-edited file): no frame can carry
    // it. The link says so once in words that name the key and the mend, sends no poll, and each
    // command is refused with the same sentence instead of an adapter error from every frame.
    settings.Set("CAN", "TxId", "2048");
    settings.Set("CAN", "TxId29Bits", "0");
    const auto settingsBoxes = [&] {
        int count = 0;
        for (const auto& box : prompt.Boxes())
            count += box.caption == "CAN Settings Error" ? 1 : 0;
        return count;
    };
    LinkTimings timings = QuietTimings();
    timings.linkTickMs = 20;
    Start(timings);
    ASSERT_TRUE(WaitFor([&] { return settingsBoxes() == 1; }));
    Spin(150); // further ticks
    EXPECT_EQ(settingsBoxes(), 1);
    EXPECT_EQ(prompt.Count(), 1u);
    const auto box = prompt.Boxes()[0];
    EXPECT_NE(box.text.find("TxId=2048 (0x800)"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("set TxId29Bits=1 if it is a 29-bit identifier"), std::string::npos) << box.text;
    EXPECT_EQ(box.icon, PromptIcon::Error);
    EXPECT_EQ(bus->CountWith(panel::kPoll), 0u);

    engine->DeviceRead();
    engine->DeviceWrite(false);
    engine->DeviceReset();
    EXPECT_EQ(settingsBoxes(), 4);
    EXPECT_EQ(prompt.Count(), 4u); // no adapter error besides
    EXPECT_TRUE(bus->WrittenFrames().empty());

    // Mended: the poll goes out again; spoilt anew: said once more.
    settings.Set("CAN", "TxId", "1936");
    ASSERT_TRUE(WaitFor([&] { return bus->CountWith(panel::kPoll) >= 1; }));
    EXPECT_EQ(bus->WrittenWith(panel::kPoll)[0].id, 1936u);
    settings.Set("CAN", "TxId", "536870912");
    settings.Set("CAN", "TxId29Bits", "1");
    ASSERT_TRUE(WaitFor([&] { return settingsBoxes() == 5; }));
    Spin(100);
    EXPECT_EQ(settingsBoxes(), 5);
}

TEST_F(LinkTest, LoadFollowsThePanelBusSpeed)
{
    image.ConfigBlock[cfg::kCanSpeed] = (5 << 1) | 1; // 250 kbit/s, terminated
    LinkTimings timings = QuietTimings();
    timings.loadTickMs = 20;
    Start(timings);
    EXPECT_EQ(engine->LoadBudget(), 25000u);
    engine->OnCloseAdapter();

    image.ConfigBlock[cfg::kCanSpeed] = 0; // "Disabled": a budget of one bit
    engine->OnOpenAdapter();
    EXPECT_EQ(engine->LoadBudget(), 1u);
    // Frames keep coming until a load shows: one 8-byte frame alone is 11400%.
    ASSERT_TRUE(WaitFor([&] {
        bus->Inject(Frame(0x321, {1, 2, 3, 4, 5, 6, 7, 8}));
        return engine->Model().GetSnapshot().readLoad >= 11400;
    }));
    auto snap = engine->Model().GetSnapshot();
    EXPECT_EQ(snap.barValue, 100);
    EXPECT_EQ(snap.readLoadText, std::to_string(snap.readLoad) + "%");

    // With "Monitor On" checked the loads read 0.
    engine->Model().SetMonitorOn(true);
    ASSERT_TRUE(WaitFor([&] {
        bus->Inject(Frame(0x321, {1, 2, 3, 4, 5, 6, 7, 8}));
        const auto s = engine->Model().GetSnapshot();
        return s.readLoad == 0 && s.writeLoad == 0 && s.readLoadText == "0%" && s.barValue == 0;
    }));
}

// On an adapter that can wait, the receive thread sleeps in the adapter between frames: a frame
// ends the wait, the load tick wakes it for the bus load, and the close wakes it within the stop
// handshake and the destructor (the fake's wait has no time-out of its own).
TEST_F(LinkTest, ReceiveThreadWaitsOnTheAdapterAndIsWokenByFramesTheLoadTickAndTheClose)
{
    bus->waits = true;
    image.ConfigBlock[cfg::kCanSpeed] = 0; // "Disabled": a budget of one bit
    LinkTimings timings = QuietTimings();
    // The fake adapter's wait has no time-out, so only a wake ends it: a close that forgot the
    // wake would give up after these steps however many there are. Enough of them that a thread
    // the scheduler is slow to run still ends within them on a loaded machine.
    timings.closeWaitSteps = 200;
    timings.closeWaitStepMs = 5;
    timings.loadTickMs = 20;
    Start(timings);
    ASSERT_TRUE(WaitFor([&] { return bus->waiting.load(); }));

    bus->Inject(Frame(kPanelTxId, {7, 0, 0, 0, 0, 1, 2, 3}));
    ASSERT_TRUE(WaitEvent("stateMask 10203"));
    const int wakes = bus->wakes.load();
    ASSERT_TRUE(WaitFor([&] { return bus->wakes.load() >= wakes + 2; }));
    ASSERT_TRUE(WaitFor([&] {
        bus->Inject(Frame(0x321, {1, 2, 3, 4, 5, 6, 7, 8}));
        return engine->Model().GetSnapshot().readLoad >= 11400;
    }));

    ASSERT_TRUE(WaitFor([&] { return bus->RxEmpty() && bus->waiting.load(); }));
    engine->OnCloseAdapter();
    EXPECT_FALSE(engine->IsReceiving());
    EXPECT_FALSE(HasDebug("Unable to close monitor thread"));
    EXPECT_FALSE(bus->waiting.load());

    // The destructor wakes a waiting thread too.
    engine->OnOpenAdapter();
    ASSERT_TRUE(WaitFor([&] { return bus->waiting.load(); }));
    engine.reset();
    EXPECT_FALSE(bus->waiting.load());
}

TEST_F(LinkTest, InterfaceChangedReleasesAndReopensLater)
{
    Start();
    bus->failFinish = true;
    engine->InterfaceChanged();
    EXPECT_FALSE(engine->IsReceiving());
    ASSERT_EQ(prompt.Count(), 1u);
    EXPECT_EQ(prompt.Boxes()[0].text, "Fake library still busy");
    EXPECT_EQ(prompt.Boxes()[0].caption, "Unable to release interface");
    EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Warning);
    EXPECT_EQ(factoryCalls, 1);

    ASSERT_TRUE(WaitFor([&] { return factoryCalls == 2 && engine->IsReceiving(); }));
    const auto calls = bus->Calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 3, calls.end()),
              (std::vector<std::string>{"FlushCanDevice", "CloseCanDevice", "FlushCanDevice", "CanFinish", "Initialise",
                                        "GetAdapterNames", "OpenCanDevice"}));
    EXPECT_EQ(engine->Model().Lines(), std::vector<std::string>{CMonitorModel::kDisabledNotice});
    EXPECT_EQ(bus->adaptersAlive.load(), 1);
}

TEST_F(LinkTest, PageHiddenAndShown)
{
    Start();
    engine->Model().SetMonitorOn(true);
    engine->OnMonitorOn();
    engine->PageHidden();
    EXPECT_FALSE(engine->Model().MonitorOn());
    EXPECT_TRUE(engine->Model().Lines().empty()); // not refreshed yet
    engine->PageShown();
    EXPECT_EQ(engine->Model().Lines(), std::vector<std::string>{CMonitorModel::kDisabledNotice});
    EXPECT_TRUE(engine->Model().GetSnapshot().loadVisible);
}

TEST_F(LinkTest, PacketDelayIsReadAtCreation)
{
    struct Case {
        const char* value;
        std::uint32_t delay;
    } cases[] = {{nullptr, 2}, {"0", 2}, {"25", 25}, {"x5", 2}};
    for (const auto& c : cases) {
        if (c.value)
            settings.Set("InterfaceAdapterType", "PacketDelayMs", c.value);
        CLinkEngine probe(image, prompt, {}, QuietTimings());
        EXPECT_EQ(probe.PacketDelayMs(), c.delay) << (c.value ? c.value : "absent");
    }
}

} // namespace
