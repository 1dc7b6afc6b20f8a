// The Monitor page's traffic list, filter, view switching and load figures.
#include "link/monitor_model.h"
#include "link_test_support.h"

#include <gtest/gtest.h>

#include <thread>

using linktest::Frame;

namespace {

TEST(MonitorModel, LineFormatShowsAllEightBytes)
{
    // The identifier and time stamp print as eight hex digits and the flags as two, as in
    // 0x00000790 and 0x01.
    CanFrame frame = Frame(0x790, {0x2E, 0x01});
    frame.timeStamp = 0x1234;
    frame.flags = 1;
    frame.data[5] = 0xAA; // beyond the length: shown as it is
    EXPECT_EQ(CMonitorModel::FormatMonitorLine(frame, "RX:"),
              "RX: ID = 0x00000790  Time = 0x00001234  Flags = 0x01  Len = 2  Data = "
              " 0x2E  0x01  0x00  0x00  0x00  0xAA  0x00  0x00 ");
}

// Twenty-five lines fit, newest on top: the first shows identifier 24 (0x18) and the last 0. The
// twenty-sixth add clears the whole list instead of dropping the oldest line, and the next add
// starts it again with one line.
TEST(MonitorModel, NewestFirstAndTheTwentySixthLineEmptiesTheList)
{
    CMonitorModel model;
    model.SetMonitorOn(true);
    for (int i = 0; i < 25; ++i)
        model.AddMonitorLine(Frame(static_cast<std::uint32_t>(i), {}), "RX:");
    auto lines = model.Lines();
    ASSERT_EQ(lines.size(), 25u);
    EXPECT_EQ(lines.front().substr(0, 20), "RX: ID = 0x00000018 ");
    EXPECT_EQ(lines.back().substr(0, 20), "RX: ID = 0x00000000 ");
    model.AddMonitorLine(Frame(99, {}), "TX:");
    EXPECT_TRUE(model.Lines().empty());
    model.AddMonitorLine(Frame(100, {}), "TX:");
    EXPECT_EQ(model.Lines().size(), 1u);
}

TEST(MonitorModel, MonitorOffAndFilter)
{
    CMonitorModel model;
    model.AddMonitorLine(Frame(1, {}), "RX:"); // Monitor On clear: nothing listed
    EXPECT_TRUE(model.Lines().empty());

    model.SetMonitorOn(true);
    model.SetFilterOn(true); // all ten identifiers 0: only identifier 0 passes
    model.AddMonitorLine(Frame(5, {}), "RX:");
    model.AddMonitorLine(Frame(0, {}), "RX:");
    ASSERT_EQ(model.Lines().size(), 1u);
    EXPECT_EQ(model.Lines()[0].substr(0, 20), "RX: ID = 0x00000000 ");

    std::array<std::uint32_t, 10> ids{};
    ids[9] = 0x18FF1234;
    model.SetFilterIds(ids);
    // With the filter on, a frame passes only if its identifier equals one of the ten. Here
    // 0x18FF1234 in slot 9 passes and 0x18FF1235 does not, leaving two lines.
    model.AddMonitorLine(Frame(0x18FF1234, {}, kFrameExtended), "RX:");
    model.AddMonitorLine(Frame(0x18FF1235, {}, kFrameExtended), "RX:");
    EXPECT_EQ(model.Lines().size(), 2u);
    model.SetFilterOn(false);
    // With the filter off, the identifier that was just refused is listed.
    model.AddMonitorLine(Frame(0x18FF1235, {}), "RX:");
    EXPECT_EQ(model.Lines().size(), 3u);
}

TEST(MonitorModel, ViewRefreshInsertsTheNoticeOnce)
{
    CMonitorModel model;
    // While monitoring is off, repeated refreshes leave a single notice. With it on, the list is
    // enabled and the load figures are hidden.
    model.OnMonitorOn();
    model.OnMonitorOn(); // off twice: one notice
    auto snap = model.GetSnapshot();
    ASSERT_EQ(snap.lines.size(), 1u);
    EXPECT_EQ(snap.lines[0], "CAN Bus monitor disabled. Click \"Monitor On\" to enable.");
    EXPECT_FALSE(snap.listEnabled);
    EXPECT_TRUE(snap.loadVisible);

    model.SetMonitorOn(true);
    model.OnMonitorOn();
    snap = model.GetSnapshot();
    EXPECT_TRUE(snap.listEnabled);
    EXPECT_FALSE(snap.loadVisible);
    model.AddMonitorLine(Frame(1, {}), "RX:");
    model.SetMonitorOn(false);
    model.OnMonitorOn(); // the notice goes on top again
    EXPECT_EQ(model.Lines().front(), CMonitorModel::kDisabledNotice);
    // The new notice goes on top, and the frame line and the earlier notice stay below it, hence
    // three lines.
    EXPECT_EQ(model.Lines().size(), 3u);
}

TEST(MonitorModel, ErrorTextsTakeTheirSortedPlace)
{
    CMonitorModel model;
    // Error texts go to their place in order, not on top as frame lines do.
    model.AddSortedLine("b error");
    model.AddSortedLine("A error");
    model.AddSortedLine("c error");
    EXPECT_EQ(model.Lines(), (std::vector<std::string>{"A error", "b error", "c error"}));
}

TEST(MonitorModel, LoadFiguresAndBar)
{
    CMonitorModel model;
    model.SetLoads(30, 12);
    auto snap = model.GetSnapshot();
    EXPECT_EQ(snap.readLoadText, "30%");
    EXPECT_EQ(snap.writeLoadText, "12%");
    // The bar shows the sum of the two loads, 30 + 12 = 42.
    EXPECT_EQ(snap.barValue, 42);
    model.SetLoads(11400, 0); // far above the bar's range
    snap = model.GetSnapshot();
    EXPECT_EQ(snap.readLoadText, "11400%");
    // The bar stops at 100 while the text keeps the full figure.
    EXPECT_EQ(snap.barValue, 100);
}

TEST(MonitorModel, ChangesReachTheOwnerThreadCoalesced)
{
    CMonitorModel model;
    model.SetMonitorOn(true);
    // Spinning first lets any pending change notification be delivered before the counter is
    // connected, so only the writer's lines are counted.
    linktest::Spin(20);
    int wakes = 0;
    QObject::connect(&model, &CMonitorModel::changed, [&] { ++wakes; });
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
            model.AddMonitorLine(Frame(static_cast<std::uint32_t>(i), {1}), "RX:");
    });
    writer.join();
    ASSERT_TRUE(linktest::WaitFor([&] { return wakes > 0; }));
    linktest::Spin(20);
    // Two thousand lines added from another thread produce a single changed signal on the owner
    // thread.
    EXPECT_EQ(wakes, 1); // one batch, one wake
}

} // namespace
