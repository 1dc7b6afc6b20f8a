#pragma once
// Test hooks exported by the stand-in driver libraries (libpcanbasic.so, the J2534 stand-in).
// Those libraries are built for tests only and never installed. Besides the vendor entry points
// they export these C functions, through which a peer that the test controls (a test body, or
// the simulated panel) sits on the far side of the "bus":
//  - every frame the adapter writes through the library is handed to the peer callback, on the
//    thread that wrote it;
//  - frames the peer injects are queued inside the library and handed out by the library's read
//    call, in order.
// A test reaches the hooks by dlopen()ing the same library name that the adapter loads (the
// loader returns the same handle) and looking the functions up with dlsym.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct StandinFrame {
    uint32_t id; // identifier without marker
    uint8_t extended; // 1 = 29-bit identifier
    uint8_t remote; // 1 = RTR frame
    uint8_t length; // 0-8
    uint8_t data[8];
};

typedef void (*StandinTxCallback)(void* context, const struct StandinFrame* frame);

// Installs (or, with a null callback, removes) the peer that receives written frames.
typedef void (*StandinSetPeerFn)(StandinTxCallback callback, void* context);
// Queues a frame for the adapter to read. Thread-safe. Returns 1 when queued.
typedef int (*StandinInjectFn)(const struct StandinFrame* frame);

#define STANDIN_SET_PEER "StandinSetPeer"
#define STANDIN_INJECT "StandinInject"

#ifdef __cplusplus
}
#endif
