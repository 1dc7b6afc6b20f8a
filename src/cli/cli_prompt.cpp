#include "cli/cli_prompt.h"

#include <ostream>

namespace {

const char* AnswerName(PromptAnswer answer)
{
    switch (answer) {
    case PromptAnswer::Ok: return "OK";
    case PromptAnswer::Cancel: return "Cancel";
    case PromptAnswer::Yes: return "Yes";
    case PromptAnswer::No: return "No";
    }
    return "OK";
}

} // namespace

CCliPrompt::CCliPrompt(std::ostream& stream) : m_stream(stream) {}

void CCliPrompt::SetDefaultAnswer(PromptAnswer answer)
{
    std::lock_guard lock(m_mutex);
    m_default = answer;
}

void CCliPrompt::SetAnswer(const std::string& questionText, PromptAnswer answer, const std::string& shown)
{
    std::lock_guard lock(m_mutex);
    m_answers[questionText] = {answer, shown};
}

void CCliPrompt::SetDeclineHint(const std::string& hint)
{
    std::lock_guard lock(m_mutex);
    m_hint = hint;
}

PromptAnswer CCliPrompt::Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                             PromptButtons buttons)
{
    std::lock_guard lock(m_mutex);
    if (icon == PromptIcon::Error || icon == PromptIcon::Warning)
        ++m_errors;
    m_stream << caption << ": " << text;

    PromptAnswer answer = PromptAnswer::Ok;
    bool byDefault = false;
    switch (buttons) {
    case PromptButtons::Ok:
        answer = PromptAnswer::Ok;
        break;
    case PromptButtons::OkCancel:
    case PromptButtons::YesNo:
    case PromptButtons::YesNoDefaultNo: {
        const auto it = m_answers.find(text);
        byDefault = it == m_answers.end();
        answer = byDefault ? m_default : it->second.answer;
        if (buttons == PromptButtons::OkCancel)
            answer = (answer == PromptAnswer::Yes || answer == PromptAnswer::Ok) ? PromptAnswer::Ok
                                                                                 : PromptAnswer::Cancel;
        if (!byDefault && !it->second.shown.empty())
            m_stream << " -> " << it->second.shown;
        else
            m_stream << " -> " << AnswerName(answer);
        if (byDefault && answer != PromptAnswer::Yes && answer != PromptAnswer::Ok && !m_hint.empty())
            m_stream << " (" << m_hint << ")";
        break;
    }
    }
    m_stream << std::endl;
    return answer;
}

int CCliPrompt::ErrorCount() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}
