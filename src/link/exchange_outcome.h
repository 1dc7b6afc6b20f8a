#pragma once
// How one exchange with the panel ended: a read, a write, a reset, an LED test or a firmware
// upload. CLinkEngine emits exactly one outcome per exchange that it started or refused to start,
// after the boxes and events of that exchange (exchangeFinished). Whoever started the exchange
// decides from these fields; the sentences in it are for showing, never for deciding.
//
//   result          what it means for each exchange
//   Accepted        read: the configuration arrived with a valid checksum and is in the image;
//                   write / firmware: the panel acknowledged the whole image;
//                   reset / LED test: the adapter took the frame (the panel answers nothing)
//   Refused         the panel refused it (checksum or length mismatch, firmware rejected), or a
//                   block read kept failing its checksum
//   TimedOut        the panel did not answer within the exchange's time-out
//   AdapterError    the adapter did not take a frame that the exchange cannot do without;
//                   `sentence` is the adapter's own
//   NoAdapter       no adapter was open, nothing was sent
//   Unsendable      an identifier of the settings or of the configuration cannot be carried by
//                   a frame of its width; nothing was sent
//   FileError       the firmware file could not be opened, was empty, too large or plainly not
//                   an image; nothing was sent
//   Declined        a question that starts the exchange was answered No or Cancel
#include <QMetaType>

#include <cstddef>
#include <cstdint>
#include <string>

enum class Exchange { Read, Write, Reset, Leds, Firmware };

enum class ExchangeResult { Accepted, Refused, TimedOut, AdapterError, NoAdapter, Unsendable, FileError, Declined };

// Why the panel refused (Refused only).
enum class PanelRefusal { None, ChecksumMismatch, LengthMismatch, UnknownError };

struct ExchangeOutcome {
    Exchange exchange = Exchange::Read;
    ExchangeResult result = ExchangeResult::Accepted;
    PanelRefusal refusal = PanelRefusal::None;
    // The sentence that explains a failure: the adapter's (AdapterError), the panel's reason
    // (Refused), the file's problem (FileError); empty when there is none.
    std::string sentence;
    // Bytes of the configuration read or written (without the admin block), or of the firmware
    // image; 0 where nothing was moved.
    std::size_t bytes = 0;
    bool adminBlock = false; // the admin block was read or written as well
    bool restartRequested = false; // write / firmware: the panel was told to restart afterwards
    std::uint32_t crc32 = 0; // firmware: CRC-32 of the image

    bool Succeeded() const { return result == ExchangeResult::Accepted; }
};

// Lower-case names for printing and for machine-readable output ("read", "timed-out", ...).
const char* ExchangeName(Exchange exchange);
const char* ExchangeResultName(ExchangeResult result);
const char* PanelRefusalName(PanelRefusal refusal);

Q_DECLARE_METATYPE(ExchangeOutcome)
