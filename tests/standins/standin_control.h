#pragma once
// Fault and recording hooks of the stand-in driver libraries, next to the peer hooks of
// standin_peer.h. Tests use them to make a library call fail, to set the text the J2534 stand-in
// reports as its last error, and to see what the adapter passed to the library.
//
// Recorded calls: every call of an entry point is counted, and the arguments of its latest 64
// calls are kept as text lines (formats below), oldest first.
//
//   libpcanbasic.so                          (numbers in hex where the library documents them so)
//     CAN_Initialize     "0x%04X 0x%04X %u %u %u"  channel, bit-timing word, type, port, interrupt
//     CAN_Uninitialize   "0x%04X"                  channel
//     CAN_SetValue       "0x%04X %u %u %u"         channel, parameter, value (first 4 bytes), length
//     CAN_Read           "0x%04X"                  channel
//     CAN_Write          "0x%04X 0x%X 0x%02X %u"   channel, identifier, message type, length
//   J2534 stand-in
//     PassThruOpen       "null" or the name passed
//     PassThruClose      "%u"                      device
//     PassThruConnect    "%u %u 0x%X %u"           device, protocol, flags, baud rate
//     PassThruDisconnect "%u"                      channel
//     PassThruReadMsgs   "%u %u %u"                channel, count asked for, time-out
//     PassThruWriteMsgs  "%u %u %u"                channel, count passed, time-out
//     PassThruStartMsgFilter "%u %u mask=%s pattern=%s flow=%s"  channel, type, data bytes of the
//                        mask and pattern records in hex ("00 00 00 00"), "null" or "set"
//     PassThruStopMsgFilter  "%u %u"               channel, filter
//   Other entry points record an empty line.
//
// Behaviour of the stand-ins that tests rely on:
//  - frames injected while no channel is open (or that a J2534 pass filter blocks) are dropped:
//    StandinInject returns 0;
//  - libpcanbasic.so: channels 0x51-0x58 exist; CAN_Read of an empty queue returns 0x20;
//    calls on a channel that is not initialised return kStandinPcanNotInitialized;
//  - J2534 stand-in: PassThruOpen gives device 0x1001, PassThruConnect channel 0x2001,
//    PassThruStartMsgFilter filter 0x3001 and up. A pass filter passes a message when
//    (data byte AND mask byte) equals the pattern byte for each of the mask's bytes; with no pass
//    filter nothing is received. PassThruReadMsgs waits up to its time-out for the first message
//    only, then hands out up to the count asked for; it returns 0 when it filled the count,
//    9 (time-out) when the time-out was not 0 and it delivered fewer (possibly none), and
//    16 (buffer empty) when the time-out was 0 and nothing was waiting.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Status the PCAN stand-in returns for a channel that is not initialised, or a second
// initialisation of one that is.
#define kStandinPcanNotInitialized 0x4000000u
#define kStandinPcanInUse 0x8000000u
#define kStandinPcanIllegalChannel 0x1C00u

// From now on every call of `function` returns `status` and does nothing else (a read call
// delivers nothing), until StandinClearStatus or StandinReset. Returns 1 when the library has an
// entry point of that name.
typedef int (*StandinSetStatusFn)(const char* function, uint32_t status);
typedef void (*StandinClearStatusFn)(const char* function);
// The same for the next `calls` calls of `function` only (a write refused for one frame).
typedef int (*StandinFailCallsFn)(const char* function, uint32_t status, int calls);
// J2534 stand-in only: the text PassThruGetLastError reports after any failed call (an empty
// text restores the stand-in's own descriptions). At most 79 characters are kept.
typedef void (*StandinSetLastErrorFn)(const char* text);
// Number of calls of `function` since the last reset.
typedef int (*StandinCallCountFn)(const char* function);
// The recorded argument lines of `function`, joined by '\n', written NUL-terminated into
// `text` (cut to `size`). Returns the length of the whole text.
typedef size_t (*StandinCallHistoryFn)(const char* function, char* text, size_t size);
// Queues a record exactly as the read call hands it out, bypassing filters:
//   libpcanbasic.so: a 16-byte message record followed by an 8-byte time-stamp record (24 bytes);
//   J2534 stand-in:  one 4152-byte message record.
// Needs an open channel. Returns 1 when queued.
typedef int (*StandinInjectRawFn)(const void* record, size_t size);
// Forgets faults, recorded calls, queued frames, open devices and channels (not the peer).
typedef void (*StandinResetFn)(void);

#define STANDIN_SET_STATUS "StandinSetStatus"
#define STANDIN_CLEAR_STATUS "StandinClearStatus"
#define STANDIN_FAIL_CALLS "StandinFailCalls"
#define STANDIN_SET_LAST_ERROR "StandinSetLastError"
#define STANDIN_CALL_COUNT "StandinCallCount"
#define STANDIN_CALL_HISTORY "StandinCallHistory"
#define STANDIN_INJECT_RAW "StandinInjectRaw"
#define STANDIN_RESET "StandinReset"

#ifdef __cplusplus
}
#endif
