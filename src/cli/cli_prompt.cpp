/*
 * Prints each message box as "caption: text" and answers questions without waiting: an answer
 * preset by identity wins, then one preset by exact text, then the default. Each public method
 * takes the one mutex, and Answer runs under its caller's lock, so lines from different threads do
 * not interleave.
 */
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

void CCliPrompt::SetAnswer(PromptQuestion question, PromptAnswer answer, const std::string& shown)
{
    std::lock_guard lock(m_mutex);
    m_questionAnswers[question] = {answer, shown};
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
    const auto it = m_answers.find(text);
    return Answer(it == m_answers.end() ? nullptr : &it->second, text, caption, icon, buttons);
}

PromptAnswer CCliPrompt::AskQuestion(PromptQuestion question, const std::string& text, const std::string& caption,
                                     PromptIcon icon, PromptButtons buttons)
{
    std::lock_guard lock(m_mutex);
    const auto it = m_questionAnswers.find(question);
    if (it != m_questionAnswers.end())
        return Answer(&it->second, text, caption, icon, buttons);
    const auto byText = m_answers.find(text);
    return Answer(byText == m_answers.end() ? nullptr : &byText->second, text, caption, icon, buttons);
}

PromptAnswer CCliPrompt::Answer(const SetAnswerEntry* preset, const std::string& text, const std::string& caption,
                                PromptIcon icon, PromptButtons buttons)
{
    // Counted from the icon alone, so an error shown with a plain OK button still counts.
    if (icon == PromptIcon::Error || icon == PromptIcon::Warning)
        ++m_errors;
    m_stream << caption << ": " << text;

    PromptAnswer answer = PromptAnswer::Ok;
    bool byDefault = false;
    switch (buttons) {
    // A plain OK box is no question: presets are ignored and no "->" is printed.
    case PromptButtons::Ok: answer = PromptAnswer::Ok; break;
    case PromptButtons::OkCancel:
    case PromptButtons::YesNo:
    case PromptButtons::YesNoDefaultNo: {
        byDefault = preset == nullptr;
        answer = byDefault ? m_default : preset->answer;
        // OK/Cancel maps the answer onto its own buttons: Yes or Ok becomes Ok, and anything else
        // becomes Cancel. With --yes, for example, the default Yes is returned as Ok.
        if (buttons == PromptButtons::OkCancel)
            answer =
                (answer == PromptAnswer::Yes || answer == PromptAnswer::Ok) ? PromptAnswer::Ok : PromptAnswer::Cancel;
        // The shown text replaces the answer's name only for a preset.
        if (!byDefault && !preset->shown.empty())
            m_stream << " -> " << preset->shown;
        else
            m_stream << " -> " << AnswerName(answer);
        // The hint follows only a refusal that came from the default, so a preset No prints
        // without it.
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
