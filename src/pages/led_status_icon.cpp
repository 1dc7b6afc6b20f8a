/*
 * Draws the four two-LED icons once and picks one by a two-bit state taken from one switch's bits
 * in the green and red masks; ShowLedStatus puts the chosen icon on a label.
 */
#include "pages/led_status_icon.h"

#include <QLabel>
#include <QPainter>

#include <array>

namespace {

QPixmap MakeIcon(bool green, bool red)
{
    QPixmap pixmap(32, 18);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    painter.drawRoundedRect(QRectF(0, 0, 32, 18), 4, 4);
    const auto dot = [&](QPointF centre, QColor bright, QColor pale, bool lit) {
        painter.setBrush(lit ? bright : pale);
        painter.drawEllipse(centre, 6, 6);
        if (lit) { // a small highlight so a lit LED reads as lit also in grey scale
            painter.setBrush(QColor(255, 255, 255, 150));
            painter.drawEllipse(centre + QPointF(-2, -2), 1.8, 1.8);
        }
    };
    dot(QPointF(9, 9), QColor(0, 230, 0), QColor(40, 80, 40), green);
    dot(QPointF(23, 9), QColor(255, 30, 30), QColor(90, 40, 40), red);
    return pixmap;
}

} // namespace

int LedIconState(int switchIndex, std::uint32_t greenMask, std::uint32_t redMask)
{
    // An index outside 0-31 would shift past the 32-bit masks, so it reads as both LEDs off.
    if (switchIndex < 0 || switchIndex >= 32)
        return 0;
    // Example: switch 3 with bit 3 set in redMask only gives 0 | (1 << 1) = 2.
    return static_cast<int>((greenMask >> switchIndex) & 1u) | static_cast<int>(((redMask >> switchIndex) & 1u) << 1);
}

const QPixmap& LedStatusPixmap(int state)
{
    static const std::array<QPixmap, 4> icons = {MakeIcon(false, false), MakeIcon(true, false), MakeIcon(false, true),
                                                 MakeIcon(true, true)};
    // Masking with 3 keeps any state inside the four icons; the static array is built on the first
    // call.
    return icons[static_cast<std::size_t>(state & 3)];
}

void ShowLedStatus(QLabel* label, int state)
{
    label->setPixmap(LedStatusPixmap(state));
    label->setProperty("ledState", state & 3);
}
