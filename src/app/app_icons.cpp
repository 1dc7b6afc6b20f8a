/*
 * Paints the program icon and the lamp icons into transparent premultiplied ARGB images with
 * antialiasing. Every LED goes through one shared routine that gives it a radial glow and a dark
 * rim. The QIcon functions gather images drawn at several fixed sizes, so Qt can pick the nearest.
 * Nothing is cached; each call paints anew.
 */
#include "app/app_icons.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace {

QColor LampColour(int state)
{
    // States 1, 2 and 3 give green, red and purple; every other value, 0 or negative included,
    // gives grey.
    switch (state) {
    case 1: return {40, 190, 60};
    case 2: return {215, 40, 40};
    case 3: return {150, 60, 190};
    default: return {150, 150, 150};
    }
}

void PaintLed(QPainter& painter, const QRectF& rect, const QColor& colour)
{
    // The glow's centre is shifted up and left by 18% of the size, with a radius of 75% of the
    // width, so the lightest stop sits off-centre and the edge gets the darkest stop.
    QRadialGradient glow(rect.center() - QPointF(rect.width() * 0.18, rect.height() * 0.18), rect.width() * 0.75);
    glow.setColorAt(0.0, colour.lighter(175));
    glow.setColorAt(0.45, colour);
    glow.setColorAt(1.0, colour.darker(170));
    painter.setBrush(glow);
    // The rim is width/16 but never under one pixel: a 16-pixel lamp has a 12-pixel LED, so 0.75
    // is raised to 1.
    painter.setPen(QPen(colour.darker(260), std::max(1.0, rect.width() / 16.0)));
    painter.drawEllipse(rect);
}

} // namespace

QImage DrawLamp(int state, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // An eighth of the size on each side: a 16-pixel lamp gets a 2-pixel margin and a 12-pixel
    // LED.
    const double margin = size / 8.0;
    PaintLed(painter, QRectF(margin, margin, size - 2 * margin, size - 2 * margin), LampColour(state));
    return image;
}

QImage DrawProgramIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double s = size;
    // The panel body.
    const QRectF body(s * 0.04, s * 0.14, s * 0.92, s * 0.72);
    QLinearGradient metal(body.topLeft(), body.bottomLeft());
    metal.setColorAt(0.0, QColor(78, 84, 94));
    metal.setColorAt(1.0, QColor(32, 35, 41));
    painter.setBrush(metal);
    painter.setPen(QPen(QColor(18, 20, 24), std::max(1.0, s / 32.0)));
    painter.drawRoundedRect(body, s * 0.1, s * 0.1);
    // Two rows of three switches: green and red lit, like a panel in use.
    const QColor colours[6] = {{40, 200, 70}, {40, 200, 70}, {220, 45, 45},
                               {220, 45, 45}, {40, 200, 70}, {240, 180, 40}};
    const double cell = body.width() / 3.0;
    // At size 64 the body is 58.88 × 46.08, the cell is 19.63 and half the height is 23.04, so the
    // LED is 19.63 × 0.62 ≈ 12.2 pixels across.
    const double led = std::min(cell, body.height() / 2.0) * 0.62;
    for (int row = 0; row < 2; ++row) {
        for (int col = 0; col < 3; ++col) {
            // Rows are centred at one and three quarters of the body's height; colours[row * 3 +
            // col] picks the colour.
            const QPointF centre(body.left() + cell * (col + 0.5), body.top() + body.height() * (row * 2 + 1) / 4.0);
            PaintLed(painter, QRectF(centre.x() - led / 2, centre.y() - led / 2, led, led), colours[row * 3 + col]);
        }
    }
    return image;
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addPixmap(QPixmap::fromImage(DrawProgramIcon(size)));
    return icon;
}

QIcon LampIcon(int state)
{
    QIcon icon;
    for (int size : {16, 32, 64})
        icon.addPixmap(QPixmap::fromImage(DrawLamp(state, size)));
    return icon;
}
