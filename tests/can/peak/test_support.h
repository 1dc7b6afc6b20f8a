/*
 * An IPrompt that sets itself as the current prompt for its lifetime, records each box under a
 * mutex and answers Ok; tests inspect copies via Boxes().
 */
#pragma once
// A prompt that records the boxes raised through CurrentPrompt() while a test runs.
#include "config/prompt.h"

#include <mutex>
#include <string>
#include <vector>

struct RecordedBox {
    std::string text;
    std::string caption;
    PromptIcon icon;
    PromptButtons buttons;
};

class CRecordingPrompt final : public IPrompt {
public:
    CRecordingPrompt() { SetCurrentPrompt(this); }
    // Resets the current prompt to null, not to whichever prompt was current before.
    ~CRecordingPrompt() override { SetCurrentPrompt(nullptr); }

    PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                     PromptButtons buttons) override
    {
        std::lock_guard lock(mutex_);
        boxes_.push_back({text, caption, icon, buttons});
        return PromptAnswer::Ok;
    }

    // Returns a copy made under the lock, so callers can read it while other threads still call
    // Ask.
    std::vector<RecordedBox> Boxes()
    {
        std::lock_guard lock(mutex_);
        return boxes_;
    }

private:
    std::mutex mutex_;
    std::vector<RecordedBox> boxes_;
};
