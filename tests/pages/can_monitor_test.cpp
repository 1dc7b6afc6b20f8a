// The Monitor page over the link with a scripted adapter: its controls follow the model, the
// traffic list keeps its rules while it is refreshed in batches, and the filter dialog.
#include "link/link_test_support.h"
#include "pages/can_monitor.h"
#include "pages/load_history.h"
#include "pages/monitor_filter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

using linktest::CFakeAdapter;
using linktest::Frame;
using linktest::WaitFor;

// ---- the filter dialog ---------------------------------------------------------------------

TEST(FilterParsing, ReadsHexadecimalLikeTheDialogDoes)
{
    // Traced cases: parsing stops at the first non-hex character ("7ffz" gives 0x7FF); leading
    // spaces and a 0x or 0X prefix are skipped, and "0x" alone gives 0; "g12", "-1", blanks and
    // nine digits give no value.
    struct Case {
        std::string text;
        std::optional<std::uint32_t> value;
    };
    const Case cases[] = {
        {"7ff", 0x7FF},
        {"7FF", 0x7FF},
        {"18FF1234", 0x18FF1234},
        {"0", 0},
        {"7ffz", 0x7FF},
        {"  1a", 0x1A},
        {"0x123", 0x123},
        {"0X7e", 0x7E},
        {"0x", 0},
        {"FFFFFFFF", 0xFFFFFFFF},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"g12", std::nullopt},
        {"-1", std::nullopt},
        {"123456789", std::nullopt},
        // Only the first 30 characters are read.
        {std::string(30, ' ') + "7", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseFilterId(c.text), c.value) << '"' << c.text << '"';
}

TEST(FilterDialog, ShowsTheIdentifiersAndTakesTheFieldsOnlyOnOk)
{
    // One identifier for each of the dialog's ten fields.
    std::array<std::uint32_t, 10> ids{0x7FF, 0x18FF1234, 0, 5, 6, 7, 8, 9, 10, 0xAB};
    {
        CFilter dialog(nullptr, ids);
        EXPECT_EQ(dialog.windowTitle().toStdString(), "Filter");
        // Fields show upper-case hexadecimal with no prefix; zero shows as "0".
        EXPECT_EQ(dialog.Field(0)->text().toStdString(), "7FF");
        EXPECT_EQ(dialog.Field(1)->text().toStdString(), "18FF1234");
        EXPECT_EQ(dialog.Field(2)->text().toStdString(), "0");
        dialog.Field(0)->setText("123");
        // The block ends here, destroying the rejected dialog; ids[0] still holds 0x7FF, so the
        // edit was not written.
        dialog.reject(); // Escape or the close box
    }
    EXPECT_EQ(ids[0], 0x7FFu);

    CFilter dialog(nullptr, ids);
    dialog.Field(0)->setText("1a2");
    // ids[1] keeps 0x18FF1234 when its field is empty; ids[2] was already 0, so its check cannot
    // tell keeping from writing.
    dialog.Field(1)->clear(); // an emptied field keeps its identifier
    dialog.Field(2)->setText("x"); // so does text without a number
    dialog.Field(9)->setText("0"); // 0 drops the identifier (matches identifier 0)
    dialog.accept();
    EXPECT_EQ(ids[0], 0x1A2u);
    EXPECT_EQ(ids[1], 0x18FF1234u);
    EXPECT_EQ(ids[2], 0u);
    EXPECT_EQ(ids[9], 0u);
}

// ---- the page ------------------------------------------------------------------------------

LinkTimings Fast()
{
    LinkTimings t;
    t.linkTickMs = 50;
    t.loadTickMs = 20;
    t.reinitDelayMs = 20;
    return t;
}

class MonitorPage : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Selects the fake adapter type; the factory hands every adapter the shared bus, through
        // which the tests inject frames and read the recorded calls and the opened name.
        settings.Set("InterfaceAdapterType", "Adapter", "Fake");
        page = std::make_unique<CCanMonitor>(
            PageContext{&image, &prompt, nullptr},
            [this](const std::string&) { return std::make_unique<CFakeAdapter>(bus); }, Fast());
        // The page must be shown for the isVisible checks on the load bar and plot to mean
        // anything, since widgets in an unshown window report invisible.
        page->show();
    }
    void TearDown() override { page.reset(); }

    QStringList ListLines() const
    {
        QStringList lines;
        for (int i = 0; i < page->TrafficList()->count(); ++i)
            lines << page->TrafficList()->item(i)->text();
        return lines;
    }
    void CheckMonitorOn(bool on) { page->MonitorOnBox()->setChecked(on); }

    linktest::TempSettings settings;
    linktest::CScriptedPrompt prompt;
    std::shared_ptr<linktest::FakeBus> bus = std::make_shared<linktest::FakeBus>();
    ConfigImage image;
    // Declared last, so it is destroyed before image and prompt, whose addresses it holds through
    // PageContext.
    std::unique_ptr<CCanMonitor> page;
};

TEST_F(MonitorPage, OpensTheFirstAdapterAndStartsInTheLoadView)
{
    ASSERT_TRUE(page->Engine().AdapterReady());
    // The fake offers two adapters; the first, "fake0", is opened during construction, which
    // disables Open, Refresh and the combo and leaves Close enabled.
    EXPECT_EQ(page->AdapterCombo()->count(), 2);
    EXPECT_EQ(page->AdapterCombo()->currentText().toStdString(), "fake0");
    EXPECT_FALSE(page->OpenButton()->isEnabled());
    EXPECT_FALSE(page->RefreshButton()->isEnabled());
    EXPECT_FALSE(page->AdapterCombo()->isEnabled());
    EXPECT_TRUE(page->CloseButton()->isEnabled());
    EXPECT_FALSE(page->MonitorOnBox()->isChecked());
    EXPECT_FALSE(page->TrafficList()->isEnabled());
    EXPECT_TRUE(page->LoadBar()->isVisible());
    EXPECT_TRUE(page->HistoryPlot()->isVisible());
    EXPECT_EQ(ListLines(), QStringList{CMonitorModel::kDisabledNotice});
    EXPECT_EQ(page->StatusLine()->text().toStdString(), "No communications with the PXU");
    EXPECT_TRUE(page->TrafficList()->font().fixedPitch());

    // Close, choose the second adapter, open it.
    QTest::mouseClick(page->CloseButton(), Qt::LeftButton);
    EXPECT_TRUE(page->OpenButton()->isEnabled());
    EXPECT_FALSE(page->CloseButton()->isEnabled());
    page->AdapterCombo()->setCurrentIndex(1);
    // After Close, index 1 is chosen, and Open must open "fake1" on the bus.
    QTest::mouseClick(page->OpenButton(), Qt::LeftButton);
    EXPECT_EQ(bus->openedName, "fake1");
    EXPECT_FALSE(page->OpenButton()->isEnabled());
}

TEST_F(MonitorPage, MonitorOnListsFramesAndOffShowsTheNoticeOnce)
{
    CheckMonitorOn(true);
    EXPECT_TRUE(page->TrafficList()->isEnabled());
    EXPECT_FALSE(page->LoadBar()->isVisible());
    bus->Inject(Frame(0x123, {1, 2}));
    // The notice shown at start stays below the frame, so one frame makes two lines.
    ASSERT_TRUE(WaitFor([&] { return page->TrafficList()->count() == 2; }, 5000)); // the notice stays below
    // The ID is printed with eight hex digits, and the data is padded with zero bytes to eight
    // even though the frame carries two.
    EXPECT_EQ(ListLines().first().toStdString(),
              "RX: ID = 0x00000123  Time = 0x00000000  Flags = 0x00  Len = 2  Data =  0x01  0x02  0x00  0x00  0x00 "
              " 0x00  0x00  0x00 ");

    CheckMonitorOn(false);
    CheckMonitorOn(true);
    CheckMonitorOn(false);
    const QStringList lines = ListLines();
    // Two off steps follow the frame, yet the list ends with the notice exactly twice in all, the
    // newest on top.
    EXPECT_EQ(lines.count(QString::fromLatin1(CMonitorModel::kDisabledNotice)), 2); // the first one came at start
    EXPECT_EQ(lines.first().toStdString(), CMonitorModel::kDisabledNotice);
    EXPECT_TRUE(page->LoadBar()->isVisible());

    page->PageHidden(); // clears "Monitor On" without a refresh of the view ...
    CheckMonitorOn(true);
    page->PageHidden();
    // PageShown refreshes the view, so the cleared "Monitor On" now shows as unchecked and the
    // list is disabled.
    page->PageShown(); // ... which PageShown does
    EXPECT_FALSE(page->MonitorOnBox()->isChecked());
    EXPECT_FALSE(page->TrafficList()->isEnabled());

    QTest::mouseClick(page->ClearButton(), Qt::LeftButton);
    // Clear empties the list, notice included.
    EXPECT_EQ(page->TrafficList()->count(), 0);
}

TEST_F(MonitorPage, ABurstReachesTheListInBatchesKeepingItsRules)
{
    CheckMonitorOn(true);
    QTest::mouseClick(page->ClearButton(), Qt::LeftButton);
    const int before = page->RefreshCount();
    std::vector<CanFrame> burst;
    for (int i = 0; i < 3000; ++i)
        burst.push_back(Frame(0x100 + i % 50, {i & 0xFF}));
    bus->Inject(burst);
    QElapsedTimer clock;
    clock.start();
    int maxLines = 0;
    ASSERT_TRUE(WaitFor(
        [&] {
            // The list size is sampled on every poll so any overshoot of kMaxLines between
            // refreshes is caught.
            maxLines = std::max(maxLines, page->TrafficList()->count());
            // Waiting three refresh intervals after the receive queue empties lets the last
            // batches reach the list.
            return bus->RxEmpty() && clock.elapsed() > 3 * CCanMonitor::kRefreshIntervalMs;
        },
        20000));
    EXPECT_LE(maxLines, CMonitorModel::kMaxLines);
    // At most one refresh per interval (and one more for the start of the burst).
    const int refreshes = page->RefreshCount() - before;
    // If ten intervals have elapsed, at most twelve refreshes are allowed.
    EXPECT_LE(refreshes, clock.elapsed() / CCanMonitor::kRefreshIntervalMs + 2) << refreshes;
    // The list ends as the model does: newest on top.
    page->RefreshNow();
    const auto model = page->Model().Lines();
    ASSERT_EQ(page->TrafficList()->count(), static_cast<int>(model.size()));
    for (int i = 0; i < page->TrafficList()->count(); ++i)
        EXPECT_EQ(page->TrafficList()->item(i)->text().toStdString(), model[i]);
}

TEST_F(MonitorPage, FilterOnListsOnlyTheFilteredIdentifiers)
{
    // Only slot 0 holds a real identifier; the zero slots match identifier 0, so 0x0 passes with
    // 0x7FF and 0x123 is dropped.
    page->Model().SetFilterIds({0x7FF, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    page->FilterOnBox()->setChecked(true);
    CheckMonitorOn(true);
    QTest::mouseClick(page->ClearButton(), Qt::LeftButton);
    bus->Inject({Frame(0x123, {1}), Frame(0x7FF, {2}), Frame(0x0, {3})});
    ASSERT_TRUE(WaitFor([&] { return bus->RxEmpty(); }, 5000));
    linktest::Spin(3 * CCanMonitor::kRefreshIntervalMs);
    QStringList lines;
    for (int i = 0; i < page->TrafficList()->count(); ++i)
        lines << page->TrafficList()->item(i)->text().left(20);
    EXPECT_EQ(lines, (QStringList{"RX: ID = 0x00000000 ", "RX: ID = 0x000007FF "}));
}

TEST_F(MonitorPage, FilterButtonEditsThePagesIdentifiers)
{
    // The filter dialog is modal, so the click below blocks in its event loop; this zero-delay
    // timer runs inside that loop, edits field 3 and accepts. The ASSERT returns only from the
    // lambda.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CFilter*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->Field(3)->setText("18ff1234");
        dialog->accept();
    });
    QTest::mouseClick(page->FilterButton(), Qt::LeftButton);
    // Accepting writes the edited identifier straight into the model's filter list.
    EXPECT_EQ(page->Model().FilterIds()[3], 0x18FF1234u);
}

TEST_F(MonitorPage, AFailedOpenListsTheAdaptersSentence)
{
    page.reset();
    bus->failOpen = true;
    page = std::make_unique<CCanMonitor>(
        PageContext{&image, &prompt, nullptr},
        [this](const std::string&) { return std::make_unique<CFakeAdapter>(bus); }, Fast());
    // After the failed open, the Open button stays enabled so the adapter can be opened again.
    EXPECT_EQ(page->Engine().LinkState(), 3);
    EXPECT_TRUE(page->OpenButton()->isEnabled());
    EXPECT_GE(page->TrafficList()->count(), 2); // the notice and the adapter's sentence
}

// The window applies the adapter and the bit rate at start-up, which initialises the adapter
// again a moment after the page did: a library that is missing must still be said only once.
TEST_F(MonitorPage, AnAdapterThatCannotInitialiseIsExplainedOnceAfterARestart)
{
    page.reset();
    bus->failInitialise = true;
    page = std::make_unique<CCanMonitor>(
        PageContext{&image, &prompt, nullptr},
        [this](const std::string&) { return std::make_unique<CFakeAdapter>(bus); }, Fast());
    const auto initialisations = [&] {
        // Counts the "Initialise" entries in the fake bus's call record.
        const auto calls = bus->Calls();
        return std::count(calls.begin(), calls.end(), "Initialise");
    };
    const auto sentences = [&] { return ListLines().count(QStringLiteral("Fake library not found")); };
    // The baseline is taken after construction, so only re-initialisations caused by the changes
    // below are counted.
    const auto before = initialisations();
    page->RefreshNow();
    EXPECT_EQ(sentences(), 1);

    page->InterfaceChanged(); // the adapter ...
    page->InterfaceChanged(); // ... and the bit rate
    // Two changes in a row must lead to one more Initialise within the wait; the failure message
    // must still appear only once afterwards.
    ASSERT_TRUE(WaitFor([&] { return initialisations() == before + 1; }, 5000));
    page->RefreshNow();
    EXPECT_EQ(sentences(), 1);
    EXPECT_EQ(page->Engine().LinkState(), 3);
}

TEST(LoadHistory, KeepsSixtySecondsAndGrowsItsScaleForLoadsAbove100)
{
    // Sixty seconds at one sample every 500 ms gives 120 samples.
    CLoadHistoryPlot plot(500);
    EXPECT_EQ(plot.Capacity(), 120);
    for (int i = 0; i < 200; ++i)
        plot.AddSample(i % 10, 0);
    EXPECT_EQ(plot.SampleCount(), 120);
    EXPECT_EQ(plot.ScaleTop(), 100);
    plot.AddSample(250, 40);
    // A load of 250 lifts the scale top to 300.
    EXPECT_EQ(plot.ScaleTop(), 300);
    for (int i = 0; i < 120; ++i)
        plot.AddSample(1, 1);
    // After 120 samples of 1 the 250 has been pushed out, and the scale falls back to 100.
    EXPECT_EQ(plot.ScaleTop(), 100); // the burst has left the view
    plot.resize(plot.sizeHint());
    QImage image(plot.size(), QImage::Format_ARGB32);
    // Rendering at the size hint into an image exercises the paint path with a full history.
    plot.render(&image); // paints without failing at any sample count
}

} // namespace
