/*
 * Gives the lower-case names of the exchange kinds, the results and the panel refusals, with one
 * switch for each enumeration.
 */
#include "link/exchange_outcome.h"

const char* ExchangeName(Exchange exchange)
{
    switch (exchange) {
    case Exchange::Read: return "read";
    case Exchange::Write: return "write";
    case Exchange::Reset: return "reset";
    case Exchange::Leds: return "leds";
    case Exchange::Firmware: return "firmware";
    }
    // Reached only for a value outside the enumeration, which then prints as the first
    // enumerator's name.
    return "read";
}

const char* ExchangeResultName(ExchangeResult result)
{
    switch (result) {
    case ExchangeResult::Accepted: return "accepted";
    case ExchangeResult::Refused: return "refused";
    case ExchangeResult::TimedOut: return "timed-out";
    case ExchangeResult::AdapterError: return "adapter-error";
    case ExchangeResult::NoAdapter: return "no-adapter";
    case ExchangeResult::Unsendable: return "unsendable";
    case ExchangeResult::FileError: return "file-error";
    case ExchangeResult::Declined: return "declined";
    }
    return "accepted";
}

// PanelRefusal::None, the refusal of every result except Refused, prints as "none".
const char* PanelRefusalName(PanelRefusal refusal)
{
    switch (refusal) {
    case PanelRefusal::None: return "none";
    case PanelRefusal::ChecksumMismatch: return "checksum-mismatch";
    case PanelRefusal::LengthMismatch: return "length-mismatch";
    case PanelRefusal::UnknownError: return "unknown-error";
    }
    return "none";
}
