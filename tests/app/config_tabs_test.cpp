// The tab framework: page order of every broadcast, ShowSelectedPage's hidden/shown calls, and
// the admin tab, with seven recording pages.
#include "app/config_tabs.h"
#include "link/link_test_support.h"

#include <QTabBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A single journal shared by every recording page, so the order of calls across pages can be
// checked.
struct Journal {
    std::vector<std::string> calls; // "<page>:<operation>"
};

class CRecordingPage : public CTabBaseClass {
public:
    CRecordingPage(int index, Journal& journal, const PageContext& context, QWidget* parent)
        : CTabBaseClass(context, parent), m_index(index), m_journal(journal)
    {}
    void LoadFromImage() override { Note("LoadFromImage"); }
    void SetLeds(std::uint32_t g, std::uint32_t r) override
    {
        Note("SetLeds " + std::to_string(g) + " " + std::to_string(r));
    }
    void PageHidden() override { Note("PageHidden"); }
    void PageShown() override { Note("PageShown"); }

private:
    // Each entry has the form "index:operation", for example "2:PageShown", which the tests match
    // by prefix.
    void Note(const std::string& what) { m_journal.calls.push_back(std::to_string(m_index) + ":" + what); }
    int m_index;
    Journal& m_journal;
};

class ConfigTabsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The factory is called once for each page index, and each recording page writes into the
        // fixture's journal.
        tabs.CreatePages(PageContext{&image, &prompt, nullptr}, {}, {},
                         [this](int index, const PageContext& context, QWidget* parent) -> CTabBaseClass* {
                             return new CRecordingPage(index, journal, context, parent);
                         });
    }
    std::vector<std::string> Take()
    {
        // Copies the calls and then clears the journal, so each check sees only the calls made
        // since the previous Take.
        auto calls = journal.calls;
        journal.calls.clear();
        return calls;
    }

    // Members are destroyed in reverse order, so `tabs` and its pages go before the journal they
    // write to.
    linktest::TempSettings settings;
    linktest::CScriptedPrompt prompt;
    ConfigImage image;
    Journal journal;
    CConfigTabs tabs;
};

// Six tabs but seven pages: page 6 exists before the admin tab that shows it is inserted.
TEST_F(ConfigTabsTest, SixTabsWithTheirCaptionsAndSevenPages)
{
    ASSERT_EQ(tabs.TabCount(), 6);
    const char* captions[] = {"Overview", "Switches", "CAN-Bus", "CAN-Bus Export", "Misc", "Monitor"};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tabs.TabText(i).toStdString(), captions[i]);
    for (CTabBaseClass* page : tabs.Pages())
        EXPECT_NE(page, nullptr);
    EXPECT_FALSE(tabs.HasAdminTab());
}

TEST_F(ConfigTabsTest, BroadcastsReachAllSevenPagesInOrder)
{
    // Each broadcast goes to pages 0 to 6 in index order, including page 6, which has no tab yet.
    tabs.ReloadAllPages();
    tabs.Broadcast([](CTabBaseClass& p) { p.SetLeds(3, 4); });
    std::vector<std::string> expected;
    for (int i = 0; i < 7; ++i)
        expected.push_back(std::to_string(i) + ":LoadFromImage");
    for (int i = 0; i < 7; ++i)
        expected.push_back(std::to_string(i) + ":SetLeds 3 4");
    EXPECT_EQ(Take(), expected);
}

TEST_F(ConfigTabsTest, ShowSelectedPageHidesEveryPageThenShowsTheSelectedOne)
{
    tabs.show();
    // Discards whatever showing the widget recorded, so only the tab change is compared.
    Take();
    tabs.SetCurrentIndex(5); // Monitor
    std::vector<std::string> expected;
    // The selected page receives PageHidden as well, before its PageShown.
    for (int i = 0; i < 7; ++i)
        expected.push_back(std::to_string(i) + ":PageHidden");
    expected.push_back("5:PageShown");
    EXPECT_EQ(Take(), expected);
    EXPECT_TRUE(tabs.Page(5)->isVisible());
    for (int i : {0, 1, 2, 3, 4, 6})
        EXPECT_FALSE(tabs.Page(i)->isVisible()) << i;

    // Another tab: the Monitor page's last call is PageHidden.
    tabs.SetCurrentIndex(2);
    const auto calls = Take();
    ASSERT_EQ(calls.back(), "2:PageShown");
    std::string lastMonitorCall;
    // Keeps the last call recorded for page 5.
    for (const auto& c : calls)
        if (c.rfind("5:", 0) == 0)
            lastMonitorCall = c;
    EXPECT_EQ(lastMonitorCall, "5:PageHidden");
    EXPECT_TRUE(tabs.Page(2)->isVisible());
    EXPECT_FALSE(tabs.Page(5)->isVisible());
}

TEST_F(ConfigTabsTest, AdminTabIsInsertedOnceAtIndexSixAndShowsSwitchMaps)
{
    tabs.show();
    tabs.InsertAdminTab();
    // The second insert adds nothing, so the count stays at seven.
    tabs.InsertAdminTab();
    ASSERT_EQ(tabs.TabCount(), 7);
    EXPECT_EQ(tabs.TabText(6).toStdString(), "Switch Maps");
    tabs.SetCurrentIndex(6);
    EXPECT_TRUE(tabs.Page(6)->isVisible());
    EXPECT_EQ(Take().back(), "6:PageShown");
}

TEST_F(ConfigTabsTest, NextTabWrapsAround)
{
    // Index 5 is the last of the six tabs: +1 wraps to 0, and -1 from 0 wraps back to 5.
    tabs.SetCurrentIndex(5);
    tabs.SelectNextTab(1);
    EXPECT_EQ(tabs.CurrentIndex(), 0);
    tabs.SelectNextTab(-1);
    EXPECT_EQ(tabs.CurrentIndex(), 5);
}

} // namespace
