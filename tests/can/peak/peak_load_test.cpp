// CPeakCan when libpcanbasic.so cannot be used. CTest runs this program once per case, each
// with its own LD_LIBRARY_PATH, and names the case in RELVANE_PEAK_LOAD_CASE:
//   missing                no libpcanbasic.so on the search path
//   broken                 a libpcanbasic.so that is not a library
//   omit_CAN_Write         a library without CAN_Write
//   omit_CAN_GetErrorText  a library without CAN_GetErrorText (never called, still required)
#include "can/peak/peak_can.h"
#include "support/scripted_prompt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

namespace {

TEST(PeakLibraryLoading, ReportsTheSentenceOfTheCase)
{
    const char* variable = std::getenv("RELVANE_PEAK_LOAD_CASE");
    if (variable == nullptr)
        GTEST_SKIP() << "RELVANE_PEAK_LOAD_CASE not set";
    const std::string scenario = variable;
    const bool loads = scenario.rfind("omit_", 0) == 0;

    testsupport::CScriptedPrompt prompt{PromptAnswer::Ok};
    testsupport::ScopedCurrentPrompt currentPrompt{prompt};
    CPeakCan adapter;
    char err[kErrTextSize];
    EXPECT_FALSE(adapter.Initialise(err, sizeof err, 6));
    const auto boxes = prompt.Boxes();
    if (loads) {
        EXPECT_STREQ("InitialiseCanDevice could not find a function in libpcanbasic.so", err);
        EXPECT_TRUE(boxes.empty());
        // The library stays loaded.
        void* handle = dlopen(pcanbasic::kLibraryName, RTLD_NOW | RTLD_NOLOAD);
        EXPECT_NE(nullptr, handle);
        if (handle != nullptr)
            dlclose(handle);
    } else {
        EXPECT_STREQ("Unable to find the DLL libpcanbasic.so", err);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Unable to find the DLL libpcanbasic.so", boxes[0].text);
        EXPECT_EQ("CAN Interface Error", boxes[0].caption);
        EXPECT_EQ(PromptIcon::Error, boxes[0].icon);
        EXPECT_EQ(PromptButtons::Ok, boxes[0].buttons);

        // The next adapter (start-up builds it again a second later) tells it in its sentence
        // only: one box per run while the library stays missing.
        CPeakCan again;
        char againErr[kErrTextSize];
        EXPECT_FALSE(again.Initialise(againErr, sizeof againErr, 6));
        EXPECT_STREQ("Unable to find the DLL libpcanbasic.so", againErr);
        EXPECT_EQ(1u, prompt.Boxes().size());
    }

    // Whatever went wrong, the other operations fail cleanly instead of calling into nothing.
    CStringAdapterList list;
    EXPECT_TRUE(adapter.GetAdapterNames(err, sizeof err, list));
    EXPECT_FALSE(adapter.OpenCanDevice(err, sizeof err, "Peak CAN - USB 1", 6));
    EXPECT_STREQ("libpcanbasic.so is not loaded", err);
    CanFrame frame;
    EXPECT_FALSE(adapter.ReadCanDevice(err, sizeof err, frame));
    EXPECT_FALSE(adapter.WriteCanDevice(err, sizeof err, frame, true));
    EXPECT_FALSE(adapter.CloseCanDevice(err, sizeof err));
    EXPECT_TRUE(adapter.CanFinish(err, sizeof err));
}

} // namespace
