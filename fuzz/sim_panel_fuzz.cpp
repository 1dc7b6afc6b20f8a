// The simulated panel's frame handling: any sequence of frames on its identifiers (and on
// others), with the panel running its normal firmware or sitting in its bootloader.
//
// Input: byte 0 chooses the product and whether the panel starts in its bootloader, byte 1 its
// software version; then 10 bytes per frame: an identifier choice, flags and length in one byte,
// and the eight data bytes. Every frame must be handled, and the panel must stop cleanly.
#include "config/config_image.h"
#include "fuzz_check.h"
#include "sim/sim_panel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const std::uint8_t kProducts[4] = {1, 4, 5, 4};
    SimPanelOptions options;
    options.productCode = kProducts[data[0] & 3];
    options.bootloaderSeeks = (data[0] & 4) ? 3 : 0;
    options.versionMajor = data[1] >> 6;
    options.versionMinor = data[1] & 0x3F;
    options.statusPeriodMs = 0; // only frames drive the panel, not its clock
    options.streamGapUs = 0;
    options.switchReports = (data[0] & 8) != 0;

    CSimPanel simPanel(options);
    std::atomic<std::uint64_t> sent{0};
    simPanel.SetSink([&sent](const CanFrame& frame) {
        FUZZ_CHECK(frame.length <= 8);
        sent.fetch_add(1);
    });
    const ConfigImage memory = simPanel.Memory();
    FUZZ_CHECK(simPanel.Start());

    std::uint64_t count = 0;
    for (std::size_t at = 2; at + 10 <= size; at += 10) {
        CanFrame frame;
        const std::uint8_t choice = data[at];
        switch (choice & 7) {
        case 0: frame.id = GetPanelId(memory, cfg::kReceiveId1); break;
        case 1: frame.id = GetPanelId(memory, cfg::kReceiveId2); break;
        case 2: frame.id = GetPanelId(memory, cfg::kLegacyReceiveId1); break;
        case 3: frame.id = CSimPanel::kBootloaderHostId; break;
        default: frame.id = static_cast<std::uint32_t>(choice) << 3 | (choice & 7); break;
        }
        frame.id &= 0x1FFFFFFFu;
        frame.flags = static_cast<std::uint8_t>(data[at + 1] >> 4) & (kFrameExtended | kFrameRemote | kFrameStatus);
        frame.length = static_cast<std::uint8_t>((data[at + 1] & 0x0F) % 9);
        std::memcpy(frame.data, data + at + 2, 8);
        simPanel.Receive(frame);
        ++count;
    }
    // Every frame is handled (none is lost from a queue of this size), in well under the limit.
    const bool handled = simPanel.WaitUntil(
        [count](const SimPanelStats& stats) { return stats.framesReceived >= count; }, std::chrono::seconds(20));
    FUZZ_CHECK(handled);
    simPanel.Stop();
    const SimPanelStats stats = simPanel.Stats();
    FUZZ_CHECK(stats.framesReceived == count);
    FUZZ_CHECK(stats.mode == SimPanelMode::Off);
    const ConfigImage after = simPanel.Memory();
    FUZZ_CHECK(after.ConfigBlock.size() == kConfigBlockSize);
    return 0;
}
