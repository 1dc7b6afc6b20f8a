#pragma once
// Check for the two-writer stress tests of the adapters: two threads each write `perWriter`
// frames, writer 0x100 and writer 0x200, every frame carrying its sequence number in data bytes
// 0-3 and its identifier in bytes 4-7. Whatever the interleaving, every frame must arrive once,
// whole, and each writer's frames in the order written.
#include "can/can_interface.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

inline void ExpectTwoWriterStreamsInOrder(const std::vector<CanFrame>& frames, int perWriter)
{
    ASSERT_EQ(2u * static_cast<unsigned>(perWriter), frames.size());
    int next[2] = {0, 0};
    for (const CanFrame& frame : frames) {
        int sequence = 0;
        std::uint32_t id = 0;
        std::memcpy(&sequence, frame.data, sizeof sequence);
        std::memcpy(&id, frame.data + 4, sizeof id);
        ASSERT_EQ(frame.id, id);
        ASSERT_TRUE(id == 0x100 || id == 0x200);
        EXPECT_EQ(next[id == 0x200], sequence);
        next[id == 0x200] = sequence + 1;
    }
}
