// The rows' drop-down lists share their measured sizes: every list must still have exactly the
// sizes a plain QComboBox with the same items has, before and after it is shown, after its items
// change and after a font change.
#include "pages/row_combo_box.h"

#include <QComboBox>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

void ExpectSameSizes(const QComboBox& row, const QComboBox& plain, const char* when)
{
    SCOPED_TRACE(when);
    EXPECT_EQ(row.sizeHint(), plain.sizeHint());
    EXPECT_EQ(row.minimumSizeHint(), plain.minimumSizeHint());
}

TEST(RowComboBox, SizesMatchAPlainListThroughItsLife)
{
    const QStringList shortItems{"1", "2", "N/A"};
    const QStringList longItems{"1", "A much longer item than the others", "3"};
    QWidget page;
    auto* rowShort = new CRowComboBox(shortItems, &page);
    auto* rowLong = new CRowComboBox(longItems, &page);
    auto* rowShortAgain = new CRowComboBox(shortItems, &page, true);
    auto* plainShort = new QComboBox(&page);
    plainShort->addItems(shortItems);
    auto* plainShortAgain = new QComboBox(&page);
    plainShortAgain->addItems(shortItems);
    auto* plainLong = new QComboBox(&page);
    plainLong->addItems(longItems);

    ExpectSameSizes(*rowShort, *plainShort, "short list");
    ExpectSameSizes(*rowLong, *plainLong, "long list");
    ExpectSameSizes(*rowShortAgain, *plainShort, "second short list, from the shared table");
    EXPECT_EQ(rowShortAgain->itemData(2).toInt(), 2);
    EXPECT_GT(rowLong->sizeHint().width(), rowShort->sizeHint().width());

    // An item added before the first show counts once the list is shown, as in QComboBox.
    rowShort->addItem(QStringLiteral("Code 7 with a long caption"));
    plainShort->addItem(QStringLiteral("Code 7 with a long caption"));
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    ExpectSameSizes(*rowShort, *plainShort, "items changed, then shown");
    ExpectSameSizes(*rowShortAgain, *plainShortAgain, "unchanged list, shown");

    QFont big = page.font();
    big.setPointSize(big.pointSize() * 2);
    rowLong->setFont(big);
    plainLong->setFont(big);
    ExpectSameSizes(*rowLong, *plainLong, "after a font change");
}

} // namespace
