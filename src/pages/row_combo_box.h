#pragma once
// A drop-down list for pages that repeat one list in many rows (the Switches and Switch Maps
// pages have up to 160 of them). A QComboBox measures the width of every item of its list each
// time it works out its size, and the rows' lists would measure the same texts hundreds of times
// while the window is built and first shown. This one keeps the sizes Qt works out for a list in
// one table shared by all of them, keyed by everything the size depends on (the items, the font,
// the style and the box's own options), and forgets its own sizes exactly when a QComboBox does
// (first show, font or style change), so every box has the size Qt would give it.
//
// For lists that keep the default size policy (fit the contents on first show) and set their
// frame, icon size and editing before the first size is asked for.
#include <QComboBox>
#include <QStringList>

class CRowComboBox : public QComboBox {
public:
    // The list `items`; with `indexAsData` each item's data is its index (as addItem(text, i)).
    CRowComboBox(const QStringList& items, QWidget* parent, bool indexAsData = false);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QSize SharedHint(bool minimum) const;

    // The list the box was built with while its items are unchanged (shares its data with the
    // other rows' lists, so comparing them is cheap); empty once the items changed.
    QStringList m_items;
    mutable QSize m_sizeHint;
    mutable QSize m_minimumSizeHint;
    bool m_shownOnce = false;
};
