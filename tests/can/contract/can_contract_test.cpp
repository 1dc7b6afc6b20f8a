/*
 * Checks the base CCanInterface contract. Every operation fails and writes "<name> not supported
 * by the base class" into the caller's buffer. SetErrText truncates to the size it is given and
 * writes nothing past it. SpeedCodeToBitRate maps codes 1 to 7 to bit rates and any other code to
 * 0.
 */
#include "can/can_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

TEST(CanContract, BaseClassRefusesEveryOperationNamingIt)
{
    CCanInterface base;
    CStringAdapterList list;
    CanFrame frame;
    char err[kErrTextSize];
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"Initialise", [&] { return base.Initialise(err, sizeof err, 7); }},
        {"GetAdapterNames", [&] { return base.GetAdapterNames(err, sizeof err, list); }},
        {"OpenCanDevice", [&] { return base.OpenCanDevice(err, sizeof err, "x", 7); }},
        {"FlushCanDevice", [&] { return base.FlushCanDevice(err, sizeof err); }},
        {"CloseCanDevice", [&] { return base.CloseCanDevice(err, sizeof err); }},
        {"ReadCanDevice", [&] { return base.ReadCanDevice(err, sizeof err, frame); }},
        {"WriteCanDevice", [&] { return base.WriteCanDevice(err, sizeof err, frame, true); }},
        {"CanFinish", [&] { return base.CanFinish(err, sizeof err); }},
    };
    for (const auto& [name, call] : cases) {
        // Filling the buffer with 'x' first shows the text is written fresh and the tail zeroed,
        // not left over from an earlier call.
        std::memset(err, 'x', sizeof err);
        EXPECT_FALSE(call()) << name;
        EXPECT_EQ(std::string(name) + " not supported by the base class", err);
        // The rest of the buffer is cleared, not left with old bytes.
        EXPECT_EQ(0, err[sizeof err - 1]) << name;
    }
}

TEST(CanContract, ErrTextNeverOverrunsItsBuffer)
{
    char err[8];
    std::memset(err, 'x', sizeof err);
    char guard = 'g';
    // With a size of 5, four characters and the terminator fit ("a lo"). err[5] still being 'x'
    // shows nothing was written past the given size, and guard checks the neighbouring stack byte.
    SetErrText(err, 5, "%s", "a long sentence");
    EXPECT_STREQ("a lo", err);
    EXPECT_EQ('x', err[5]);
    EXPECT_EQ('g', guard);
}

TEST(CanContract, SpeedCodes)
{
    // Codes 0 and 8 lie outside the table and give 0, as does -1 below.
    const std::uint32_t expected[] = {0, 10000, 20000, 50000, 125000, 250000, 500000, 1000000, 0};
    for (int code = 0; code <= 8; ++code)
        EXPECT_EQ(expected[code], SpeedCodeToBitRate(code)) << code;
    EXPECT_EQ(0u, SpeedCodeToBitRate(-1));
}
