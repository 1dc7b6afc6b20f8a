#pragma once
// The message boxes of the system on a terminal: every box is printed on standard error as
// "<caption>: <text>", and questions are answered from the command line's options instead of
// waiting for a person. Safe to call from any thread.
#include "config/prompt.h"

#include <iosfwd>
#include <map>
#include <mutex>
#include <string>

class CCliPrompt final : public IPrompt {
public:
    explicit CCliPrompt(std::ostream& stream);

    // The answer to questions that have no answer of their own: Yes with --yes, else No.
    void SetDefaultAnswer(PromptAnswer answer);
    // The answer to the question with exactly this text (e.g. from an option of the command).
    // `shown`, when given, is printed after "-> " instead of the answer's name: what was decided
    // and why, for an answer that no one gave ("replaced (in place)").
    void SetAnswer(const std::string& questionText, PromptAnswer answer, const std::string& shown = {});
    // The same for a question the system asks with a known identity (the link's questions),
    // whatever its text.
    void SetAnswer(PromptQuestion question, PromptAnswer answer, const std::string& shown = {});
    // A hint printed after a question that got the default No, e.g. "use --yes to overwrite".
    void SetDeclineHint(const std::string& hint);

    PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                     PromptButtons buttons) override;
    PromptAnswer AskQuestion(PromptQuestion question, const std::string& text, const std::string& caption,
                             PromptIcon icon, PromptButtons buttons) override;

    // Count of error and warning boxes shown so far.
    int ErrorCount() const;

private:
    std::ostream& m_stream;
    mutable std::mutex m_mutex;
    PromptAnswer m_default = PromptAnswer::No;
    struct SetAnswerEntry {
        PromptAnswer answer;
        std::string shown;
    };
    PromptAnswer Answer(const SetAnswerEntry* preset, const std::string& text, const std::string& caption,
                        PromptIcon icon, PromptButtons buttons);
    std::map<std::string, SetAnswerEntry> m_answers;
    std::map<PromptQuestion, SetAnswerEntry> m_questionAnswers;
    std::string m_hint;
    int m_errors = 0;
};
