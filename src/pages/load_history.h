#pragma once
// The bus-load history beside the Monitor page's load bar: the read and the write load (percent
// of the bus) of the last 60 seconds as two lines, newest at the right, so that a burst stays
// visible after the bar has dropped again. The vertical scale is 0-100% and grows in steps of
// 100% while a sample above it is in view (a disabled bus speed shows loads far above 100%).
#include <QWidget>

#include <deque>

class CLoadHistoryPlot : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSpanSeconds = 60;

    // `sampleIntervalMs`: time between two samples, so that the plot spans 60 seconds.
    explicit CLoadHistoryPlot(int sampleIntervalMs, QWidget* parent = nullptr);

    void AddSample(int readLoad, int writeLoad);
    void Clear();
    int Capacity() const { return m_capacity; }
    int SampleCount() const { return static_cast<int>(m_samples.size()); }
    // The top of the vertical scale in percent (100, 200, ...).
    int ScaleTop() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Sample {
        int read;
        int write;
    };
    int m_capacity;
    std::deque<Sample> m_samples;
};
