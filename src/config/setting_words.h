#pragma once
// The values of the bit-rate settings as people write them on a command line, turned into what
// the settings store: "500k", "500kbit/s", "500000" and "0.5M" all mean speed code 6. (The
// adapters' names are read by the adapter catalogue, adapters/adapter_catalogue.h.)
//
//   if (const auto code = SpeedCodeFromText(arg)) use(*code);   // 1-7
//   else fail("unknown bit rate: " + std::string(kSpeedForms));
#include <optional>
#include <string>

// The bit rates of the speed codes 1-7, in kbit/s.
constexpr int kSpeedKbits[8] = {0, 10, 20, 50, 125, 250, 500, 1000};

// The speed code 1-7 for a code ("6"), a rate in kbit/s ("500k", "500 kbps", "500kbit/s",
// "500"), in bit/s ("500000", "500000bps") or in Mbit/s ("1M", "1Mbps", "0.5M"); letters in any
// case. Nothing for a rate that no code gives or a text that is no rate.
std::optional<int> SpeedCodeFromText(const std::string& text);

// The accepted forms, for the message that refuses a value.
constexpr const char* kSpeedForms =
    "a speed code 1-7 or a bit rate of 10, 20, 50, 125, 250, 500 or 1000 kbit/s, written e.g. 500k, 500kbps, "
    "500kbit/s, 500000 or 1M";

// The sentence that refuses `text` as the value of a --speed option, the same for both programs:
// "--speed: unknown bit rate '100k'; give a speed code 1-7 or ...".
std::string SpeedOptionRefusal(const std::string& text);

// The speed code of the "InterfaceSpeed" setting (section [InterfaceAdapterType]) as the window
// takes it: the stored code when it is 1-7, else 7 (1000 kbit/s). A missing or empty key simply
// takes the default; only a key that holds something else (0, 9, "fast") is `invalid`, worth a
// word to the user, with the stored text in `stored`.
struct InterfaceSpeedSetting {
    int code = 7;
    bool invalid = false;
    std::string stored;
};
InterfaceSpeedSetting ReadInterfaceSpeedSetting();
