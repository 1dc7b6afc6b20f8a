// The CANUSB driver's serial line decoder: any bytes, cut into lines at CR as the driver's
// reader does. Every line is either refused or decoded into a frame that encodes back to a
// transmit command which decodes to the same frame; bit-rate texts give a command or nothing.
#include "can/canusb/slcan_codec.h"
#include "fuzz_check.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {

void CheckLine(std::string_view line)
{
    const canusb::ParsedLine parsed = canusb::ParseLine(line);
    if (parsed.kind != canusb::LineKind::Frame)
        return;
    const CANMsg& msg = parsed.msg;
    FUZZ_CHECK(msg.len <= 8);
    const bool extended = (msg.flags & CANMSG_EXTENDED) != 0;
    FUZZ_CHECK(msg.id <= (extended ? 0x1FFFFFFFu : 0x7FFu));
    const auto command = canusb::FormatTransmit(msg);
    FUZZ_CHECK(command.has_value());
    FUZZ_CHECK(command->size() <= canusb::kMaxLineLength);
    const canusb::ParsedLine again = canusb::ParseLine(*command);
    FUZZ_CHECK(again.kind == canusb::LineKind::Frame);
    FUZZ_CHECK(!again.hasTimeStamp);
    FUZZ_CHECK(again.msg.id == msg.id && again.msg.flags == msg.flags && again.msg.len == msg.len);
    if ((msg.flags & CANMSG_RTR) == 0)
        FUZZ_CHECK(std::memcmp(again.msg.data, msg.data, msg.len) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckLine(input);
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t end = std::min(input.find('\r', start), input.size());
        CheckLine(input.substr(start, end - start));
        start = end + 1;
    }
    const std::string text(input.substr(0, input.find('\0'))); // a C string for the bit rate
    if (const auto command = canusb::BitRateCommand(text.c_str()))
        FUZZ_CHECK(command->size() == 2 || command->size() == 5);
    return 0;
}
