// The command line of relvane: the options of relvane-cli that apply to the window, for one run.
#include "app/relvane_app.h"

#include <gtest/gtest.h>

namespace {

TEST(AppOptions, ParsesTheRunOptionsAndLeavesQtsOwnToQt)
{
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
    EXPECT_FALSE(none.adapter || none.device || none.speed || none.settings);
    EXPECT_TRUE(CRelvaneApp::ParseOptions({"--help"}).help);
    EXPECT_TRUE(CRelvaneApp::ParseOptions({"--version"}).version);
}

TEST(AppOptions, RefusesWhatItCannotUse)
{
    const std::vector<std::vector<std::string>> wrong = {
        {"--speed", "8"}, {"--speed", "0"},      {"--speed", "07"},
        {"--speed"},      {"--adapter", "Peak"}, {"--adapter", "simulated panel"},
        {"--settings"},   {"--device="},         {"--adaptor", "Simulated Panel"},
    };
    for (const auto& args : wrong)
        EXPECT_FALSE(CRelvaneApp::ParseOptions(args).error.empty()) << args[0];
}

} // namespace
