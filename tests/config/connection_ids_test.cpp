// The connection identifiers of the settings, checked by the CAN-Bus page's width rule.
#include "config/connection_ids.h"

#include "test_support.h"

#include <gtest/gtest.h>

namespace {

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(ConnectionIds, ImpossibleIdentifiersAreNamedWithTheirMend)
{
    struct Case {
        const char* can; // section [CAN]
        const char* txProblem; // a part of the TxId sentence, or "" for none
        const char* rxProblem; // the same for RxId
    };
    const Case cases[] = {
        {"", "", ""}, // missing keys: the defaults, which fit
        {"TxId=2047\nTxId29Bits=0\nRxId=96\n", "", ""},
        {"TxId=2048\nTxId29Bits=1\n", "", ""},
        {"TxId=536870911\nTxId29Bits=1\n", "", ""},
        {"TxId=abc\n", "", ""}, // unreadable: the default is used
        {"TxId=2048\nTxId29Bits=0\n", "TxId=2048 (0x800)", ""},
        {"TxId=2048\n", "while TxId29Bits is not 1", ""},
        {"TxId=536870912\nTxId29Bits=1\n", "not a 29-bit CAN identifier (at most 536870911, 0x1FFFFFFF", ""},
        {"RxId=4096\nRxId29Bits=0\n", "", "RxId=4096 (0x1000)"},
        {"TxId=2048\nRxId=2049\n", "TxId=2048", "RxId=2049"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.can);
        testsupport::ScopedSettings settings(std::string("[CAN]\n") + c.can);
        const ConnectionIdProblems problems = CheckConnectionIds();
        EXPECT_EQ(problems.txId.empty(), *c.txProblem == 0) << problems.txId;
        EXPECT_EQ(problems.rxId.empty(), *c.rxProblem == 0) << problems.rxId;
        EXPECT_TRUE(Contains(problems.txId, c.txProblem)) << problems.txId;
        EXPECT_TRUE(Contains(problems.rxId, c.rxProblem)) << problems.rxId;
        EXPECT_EQ(problems.Any(), *c.txProblem != 0 || *c.rxProblem != 0);
        // Each sentence names the file and how to mend the key.
        if (!problems.txId.empty()) {
            EXPECT_TRUE(Contains(problems.txId, "in section [CAN] of " + settings.path())) << problems.txId;
            EXPECT_TRUE(Contains(problems.txId, "set TxId to the panel's Receive ID 1 in decimal")) << problems.txId;
            EXPECT_TRUE(Contains(problems.txId, "connection Send ID on the CAN-Bus page")) << problems.txId;
            EXPECT_TRUE(Contains(problems.Text(), problems.txId));
        }
        if (!problems.rxId.empty()) {
            EXPECT_TRUE(Contains(problems.rxId, "set RxId to the panel's Send ID 1 in decimal")) << problems.rxId;
        }
    }
    // An 11-bit value that a 29-bit identifier could hold suggests the width key; a value beyond
    // 29 bits does not.
    testsupport::ScopedSettings eleven("[CAN]\nTxId=2048\nTxId29Bits=0\n");
    EXPECT_TRUE(Contains(CheckConnectionIds().txId, "set TxId29Bits=1 if it is a 29-bit identifier"));
    testsupport::ScopedSettings beyond("[CAN]\nTxId=4294967295\nTxId29Bits=0\n");
    EXPECT_FALSE(Contains(CheckConnectionIds().txId, "TxId29Bits=1 if"));
    EXPECT_FALSE(CheckConnectionIds().txId.empty());
}

} // namespace
