// The lamp and the boxes of a start-up with a real adapter that cannot be opened: no library, no
// registration, no adapter plugged in. The window starts as the program does (the adapter is
// built when the pages are created and again a second later, after the start-up settings).
#include "window_fixture.h"

#include "config/prompt.h"
#include "support/scoped_env.h"

#include <algorithm>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <stdlib.h>

namespace {

using apptest::WindowFixture;
using apptest::WaitFor;

using testsupport::ScopedEnv;

class AdapterLampTest : public WindowFixture {
protected:
    AdapterLampTest() { SetCurrentPrompt(&prompt); } // the adapters' own boxes
    ~AdapterLampTest() override { SetCurrentPrompt(nullptr); }

    // Starts the window on the real adapter of `adapter` and waits until start-up has built it
    // the second time and that adapter's state has reached the lamp.
    void StartWith(const char* adapter)
    {
        settings.Set("InterfaceAdapterType", "Adapter", adapter);
        settings.Set("InterfaceAdapterType", "InterfaceSpeed", "6");
        Open([this](const std::string& name) {
            ++built;
            return CreateAdapter(name);
        });
        ASSERT_TRUE(WaitFor([&] { return built == 2 && window->Link()->LinkState() == 3; }, 10000));
        ASSERT_TRUE(WaitFor([&] { return window->Lamp() == CRelvaneDlg::kLampPurple; }, 5000));
    }

    int BoxesWith(const std::string& text) const
    {
        int n = 0;
        for (const auto& box : prompt.Boxes())
            n += box.text == text;
        return n;
    }

    void Exit()
    {
        AnswerYesTo("Are you sure you wish to exit?");
        window->OnExit();
        ASSERT_TRUE(window->ExitConfirmed());
    }

    std::filesystem::path EmptyFolder(const char* name)
    {
        const auto dir = settings.Dir() / name;
        std::filesystem::create_directories(dir);
        return dir;
    }

    // The lines of the Monitor page's list that stand there more than once.
    std::vector<std::string> RepeatedLines() const
    {
        std::vector<std::string> lines = window->Link()->Model().Lines();
        std::sort(lines.begin(), lines.end());
        std::vector<std::string> repeated;
        for (std::size_t i = 1; i < lines.size(); ++i)
            if (lines[i] == lines[i - 1] && (repeated.empty() || repeated.back() != lines[i]))
                repeated.push_back(lines[i]);
        return repeated;
    }

    int built = 0;
};

TEST_F(AdapterLampTest, PeakWithoutItsLibraryShowsPurpleAndOneBox)
{
    // This program's library search path holds no libpcanbasic.so (the stand-in is only on the
    // path of the adapter's own tests).
    if (void* library = dlopen("libpcanbasic.so", RTLD_NOW | RTLD_LOCAL)) {
        dlclose(library);
        GTEST_SKIP() << "libpcanbasic.so is installed on this machine";
    }
    StartWith("Peak CAN Adapter");
    EXPECT_EQ(BoxesWith("Unable to find the DLL libpcanbasic.so"), 1);
    EXPECT_EQ(prompt.Count(), 1u);
    EXPECT_NE(window->Link()->Model().Lines().size(), 0u);
    EXPECT_EQ(RepeatedLines(), std::vector<std::string>{}); // built twice, explained once
    Exit();
    EXPECT_EQ(prompt.Count(), 2u); // and the exit question: nothing to release
}

TEST_F(AdapterLampTest, EfiWithoutARegistrationShowsPurple)
{
    ScopedEnv folders("RELVANE_PASSTHRU_DIRS", EmptyFolder("passthru").string());
    StartWith("EFI CAN Adapter");
    EXPECT_EQ(prompt.Count(), 0u);
    EXPECT_NE(window->Link()->Model().Lines().size(), 0u);
    EXPECT_EQ(RepeatedLines(), std::vector<std::string>{});
    Exit();
    EXPECT_EQ(prompt.Count(), 1u); // the exit question alone
}

TEST_F(AdapterLampTest, CanUsbWithNothingPluggedInStartsAndEndsWithoutAWarning)
{
    struct Case {
        const char* what;
        std::optional<std::string> driverDir; // RELVANE_DRIVER_DIR
    };
    const Case cases[] = {
        {"the driver library is there", std::nullopt},
        {"the driver library is missing", EmptyFolder("no-driver").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopedEnv driver("RELVANE_DRIVER_DIR", c.driverDir);
        ScopedEnv noDevices("CANUSB_DEVICES", std::string());
        prompt.Clear();
        built = 0;
        StartWith("CAN USB Adapter");
        EXPECT_FALSE(prompt.HasCaption("Unable to release interface"));
        EXPECT_EQ(prompt.Count(), 0u);
        Exit();
        EXPECT_FALSE(prompt.HasCaption("Unable to release interface"));
        EXPECT_EQ(prompt.Count(), 1u); // the exit question alone
        window.reset();
    }
}

} // namespace
