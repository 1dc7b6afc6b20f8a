#pragma once
// A scroll area that asks for the whole size of its contents, so a window that sizes itself to
// its pages shows every row; it scrolls only where it is given less room than that.
#include <QScrollArea>
#include <QScrollBar>

class CFittingScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        if (!widget())
            return QScrollArea::sizeHint();
        const int frame = 2 * frameWidth();
        return widget()->sizeHint() + QSize(frame, frame);
    }
};
