#pragma once
// The tab control of the main window and the seven pages it owns, in their fixed order, which is
// also the order of every broadcast: 0 Overview, 1 Switches, 2 CAN-Bus, 3 CAN-Bus Export,
// 4 Misc, 5 Monitor, 6 Switch Maps. Tab n always shows page n; the "Switch Maps" tab exists
// only once admin mode has begun (InsertAdminTab), but its page exists from the start and
// receives every broadcast.
//
// The pages share one display area below the tab row, sized once to the largest page in the
// view it starts in (FitLargestPage), so that the window keeps one size whichever page or view is
// shown (also when the admin tab appears).
#include "pages/tab_base_class.h"
#include "link/link_engine.h"
#include "adapters/adapter_catalogue.h"

#include <QWidget>

#include <array>
#include <functional>

class QTabBar;
class QStackedLayout;
class CCanMonitor;
class CMiscellaneous;

class CConfigTabs : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageCount = 7;
    static constexpr int kMonitorPage = 5;
    static constexpr int kAdminTabIndex = 6;

    // Builds page `index` (0-6) with `context` as a child of `parent`. The default builds the
    // seven page classes of the product.
    using PageMaker = std::function<CTabBaseClass*(int index, const PageContext& context, QWidget* parent)>;

    explicit CConfigTabs(QWidget* parent = nullptr);

    // Creates the seven pages in page order, and the tabs of pages 0-5. `factory` and `timings`
    // go to the Monitor page's link. Called once.
    void CreatePages(const PageContext& context, AdapterFactory factory = CreateAdapter, LinkTimings timings = {},
                     PageMaker maker = {});
    // Gives every page the size of the largest one as its minimum: the display area then never
    // needs another size, whichever page is shown. A page whose height follows its width (wrapped
    // text) is measured at the width of the widest page. Called once the pages exist and show
    // their start-up view (the Monitor page's load view is its widest).
    void FitLargestPage();
    // Hides every page and tells it PageHidden, then tells the selected page PageShown and shows it.
    void ShowSelectedPage();
    // LoadFromImage on every page, in page order.
    void ReloadAllPages();
    // Calls `operation` on every page, in page order.
    void Broadcast(const std::function<void(CTabBaseClass&)>& operation);

    // Inserts the "Switch Maps" tab at index 6; does nothing when it is there already.
    void InsertAdminTab();
    bool HasAdminTab() const;

    int TabCount() const;
    QString TabText(int index) const;
    int CurrentIndex() const;
    // Selects tab `index` as a click on it does (ShowSelectedPage follows).
    void SetCurrentIndex(int index);
    // The next or the previous tab, wrapping around (Ctrl+Tab, Ctrl+Shift+Tab).
    void SelectNextTab(int step);

    CTabBaseClass* Page(int index) const { return m_pages.at(index); }
    const std::array<CTabBaseClass*, kPageCount>& Pages() const { return m_pages; }
    // The Monitor and Misc pages as their classes (null when a PageMaker built other classes).
    CCanMonitor* Monitor() const;
    CMiscellaneous* Misc() const;
    QTabBar* TabBar() const { return m_tabBar; }

private:
    QTabBar* m_tabBar = nullptr;
    QWidget* m_area = nullptr;
    QStackedLayout* m_stack = nullptr;
    std::array<CTabBaseClass*, kPageCount> m_pages{};
    int m_adminTabIndex = kAdminTabIndex;
};
