#include "link/panel_protocol.h"

#include "config/config_image.h"

namespace panel {

bool IsValidProduct(std::uint8_t product)
{
    return product == kProductPxu1 || product == kProductPxu2 || product == kProductKlb;
}

ConfigTransferParams ConfigParamsForVersion(int major, int minor)
{
    if (major == 0 && minor <= 10)
        return {5, kReducedConfigSize, 0, true};
    if (major == 0 && minor == 11)
        return {5, kConfigBlockSize, 1, false};
    return {4, kConfigBlockSize, 1, false};
}

FirmwareTransferParams FirmwareParamsForVersion(int major, int minor)
{
    if (major == 0 && minor <= 11)
        return {1024, 5};
    return {2048, 4};
}

void PutTxIdBytes(CanFrame& frame, std::uint32_t txId)
{
    frame.data[1] = static_cast<std::uint8_t>((txId >> 24) & 0x7F);
    frame.data[2] = static_cast<std::uint8_t>(txId >> 16);
    frame.data[3] = static_cast<std::uint8_t>(txId >> 8);
    frame.data[4] = static_cast<std::uint8_t>(txId);
}

std::uint16_t HeaderChecksum(const CanFrame& frame)
{
    std::uint8_t bytes[8] = {};
    for (int i = 0; i < 6; ++i)
        bytes[i] = frame.data[i];
    return ComputeChecksum(bytes, sizeof bytes);
}

void PutLowFirst(CanFrame& frame, int index, std::uint16_t value)
{
    frame.data[index] = static_cast<std::uint8_t>(value & 0xFF);
    frame.data[index + 1] = static_cast<std::uint8_t>(value >> 8);
}

void PutHeaderChecksum(CanFrame& frame)
{
    PutLowFirst(frame, 6, HeaderChecksum(frame));
}

void PutBigEndian24(CanFrame& frame, int index, std::uint32_t value)
{
    frame.data[index] = static_cast<std::uint8_t>(value >> 16);
    frame.data[index + 1] = static_cast<std::uint8_t>(value >> 8);
    frame.data[index + 2] = static_cast<std::uint8_t>(value);
}

CanFrame BuildRequestFrame(const CanFrame& header, std::uint8_t command, std::uint32_t txId)
{
    CanFrame frame = header;
    frame.data[0] = command;
    PutTxIdBytes(frame, txId);
    frame.data[5] = 0;
    PutHeaderChecksum(frame);
    return frame;
}

CanFrame BuildBlockEndFrame(const CanFrame& header, std::uint8_t command, std::uint8_t kind,
                            std::uint32_t length, std::uint16_t checksum)
{
    CanFrame frame = header;
    frame.data[0] = command;
    frame.data[1] = kind;
    PutBigEndian24(frame, 2, length);
    frame.data[5] = 0;
    PutLowFirst(frame, 6, checksum);
    return frame;
}

CanFrame BuildLedTestFrame(std::uint32_t id, std::uint32_t maskA, std::uint32_t maskB)
{
    CanFrame frame;
    frame.id = id;
    frame.flags = 0;
    frame.length = 8;
    frame.data[0] = kLedStatus;
    PutBigEndian24(frame, 1, maskA);
    frame.data[4] = 0;
    PutBigEndian24(frame, 5, maskB);
    return frame;
}

bool IsValidAnnouncement(const CanFrame& frame)
{
    if (frame.data[0] != kAnnouncement || !IsValidProduct(frame.data[5]))
        return false;
    const std::uint16_t sent = static_cast<std::uint16_t>(frame.data[6] | (frame.data[7] << 8));
    return HeaderChecksum(frame) == sent;
}

std::uint32_t BitCost(const CanFrame& frame)
{
    const std::uint32_t overhead = (frame.flags & kFrameExtended) ? 70 : 50;
    return 8u * frame.length + overhead;
}

std::uint32_t LoadBudgetForSpeedIndex(int index)
{
    static constexpr std::uint32_t kBudgets[] = {1, 1000, 2000, 5000, 12500, 25000, 50000, 100000};
    return index >= 0 && index <= 7 ? kBudgets[index] : 1;
}

} // namespace panel
