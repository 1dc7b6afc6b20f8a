/*
 * Supplies the process-wide prompt: a default that logs each box and answers at once, and an
 * atomic pointer through which another prompt can be installed. CurrentPrompt reads that pointer
 * and falls back to the default while it holds null.
 */
#include "config/prompt.h"

#include "config/debug_log.h"

#include <atomic>

namespace {

class CDefaultPrompt final : public IPrompt {
public:
    // Writes the box to the debug log and answers without waiting: Ok for Ok and OkCancel, Yes for
    // YesNo, No for YesNoDefaultNo.
    PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                     PromptButtons buttons) override
    {
        DebugLine("[box %s] %s: %s", PromptIconName(icon), caption.c_str(), text.c_str());
        switch (buttons) {
        case PromptButtons::Ok:
        case PromptButtons::OkCancel: return PromptAnswer::Ok;
        case PromptButtons::YesNo: return PromptAnswer::Yes;
        case PromptButtons::YesNoDefaultNo: return PromptAnswer::No;
        }
        // Reached only for a value outside the listed enumerators.
        return PromptAnswer::Ok;
    }
};

CDefaultPrompt g_defaultPrompt;
std::atomic<IPrompt*> g_currentPrompt{nullptr};

} // namespace

IPrompt& CurrentPrompt()
{
    // The acquire load pairs with the release store in SetCurrentPrompt, so a newly installed
    // prompt is seen fully built.
    IPrompt* prompt = g_currentPrompt.load(std::memory_order_acquire);
    return prompt ? *prompt : g_defaultPrompt;
}

void SetCurrentPrompt(IPrompt* prompt)
{
    g_currentPrompt.store(prompt, std::memory_order_release);
}

const char* PromptIconName(PromptIcon icon)
{
    switch (icon) {
    case PromptIcon::None: return "none";
    case PromptIcon::Error: return "error";
    case PromptIcon::Warning: return "warning";
    case PromptIcon::Information: return "information";
    case PromptIcon::Question: return "question";
    }
    return "none";
}
