#include "pages/row_combo_box.h"

#include <QEvent>
#include <QPointer>
#include <QStyle>

#include <vector>

namespace {

// What QComboBox's sizes depend on, with the size it worked out.
struct SizeEntry {
    QStringList items;
    QFont font;
    QPointer<const QStyle> style; // null once that style is gone
    int dpi = 0;
    int flags = 0;
    QSize iconSize;
    int minimumContentsLength = 0;
    QSize size;

    bool Matches(const SizeEntry& other) const
    {
        return style && style == other.style && dpi == other.dpi && flags == other.flags &&
            iconSize == other.iconSize && minimumContentsLength == other.minimumContentsLength &&
            items == other.items && font == other.font;
    }
};

// The sizes worked out so far (a handful: one per list and font). Only the window's thread uses
// widgets. Kept to the end of the process: its fonts must not outlive the application object.
std::vector<SizeEntry>& Table()
{
    static auto* table = new std::vector<SizeEntry>;
    return *table;
}

} // namespace

CRowComboBox::CRowComboBox(const QStringList& items, QWidget* parent, bool indexAsData) : QComboBox(parent)
{
    addItems(items);
    if (indexAsData)
        for (int i = 0; i < items.size(); ++i)
            setItemData(i, i);
    m_items = items;
    const auto changed = [this] { m_items.clear(); };
    QAbstractItemModel* list = model();
    connect(list, &QAbstractItemModel::rowsInserted, this, changed);
    connect(list, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(list, &QAbstractItemModel::dataChanged, this, changed);
    connect(list, &QAbstractItemModel::modelReset, this, changed);
}

QSize CRowComboBox::sizeHint() const
{
    if (!m_sizeHint.isValid())
        m_sizeHint = SharedHint(false);
    return m_sizeHint;
}

QSize CRowComboBox::minimumSizeHint() const
{
    if (!m_minimumSizeHint.isValid())
        m_minimumSizeHint = SharedHint(true);
    return m_minimumSizeHint;
}

QSize CRowComboBox::SharedHint(bool minimum) const
{
    SizeEntry key;
    if (m_items.isEmpty() && count() > 0) {
        // Items changed since construction (or any icon): the texts themselves.
        for (int i = 0; i < count(); ++i)
            key.items << itemText(i) + (itemIcon(i).isNull() ? QString() : QStringLiteral("\n(icon)"));
    } else {
        key.items = m_items;
    }
    key.font = font();
    key.style = style();
    key.dpi = logicalDpiY();
    key.flags = (minimum ? 1 : 0) | (isEditable() ? 2 : 0) | (hasFrame() ? 4 : 0) | (isEnabled() ? 8 : 0) |
        (layoutDirection() == Qt::RightToLeft ? 16 : 0) | (static_cast<int>(sizeAdjustPolicy()) << 8);
    key.iconSize = iconSize();
    key.minimumContentsLength = minimumContentsLength();
    std::vector<SizeEntry>& table = Table();
    for (const SizeEntry& entry : table)
        if (entry.Matches(key))
            return entry.size;
    key.size = minimum ? QComboBox::minimumSizeHint() : QComboBox::sizeHint();
    table.push_back(key);
    return key.size;
}

void CRowComboBox::changeEvent(QEvent* event)
{
    // QComboBox forgets its size on a font change, and both sizes on a style change.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        m_sizeHint = QSize();
    if (event->type() == QEvent::StyleChange)
        m_minimumSizeHint = QSize();
    QComboBox::changeEvent(event);
}

void CRowComboBox::showEvent(QShowEvent* event)
{
    // As QComboBox does for a list that fits its contents on first show.
    if (!m_shownOnce && sizeAdjustPolicy() == QComboBox::AdjustToContentsOnFirstShow)
        m_sizeHint = QSize();
    m_shownOnce = true;
    QComboBox::showEvent(event);
}
