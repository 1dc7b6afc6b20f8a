// Any bytes as a firmware file: the check must name every refusal and never refuse an image,
// a text kind is never given to bytes that hold a NUL, and the CRC-32 agrees with the bit-by-bit
// definition.
#include "config/firmware_file.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::uint32_t BitwiseCrc32(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ ((crc & 1u) ? 0xEDB88320u : 0u);
    }
    return ~crc;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const FirmwareFileCheck check = CheckFirmwareFile("f.bin", data, size);
    FUZZ_CHECK((check.kind == FirmwareFileKind::Image) == check.refusal.empty());
    if (!check.refusal.empty())
        FUZZ_CHECK(check.refusal.rfind("f.bin is ", 0) == 0);
    const bool text = check.kind == FirmwareFileKind::IntelHex || check.kind == FirmwareFileKind::SRecord ||
        check.kind == FirmwareFileKind::Text;
    if (text)
        FUZZ_CHECK(std::memchr(data, 0, size) == nullptr);
    FUZZ_CHECK(Crc32(data, size) == BitwiseCrc32(data, size));
    return 0;
}
