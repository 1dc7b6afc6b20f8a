#pragma once
// One small interface through which every message box of the system is raised. The window
// shows a real box, the command line prints and answers from its options, tests script the
// answers. A box raised on the receive thread blocks only that thread until it is answered;
// implementations that live on another thread must hand the question over themselves.
#include <string>

enum class PromptIcon { None, Error, Warning, Information, Question };

// Button sets of the boxes the system raises. YesNoDefaultNo is Yes/No with No as default.
enum class PromptButtons { Ok, OkCancel, YesNo, YesNoDefaultNo };

enum class PromptAnswer { Ok, Cancel, Yes, No };

// Questions that an implementation may recognise without reading their text (the command line
// answers them from its options). None for every other box.
enum class PromptQuestion {
    None,
    RestartAfterWrite, // the configuration was taken: restart the panel now?
    RestartAfterFirmware, // the firmware was taken: restart the panel now?
    StartFirmwareUpdate, // restart the panel into its bootloader to update its firmware?
};

class IPrompt {
public:
    virtual ~IPrompt() = default;
    // Shows `text` with `caption` and returns the button chosen. Must be safe to call from
    // any thread.
    virtual PromptAnswer Ask(const std::string& text, const std::string& caption, PromptIcon icon,
                             PromptButtons buttons) = 0;
    // The same for a question of known identity; by default shown like any other box.
    virtual PromptAnswer AskQuestion(PromptQuestion question, const std::string& text, const std::string& caption,
                                     PromptIcon icon, PromptButtons buttons)
    {
        static_cast<void>(question);
        return Ask(text, caption, icon, buttons);
    }
};

// The prompt that components without an owner of their own (the adapters) raise their boxes
// through. Defaults to a prompt that writes the box to the debug log and answers with the
// first button (Ok/Yes). Never null. Setting is atomic; the caller keeps ownership and must
// keep the object alive while it is installed.
IPrompt& CurrentPrompt();
void SetCurrentPrompt(IPrompt* prompt); // nullptr restores the default

const char* PromptIconName(PromptIcon icon);
