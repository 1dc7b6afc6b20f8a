#pragma once
// The binary interface of PEAK's PCAN-Basic library for Linux ("libpcanbasic.so"), declared from
// its documented types: a channel handle is a 16-bit word, a status a 32-bit double word, a
// parameter number one byte. Only what this program calls is declared. The stand-in library of
// the tests implements the same declarations.
#include <cstddef>
#include <cstdint>

namespace pcanbasic {

using Handle = std::uint16_t; // channel handle
using Status = std::uint32_t; // 0 = success
using Parameter = std::uint8_t; // CAN_GetValue / CAN_SetValue parameter number
using Baudrate = std::uint16_t; // BTR0/BTR1 bit-timing word
using HardwareType = std::uint8_t;
using FilterMode = std::uint8_t;

// The library's name on Linux, looked up through the normal library search path.
constexpr const char* kLibraryName = "libpcanbasic.so";

constexpr Handle kFirstUsbChannel = 0x51; // first of the USB channels 0x51-0x58
constexpr Status kStatusOk = 0;
constexpr Status kStatusReceiveQueueEmpty = 0x20;
constexpr Parameter kParamBusOffAutoReset = 7; // 4-byte value, 1 = on

// Message type bits.
constexpr std::uint8_t kMsgTypeRemote = 0x01;
constexpr std::uint8_t kMsgTypeExtended = 0x02;
constexpr std::uint8_t kMsgTypeStatus = 0x80;

// A CAN message as CAN_Read and CAN_Write exchange it.
struct Msg {
    std::uint32_t ID; // identifier
    std::uint8_t MSGTYPE; // kMsgType* bits
    std::uint8_t LEN; // data length 0-8
    std::uint8_t DATA[8];
};
static_assert(offsetof(Msg, ID) == 0);
static_assert(offsetof(Msg, MSGTYPE) == 4);
static_assert(offsetof(Msg, LEN) == 5);
static_assert(offsetof(Msg, DATA) == 6);
static_assert(sizeof(Msg) == 16);

// Reception time of a message.
struct Timestamp {
    std::uint32_t millis; // milliseconds
    std::uint16_t millis_overflow; // overflows of millis
    std::uint16_t micros; // microseconds 0-999
};
static_assert(offsetof(Timestamp, millis) == 0);
static_assert(offsetof(Timestamp, millis_overflow) == 4);
static_assert(offsetof(Timestamp, micros) == 6);
static_assert(sizeof(Timestamp) == 8);

// Entry points, each looked up by the name given in the comment.
extern "C" {
using InitializeFn = Status (*)(Handle channel, Baudrate btr0btr1, HardwareType hwType, std::uint32_t ioPort,
                                std::uint16_t interrupt); // CAN_Initialize
using UninitializeFn = Status (*)(Handle channel); // CAN_Uninitialize
using ResetFn = Status (*)(Handle channel); // CAN_Reset
using GetStatusFn = Status (*)(Handle channel); // CAN_GetStatus
using ReadFn = Status (*)(Handle channel, Msg* message, Timestamp* timestamp); // CAN_Read
using WriteFn = Status (*)(Handle channel, Msg* message); // CAN_Write
using FilterMessagesFn = Status (*)(Handle channel, std::uint32_t fromId, std::uint32_t toId,
                                    FilterMode mode); // CAN_FilterMessages
using GetValueFn = Status (*)(Handle channel, Parameter parameter, void* buffer,
                              std::uint32_t bufferLength); // CAN_GetValue
using SetValueFn = Status (*)(Handle channel, Parameter parameter, void* buffer,
                              std::uint32_t bufferLength); // CAN_SetValue
using GetErrorTextFn = Status (*)(Status error, std::uint16_t language, char* buffer); // CAN_GetErrorText
}

} // namespace pcanbasic
