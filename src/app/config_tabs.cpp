/*
 * Holds the seven pages in one array and one stacked layout; the tab bar only carries captions,
 * and tab n selects m_pages[n]. CreatePages must run once before the pages are used; every other
 * method skips null slots. Any tab change reaches ShowSelectedPage through the bar's
 * currentChanged signal, whether from a click, SetCurrentIndex or SelectNextTab. The admin tab is
 * added later at the fixed index 6.
 */
#include "app/config_tabs.h"

#include "pages/can_bus.h"
#include "pages/can_export.h"
#include "pages/can_monitor.h"
#include "pages/miscellaneous.h"
#include "pages/overview.h"
#include "pages/switch_maps.h"
#include "pages/switches.h"

#include <QFrame>
#include <QStackedLayout>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Indexed by page number; both the page's object name and its tab text come from here.
const char* const kCaptions[CConfigTabs::kPageCount] = {
    COverview::kCaption,      CSwitches::kCaption,   CCanBus::kCaption,     CCanExport::kCaption,
    CMiscellaneous::kCaption, CCanMonitor::kCaption, CSwitchMaps::kCaption,
};

} // namespace

CConfigTabs::CConfigTabs(QWidget* parent) : QWidget(parent)
{
    m_tabBar = new QTabBar(this);
    m_tabBar->setExpanding(false);
    m_tabBar->setDrawBase(true);
    m_area = new QFrame(this);
    // m_area is stored as a QWidget, so it is cast back to give it a frame.
    static_cast<QFrame*>(m_area)->setFrameShape(QFrame::StyledPanel);
    m_stack = new QStackedLayout(m_area);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_tabBar);
    layout->addWidget(m_area, 1);
    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int) { ShowSelectedPage(); });
}

void CConfigTabs::CreatePages(const PageContext& context, AdapterFactory factory, LinkTimings timings, PageMaker maker)
{
    if (!maker) {
        // Only the Monitor page receives factory and timings; any index past 5 builds CSwitchMaps.
        maker = [factory, timings](int index, const PageContext& ctx, QWidget* parent) -> CTabBaseClass* {
            switch (index) {
            case 0: return new COverview(ctx, parent);
            case 1: return new CSwitches(ctx, parent);
            case 2: return new CCanBus(ctx, parent);
            case 3: return new CCanExport(ctx, parent);
            case 4: return new CMiscellaneous(ctx, parent);
            case 5: return new CCanMonitor(ctx, factory, timings, parent);
            default: return new CSwitchMaps(ctx, parent);
            }
        };
    }
    // Inserting into an empty bar moves currentIndex from -1 to 0 and would emit currentChanged
    // while later pages are still null.
    const QSignalBlocker block(m_tabBar); // the first ShowSelectedPage is the caller's
    for (int i = 0; i < kPageCount; ++i) {
        CTabBaseClass* page = maker(i, context, m_area);
        page->setObjectName(QString::fromLatin1(kCaptions[i]));
        // Hidden before being added, so no page shows until ShowSelectedPage picks one.
        page->hide();
        m_pages[i] = page;
        m_stack->addWidget(page);
        // Tabs only for pages 0-5; page 6 is built and stacked but has no tab yet.
        if (i < kAdminTabIndex)
            m_tabBar->insertTab(i, QString::fromLatin1(kCaptions[i]));
    }
    m_adminTabIndex = kAdminTabIndex;
}

void CConfigTabs::FitLargestPage()
{
    QSize largest(0, 0);
    for (CTabBaseClass* page : m_pages) {
        if (page) {
            page->ensurePolished();
            // Takes the larger of sizeHint and minimumSizeHint in each dimension, across all
            // pages.
            largest = largest.expandedTo(page->sizeHint()).expandedTo(page->minimumSizeHint());
        }
    }
    for (CTabBaseClass* page : m_pages) {
        // A second pass, once the widest width is known, so wrapped-text pages are measured at the
        // width they will really get.
        if (page && page->hasHeightForWidth())
            largest.setHeight(std::max(largest.height(), page->heightForWidth(largest.width())));
    }
    for (CTabBaseClass* page : m_pages) {
        if (page)
            page->setMinimumSize(largest);
    }
}

void CConfigTabs::ShowSelectedPage()
{
    const int selected = m_tabBar->currentIndex();
    for (CTabBaseClass* page : m_pages) {
        if (!page)
            continue;
        page->hide();
        // PageHidden also reaches the page about to be shown, always before its PageShown.
        page->PageHidden();
    }
    // An empty bar gives index -1: every page stays hidden.
    if (selected < 0 || selected >= kPageCount || !m_pages[selected])
        return;
    m_pages[selected]->PageShown();
    m_stack->setCurrentWidget(m_pages[selected]);
    m_pages[selected]->show();
}

void CConfigTabs::ReloadAllPages()
{
    Broadcast([](CTabBaseClass& page) { page.LoadFromImage(); });
}

void CConfigTabs::Broadcast(const std::function<void(CTabBaseClass&)>& operation)
{
    for (CTabBaseClass* page : m_pages)
        if (page)
            operation(*page);
}

void CConfigTabs::InsertAdminTab()
{
    if (HasAdminTab())
        return;
    m_tabBar->insertTab(m_adminTabIndex, QString::fromLatin1(kCaptions[kAdminTabIndex]));
}

bool CConfigTabs::HasAdminTab() const
{
    // With tabs 0-5 only, count is 6, not above 6, so there is no admin tab.
    return m_tabBar->count() > m_adminTabIndex;
}

int CConfigTabs::TabCount() const
{
    return m_tabBar->count();
}

QString CConfigTabs::TabText(int index) const
{
    return m_tabBar->tabText(index);
}

int CConfigTabs::CurrentIndex() const
{
    return m_tabBar->currentIndex();
}

void CConfigTabs::SetCurrentIndex(int index)
{
    m_tabBar->setCurrentIndex(index);
}

void CConfigTabs::SelectNextTab(int step)
{
    const int count = m_tabBar->count();
    // The second modulo keeps the index non-negative: at tab 0 with step -1 and 6 tabs, -1 % 6 is
    // -1, plus 6 is 5.
    if (count > 0)
        m_tabBar->setCurrentIndex(((m_tabBar->currentIndex() + step) % count + count) % count);
}

CCanMonitor* CConfigTabs::Monitor() const
{
    // qobject_cast gives null when a PageMaker put another class in this slot.
    return qobject_cast<CCanMonitor*>(m_pages[kMonitorPage]);
}

CMiscellaneous* CConfigTabs::Misc() const
{
    return qobject_cast<CMiscellaneous*>(m_pages[4]);
}
