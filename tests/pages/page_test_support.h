#pragma once
// What the page tests share: a default image in a private settings file, a prompt that records
// its boxes, and a host that records the requests a page makes of the window.
#include "pages/page_host.h"
#include "config/config_image.h"
#include "config/test_support.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <string>
#include <vector>

namespace pagetest {

class CFakeHost final : public IPageHost {
public:
    void PostReloadAllPages() override { ++reloads; }
    void PostSetLeds(std::uint32_t, std::uint32_t) override {}
    void RefreshExchangeIds() override { ++refreshes; }
    bool AdminMode() const override { return admin; }

    int reloads = 0;
    int refreshes = 0;
    bool admin = false;
};

// Settings in a private file (written before the image, so the defaults see them), a default
// image, a recording prompt and a fake host.
class PageFixture : public ::testing::Test {
protected:
    explicit PageFixture(const std::string& settings = {}) : m_settings(settings) { ResetToDefaults(image); }

    PageContext Context() { return PageContext{&image, &prompt, &host}; }

    std::vector<std::string> BoxTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& box : prompt.Boxes())
            texts.push_back(box.text);
        return texts;
    }

    std::string Setting(const char* section, const char* key) const
    {
        std::string value;
        ReadSetting(section, key, value, 64);
        return value;
    }

    testsupport::ScopedSettings m_settings;
    ConfigImage image;
    testsupport::CScriptedPrompt prompt{PromptAnswer::Yes};
    CFakeHost host;
};

template<typename T> T* Find(QWidget* page, const char* name)
{
    T* child = page->findChild<T*>(QString::fromUtf8(name));
    if (child == nullptr)
        ADD_FAILURE() << "no control " << name;
    return child;
}

} // namespace pagetest
