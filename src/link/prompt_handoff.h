#pragma once
// A prompt whose boxes are always shown on one thread (the thread that owns this object, the
// user-interface thread of the window). A box asked for on any other thread (the link's
// receive thread) is handed to the owner's thread through its event loop; the asking thread
// waits until the box has been answered there, then goes on with the answer.
//
// The shower is called on the owner's thread only, one box at a time per call site (a box
// shown by the shower may run a nested event loop, inside which further handed-over boxes are
// shown, nested). Abandon() ends all waiting: questions still queued or being asked from other
// threads are answered at once with the box's refusing button (No, Cancel, or Ok for a plain
// box), also those on screen at that moment, and so is every later question from another thread; the owner's thread keeps being
// asked normally. The window abandons its prompt when it shuts down, so that no receive thread
// stays blocked on a box that will never be shown.
#include "config/prompt.h"

#include <QObject>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct PromptBox {
    std::string text;
    std::string caption;
    PromptIcon icon = PromptIcon::None;
    PromptButtons buttons = PromptButtons::Ok;
};

// The answer a box gets when nobody can answer it.
PromptAnswer RefusingAnswer(PromptButtons buttons);

class CPromptHandOff : public QObject, public IPrompt {
    Q_OBJECT
public:
    using Shower = std::function<PromptAnswer(const PromptBox& box)>;

    explicit CPromptHandOff(Shower shower, QObject* parent = nullptr);
    ~CPromptHandOff() override;

    PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                     PromptButtons buttons) override;

    void Abandon();
    bool Abandoned() const;
    // Boxes handed over by other threads that have not been answered yet.
    std::size_t PendingCount() const;

private slots:
    void showPending();

private:
    struct Request {
        PromptBox box;
        bool done = false;
        PromptAnswer answer = PromptAnswer::Ok;
    };

    Shower m_shower;
    mutable std::mutex m_mutex;
    std::condition_variable m_answered;
    std::deque<std::shared_ptr<Request>> m_queue; // handed over, not yet shown
    std::vector<std::shared_ptr<Request>> m_showing; // being shown by the shower
    std::size_t m_waiting = 0; // threads waiting for an answer
    bool m_abandoned = false;
};
