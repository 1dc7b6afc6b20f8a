#include "link/prompt_handoff.h"

#include "link/post_order.h"

#include <QMetaObject>
#include <QThread>

PromptAnswer RefusingAnswer(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::YesNo:
    case PromptButtons::YesNoDefaultNo: return PromptAnswer::No;
    case PromptButtons::OkCancel: return PromptAnswer::Cancel;
    case PromptButtons::Ok: break;
    }
    return PromptAnswer::Ok;
}

CPromptHandOff::CPromptHandOff(Shower shower, QObject* parent) : QObject(parent), m_shower(std::move(shower)) {}

CPromptHandOff::~CPromptHandOff()
{
    Abandon();
    // Threads still inside Ask() leave it once they have seen the answer; wait for them so that
    // none touches this object afterwards.
    std::unique_lock lock(m_mutex);
    m_answered.wait(lock, [this] { return m_waiting == 0; });
}

PromptAnswer CPromptHandOff::Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                                 PromptButtons buttons)
{
    PromptBox box{text, caption, icon, buttons};
    if (QThread::currentThread() == thread())
        return m_shower ? m_shower(box) : RefusingAnswer(buttons);

    auto request = std::make_shared<Request>();
    request->box = std::move(box);
    std::unique_lock lock(m_mutex);
    if (m_abandoned)
        return RefusingAnswer(buttons);
    m_queue.push_back(request);
    ++m_waiting;
    {
        // Posted under the queue's mutex (showPending takes it before Qt frees the event), and
        // under the link's post mutex like every cross-thread wake of the program.
        std::lock_guard post(linkpost::PostMutex());
        QMetaObject::invokeMethod(this, "showPending", Qt::QueuedConnection);
    }
    m_answered.wait(lock, [&] { return request->done; });
    const PromptAnswer answer = request->answer;
    --m_waiting;
    m_answered.notify_all();
    return answer;
}

void CPromptHandOff::showPending()
{
    for (;;) {
        std::shared_ptr<Request> request;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return;
            request = m_queue.front();
            m_queue.pop_front();
            m_showing.push_back(request);
        }
        // The shower runs without the lock: it may spin a nested event loop that shows the next
        // handed-over box.
        const PromptAnswer answer = m_shower ? m_shower(request->box) : RefusingAnswer(request->box.buttons);
        std::lock_guard lock(m_mutex);
        if (!request->done) {
            request->answer = answer;
            request->done = true;
        }
        std::erase(m_showing, request);
        m_answered.notify_all();
    }
}

void CPromptHandOff::Abandon()
{
    std::lock_guard lock(m_mutex);
    m_abandoned = true;
    for (auto& request : m_queue) {
        request->answer = RefusingAnswer(request->box.buttons);
        request->done = true;
    }
    m_queue.clear();
    for (auto& request : m_showing) {
        if (!request->done) {
            request->answer = RefusingAnswer(request->box.buttons);
            request->done = true;
        }
    }
    m_answered.notify_all();
}

bool CPromptHandOff::Abandoned() const
{
    std::lock_guard lock(m_mutex);
    return m_abandoned;
}

std::size_t CPromptHandOff::PendingCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiting;
}
