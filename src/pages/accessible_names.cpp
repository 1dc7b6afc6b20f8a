/*
 * Supplies Qt's accessibility interface for combo boxes through a factory registered once, plus
 * helpers that build row-and-column names. The factory answers only for objects whose class name
 * is QComboBox and returns null for anything else, so Qt falls back to its own interfaces. The
 * interface it creates reads the box on each query and keeps no state of its own.
 */
#include "pages/accessible_names.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

namespace {

// A drop-down list: named like other controls, its current item as its value, the popup list
// (and the edit field of an editable list) as its children, and the actions to open and close
// the popup.
class CAccessibleComboBox : public QAccessibleWidget {
public:
    explicit CAccessibleComboBox(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return CurrentText();
        QString text = QAccessibleWidget::text(t);
        // A list without a name of its own is at least named by what it shows.
        if (t == QAccessible::Name && Box()->accessibleName().isEmpty() && !HasBuddy())
            text = CurrentText();
        return text;
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        // Expanded follows whether the popup view is on screen; a box without a view reports
        // collapsed.
        s.expanded = Box()->view() != nullptr && Box()->view()->isVisible();
        s.editable = Box()->isEditable();
        return s;
    }

    // Child 0 is the popup view; an editable box adds its line edit as child 1, the same numbering
    // child() and indexOfChild() use.
    int childCount() const override { return Box()->isEditable() ? 2 : 1; }

    QAccessibleInterface* child(int index) const override
    {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(Box()->view());
        if (index == 1 && Box()->isEditable())
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (child == nullptr)
            return -1;
        if (child->object() == Box()->view())
            return 0;
        if (Box()->isEditable() && child->object() == Box()->lineEdit())
            return 1;
        return -1;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }

    void doAction(const QString& name) override
    {
        // Both action names toggle the popup: an open one is closed, a closed one opened; any
        // other name does nothing.
        if (name != showMenuAction() && name != pressAction())
            return;
        if (Box()->view() != nullptr && Box()->view()->isVisible())
            Box()->hidePopup();
        else
            Box()->showPopup();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* Box() const { return static_cast<QComboBox*>(widget()); }

    // An editable list shows its edit field's text, which may match no item, so that text is
    // reported rather than the current item's.
    QString CurrentText() const { return Box()->isEditable() ? Box()->lineEdit()->text() : Box()->currentText(); }

    // A label among the list's siblings names it through its buddy.
    bool HasBuddy() const
    {
        const QWidget* parent = Box()->parentWidget();
        if (parent == nullptr)
            return false;
        // Only direct children of the parent are searched, so a label elsewhere in the window does
        // not count as the buddy here.
        for (const QObject* sibling : parent->children()) {
            const auto* label = qobject_cast<const QLabel*>(sibling);
            if (label != nullptr && label->buddy() == Box())
                return true;
        }
        return false;
    }
};

QAccessibleInterface* ComboBoxFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("QComboBox")) {
        if (auto* box = qobject_cast<QComboBox*>(object))
            return new CAccessibleComboBox(box);
    }
    return nullptr;
}

} // namespace

void InstallAccessibleNames()
{
    // The static's initialiser runs once, so the factory is registered only on the first call,
    // even when first calls happen at the same time.
    static const bool installed = [] {
        QAccessible::installFactory(ComboBoxFactory);
        return true;
    }();
    (void)installed;
}

QString SwitchRowName(int switchIndex)
{
    return QString::asprintf("Switch %02d", switchIndex + 1);
}

void NameInRow(QWidget* control, const QString& row, const QString& column)
{
    control->setAccessibleName(row + QLatin1Char(' ') + column);
}
