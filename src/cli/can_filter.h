#pragma once
// The frame filters of `monitor --filter` and `replay --filter`, in the notation of candump's
// filters (can-utils), which the kernel's CAN_RAW sockets apply:
//
//   123          exactly this standard identifier (1-3 hex digits), data and remote frames
//   18FF0010     exactly this extended identifier (4-8 hex digits)
//   ID:MASK      frames whose identifier AND MASK equals ID AND MASK
//   ID~MASK      frames whose identifier AND MASK differs from ID AND MASK (also ~ID:MASK)
//   #ERRMASK     error frames whose error class (the bits of <linux/can/error.h>) shares a bit
//                with ERRMASK
//
// Numbers are hexadecimal, 0x optional. ID and MASK are compared as the kernel compares them:
// the frame's identifier carries bit 31 (0x80000000) when it is extended and bit 30 (0x40000000)
// when it is a remote frame, and an ID written with 8 hex digits has bit 31 set, so that
// 18FF0010:1FFFFFFF is extended only, 123:7FF takes standard and extended frames whose low 11
// bits are 123, and 123:C00007FF only standard data frames 123. Several filters (words, or
// filters separated by commas in one word: 123:7FF,#FFFFFFFF) let a frame pass when any of them
// does. Identifier filters never pass an error frame and the error mask passes nothing else;
// without identifier filters every data and remote frame passes, without an error mask no error
// frame. Without any filter every frame passes.
//
//   CCanFilter filter;
//   std::string why;
//   if (!filter.Add("060:7FF,#FFFFFFFF", why)) fail(why);
//   if (filter.Passes(frame)) print(frame);
#include "can/can_interface.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The --filter lines of --help (monitor and replay).
#define CAN_FILTER_HELP                                                                                  \
    "  --filter FILTER ...  only frames that pass one of these filters, in candump's notation (hex):\n"  \
    "                   ID        this identifier: 1-3 digits standard (123), 4-8 extended (18FF0010)\n" \
    "                   ID:MASK   frames whose identifier AND MASK equals ID AND MASK; an ID of 8\n"     \
    "                             digits is extended; MASK bit 31 (80000000) compares the frame\n"       \
    "                             format, bit 30 remote frames (123:C00007FF: standard data frames)\n"   \
    "                   ID~MASK   (or ~ID:MASK) frames whose identifier AND MASK differs\n"              \
    "                   #ERRMASK  error frames of these classes of linux/can/error.h (#FFFFFFFF: all;\n" \
    "                             quote the # for the shell)\n"                                          \
    "                   Filters in several words or joined by commas (060:7FF,#FFFFFFFF) let a frame\n"  \
    "                   pass when any one does. Without an ID filter every data frame passes, without\n" \
    "                   #ERRMASK no error frame; without --filter every frame passes\n"

namespace cli {

class CCanFilter {
public:
    // Adds the filters of one word (one filter, or several separated by commas). False, with the
    // reason in `why` and nothing added, for a word that is not in the notation.
    bool Add(std::string_view word, std::string& why);

    // True when no filter was added: every frame passes.
    bool Empty() const { return m_rules.empty() && !m_errorMaskGiven; }

    // Whether `frame` passes the filters. Safe from any thread once the filters are added.
    bool Passes(const CanFrame& frame) const;

private:
    struct Rule {
        std::uint32_t id; // already ANDed with mask
        std::uint32_t mask;
        bool inverted;
    };
    std::vector<Rule> m_rules;
    std::uint32_t m_errorMask = 0;
    bool m_errorMaskGiven = false;
};

// Takes the option "--filter WORD ..." (every word after it up to the next "--" option) and
// "--filter=WORD" out of `args`, adding the words to `filter`; the other arguments go to `rest`
// in their order. False with the reason in `why` for a word that is not a filter, or for a
// --filter without any.
bool TakeFilterOption(const std::vector<std::string>& args, std::vector<std::string>& rest, CCanFilter& filter,
                      std::string& why);

} // namespace cli
