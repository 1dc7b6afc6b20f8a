// The picture `watch` shows: built from the panel's reports, unchanged while nothing a user sees
// changes, export rates measured on an injected clock.
#include "cli/panel_watch.h"
#include "config/settings.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <algorithm>
#include <initializer_list>

namespace {

using namespace cli;
using namespace std::chrono_literals;

// Builds a standard-width data frame whose length follows the byte list.
CanFrame Frame(std::uint32_t id, std::initializer_list<std::uint8_t> bytes)
{
    CanFrame frame;
    frame.id = id;
    frame.length = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), frame.data);
    return frame;
}

class PanelWatchTest : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    ConfigImage image;
    // Every time in a test is an offset from t0, so measured rates depend only on the steps given,
    // not on the wall clock.
    CPanelWatch::Clock::time_point t0 = CPanelWatch::Clock::now();

    void SetUp() override
    {
        SetSettingsFileOverride(dir / "Relvane.ini");
        ResetToDefaults(image);
        cfg::SetSwitchName(image, 2, "Wipers");
    }
    void TearDown() override { SetSettingsFileOverride({}); }
};

TEST_F(PanelWatchTest, ReportsOfThePanelMakeThePicture)
{
    const CFrameDecoder decoder(image);
    // The second argument sets the switch count: the empty picture holds eight switch entries
    // here.
    CPanelWatch watch(decoder, 8);
    const QJsonObject before = watch.State(t0);
    EXPECT_EQ(before["link"].toString(), "silent");
    EXPECT_EQ(before["switches"].toArray().size(), 8);
    EXPECT_TRUE(before["switches"][2]["position"].isNull());
    EXPECT_TRUE(before["analogue"].isNull());
    // Asking twice with nothing in between gives an equal object, so callers can compare states to
    // skip redraws.
    EXPECT_EQ(watch.State(t0), before); // nothing happened: no change

    watch.SetLink(1, "PXU2 communications OK. Switch software version = 0.12");
    watch.OnFrame(Frame(0x60, {0, 4, 0, 12, 0, 0, 0, 0}), t0);
    watch.OnFrame(Frame(0x60, {8, 0, 0, 0, 0, 0, 0, 0x40}), t0); // switch 3 in position 1
    watch.OnFrame(Frame(0x60, {10, 0, 0, 0, 4, 0, 0, 0}), t0); // its green LED
    watch.OnFrame(Frame(0x60, {7, 0, 0, 0, 0, 0, 0, 4}), t0); // legacy: on
    watch.OnFrame(Frame(0x60, {54, 0, 100, 0, 200, 1, 44, 50}), t0);
    // Neither the utility's frames, nor refused or foreign ones change the picture.
    watch.OnFrame(Frame(0x790, {8, 0, 0, 0, 0, 0, 0, 0x3F}), t0);
    watch.OnFrame(Frame(0x60, {8, 0, 0}), t0);
    watch.OnFrame(Frame(0x555, {8, 0, 0, 0, 0, 0, 0, 0x3F}), t0);

    const QJsonObject state = watch.State(t0);
    EXPECT_EQ(state["link"].toString(), "talking");
    EXPECT_EQ(state["product"].toString(), "PXU2");
    EXPECT_EQ(state["version"].toString(), "0.12");
    const QJsonObject wipers = state["switches"][2].toObject();
    EXPECT_EQ(wipers["name"].toString(), "Wipers");
    EXPECT_EQ(wipers["position"].toInt(), 1);
    EXPECT_TRUE(wipers["on"].toBool());
    EXPECT_TRUE(wipers["green"].toBool());
    EXPECT_FALSE(wipers["red"].toBool());
    // After a positions report, untouched switches show position 0 instead of null.
    EXPECT_EQ(state["switches"][0]["position"].toInt(), 0);
    EXPECT_EQ(state["analogue"]["inputs"].toArray(), (QJsonArray{100, 200, 300}));
    EXPECT_EQ(state["analogue"]["battery"].toInt(), 200);

    const std::string text = CPanelWatch::Text(state);
    EXPECT_NE(text.find("PXU2 communications OK. Switch software version = 0.12\n"), std::string::npos) << text;
    // The text table is fixed-width, so the exact spacing of this row is part of the expectation.
    EXPECT_NE(text.find("     3  Wipers                   1  on   on     off\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Analogue: input 1 100, input 2 200, input 3 300, battery 200\n"), std::string::npos) << text;

    // The panel falls silent: the status line says so, the last values stay.
    watch.SetLink(2, "PXU2 communications OK. Switch software version = 0.12");
    // After SetLink with code 2, the status reads as silent while the switch position from the
    // last report stays.
    const QJsonObject silent = watch.State(t0);
    EXPECT_EQ(silent["status"].toString(), "No communications with the PXU");
    EXPECT_EQ(silent["switches"][2]["position"].toInt(), 1);
}

TEST_F(PanelWatchTest, ExportRatesOnlyChangeWhenTheyMove)
{
    // Export index 2 is listed as export 3, as the steady state checks.
    cfg::SetDestinationId(image, 2, 0x123);
    cfg::SetSendControl(image, 2, 0x40000000u | 100);
    cfg::SetFormatCode(image, 2, 0, 5); // a constant
    cfg::SetValueIndex(image, 2, 0, 7);
    const CFrameDecoder decoder(image);
    CPanelWatch watch(decoder, 20);
    const auto rate = [&](CPanelWatch::Clock::time_point now) {
        return watch.State(now)["exports"][0]["rate"].toDouble();
    };
    const CanFrame frame = Frame(0x123, {7, 0, 0, 0, 0, 0, 0, 0});

    EXPECT_FALSE(watch.State(t0)["exports"][0]["seen"].toBool());
    auto t = t0;
    // The loop steps t after each arrival, so t ends one interval past the last frame and is
    // stepped back below.
    for (int i = 0; i < 20; ++i, t += 100ms)
        watch.OnFrame(frame, t);
    t -= 100ms; // the last arrival
    // Arrivals 100 ms apart give 10 per second.
    EXPECT_DOUBLE_EQ(rate(t), 10.0);
    const QJsonObject steady = watch.State(t);
    EXPECT_EQ(steady["exports"][0]["signals"][0]["text"].toString(), "7");
    EXPECT_EQ(steady["exports"][0]["export"].toInt(), 3);

    // A little jitter (5 %) is not a change.
    for (int i = 0; i < 20; ++i)
        watch.OnFrame(frame, t += 105ms);
    // At 105 ms spacing the rate measures about 9.5 per second, within the tolerance, so the whole
    // state stays equal to the steady one.
    EXPECT_EQ(watch.State(t), steady);

    // Half the rate is.
    for (int i = 0; i < 20; ++i)
        watch.OnFrame(frame, t += 200ms);
    // 200 ms spacing gives 5 per second, far enough off to change the picture.
    EXPECT_DOUBLE_EQ(rate(t), 5.0);

    // Silence for three intervals and two seconds: stopped, but still seen.
    EXPECT_DOUBLE_EQ(rate(t + 1900ms), 5.0);
    EXPECT_DOUBLE_EQ(rate(t + 2100ms), 0.0);
    EXPECT_TRUE(watch.State(t + 2100ms)["exports"][0]["seen"].toBool());
}

} // namespace
