#pragma once
// What a page is given when it is created: the one configuration image of the run, the prompt
// its message boxes go through, and the main window (as IPageHost) for the few requests a page
// makes of it.
#include "config/config_image.h"
#include "config/prompt.h"

#include <cstdint>

class IPageHost {
public:
    virtual ~IPageHost() = default;
    // Asks the window to reload every page from the image, queued (the Overview page after a
    // panel type change). The request is handled after the caller has returned.
    virtual void PostReloadAllPages() = 0;
    // Queues an LED test with two masks (the Switch Maps page's "Test" button); the window turns
    // it into SetLeds on every page.
    virtual void PostSetLeds(std::uint32_t green, std::uint32_t red) = 0;
    // Takes the image's exchange identifiers into use on the link at once (after the CAN-Bus page
    // changed them).
    virtual void RefreshExchangeIds() = 0;
    virtual bool AdminMode() const = 0;
};

struct PageContext {
    ConfigImage* image = nullptr;
    IPrompt* prompt = nullptr;
    IPageHost* host = nullptr; // null in tests that drive a page alone
};
