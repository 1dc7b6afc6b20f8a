/*
 * Turns a SocketCAN error frame into one line of words. Each error class bit set in the identifier
 * becomes a word. Classes that carry details in the data bytes get them in braces, built by
 * BitWords for bit-field bytes, ValueWord for single-value bytes and Braced for the name{a,b}
 * form. ErrorFrameText walks the classes in a fixed order and clears each handled bit from a
 * running remainder, so unknown class bits come out as hex. Likewise, detail bits that have no
 * table word come out as hex rather than being dropped.
 */
#include "cli/error_frame_text.h"

#include "config/text_format.h"

#include <linux/can.h>
#include <linux/can/error.h>

#ifndef CAN_ERR_CNT
// With this fallback the file builds against headers that lack CAN_ERR_CNT, and the has() test for
// the counters below still has a bit to check.
#define CAN_ERR_CNT 0x00000200U // the error counters in data[6] and data[7] (newer kernels' headers)
#endif

#include <cstdint>
#include <vector>

namespace cli {

namespace {

// One table entry: a bit (for BitWords) or a whole byte value (for ValueWord), with the text
// written for it.
struct Word {
    std::uint32_t value;
    const char* text;
};

// The bits of a detail byte that are set, as words; bits without a word as one hex number.
std::vector<std::string> BitWords(std::uint8_t byte, const std::vector<Word>& words)
{
    std::vector<std::string> out;
    // rest starts as the whole byte and loses each matched bit. For example, byte 0x0C with a word
    // only for 0x04 gives that word and then "0x08".
    std::uint8_t rest = byte;
    for (const Word& word : words) {
        // A word matches when any of its bits is set, so several words can come from one byte, in
        // table order.
        if ((byte & word.value) != 0) {
            out.emplace_back(word.text);
            rest = static_cast<std::uint8_t>(rest & ~word.value);
        }
    }
    if (rest != 0)
        out.push_back(FormatText("0x%02X", rest));
    return out;
}

// A detail byte that holds one value, as its word; a value without a word as `prefix` and hex.
std::string ValueWord(std::uint8_t byte, const std::vector<Word>& words, const char* prefix)
{
    // Only an exact match counts, and the first equal entry wins. A byte matching no word, say
    // 0x1F with prefix "at-", gives "at-0x1F".
    for (const Word& word : words) {
        if (byte == word.value)
            return word.text;
    }
    return FormatText("%s0x%02X", prefix, byte);
}

// With no details the bare name is returned; otherwise the details follow in braces,
// comma-separated, e.g. "lost-arbitration" and {"bit-5"} give "lost-arbitration{bit-5}".
std::string Braced(const std::string& name, const std::vector<std::string>& details)
{
    if (details.empty())
        return name;
    std::string text = name + "{";
    for (std::size_t i = 0; i < details.size(); ++i)
        text += (i == 0 ? "" : ",") + details[i];
    return text + "}";
}

// data[1]: the controller's state.
const std::vector<Word> kControllerWords = {
    {CAN_ERR_CRTL_RX_OVERFLOW, "rx-overflow"},
    {CAN_ERR_CRTL_TX_OVERFLOW, "tx-overflow"},
    {CAN_ERR_CRTL_RX_WARNING, "rx-warning"},
    {CAN_ERR_CRTL_TX_WARNING, "tx-warning"},
    {CAN_ERR_CRTL_RX_PASSIVE, "rx-passive"},
    {CAN_ERR_CRTL_TX_PASSIVE, "tx-passive"},
    {CAN_ERR_CRTL_ACTIVE, "recovered-to-error-active"},
};

// data[2]: what kind of protocol violation.
const std::vector<Word> kViolationWords = {
    {CAN_ERR_PROT_BIT, "bit-error"},
    {CAN_ERR_PROT_FORM, "form-error"},
    {CAN_ERR_PROT_STUFF, "stuff-error"},
    {CAN_ERR_PROT_BIT0, "bit0-error"},
    {CAN_ERR_PROT_BIT1, "bit1-error"},
    {CAN_ERR_PROT_OVERLOAD, "overload"},
    {CAN_ERR_PROT_ACTIVE, "active-error-flag"},
    {CAN_ERR_PROT_TX, "while-sending"},
};

// data[3]: where in the frame it happened.
const std::vector<Word> kLocationWords = {
    {CAN_ERR_PROT_LOC_SOF, "at-start-of-frame"},
    {CAN_ERR_PROT_LOC_ID28_21, "at-id-bits-28-21"},
    {CAN_ERR_PROT_LOC_ID20_18, "at-id-bits-20-18"},
    {CAN_ERR_PROT_LOC_SRTR, "at-substitute-rtr"},
    {CAN_ERR_PROT_LOC_IDE, "at-identifier-extension"},
    {CAN_ERR_PROT_LOC_ID17_13, "at-id-bits-17-13"},
    {CAN_ERR_PROT_LOC_ID12_05, "at-id-bits-12-5"},
    {CAN_ERR_PROT_LOC_ID04_00, "at-id-bits-4-0"},
    {CAN_ERR_PROT_LOC_RTR, "at-rtr"},
    {CAN_ERR_PROT_LOC_RES1, "at-reserved-bit-1"},
    {CAN_ERR_PROT_LOC_RES0, "at-reserved-bit-0"},
    {CAN_ERR_PROT_LOC_DLC, "at-data-length-code"},
    {CAN_ERR_PROT_LOC_DATA, "at-data-field"},
    {CAN_ERR_PROT_LOC_CRC_SEQ, "at-crc-sequence"},
    {CAN_ERR_PROT_LOC_CRC_DEL, "at-crc-delimiter"},
    {CAN_ERR_PROT_LOC_ACK, "at-ack-slot"},
    {CAN_ERR_PROT_LOC_ACK_DEL, "at-ack-delimiter"},
    {CAN_ERR_PROT_LOC_EOF, "at-end-of-frame"},
    {CAN_ERR_PROT_LOC_INTERM, "at-intermission"},
};

// data[4]: the low half tells CAN-high's wire, the high half CAN-low's.
const std::vector<Word> kCanHighWords = {
    {CAN_ERR_TRX_CANH_NO_WIRE, "canh-no-wire"},
    {CAN_ERR_TRX_CANH_SHORT_TO_BAT, "canh-short-to-battery"},
    {CAN_ERR_TRX_CANH_SHORT_TO_VCC, "canh-short-to-vcc"},
    {CAN_ERR_TRX_CANH_SHORT_TO_GND, "canh-short-to-ground"},
};
// These values lie in the high nibble of data[4]. ErrorFrameText passes data[4] & 0xF0 without
// shifting, so they compare against the masked byte as it stands.
const std::vector<Word> kCanLowWords = {
    {CAN_ERR_TRX_CANL_NO_WIRE, "canl-no-wire"},
    {CAN_ERR_TRX_CANL_SHORT_TO_BAT, "canl-short-to-battery"},
    {CAN_ERR_TRX_CANL_SHORT_TO_VCC, "canl-short-to-vcc"},
    {CAN_ERR_TRX_CANL_SHORT_TO_GND, "canl-short-to-ground"},
    {CAN_ERR_TRX_CANL_SHORT_TO_CANH, "canl-short-to-canh"},
};

} // namespace

// Builds one word per error class, in the order of the checks below. For example, classes
// CRTL|BUSERROR with data[1] holding the two warning bits give
// "controller-problem{rx-warning,tx-warning} bus-error".
std::string ErrorFrameText(const CanFrame& frame)
{
    // Only the class bits inside CAN_ERR_MASK are looked at; the flag bits above them never reach
    // the words.
    const std::uint32_t classes = frame.id & CAN_ERR_MASK;
    const std::uint8_t* data = frame.data;
    std::vector<std::string> words;
    std::uint32_t rest = classes;
    // Every has() call clears its bit from rest, whether or not the bit is set. This makes each
    // class known here count as handled before the loop at the end reports what remains.
    const auto has = [&](std::uint32_t bit) {
        rest &= ~bit;
        return (classes & bit) != 0;
    };
    if (has(CAN_ERR_TX_TIMEOUT))
        words.emplace_back("tx-timeout");
    // data[0] equal to CAN_ERR_LOSTARB_UNSPEC adds no detail; any other value is written as the
    // bit number, e.g. 5 gives "lost-arbitration{bit-5}".
    if (has(CAN_ERR_LOSTARB))
        words.push_back(Braced("lost-arbitration",
                               data[0] == CAN_ERR_LOSTARB_UNSPEC
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{FormatText("bit-%u", static_cast<unsigned>(data[0]))}));
    if (has(CAN_ERR_CRTL))
        words.push_back(Braced("controller-problem", BitWords(data[1], kControllerWords)));
    if (has(CAN_ERR_PROT)) {
        std::vector<std::string> details = BitWords(data[2], kViolationWords);
        // The location follows the violation words and is left out when unspecified. A location
        // without a word is written with the "at-" prefix and hex.
        if (data[3] != CAN_ERR_PROT_LOC_UNSPEC)
            details.push_back(ValueWord(data[3], kLocationWords, "at-"));
        words.push_back(Braced("protocol-violation", details));
    }
    if (has(CAN_ERR_TRX)) {
        std::vector<std::string> details;
        // The low nibble describes CAN-high and the high nibble CAN-low, and each nibble is
        // matched as one value rather than bit by bit. A zero nibble adds nothing, so data[4] of 0
        // prints a bare "transceiver-status".
        if ((data[4] & 0x0F) != 0)
            details.push_back(ValueWord(static_cast<std::uint8_t>(data[4] & 0x0F), kCanHighWords, "canh-"));
        if ((data[4] & 0xF0) != 0)
            details.push_back(ValueWord(static_cast<std::uint8_t>(data[4] & 0xF0), kCanLowWords, "canl-"));
        words.push_back(Braced("transceiver-status", details));
    }
    if (has(CAN_ERR_ACK))
        words.emplace_back("no-acknowledgement");
    if (has(CAN_ERR_BUSOFF))
        words.emplace_back("bus-off");
    if (has(CAN_ERR_BUSERROR))
        words.emplace_back("bus-error");
    if (has(CAN_ERR_RESTARTED))
        words.emplace_back("restarted");
    // data[6] is printed as the transmit counter and data[7] as the receive counter, both in
    // decimal.
    if (has(CAN_ERR_CNT))
        words.push_back(
            FormatText("error-counters{tx=%u,rx=%u}", static_cast<unsigned>(data[6]), static_cast<unsigned>(data[7])));
    // Tries each single bit from 1 up to CAN_ERR_MASK; bit != 0 ends the loop if shifting runs
    // past bit 31. A leftover rest of 0x400 gives "class-0x400".
    for (std::uint32_t bit = 1; bit != 0 && bit <= CAN_ERR_MASK; bit <<= 1) {
        if ((rest & bit) != 0)
            words.push_back(FormatText("class-0x%X", static_cast<unsigned>(bit)));
    }
    // Reached only when the identifier has no class bit at all, since every set bit produces a
    // word above.
    if (words.empty())
        return "no-error-class";
    std::string text;
    // Words are joined by single blanks, with no blank before the first.
    for (const std::string& word : words)
        text += (text.empty() ? "" : " ") + word;
    return text;
}

} // namespace cli
