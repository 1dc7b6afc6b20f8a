#pragma once
// The utility's own connection identifiers in section "CAN" of the settings ("TxId" with
// "TxId29Bits", "RxId" with "RxId29Bits"), checked by the CAN-Bus page's identifier rule. A
// value that its width cannot carry (TxId=2048 with TxId29Bits=0, written by hand or by an older
// version) makes every frame to the panel impossible; the check says so once, in words that
// name the key, its value and the mend, instead of an adapter error from every send.
//
//   const ConnectionIdProblems problems = CheckConnectionIds();
//   if (!problems.txId.empty()) ...  // nothing can be sent to the panel
//   box(problems.Text());
#include <string>

struct ConnectionIdProblems {
    std::string txId; // empty: "TxId" is missing, unreadable (then its default is used) or fits
    std::string rxId; // the same for "RxId"

    bool Any() const { return !txId.empty() || !rxId.empty(); }
    // Both sentences, the one for TxId first, separated by a blank.
    std::string Text() const;
};

// Reads the four keys of section "CAN" and checks both identifiers.
ConnectionIdProblems CheckConnectionIds();

// The caption of the message box that shows the problems.
constexpr const char* kConnectionIdCaption = "CAN Settings Error";
