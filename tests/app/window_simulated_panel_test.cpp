// The window over the in-process simulated panel: Read, Write, Reset and Firmware from the menus
// change the image, the panel, the lamp and the progress bar; an adapter that cannot open shows
// the purple lamp.
//
// With RELVANE_TEST_KERNEL_CAN naming a kernel CAN interface (vcan0 in the kernel bench,
// scripts/kernel-bench), the window's adapter is the SocketCAN adapter on that interface, and the
// panel sits on the same interface behind a second SocketCAN adapter of the test's own.
#include "window_fixture.h"

#include "adapters/adapter_catalogue.h"
#include "config/firmware_file.h"
#include "sim/sim_bus_runner.h"
#include "sim/sim_panel_adapter.h"

#include <QAction>
#include <QListWidget>
#include <QTest>

#include <atomic>
#include <cstdlib>
#include <fstream>

namespace {

using namespace apptest;

class WindowOnSimulatedPanel : public WindowFixture {
protected:
    void SetUp() override
    {
        settings.Set("Devices", "Product", "PXU1");
        SimPanelOptions panel;
        panel.productCode = 1;
        panel.versionMajor = 0;
        panel.versionMinor = 12;
        const char* kernelInterface = std::getenv("RELVANE_TEST_KERNEL_CAN");
        if (kernelInterface != nullptr && *kernelInterface != '\0') {
            m_kernelDevice = std::string("socketcan:") + kernelInterface;
            ASSERT_NO_FATAL_FAILURE(PanelOnTheKernelInterface(panel));
            Open([this](const std::string&) -> std::unique_ptr<CCanInterface> {
                ++built;
                return CreateAdapter("SocketCAN Adapter");
            });
        } else {
            Open([this, panel](const std::string&) -> std::unique_ptr<CCanInterface> {
                auto adapter = std::make_unique<CSimPanelAdapter>(panel);
                latest = adapter.get();
                ++built;
                return adapter;
            });
        }
        window->show();
        // The page's first adapter, then the one that start-up's adapter and speed choice build.
        ASSERT_TRUE(WaitFor([&] { return built == 2 && window->Link()->LinkState() == 1; }, 10000));
        ASSERT_TRUE(WaitFor([&] { return window->Lamp() == CRelvaneDlg::kLampGreen; }, 10000));
    }
    void TearDown() override
    {
        WindowFixture::TearDown();
        m_kernelRunner.reset();
        if (m_kernelPanelAdapter) {
            char errText[kErrTextSize];
            m_kernelPanelAdapter->CloseCanDevice(errText, sizeof errText);
            m_kernelPanelAdapter->CanFinish(errText, sizeof errText);
        }
    }
    // On a kernel interface the link keeps the product's timings: the fixture's short time-outs
    // are meant for the in-process panel, which answers at once.
    void Customise(WindowOptions& options) override
    {
        if (m_kernelDevice.empty())
            return;
        options.device = m_kernelDevice;
        options.timings = LinkTimings{};
    }
    CSimPanel& Panel() { return m_kernelPanel ? *m_kernelPanel : *latest.load()->Panel(); }
    // Whether the panel is there (the in-process adapter makes a new one when it opens again).
    bool HasPanel() { return m_kernelPanel || latest.load()->Panel(); }
    bool Asked(const std::string& text) const
    {
        for (const auto& box : prompt.Boxes())
            if (box.text == text)
                return true;
        return false;
    }
    std::size_t ErrorBoxes() const
    {
        std::size_t n = 0;
        for (const auto& box : prompt.Boxes())
            n += box.icon == PromptIcon::Error ? 1 : 0;
        return n;
    }
    // The error boxes shown, "caption: text" a line, for failure messages.
    std::string ErrorBoxTexts() const
    {
        std::string texts;
        for (const auto& box : prompt.Boxes())
            if (box.icon == PromptIcon::Error)
                texts += box.caption + ": " + box.text + "\n";
        return texts;
    }

    std::atomic<CSimPanelAdapter*> latest{nullptr};
    int built = 0;

private:
    void PanelOnTheKernelInterface(const SimPanelOptions& options)
    {
        m_kernelPanel = std::make_unique<CSimPanel>(options);
        m_kernelPanelAdapter = CreateAdapter("SocketCAN Adapter");
        char errText[kErrTextSize] = {};
        ASSERT_TRUE(m_kernelPanelAdapter->Initialise(errText, sizeof errText, 6)) << errText;
        ASSERT_TRUE(m_kernelPanelAdapter->OpenCanDevice(errText, sizeof errText, m_kernelDevice.c_str(), 6)) << errText;
        m_kernelRunner = std::make_unique<CSimBusRunner>(*m_kernelPanelAdapter, *m_kernelPanel);
        m_kernelRunner->Start();
    }

    std::string m_kernelDevice;
    std::unique_ptr<CSimPanel> m_kernelPanel;
    std::unique_ptr<CCanInterface> m_kernelPanelAdapter;
    std::unique_ptr<CSimBusRunner> m_kernelRunner;
};

TEST_F(WindowOnSimulatedPanel, ReadWriteResetAndFirmwareFromTheMenus)
{
    // Read: the panel's configuration replaces the image and the pages reload.
    ConfigImage distinct;
    ResetToDefaults(distinct);
    distinct.ConfigBlock[1] = 'Q';
    distinct.ConfigBlock[17] = 1;
    distinct.AdminBlock[2] = 0x31;
    UpdateChecksums(distinct);
    Panel().SetMemory(distinct);
    window->Action("actionRead")->trigger();
    ASSERT_TRUE(
        WaitFor([&] { return window->Image().ConfigBlock == distinct.ConfigBlock || ErrorBoxes() > 0; }, 15000));
    EXPECT_TRUE(Asked("Configuration successfully recovered from the switch"));
    EXPECT_EQ(window->Image().AdminBlock, distinct.AdminBlock);
    EXPECT_EQ(window->Monitor()->Model().MonitorOn(), false); // transfers run in the load view

    // Write: the pages store into the image, the panel acknowledges and is not restarted (No).
    window->Image().ConfigBlock[1] = 'W';
    window->Tabs().ReloadAllPages();
    const int resetsBefore = Panel().Stats().resets;
    window->Action("actionWrite")->trigger();
    ASSERT_TRUE(WaitFor([&] { return Panel().Stats().blocksAccepted >= 1 || ErrorBoxes() > 0; }, 15000));
    ASSERT_TRUE(WaitFor(
        [&] { return Asked("Configuration successfully sent to the switch.\r\nRestart the switch now?."); }, 15000));
    EXPECT_EQ(Panel().Memory().ConfigBlock[1], 'W');
    EXPECT_EQ(Panel().Stats().resets, resetsBefore);

    // Reset asks first (No as default); Yes restarts the panel.
    window->Action("actionReset")->trigger();
    EXPECT_EQ(prompt.Boxes().back().buttons, PromptButtons::YesNoDefaultNo);
    EXPECT_EQ(Panel().Stats().resets, resetsBefore);
    AnswerYesTo("Are you sure that you wish to reset the switch?");
    window->Action("actionReset")->trigger();
    ASSERT_TRUE(WaitFor([&] { return HasPanel() && Panel().Stats().resets == resetsBefore + 1; }, 10000));
    ASSERT_TRUE(WaitFor([&] { return window->Lamp() == CRelvaneDlg::kLampGreen; }, 10000));

    // Firmware: the progress bar shows until 100 and the panel runs the new image.
    std::vector<std::uint8_t> firmware(3000);
    for (std::size_t i = 0; i < firmware.size(); ++i)
        firmware[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const std::string path = (settings.Dir() / "fw.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
    chosenFiles.push_back({QString::fromStdString(path), 0});
    prompt.SetAnswer({});
    window->Action("actionFirmware")->trigger();
    EXPECT_TRUE(window->ProgressVisible());
    ASSERT_TRUE(WaitFor([&] { return !window->ProgressVisible() || ErrorBoxes() > 0; }, 20000));
    EXPECT_EQ(window->ProgressValue(), 100);
    EXPECT_EQ(ErrorBoxes(), 0u) << ErrorBoxTexts();
    // The bar reaches 100 with the last data frame; the panel keeps the image once it has
    // checked the image's end frame, a moment later.
    EXPECT_TRUE(WaitFor([&] { return Panel().Firmware() == firmware; }, 10000));
    EXPECT_EQ(Panel().Firmware(), firmware);
    // The bar named the file with its size and CRC-32 while it was sent.
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", static_cast<unsigned>(Crc32(firmware.data(), firmware.size())));
    EXPECT_EQ(window->ProgressText().toStdString(),
              std::string("Firmware file fw.bin: 3000 bytes, CRC-32 ") + crc + "  100%");
}

// Files that are plainly not an image are refused with a box that says what they are, before
// any of them is sent; the progress bar never moves.
TEST_F(WindowOnSimulatedPanel, FirmwareFilesThatAreNotImagesAreRefused)
{
    const auto write = [&](const std::string& name, const std::string& bytes) {
        const std::string path = (settings.Dir() / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    };
    struct Case {
        std::string path;
        const char* sentence;
    };
    const Case cases[] = {
        {write("new.hex", ":0400000001020304F2\r\n:00000001FF\r\n"),
         "new.hex is an Intel HEX file (text), not a binary firmware image: nothing was sent. Make a binary "
         "of it first: objcopy -I ihex -O binary in.hex out.bin"},
        {write("new.s19", "S00600004844521B\nS1070000010203046E\nS9030000FC\n"),
         "new.s19 is a Motorola S-record file (text), not a binary firmware image: nothing was sent. Make a "
         "binary of it first: srec_cat in.s19 -motorola -o out.bin -binary"},
        {write("new.elf",
               std::string("\x7F"
                           "ELF\x01\x01\x01\0\0\0\0\0\0\0\0\0",
                           16)),
         "new.elf is an ELF program file, not a binary firmware image: nothing was sent. Make a binary of "
         "it first: objcopy -O binary in.elf out.bin"},
    };
    const int updatesBefore = Panel().Stats().firmwareUpdates;
    for (const Case& c : cases) {
        prompt.Clear();
        chosenFiles.push_back({QString::fromStdString(c.path), 0});
        window->Action("actionFirmware")->trigger();
        ASSERT_EQ(prompt.Boxes().size(), 1u) << c.path;
        EXPECT_EQ(prompt.Boxes()[0].text, c.sentence);
        EXPECT_EQ(prompt.Boxes()[0].caption, "File reading error");
        EXPECT_EQ(prompt.Boxes()[0].icon, PromptIcon::Error);
        QTest::qWait(100);
        EXPECT_EQ(window->ProgressValue(), 0);
        EXPECT_EQ(window->ProgressText().toStdString(), "0%");
        EXPECT_FALSE(window->Link()->FirmwareArmed());
    }
    EXPECT_EQ(Panel().Stats().firmwareUpdates, updatesBefore);
    EXPECT_EQ(Panel().Stats().firmwareChunksAccepted + Panel().Stats().firmwareChunksRejected, 0);
}

TEST_F(WindowOnSimulatedPanel, ExitDuringAFirmwareUploadAsksThenStopsTheLink)
{
    std::vector<std::uint8_t> firmware(60000, 0x5A);
    const std::string path = (settings.Dir() / "big.bin").string();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(firmware.data()), static_cast<std::streamsize>(firmware.size()));
    chosenFiles.push_back({QString::fromStdString(path), 0});
    // The panel takes the first chunk and never acknowledges it, so the upload is still going
    // when the window closes (acknowledged at once, the whole image can pass in a blink).
    Panel().SetNoAnswer(true);
    window->Action("actionFirmware")->trigger();
    ASSERT_TRUE(WaitFor([&] { return window->ProgressValue() > 0; }, 10000));
    ASSERT_TRUE(window->ProgressVisible()); // still sending

    window->close(); // No: the upload goes on
    EXPECT_FALSE(window->ExitConfirmed());
    AnswerYesTo("Are you sure you wish to exit?");
    window->close();
    EXPECT_TRUE(window->ExitConfirmed());
    EXPECT_FALSE(window->Link()->IsReceiving());
    EXPECT_FALSE(window->Link()->AdapterReady());
    window.reset(); // the link's threads end with the window
}

class WindowAdapterFails : public WindowFixture {};

TEST_F(WindowAdapterFails, PurpleLampAndTheAdaptersSentenceInTheList)
{
    bus->failOpen = true;
    Open();
    window->show();
    ASSERT_TRUE(WaitFor([&] { return window->Lamp() == CRelvaneDlg::kLampPurple; }, 5000));
    window->Tabs().SetCurrentIndex(CConfigTabs::kMonitorPage);
    window->Monitor()->RefreshNow();
    EXPECT_GE(window->Monitor()->TrafficList()->count(), 2);
    // Device commands are refused with the link's own boxes, nothing hangs.
    prompt.Clear();
    window->OnDeviceRead();
    EXPECT_TRUE(prompt.HasCaption("CAN Interface Error"));
}

} // namespace
