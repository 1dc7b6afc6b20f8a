#pragma once
// The tests' message boxes: a prompt that records every box it is asked to show (on any thread)
// and answers it from a script.
//   - With a function given to SetAnswer, every box (OK boxes too) is answered by it.
//   - Otherwise a box with only an OK button gets Ok, and a question takes the next of the
//     answers given to SetAnswers, then the fallback if there is one, and otherwise the default
//     of its buttons: Ok for OK/Cancel, No for Yes/No.
#include "config/prompt.h"

#include <QCoreApplication>
#include <QThread>

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class CScriptedPrompt final : public IPrompt {
public:
    struct Box {
        std::string text;
        std::string caption;
        PromptIcon icon;
        PromptButtons buttons;
        bool onMainThread; // asked on the thread of the application object
        PromptQuestion question = PromptQuestion::None;
    };

    CScriptedPrompt() = default;
    // Every question that nothing else answers gets `fallback`.
    explicit CScriptedPrompt(PromptAnswer fallback) : m_fallback(fallback) {}

    PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                     PromptButtons buttons) override
    {
        return AskQuestion(PromptQuestion::None, text, caption, icon, buttons);
    }
    PromptAnswer AskQuestion(PromptQuestion question, const std::string& text, const std::string& caption,
                             PromptIcon icon, PromptButtons buttons) override
    {
        const QCoreApplication* app = QCoreApplication::instance();
        const Box box{text,    caption, icon, buttons, app != nullptr && QThread::currentThread() == app->thread(),
                      question};
        std::function<PromptAnswer(const Box&)> answer;
        std::optional<PromptAnswer> fallback;
        {
            std::lock_guard lock(m_mutex);
            m_boxes.push_back(box);
            answer = m_answer;
            fallback = m_fallback;
            if (!answer && buttons == PromptButtons::Ok)
                return PromptAnswer::Ok;
            if (!answer && !m_answers.empty()) {
                const PromptAnswer next = m_answers.front();
                m_answers.pop_front();
                return next;
            }
        }
        if (answer)
            return answer(box);
        if (fallback)
            return *fallback;
        return buttons == PromptButtons::OkCancel ? PromptAnswer::Ok : PromptAnswer::No;
    }

    void SetAnswers(std::deque<PromptAnswer> answers)
    {
        std::lock_guard lock(m_mutex);
        m_answers = std::move(answers);
    }
    void SetAnswer(std::function<PromptAnswer(const Box&)> answer)
    {
        std::lock_guard lock(m_mutex);
        m_answer = std::move(answer);
    }
    void SetFallback(PromptAnswer fallback)
    {
        std::lock_guard lock(m_mutex);
        m_fallback = fallback;
    }

    std::vector<Box> Boxes() const
    {
        std::lock_guard lock(m_mutex);
        return m_boxes;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(m_mutex);
        return m_boxes.size();
    }
    bool Has(const std::string& text) const
    {
        std::lock_guard lock(m_mutex);
        for (const Box& box : m_boxes)
            if (box.text == text)
                return true;
        return false;
    }
    bool HasCaption(const std::string& caption) const
    {
        std::lock_guard lock(m_mutex);
        for (const Box& box : m_boxes)
            if (box.caption == caption)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard lock(m_mutex);
        m_boxes.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Box> m_boxes;
    std::deque<PromptAnswer> m_answers;
    std::function<PromptAnswer(const Box&)> m_answer;
    std::optional<PromptAnswer> m_fallback;
};

using Box = CScriptedPrompt::Box;

// Makes `prompt` the one CurrentPrompt() hands out for the life of the object.
class ScopedCurrentPrompt {
public:
    explicit ScopedCurrentPrompt(IPrompt& prompt) { SetCurrentPrompt(&prompt); }
    ~ScopedCurrentPrompt() { SetCurrentPrompt(nullptr); }
    ScopedCurrentPrompt(const ScopedCurrentPrompt&) = delete;
    ScopedCurrentPrompt& operator=(const ScopedCurrentPrompt&) = delete;
};

} // namespace testsupport
