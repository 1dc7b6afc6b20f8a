/*
 * Keeps a bounded queue of read and write load samples and paints them as two lines over a scale
 * that ScaleTop derives from the samples in view. AddSample appends a sample, drops the oldest
 * beyond m_capacity and asks for a repaint. paintEvent lays out the plot area from font metrics,
 * then draws the frame, grid, labels, the two paths and the legend.
 */
#include "pages/load_history.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

CLoadHistoryPlot::CLoadHistoryPlot(int sampleIntervalMs, QWidget* parent)
    : QWidget(parent), m_capacity(std::max(2, kSpanSeconds * 1000 / std::max(1, sampleIntervalMs)))
{
    // paintEvent fills its whole rect with the base colour first, so the widget does not need its
    // background erased.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CLoadHistoryPlot::AddSample(int readLoad, int writeLoad)
{
    // Negative loads are clamped to 0, so the lines never drop below the zero line.
    m_samples.push_back({std::max(0, readLoad), std::max(0, writeLoad)});
    while (static_cast<int>(m_samples.size()) > m_capacity)
        m_samples.pop_front();
    // A hidden plot still collects samples; only the repaint is skipped.
    if (isVisible())
        update();
}

void CLoadHistoryPlot::Clear()
{
    m_samples.clear();
    update();
}

int CLoadHistoryPlot::ScaleTop() const
{
    int top = 100;
    for (const Sample& s : m_samples) {
        const int peak = std::max(s.read, s.write);
        if (peak > top)
            top = (peak + 99) / 100 * 100;
    }
    return top;
}

QSize CLoadHistoryPlot::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QLatin1Char('0')) * 48, fm.height() * 14};
}

QSize CLoadHistoryPlot::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QLatin1Char('0')) * 30, fm.height() * 8};
}

void CLoadHistoryPlot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QFontMetrics fm(font());
    const int top = ScaleTop();
    const QString topText = QStringLiteral("%1%").arg(top);
    const int left = fm.horizontalAdvance(topText) + 6;
    const int legendHeight = fm.height() + 4;
    // The plot leaves room for the widest scale label on the left, half a text line above, and a
    // time row plus a legend row below; when it is under 4 pixels either way, only the background
    // is drawn.
    const QRect plot(left, fm.height() / 2 + 2, width() - left - 6, height() - legendHeight - fm.height() - 4);
    if (plot.width() < 4 || plot.height() < 4)
        return;

    // Frame, grid at quarters of the scale, scale and time labels.
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(plot.adjusted(0, 0, -1, -1));
    QPen grid(palette().color(QPalette::Midlight));
    grid.setStyle(Qt::DotLine);
    painter.setPen(grid);
    for (int q = 1; q < 4; ++q) {
        const int y = plot.top() + plot.height() * q / 4;
        painter.drawLine(plot.left() + 1, y, plot.right() - 1, y);
    }
    painter.setPen(palette().color(QPalette::Text));
    painter.drawText(QRect(0, plot.top() - fm.height() / 2, left - 4, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                     topText);
    painter.drawText(QRect(0, plot.bottom() - fm.height() / 2, left - 4, fm.height()),
                     Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("0%"));
    const int timeY = plot.bottom() + 2;
    painter.drawText(QRect(plot.left(), timeY, plot.width(), fm.height()), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("-%1 s").arg(kSpanSeconds));
    painter.drawText(QRect(plot.left(), timeY, plot.width(), fm.height()), Qt::AlignRight | Qt::AlignTop,
                     QStringLiteral("now"));

    // The two lines, the newest sample at the right edge.
    const QColor readColour(0, 110, 200);
    const QColor writeColour(210, 90, 0);
    auto pointAt = [&](int index, int value) {
        // Samples fill slots from the right: with capacity 120 and 30 samples, sample 0 sits in
        // slot 90 and the newest sample in slot 119 at the right edge.
        const int slot = m_capacity - static_cast<int>(m_samples.size()) + index;
        const double x = plot.left() + 1 + (plot.width() - 3) * double(slot) / double(m_capacity - 1);
        const double y = plot.bottom() - 1 - (plot.height() - 3) * double(std::min(value, top)) / double(top);
        return QPointF(x, y);
    };
    painter.setRenderHint(QPainter::Antialiasing);
    for (int which = 0; which < 2; ++which) {
        if (m_samples.empty())
            break;
        QPainterPath path;
        for (int i = 0; i < static_cast<int>(m_samples.size()); ++i) {
            const int value = which == 0 ? m_samples[i].read : m_samples[i].write;
            const QPointF p = pointAt(i, value);
            if (i == 0)
                path.moveTo(p);
            else
                path.lineTo(p);
        }
        painter.setPen(QPen(which == 0 ? readColour : writeColour, 1.5));
        painter.drawPath(path);
    }
    painter.setRenderHint(QPainter::Antialiasing, false);

    // Legend.
    const int legendY = height() - legendHeight + 2;
    int x = plot.left();
    for (int which = 0; which < 2; ++which) {
        const QColor colour = which == 0 ? readColour : writeColour;
        const QString text = which == 0 ? QStringLiteral("Read") : QStringLiteral("Write");
        painter.fillRect(QRect(x, legendY + fm.height() / 2 - 2, 14, 4), colour);
        x += 18;
        painter.setPen(palette().color(QPalette::Text));
        painter.drawText(QRect(x, legendY, fm.horizontalAdvance(text) + 2, fm.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, text);
        x += fm.horizontalAdvance(text) + 16;
    }
    painter.drawText(QRect(x, legendY, plot.right() - x, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("bus load, last %1 s").arg(kSpanSeconds));
}
