#pragma once
// The binary interface of an SAE J2534 (version 04.04) pass-thru library, declared from the
// published API: every integer of the interface is 32 bits wide (the API's "unsigned long" is a
// 4-byte number), a status is 0 on success. Only what this program uses is declared. The
// stand-in library of the tests implements the same declarations.
#include <cstddef>
#include <cstdint>

namespace passthru {

using Status = std::int32_t;

// Status values.
constexpr Status kNoError = 0x00;
constexpr Status kErrNotSupported = 0x01;
constexpr Status kErrInvalidChannelId = 0x02;
constexpr Status kErrInvalidProtocolId = 0x03;
constexpr Status kErrNullParameter = 0x04;
constexpr Status kErrInvalidFlags = 0x06;
constexpr Status kErrFailed = 0x07;
constexpr Status kErrDeviceNotConnected = 0x08;
constexpr Status kErrTimeout = 0x09;
constexpr Status kErrInvalidMsg = 0x0A;
constexpr Status kErrExceededLimit = 0x0C;
constexpr Status kErrDeviceInUse = 0x0E;
constexpr Status kErrBufferEmpty = 0x10;
constexpr Status kErrChannelInUse = 0x14;
constexpr Status kErrInvalidFilterId = 0x16;
constexpr Status kErrInvalidDeviceId = 0x1A;

constexpr std::uint32_t kProtocolCan = 5;
constexpr std::uint32_t kCanIdBoth = 0x800; // connect flag: 11-bit and 29-bit identifiers
constexpr std::uint32_t kCan29BitId = 0x100; // transmit flag and receive status bit
constexpr std::uint32_t kPassFilter = 1;
constexpr std::size_t kLastErrorSize = 80; // PassThruGetLastError writes at most 80 bytes

constexpr std::size_t kMessageDataSize = 4128;

// A message as PassThruReadMsgs, PassThruWriteMsgs and PassThruStartMsgFilter exchange it.
// A CAN frame occupies the data area as the identifier (4 bytes, most significant first)
// followed by the data bytes; DataSize counts both.
struct Message {
    std::uint32_t ProtocolID;
    std::uint32_t RxStatus;
    std::uint32_t TxFlags;
    std::uint32_t Timestamp;
    std::uint32_t DataSize;
    std::uint32_t ExtraDataIndex;
    std::uint8_t Data[kMessageDataSize];
};
static_assert(offsetof(Message, ProtocolID) == 0);
static_assert(offsetof(Message, RxStatus) == 4);
static_assert(offsetof(Message, TxFlags) == 8);
static_assert(offsetof(Message, Timestamp) == 12);
static_assert(offsetof(Message, DataSize) == 16);
static_assert(offsetof(Message, ExtraDataIndex) == 20);
static_assert(offsetof(Message, Data) == 24);
static_assert(sizeof(Message) == 4152);

// Entry points, each looked up by the name given in the comment.
extern "C" {
using OpenFn = Status (*)(void* name, std::uint32_t* deviceId); // PassThruOpen
using CloseFn = Status (*)(std::uint32_t deviceId); // PassThruClose
using ConnectFn = Status (*)(std::uint32_t deviceId, std::uint32_t protocolId, std::uint32_t flags,
                             std::uint32_t baudRate, std::uint32_t* channelId); // PassThruConnect
using DisconnectFn = Status (*)(std::uint32_t channelId); // PassThruDisconnect
using ReadMsgsFn = Status (*)(std::uint32_t channelId, Message* messages, std::uint32_t* count,
                              std::uint32_t timeoutMs); // PassThruReadMsgs
using WriteMsgsFn = Status (*)(std::uint32_t channelId, Message* messages, std::uint32_t* count,
                               std::uint32_t timeoutMs); // PassThruWriteMsgs
using StartPeriodicMsgFn = Status (*)(std::uint32_t channelId, Message* message, std::uint32_t* messageId,
                                      std::uint32_t intervalMs); // PassThruStartPeriodicMsg
using StopPeriodicMsgFn = Status (*)(std::uint32_t channelId, std::uint32_t messageId); // PassThruStopPeriodicMsg
using StartMsgFilterFn = Status (*)(std::uint32_t channelId, std::uint32_t filterType, Message* mask, Message* pattern,
                                    Message* flowControl,
                                    std::uint32_t* filterId); // PassThruStartMsgFilter
using StopMsgFilterFn = Status (*)(std::uint32_t channelId, std::uint32_t filterId); // PassThruStopMsgFilter
using SetProgrammingVoltageFn = Status (*)(std::uint32_t deviceId, std::uint32_t pin,
                                           std::uint32_t voltage); // PassThruSetProgrammingVoltage
using ReadVersionFn = Status (*)(std::uint32_t deviceId, char* firmwareVersion, char* dllVersion,
                                 char* apiVersion); // PassThruReadVersion
using GetLastErrorFn = Status (*)(char* errorDescription); // PassThruGetLastError
using IoctlFn = Status (*)(std::uint32_t channelId, std::uint32_t ioctlId, void* input,
                           void* output); // PassThruIoctl
}

} // namespace passthru
