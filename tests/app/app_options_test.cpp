// The command line of relvane: the options of relvane-cli that apply to the window, for one run.
#include "app/relvane_app.h"

#include <gtest/gtest.h>

namespace {

TEST(AppOptions, ParsesTheRunOptionsAndLeavesQtsOwnToQt)
{
    // Mixes both spellings of an option's value (a separate argument and `--device=`), and ends
    // with Qt's own `-platform offscreen`, which must not produce an error.
    const AppOptions o = CRelvaneApp::ParseOptions({"--settings", "/tmp/x.ini", "--adapter", "Simulated Panel",
                                                    "--device=virtualcan:tcp://127.0.0.1:4000/can0", "--speed", "5",
                                                    "-platform", "offscreen"});
    EXPECT_TRUE(o.error.empty()) << o.error;
    EXPECT_EQ(o.settings, "/tmp/x.ini");
    EXPECT_EQ(o.adapter, "Simulated Panel");
    EXPECT_EQ(o.device, "virtualcan:tcp://127.0.0.1:4000/can0");
    EXPECT_EQ(o.speed, 5);
    EXPECT_FALSE(o.help);

    const AppOptions none = CRelvaneApp::ParseOptions({});
    EXPECT_TRUE(none.error.empty());
    // Every field stays unset when no arguments are given, rather than taking a default value.
    EXPECT_FALSE(none.adapter || none.device || none.speed || none.settings);
    EXPECT_TRUE(CRelvaneApp::ParseOptions({"--help"}).help);
    EXPECT_TRUE(CRelvaneApp::ParseOptions({"--version"}).version);
}

TEST(AppOptions, SpeedTakesTheFormsOfRelvaneCli)
{
    struct Case {
        const char* value;
        int code;
    };
    // The codes 1 to 7 follow the seven rates of the error sentence in order. For example,
    // 250kbit/s is the fifth rate, giving 5. "3" is already a code, "125" is read as kbit/s and
    // "500000" as bit/s.
    const Case cases[] = {{"500k", 6}, {"500000", 6}, {"0.5M", 6}, {"500kbps", 6}, {"250kbit/s", 5},
                          {"1M", 7},   {"1000k", 7},  {"10k", 1},  {"125", 4},     {"3", 3}};
    for (const Case& c : cases) {
        const AppOptions o = CRelvaneApp::ParseOptions({"--speed", c.value});
        EXPECT_TRUE(o.error.empty()) << c.value << ": " << o.error;
        EXPECT_EQ(o.speed, c.code) << c.value;
        // The same value written as `--speed=value` must give the same code.
        EXPECT_EQ(CRelvaneApp::ParseOptions({std::string("--speed=") + c.value}).speed, c.code) << c.value;
    }
    // A rate no code gives is refused with relvane-cli's sentence.
    EXPECT_EQ(CRelvaneApp::ParseOptions({"--speed", "100k"}).error,
              "--speed: unknown bit rate '100k'; give a speed code 1-7 or a bit rate of 10, 20, 50, 125, 250, 500 "
              "or 1000 kbit/s, written e.g. 500k, 500kbps, 500kbit/s, 500000 or 1M");
}

// --adapter takes the names relvane-cli takes: the settings' values, the menu's and the short
// ones, in any case, each standing for the settings' value.
TEST(AppOptions, AdapterTakesTheNamesOfRelvaneCli)
{
    // Pairs of a name typed on the command line and the setting value it must become.
    const std::pair<const char*, const char*> cases[] = {
        {"sim", "Simulated Panel"},
        {"SocketCAN", "SocketCAN Adapter"},
        {"pcan", "Peak CAN Adapter"},
        {"slcan", "CAN USB Adapter"},
        {"EFI Technology CAN Adapter", "EFI CAN Adapter"},
        {"simulated panel", "Simulated Panel"},
    };
    for (const auto& [name, setting] : cases) {
        const AppOptions o = CRelvaneApp::ParseOptions({"--adapter", name});
        EXPECT_TRUE(o.error.empty()) << name << ": " << o.error;
        EXPECT_EQ(o.adapter, setting) << name;
    }
    const std::string error = CRelvaneApp::ParseOptions({"--adapter", "Peaky"}).error;
    // `rfind(..., 0) == 0` checks only the start of the message. The rest is the adapter name
    // list, whose wording the catalogue test fixes.
    EXPECT_EQ(error.rfind("--adapter: unknown adapter 'Peaky'; the adapters are \"Peak CAN Adapter\"", 0), 0u) << error;
}

TEST(AppOptions, RefusesWhatItCannotUse)
{
    // "07" is refused although 7 is a valid code, and "simulated" is refused as an adapter name.
    // An option missing its value, an empty `--device=` and the misspelt `--adaptor` are refused
    // too.
    const std::vector<std::vector<std::string>> wrong = {
        {"--speed", "8"}, {"--speed", "0"},       {"--speed", "07"},
        {"--speed"},      {"--adapter", "Peaky"}, {"--adapter", "simulated"},
        {"--settings"},   {"--device="},          {"--adaptor", "Simulated Panel"},
    };
    for (const auto& args : wrong)
        EXPECT_FALSE(CRelvaneApp::ParseOptions(args).error.empty()) << args[0];
}

} // namespace
