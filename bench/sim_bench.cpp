// Simulated panel: a whole configuration read and a whole configuration write through the
// in-process adapter, polled as the link's receive thread polls it.
#include "config/settings.h"
#include "sim/sim_panel_adapter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// Builds a request frame: the command in byte 0, the id 0x790 repeated high byte first in bytes 3
// and 4, and the checksum low byte first in bytes 6 and 7.
CanFrame Request(std::uint8_t command)
{
    CanFrame frame;
    frame.id = 0x790;
    frame.length = 8;
    const std::uint8_t head[6] = {command, 0, 0, 0x07, 0x90, 0};
    std::memcpy(frame.data, head, 6);
    // The checksum is taken over a zeroed 8-byte copy, so bytes 6 and 7 count as zero whatever
    // frame.data held before they are set.
    std::uint8_t bytes[8] = {};
    std::memcpy(bytes, head, 6);
    const std::uint16_t sum = ComputeChecksum(bytes, 8);
    frame.data[6] = static_cast<std::uint8_t>(sum & 0xFF);
    frame.data[7] = static_cast<std::uint8_t>(sum >> 8);
    return frame;
}

// Reads until a frame with command `d0` arrives; returns the frames read.
int ReadUntil(CSimPanelAdapter& adapter, std::uint8_t d0)
{
    char err[kErrTextSize];
    int frames = 0;
    // There is no time limit: this returns only once a frame whose byte 0 equals d0 arrives, and
    // frames with other commands are counted too.
    for (;;) {
        CanFrame frame;
        if (adapter.ReadCanDevice(err, sizeof err, frame)) {
            ++frames;
            if (frame.data[0] == d0)
                return frames;
        } else {
            // An empty read sleeps 100 µs and then polls again.
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    }
}

struct Bench {
    explicit Bench(std::uint32_t gapUs)
    {
        // mkstemp creates a unique file; only its name is kept, so the descriptor is closed at
        // once.
        char path[] = "/tmp/relvane-bench-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0)
            close(fd);
        settingsPath = path;
        // Settings are redirected to the temporary file, and the destructor undoes this.
        SetSettingsFileOverride(settingsPath);
        SimPanelOptions options;
        // Periodic and unsolicited panel output is zeroed or switched off; only the stream gap
        // varies, taken from the benchmark argument.
        options.statusPeriodMs = 0;
        options.announce = false;
        options.switchReports = false;
        options.bootloaderSeeks = 0;
        options.streamGapUs = gapUs;
        adapter = std::make_unique<CSimPanelAdapter>(options);
        char err[kErrTextSize];
        adapter->Initialise(err, sizeof err, 6);
        adapter->OpenCanDevice(err, sizeof err, "", 6);
    }
    ~Bench()
    {
        char err[kErrTextSize];
        // The adapter is finished before the settings override is cleared and its file removed.
        adapter->CanFinish(err, sizeof err);
        SetSettingsFileOverride({});
        std::remove(settingsPath.c_str());
    }
    std::string settingsPath;
    std::unique_ptr<CSimPanelAdapter> adapter;
};

void BM_ReadConfiguration(benchmark::State& state)
{
    Bench bench(static_cast<std::uint32_t>(state.range(0)));
    char err[kErrTextSize];
    for (auto _ : state) {
        // Each iteration sends command 45 and waits for a frame with command 3.
        bench.adapter->WriteCanDevice(err, sizeof err, Request(45), true);
        benchmark::DoNotOptimize(ReadUntil(*bench.adapter, 3));
    }
}
// Runs with stream gaps of 0 and 200 µs, and times real time because waiting sleeps rather than
// using CPU.
BENCHMARK(BM_ReadConfiguration)->Arg(0)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriteConfiguration(benchmark::State& state)
{
    Bench bench(0);
    // The panel's memory is copied once, so every iteration writes the same image back.
    const ConfigImage image = bench.adapter->Panel()->Memory();
    char err[kErrTextSize];
    for (auto _ : state) {
        unsigned packet = 0;
        // Sends one frame per 4 bytes, with the packet number high byte first; for example, packet
        // 300 gives data[1] = 1 and data[2] = 44.
        for (std::size_t at = 0; at < kConfigBlockSize; at += 4, ++packet) {
            CanFrame frame;
            frame.id = 0x790;
            frame.length = 8;
            frame.data[0] = 43;
            frame.data[1] = static_cast<std::uint8_t>(packet >> 8);
            frame.data[2] = static_cast<std::uint8_t>(packet);
            std::memcpy(frame.data + 3, image.ConfigBlock.data() + at, 4);
            bench.adapter->WriteCanDevice(err, sizeof err, frame, true);
        }
        // The closing frame carries command 3, the block size high byte first in bytes 3 and 4,
        // and the checksum of the whole block low byte first.
        const std::uint16_t sum = ComputeChecksum(image.ConfigBlock.data(), kConfigBlockSize);
        CanFrame end;
        end.id = 0x790;
        end.length = 8;
        const std::uint8_t bytes[8] = {3,
                                       0,
                                       0,
                                       kConfigBlockSize >> 8,
                                       kConfigBlockSize & 0xFF,
                                       0,
                                       static_cast<std::uint8_t>(sum & 0xFF),
                                       static_cast<std::uint8_t>(sum >> 8)};
        std::memcpy(end.data, bytes, 8);
        bench.adapter->WriteCanDevice(err, sizeof err, end, true);
        // The write counts as done when a frame with command 5 arrives.
        benchmark::DoNotOptimize(ReadUntil(*bench.adapter, 5));
    }
}
BENCHMARK(BM_WriteConfiguration)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
