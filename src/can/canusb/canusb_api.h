#pragma once
// The C interface of our CANUSB driver library, libcanusbdrv.so. The CCanUsb adapter loads the
// library at run time and looks the seven canusb_* functions up by name; the library talks to the
// adapter hardware over its ASCII serial protocol (see canusbdrv.cpp).
//
// Results: every function returns a signed 32-bit value; above 0 is success. The negative values
// are the CANUSB_ERR_* codes below. canusb_getFirstAdapter returns 0 when no adapter is attached.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// One CAN message as canusb_Read hands it out and canusb_Write takes it.
typedef struct CANMsg {
    uint32_t id; // identifier, without any marker bit
    uint32_t timestamp; // ms: the device's stamp (0-59999, wrapping) when the line carries one
        // (CANUSB_FLAG_TIMESTAMP asks for it), else ms since canusb_Open;
        // ignored on write
    uint8_t flags; // CANMSG_EXTENDED | CANMSG_RTR
    uint8_t len; // 0-8
    uint8_t data[8]; // bytes beyond len are not sent; canusb_Read sets them to 0
    uint8_t reserved[2]; // never read or written by the library
} CANMsg;

#define CANMSG_EXTENDED 0x80 // 29-bit identifier
#define CANMSG_RTR 0x40 // remote frame

// canusb_Open flags.
#define CANUSB_FLAG_TIMESTAMP 0x01 // ask the device to stamp received frames ("Z1")

// Result codes.
#define CANUSB_OK 1
#define CANUSB_ERR_GENERAL (-1) // out of resources (threads, pipes, handles)
#define CANUSB_ERR_OPEN (-2) // the serial device could not be opened or set up
#define CANUSB_ERR_COMMAND (-3) // the device refused a command (answered BEL)
#define CANUSB_ERR_NOT_OPEN (-4) // no channel with this handle (never opened, or closed)
#define CANUSB_ERR_BUSY (-5) // the device is already open in this process
#define CANUSB_ERR_INVALID_PARAM (-6) // bad argument: bit rate text, frame, buffer
#define CANUSB_ERR_NO_MESSAGE (-7) // canusb_Read: nothing is waiting (the normal case)
#define CANUSB_ERR_NO_DEVICE (-8) // no such adapter / no further adapter in the list
#define CANUSB_ERR_DEVICE_GONE (-9) // the device disappeared while open (unplugged)
#define CANUSB_ERR_TIMEOUT (-10) // the device did not answer in time

// Frames the library keeps for canusb_Read; further frames are dropped and counted.
#define CANUSB_RX_QUEUE_SIZE 4096

typedef int32_t (*canusb_Open_Fn)(const char* szID, const char* szBitrate, uint32_t acceptance_code,
                                  uint32_t acceptance_mask, uint32_t flags);
typedef int32_t (*canusb_Close_Fn)(int32_t handle);
typedef int32_t (*canusb_Read_Fn)(int32_t handle, CANMsg* msg);
typedef int32_t (*canusb_Write_Fn)(int32_t handle, CANMsg* msg);
typedef int32_t (*canusb_Flush_Fn)(int32_t handle, uint32_t flags);
typedef int32_t (*canusb_getFirstAdapter_Fn)(char* szAdapter, int size);
typedef int32_t (*canusb_getNextAdapter_Fn)(char* szAdapter, int size);

// Diagnostics of one open channel (our own addition, not needed by the adapter).
typedef struct CanUsbDrvCounters {
    uint32_t bytesReceived; // bytes read from the serial device and handled
    uint32_t framesReceived; // frames parsed (queued or dropped)
    uint32_t rxOverruns; // frames dropped because the receive queue was full
    uint32_t garbledLines; // lines dropped: bad syntax, overlong, cut short
    uint32_t strayAnswers; // answers that arrived when no command was waiting
    uint32_t framesSent; // frames the device accepted
} CanUsbDrvCounters;
typedef int32_t (*canusbdrv_GetCounters_Fn)(int32_t handle, CanUsbDrvCounters* counters);

#define CANUSBDRV_GET_COUNTERS "canusbdrv_GetCounters"

// The serial line speed in baud, as text, for the channels opened after the call (our own
// addition, optional for the adapter). The speed is the environment variable CANUSB_BAUD when it
// is set and not empty, else the text given here when it is not null or empty, else 3000000. A
// text that is not a standard speed (1200 ... 4000000) makes canusb_Open fail with
// CANUSB_ERR_INVALID_PARAM, a speed the device does not take with CANUSB_ERR_OPEN. Returns
// CANUSB_OK.
typedef int32_t (*canusbdrv_SetLineSpeed_Fn)(const char* baud);

#define CANUSBDRV_SET_LINE_SPEED "canusbdrv_SetLineSpeed"

// Why the serial device of the last canusb_Open failed (our own addition, optional for the
// adapter): returns the system's error number (errno) when that open ended in
// CANUSB_ERR_OPEN, or in CANUSB_ERR_NO_DEVICE because the device node could not be opened, and
// 0 otherwise (it succeeded, or failed for another reason); `device` gets the path of the serial
// device that open chose (cut to size - 1 characters; "" when it chose none). `device` may be
// null.
typedef int32_t (*canusbdrv_GetOpenError_Fn)(char* device, int size);

#define CANUSBDRV_GET_OPEN_ERROR "canusbdrv_GetOpenError"

// Waiting for received frames (our own addition, optional for the adapter, which polls
// canusb_Read without it). canusbdrv_WaitForFrame returns CANUSB_OK at once when a frame is
// waiting for canusb_Read, and otherwise as soon as one is queued; CANUSB_ERR_NO_MESSAGE after
// timeout_ms, when the device has just gone, when the channel is closed, or when
// canusbdrv_WakeWaiter was called for the handle (during the wait or since the last one ended);
// CANUSB_ERR_NOT_OPEN for a handle that is not open. canusbdrv_WakeWaiter may be called from
// any thread; it returns CANUSB_OK, or CANUSB_ERR_NOT_OPEN.
typedef int32_t (*canusbdrv_WaitForFrame_Fn)(int32_t handle, uint32_t timeout_ms);
typedef int32_t (*canusbdrv_WakeWaiter_Fn)(int32_t handle);

#define CANUSBDRV_WAIT_FOR_FRAME "canusbdrv_WaitForFrame"
#define CANUSBDRV_WAKE_WAITER "canusbdrv_WakeWaiter"

#ifdef __cplusplus
} // extern "C"

static_assert(sizeof(CANMsg) == 20, "CANMsg is 20 bytes");
static_assert(offsetof(CANMsg, id) == 0);
static_assert(offsetof(CANMsg, timestamp) == 4);
static_assert(offsetof(CANMsg, flags) == 8);
static_assert(offsetof(CANMsg, len) == 9);
static_assert(offsetof(CANMsg, data) == 10);
static_assert(offsetof(CANMsg, reserved) == 18);
#endif
