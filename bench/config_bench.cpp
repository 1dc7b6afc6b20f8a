// Costs of the configuration core: the checksum over a whole block, a settings read (the receive
// thread reads "RxId" for every frame), a settings write, the default image and the hex text.
#include "config/config_image.h"
#include "config/hex_export.h"
#include "config/settings.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// A private settings file of typical size for the whole run.
class BenchSettings {
public:
    // Makes a private directory with mkdtemp, writes a settings file of four sections into it and
    // points the settings layer at that file; a failed mkdtemp aborts, so no benchmark runs
    // without its own file.
    BenchSettings()
    {
        // mkdtemp rewrites the trailing XXXXXX in place, so the string's own buffer is passed and
        // then kept as the directory path.
        std::string pattern = (std::filesystem::temp_directory_path() / "relvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            std::abort();
        m_dir = pattern;
        std::ofstream(m_dir / "Relvane.ini")
            << "[InterfaceAdapterType]\nAdapter=CAN USB Adapter\nInterfaceSpeed=7\nPacketDelayMs=2\n"
               "[Devices]\nProduct=PXU2\n"
               "DeviceName0=Eight\nDevNumSwit0=8\nDeviceName1=Twelve\nDevNumSwit1=12\n"
               "DeviceName2=Sixteen\nDevNumSwit2=16\nDeviceName3=Twenty\nDevNumSwit3=20\n"
               "[CAN]\nTxId=1936\nTxId29Bits=0\nRxId=96\nRxId29Bits=0\n";
        SetSettingsFileOverride((m_dir / "Relvane.ini").string());
    }
    ~BenchSettings()
    {
        // The override is cleared before the directory goes, so later settings calls no longer
        // name a removed file.
        SetSettingsFileOverride({});
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

private:
    std::filesystem::path m_dir;
};

void BM_ComputeChecksum1624(benchmark::State& state)
{
    ConfigImage image;
    // Bytes 0, 1, 2, … wrapping at 256, so the checksum runs over data that is not all zero.
    for (std::size_t i = 0; i < kConfigBlockSize; ++i)
        image.ConfigBlock[i] = static_cast<std::uint8_t>(i);
    for (auto _ : state)
        benchmark::DoNotOptimize(ComputeChecksum(image.ConfigBlock.data(), kConfigBlockSize));
    // Reporting the bytes lets the output show the checksum's throughput per second.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kConfigBlockSize);
}
BENCHMARK(BM_ComputeChecksum1624);

void BM_ReadIntSettingRxId(benchmark::State& state)
{
    BenchSettings settings;
    // Each iteration reads the same key from a file already in place, the cost the receive thread
    // pays per frame.
    std::uint32_t value = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(ReadIntSetting("CAN", "RxId", value));
}
BENCHMARK(BM_ReadIntSettingRxId);

void BM_WriteSetting(benchmark::State& state)
{
    BenchSettings settings;
    // ++n % 7 + 1 gives 2, 3, … 7, 1, 2, …, so every write stores a value different from the one
    // before.
    std::uint32_t n = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(WriteIntSetting("InterfaceAdapterType", "InterfaceSpeed", ++n % 7 + 1));
}
BENCHMARK(BM_WriteSetting)->Unit(benchmark::kMicrosecond);

void BM_ResetToDefaults(benchmark::State& state)
{
    BenchSettings settings;
    ConfigImage image;
    for (auto _ : state) {
        ResetToDefaults(image);
        benchmark::DoNotOptimize(image.ConfigBlock.data());
    }
}
BENCHMARK(BM_ResetToDefaults)->Unit(benchmark::kMicrosecond);

void BM_BuildHexTextFullAdmin(benchmark::State& state)
{
    // A default image, not reset, is enough here: only the text building is timed.
    ConfigImage image;
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildHexText(image, true, kConfigBlockSize));
}
BENCHMARK(BM_BuildHexTextFullAdmin)->Unit(benchmark::kMicrosecond);

} // namespace

// Supplies a main that parses the library's flags and runs every registered benchmark.
BENCHMARK_MAIN();
