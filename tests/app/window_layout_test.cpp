// The main window's size and its controls as assistive tools see them: one size for the whole run
// whatever page, view or admin mode is shown; every control of every page and dialog named after
// its label (through Qt's own accessibility interface), the row in front where there are rows;
// the dialogs' text kept off their edges.
#include "window_fixture.h"

#include "app/about_box.h"
#include "app/password.h"
#include "pages/extra_switch_settings.h"
#include "pages/monitor_filter.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include <map>
#include <ostream>

// Sizes in failure messages as WIDTHxHEIGHT.
inline void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << "x" << size.height();
}

namespace {

using namespace apptest;

QString AccessibleName(QObject* object)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// The controls of `root` that take the keyboard focus, without the inner parts of other controls
// (a list's popup and edit field, scroll bars and viewports) and without other windows.
std::vector<QWidget*> FocusableControls(QWidget* root)
{
    std::vector<QWidget*> controls;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->focusPolicy() == Qt::NoFocus || w->window() != root->window() || qobject_cast<QScrollBar*>(w))
            continue;
        bool inner = false;
        for (QWidget* p = w->parentWidget(); p != nullptr && p != root; p = p->parentWidget()) {
            if (qobject_cast<QComboBox*>(p))
                inner = true;
        }
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w->parentWidget()); area && area->viewport() == w)
            inner = true;
        if (!inner)
            controls.push_back(w);
    }
    return controls;
}

// Every focusable control of `root` has a name, and no two have the same one.
void ExpectNamedAndUnique(QWidget* root, const std::string& where)
{
    std::map<QString, int> seen;
    const std::vector<QWidget*> controls = FocusableControls(root);
    EXPECT_FALSE(controls.empty()) << where;
    for (QWidget* w : controls) {
        const QString name = AccessibleName(w);
        EXPECT_FALSE(name.trimmed().isEmpty()) << where << ": a " << w->metaObject()->className() << " ("
                                               << w->objectName().toStdString() << ") has no name";
        if (!name.isEmpty())
            ++seen[name];
    }
    for (const auto& [name, count] : seen)
        EXPECT_EQ(count, 1) << where << ": \"" << name.toStdString() << "\" names " << count << " controls";
}

class WindowLayout : public WindowFixture {
protected:
    void SetUp() override
    {
        // Two panel types with names (one of them twice) and the others without.
        settings.Set("Devices", "DeviceName0", "Eight Switch");
        settings.Set("Devices", "DeviceName2", "Twin");
        settings.Set("Devices", "DeviceName3", "Twin");
        Open();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void EnterAdminMode()
    {
        OnNextModal([this](QWidget* modal) {
            auto* dialog = qobject_cast<CPassword*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->Entry()->setText(QString::fromStdString(CPassword::ExpectedPassword(clock)));
            dialog->LoginButton()->click();
        });
        window->OnAdmin();
        ASSERT_TRUE(window->AdminMode());
    }

    QWidget* Find(int page, const char* objectName) const
    {
        return window->Tabs().Page(page)->findChild<QWidget*>(QString::fromLatin1(objectName));
    }
};

TEST_F(WindowLayout, OneFixedSizeWhateverThePageTheMonitorViewOrAdminMode)
{
    const QSize size = window->size();
    EXPECT_EQ(window->minimumSize(), size);
    EXPECT_EQ(window->maximumSize(), size); // not resizable
    CConfigTabs& tabs = window->Tabs();
    QCheckBox* monitorOn = window->Monitor()->MonitorOnBox();

    std::vector<std::pair<std::string, std::function<void()>>> steps;
    for (int tab = 0; tab < 6; ++tab)
        steps.emplace_back("tab " + std::to_string(tab), [&tabs, tab] { tabs.SetCurrentIndex(tab); });
    steps.emplace_back("Monitor On", [&] {
        monitorOn->click();
        // The traffic list then has the page's whole width, the load display's room included.
        window->Monitor()->RefreshNow();
        QApplication::processEvents();
        EXPECT_EQ(window->Monitor()->TrafficList()->geometry().right(),
                  window->Monitor()->StatusLine()->geometry().right());
    });
    for (int tab = 0; tab < 6; ++tab)
        steps.emplace_back("tab " + std::to_string(tab) + " after Monitor On",
                           [&tabs, tab] { tabs.SetCurrentIndex(tab); });
    steps.emplace_back("admin mode", [this] { EnterAdminMode(); });
    steps.emplace_back("Switch Maps", [&tabs] { tabs.SetCurrentIndex(6); });
    steps.emplace_back("Monitor page", [&tabs] { tabs.SetCurrentIndex(5); });
    steps.emplace_back("Monitor Off", [&] { monitorOn->click(); });
    for (int tab = 0; tab < 7; ++tab)
        steps.emplace_back("tab " + std::to_string(tab) + " in admin mode",
                           [&tabs, tab] { tabs.SetCurrentIndex(tab); });

    for (const auto& [what, step] : steps) {
        step();
        QApplication::processEvents();
        QApplication::processEvents();
        EXPECT_EQ(window->size(), size) << what;
        // The shown page gets at least the room it asks for: nothing of it is clipped.
        QWidget* page = tabs.Page(tabs.CurrentIndex());
        EXPECT_GE(page->width(), page->minimumSizeHint().width()) << what;
        EXPECT_GE(page->height(), page->minimumSizeHint().height()) << what;
    }
    EXPECT_EQ(window->minimumSize(), size);
    EXPECT_EQ(window->maximumSize(), size);
}

TEST_F(WindowLayout, EveryControlOfEveryPageIsNamedAfterItsLabel)
{
    EnterAdminMode();
    for (int page = 0; page < CConfigTabs::kPageCount; ++page)
        ExpectNamedAndUnique(window->Tabs().Page(page), window->Tabs().Page(page)->objectName().toStdString());

    struct Case {
        int page;
        const char* objectName;
        const char* name;
    };
    const Case cases[] = {
        {0, "serialNumber", "Serial Number"},
        {0, "panelType", "Panel Type"},
        {1, "switchName3", "Switch 03 Name"},
        {1, "switchGroup3", "Switch 03 Group"},
        {1, "switchGreen20", "Switch 20 Green Leds"},
        {1, "switchPress1", "Switch 01 Press (ms)"},
        {1, "extraButton12", "Switch 12 xtra"},
        {2, "canSpeed", "CAN-Bus Speed"},
        {2, "receiveId1", "Receive ID 1"},
        {2, "receiveId129Bit", "Receive ID 1 29 Bit Address"},
        {2, "legacySendId2", "Legacy Send ID 2"},
        {2, "connectionSendId", "Send ID"},
        {2, "connectionSendId29Bit", "Send ID 29 Bit Address"},
        {3, "exportSelector", "CAN Export"},
        {3, "destination", "Destination"},
        {3, "format0", "Bytes 0 FORMAT"},
        {3, "value7", "Bytes 7 VALUE"},
        {4, "normalElLevel", "PXU 1 Normal EL Level"},
        {4, "pxu2NormalEl", "PXU2 Normal EL Level"},
        {4, "ledSwitch", "LED Switch"},
        {4, "updatePeriod", "Update Period (ms)"},
        {6, "switchMap3_0", "Switch 03 Eight Switch"},
        {6, "switchMap3_1", "Switch 03 Panel Type 1"},
        {6, "switchMap3_2", "Switch 03 Panel Type 2"}, // its name heads two columns
    };
    for (const Case& c : cases) {
        QWidget* w = Find(c.page, c.objectName);
        ASSERT_NE(w, nullptr) << c.objectName;
        EXPECT_EQ(AccessibleName(w).toStdString(), c.name) << c.objectName;
    }
    EXPECT_EQ(AccessibleName(window->Monitor()->AdapterCombo()).toStdString(), "CAN Bus Adapter");

    // A list is named by its label and tells its current item as its value.
    auto* format = qobject_cast<QComboBox*>(Find(3, "format0"));
    ASSERT_NE(format, nullptr);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(format);
    EXPECT_EQ(iface->role(), QAccessible::ComboBox);
    EXPECT_EQ(iface->text(QAccessible::Value), format->currentText());
    ASSERT_GE(iface->childCount(), 1);
    EXPECT_EQ(iface->child(0)->object(), static_cast<QObject*>(format->view()));
}

TEST_F(WindowLayout, EveryControlOfEveryDialogIsNamed)
{
    std::array<std::uint32_t, CFilter::kFieldCount> ids{};
    CFilter filter(window.get(), ids);
    CExtraSwitchSettings extra(window.get(), 2, &window->Image(), &prompt);
    CPassword password(window.get());
    CAboutBox about(window.get());
    for (QDialog* dialog : std::initializer_list<QDialog*>{&filter, &extra, &password, &about}) {
        dialog->show();
        ExpectNamedAndUnique(dialog, dialog->windowTitle().toStdString());
        dialog->hide();
    }
    EXPECT_EQ(AccessibleName(filter.Field(0)).toStdString(), "Address 1");
    EXPECT_EQ(AccessibleName(filter.Field(9)).toStdString(), "Address 10");
    EXPECT_EQ(AccessibleName(extra.ValueEdit(0)).toStdString(), "Value 0");
    EXPECT_EQ(AccessibleName(password.Entry()).toStdString(), "Administrator password");
}

TEST_F(WindowLayout, AdminDialogTextKeepsTheMarginOfTheOtherDialogs)
{
    std::array<std::uint32_t, CFilter::kFieldCount> ids{};
    CFilter filter(window.get(), ids);
    CAboutBox about(window.get());
    const QMargins expected = filter.layout()->contentsMargins();
    ASSERT_GT(expected.left(), 0);
    EXPECT_EQ(about.layout()->contentsMargins(), expected);

    CPassword password(window.get());
    password.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&password));
    EXPECT_EQ(password.layout()->contentsMargins(), expected);
    // Each line of the text, as drawn (centred in its label), stays that margin off both edges.
    QLabel* text = nullptr;
    for (QLabel* label : password.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("administrator password")))
            text = label;
    ASSERT_NE(text, nullptr);
    const QFontMetrics metrics(text->font());
    const QRect area(text->mapTo(&password, text->contentsRect().topLeft()), text->contentsRect().size());
    for (const QString& line : text->text().split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        const QRect drawn = metrics.boundingRect(area, Qt::AlignHCenter | Qt::AlignTop, line);
        EXPECT_GE(drawn.left(), expected.left()) << line.toStdString();
        EXPECT_LE(drawn.right(), password.width() - 1 - expected.right()) << line.toStdString();
    }
}

} // namespace
