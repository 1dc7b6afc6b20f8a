// The --filter notation against what candump's filters let through on a CAN_RAW socket, and
// error frames in words as the monitor and decode show them.
#include "cli/can_filter.h"
#include "cli/error_frame_text.h"
#include "cli/monitor_output.h"
#include "link/monitor_model.h"

#include <gtest/gtest.h>

#include <QJsonObject>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

// Checks the --filter notation and the wording of error frames through the cli helpers. Frame
// builds each test frame from an ID, flags and up to eight data bytes, with length set to the
// number of bytes given. Shared frames pass through each filter case, where words go one by one to
// CCanFilter::Add and each frame is checked with Passes. TakeFilterOption is checked on whole
// argument lists. ErrorFrameText, MonitorLine and FrameJson are compared against fixed strings and
// against CMonitorModel's own line format.
CanFrame Frame(std::uint32_t id, std::uint8_t flags = 0, std::initializer_list<std::uint8_t> data = {})
{
    CanFrame frame;
    frame.id = id;
    frame.flags = flags;
    frame.length = static_cast<std::uint8_t>(data.size());
    std::size_t i = 0;
    for (const std::uint8_t byte : data)
        frame.data[i++] = byte;
    return frame;
}

// The frames every filter is tried on.
const CanFrame kStd123 = Frame(0x123);
// Same ID as kStd123 but flagged remote, so only a mask that also compares the remote bit can tell
// the two apart.
const CanFrame kStd123Remote = Frame(0x123, kFrameRemote);
const CanFrame kStd124 = Frame(0x124);
const CanFrame kStd1FF = Frame(0x1FF);
const CanFrame kStd234 = Frame(0x234);
// Same ID value as kStd123 but extended, so the filters have to tell the two frame formats apart.
const CanFrame kExt123 = Frame(0x123, kFrameExtended);
const CanFrame kExt1FFFF923 = Frame(0x1FFFF923, kFrameExtended);
const CanFrame kExt18FF0010 = Frame(0x18FF0010, kFrameExtended);
const CanFrame kExt18FE0010 = Frame(0x18FE0010, kFrameExtended);
const CanFrame kExt1234 = Frame(0x1234, kFrameExtended);
// The status flag makes this an error frame; its ID 0x004 is the class and data byte 1 the detail,
// shown later as controller-problem{rx-overflow}.
const CanFrame kErrController = Frame(0x004, kFrameStatus, {0, 0x01, 0, 0, 0, 0, 0, 0});
// A bus-off error frame with no detail bits, which stops for #4 and passes for #40.
const CanFrame kErrBusOff = Frame(0x040, kFrameStatus, {0, 0, 0, 0, 0, 0, 0, 0});

TEST(CanFilter, FramesPassAsCandumpsFiltersLetThemThrough)
{
    struct Case {
        // Each word goes to Add on its own, so a case with several words checks that filters add
        // up across calls.
        std::vector<const char*> words;
        std::vector<const CanFrame*> pass;
        std::vector<const CanFrame*> stop;
    };
    // Worked example for 100:700: 0x123 & 0x700 = 0x100 matches, 0x234 & 0x700 = 0x200 does not.
    // For 1234:FFFFFFFF the standard frame 0x234 passes because 0x1234 & 0x7FF = 0x234. For
    // 18FF0000:1FFF0000, 0x18FE0010 masks to 0x18FE0000 and stops.
    const Case cases[] = {
        // A bare identifier: exactly that one, standard with 1-3 digits, extended with more.
        {{"123"}, {&kStd123, &kStd123Remote}, {&kExt123, &kStd124, &kErrController}},
        {{"0x123"}, {&kStd123}, {&kExt123}},
        {{"00000123"}, {&kExt123}, {&kStd123, &kExt1FFFF923}},
        {{"18FF0010"}, {&kExt18FF0010}, {&kExt18FE0010, &kStd1FF}},
        // ID:MASK compares the masked bits; a mask without bit 31 takes both frame formats.
        {{"123:7FF"}, {&kStd123, &kStd123Remote, &kExt123, &kExt1FFFF923}, {&kStd124, &kErrController}},
        {{"100:700"}, {&kStd123, &kStd124, &kStd1FF}, {&kStd234}},
        {{"123:C00007FF"}, {&kStd123}, {&kStd123Remote, &kExt123}},
        {{"18FF0010:1FFFFFFF"}, {&kExt18FF0010}, {&kExt18FE0010, &kStd123}},
        {{"18FF0000:1FFF0000"}, {&kExt18FF0010}, {&kExt18FE0010}},
        {{"0:0"}, {&kStd123, &kExt18FF0010, &kStd123Remote}, {&kErrController}},
        // The kernel compares a standard ID's 11 bits when the mask asks for the frame format.
        {{"1234:FFFFFFFF"}, {&kStd234}, {&kExt1234, &kStd123}},
        // ID~MASK and ~ID:MASK invert the comparison.
        {{"123~7FF"}, {&kStd124, &kExt18FF0010}, {&kStd123, &kExt123, &kErrController}},
        {{"~123:7FF"}, {&kStd124, &kExt18FF0010}, {&kStd123, &kExt123}},
        // #ERRMASK: error frames whose class shares a bit; data frames all pass without an ID filter.
        {{"#4"}, {&kErrController, &kStd123, &kExt18FF0010}, {&kErrBusOff}},
        {{"#FFFFFFFF"}, {&kErrController, &kErrBusOff, &kStd124}, {}},
        // Several filters: any one lets a frame pass, in one word or in several.
        {{"123,#40"}, {&kStd123, &kErrBusOff}, {&kStd124, &kErrController}},
        {{"123", "124"}, {&kStd123, &kStd124}, {&kStd1FF, &kExt123}},
        {{"123:7FF,18FF0010"}, {&kStd123, &kExt123, &kExt18FF0010}, {&kExt18FE0010}},
    };
    // Each case starts from a fresh filter, so no filter carries over from an earlier case.
    for (const Case& c : cases) {
        std::string name;
        cli::CCanFilter filter;
        for (const char* word : c.words) {
            // The words are joined with spaces to make the trace name, which shows which case a
            // failed expectation belongs to.
            name += std::string(name.empty() ? "" : " ") + word;
            std::string why;
            // ASSERT ends the test on a refused word, since checking frames against a filter that
            // is only partly built would mislead.
            ASSERT_TRUE(filter.Add(word, why)) << word << ": " << why;
        }
        SCOPED_TRACE(name);
        for (const CanFrame* frame : c.pass)
            EXPECT_TRUE(filter.Passes(*frame)) << "id " << std::hex << frame->id << " flags " << int(frame->flags);
        for (const CanFrame* frame : c.stop)
            EXPECT_FALSE(filter.Passes(*frame)) << "id " << std::hex << frame->id << " flags " << int(frame->flags);
    }

    // Without any filter every frame passes, error frames too.
    const cli::CCanFilter none;
    // A default-constructed filter reports Empty, and the loop below shows that an empty filter
    // lets everything through.
    EXPECT_TRUE(none.Empty());
    for (const CanFrame* frame : {&kStd123, &kExt18FF0010, &kErrController, &kErrBusOff})
        EXPECT_TRUE(none.Passes(*frame));
}

TEST(CanFilter, WordsOutsideTheNotationAreRefusedWithTheReason)
{
    struct Case {
        const char* word;
        const char* why;
    };
    const Case cases[] = {
        {"12G", "\"12G\" is not a filter: not an identifier of 1-8 hex digits"},
        {"800", "the standard identifier 800 is above 7FF"},
        {"3FFFFFFF", "the extended identifier 3FFFFFFF is above 1FFFFFFF"},
        {"123456789", "not an identifier of 1-8 hex digits"},
        {"123:", "ID and MASK must be 1-8 hex digits each"},
        {":7FF", "ID and MASK must be 1-8 hex digits each"},
        {"123:7FF:1", "ID and MASK must be 1-8 hex digits each"},
        {"~123", "\"~123\" is not a filter"},
        {"~123~7FF", "\"~123~7FF\" is not a filter"},
        {"#", "the error mask is not 1-8 hex digits"},
        {"#XYZ", "the error mask is not 1-8 hex digits"},
        {"", "an empty filter"},
        {"123,", "an empty filter"},
        {"j", "not an identifier of 1-8 hex digits"},
    };
    for (const Case& c : cases) {
        cli::CCanFilter filter;
        std::string why;
        EXPECT_FALSE(filter.Add(c.word, why)) << c.word;
        // The reason only has to contain the expected text, so Add may put more words around it.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.word << ": " << why;
        // A refused word adds nothing, not even its good part.
        EXPECT_TRUE(filter.Empty()) << c.word;
    }
    cli::CCanFilter filter;
    std::string why;
    // A list with one bad item is refused as a whole, and the valid 123 before it is not kept.
    EXPECT_FALSE(filter.Add("123,12G", why));
    EXPECT_TRUE(filter.Empty());
}

TEST(CanFilter, TheOptionTakesItsWordsUpToTheNextOption)
{
    std::vector<std::string> rest;
    cli::CCanFilter filter;
    std::string why;
    // The words after --filter are taken until the next "--" argument, and --filter=WORD adds one
    // more, so the filter here holds 123, #4 and 124.
    ASSERT_TRUE(
        cli::TakeFilterOption({"--seconds", "2", "--filter", "123", "#4", "--json", "--filter=124"}, rest, filter, why))
        << why;
    // The arguments that are not filters stay in rest, in their original order.
    EXPECT_EQ(rest, (std::vector<std::string>{"--seconds", "2", "--json"}));
    for (const CanFrame* frame : {&kStd123, &kStd124, &kErrController})
        EXPECT_TRUE(filter.Passes(*frame));
    // 1FF stops because ID filters are present, so #4 no longer lets every data frame through.
    EXPECT_FALSE(filter.Passes(kStd1FF));

    // --filter without a word, and a word that is not a filter.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--filter"}, {"--filter", "--json"}, {"--filter", "7G0"}, {"--filter="}}) {
        cli::CCanFilter refused;
        std::vector<std::string> left;
        // A refusal must always come with a reason.
        EXPECT_FALSE(cli::TakeFilterOption(args, left, refused, why)) << args.back();
        EXPECT_FALSE(why.empty());
    }
}

// ---- error frames in words ------------------------------------------------------------------------

TEST(ErrorFrameText, ClassesAndTheirDetails)
{
    struct Case {
        CanFrame frame;
        const char* text;
    };
    // The texts show the pattern: a class with no detail bits prints without braces, unknown bits
    // print in hex, as in {0x80}, at-0x1F and class-0x400, and several classes print in order from
    // the lowest bit. For example 0x460 gives no-acknowledgement (0x020), bus-off (0x040) and
    // class-0x400.
    const Case cases[] = {
        {Frame(0x004, kFrameStatus, {0, 0x01, 0, 0, 0, 0, 0, 0}), "controller-problem{rx-overflow}"},
        {Frame(0x004, kFrameStatus, {0, 0x0C, 0, 0, 0, 0, 0, 0}), "controller-problem{rx-warning,tx-warning}"},
        {Frame(0x004, kFrameStatus, {0, 0x40, 0, 0, 0, 0, 0, 0}), "controller-problem{recovered-to-error-active}"},
        {Frame(0x004, kFrameStatus, {0, 0x80, 0, 0, 0, 0, 0, 0}), "controller-problem{0x80}"},
        {Frame(0x004, kFrameStatus), "controller-problem"},
        {Frame(0x088, kFrameStatus, {0, 0, 0x04, 0x0A, 0, 0, 0, 0}),
         "protocol-violation{stuff-error,at-data-field} bus-error"},
        {Frame(0x008, kFrameStatus, {0, 0, 0x88, 0x19, 0, 0, 0, 0}),
         "protocol-violation{bit0-error,while-sending,at-ack-slot}"},
        {Frame(0x008, kFrameStatus, {0, 0, 0, 0x1F, 0, 0, 0, 0}), "protocol-violation{at-0x1F}"},
        {Frame(0x002, kFrameStatus, {5, 0, 0, 0, 0, 0, 0, 0}), "lost-arbitration{bit-5}"},
        {Frame(0x002, kFrameStatus), "lost-arbitration"},
        {Frame(0x010, kFrameStatus, {0, 0, 0, 0, 0x74, 0, 0, 0}),
         "transceiver-status{canh-no-wire,canl-short-to-ground}"},
        {Frame(0x001, kFrameStatus), "tx-timeout"},
        {Frame(0x020, kFrameStatus), "no-acknowledgement"},
        {Frame(0x040, kFrameStatus), "bus-off"},
        {Frame(0x100, kFrameStatus), "restarted"},
        {Frame(0x204, kFrameStatus, {0, 0x10, 0, 0, 0, 0, 128, 5}),
         "controller-problem{rx-passive} error-counters{tx=128,rx=5}"},
        {Frame(0x460, kFrameStatus), "no-acknowledgement bus-off class-0x400"},
        {Frame(0x000, kFrameStatus), "no-error-class"},
    };
    // The ID is printed in hex on failure so that the case can be found in the table.
    for (const Case& c : cases)
        EXPECT_EQ(cli::ErrorFrameText(c.frame), c.text) << std::hex << c.frame.id;
}

TEST(ErrorFrameText, TheMonitorShowsTheMeaningOfErrorFramesOnly)
{
    // A data frame whose ID and bytes look like an error frame, but without the status flag; the
    // flag alone decides whether error text is added.
    const CanFrame data = Frame(0x060, 0, {0x00, 0x04, 0x00, 0x0C, 0, 0, 0, 0});
    EXPECT_EQ(cli::MonitorLine(data), CMonitorModel::FormatMonitorLine(data, "RX:"));
    // Data frames get no errorText key in their JSON.
    EXPECT_FALSE(cli::FrameJson(data, true, 1700000000, 0).contains("errorText"));

    // An error frame gets the usual monitor line, then two spaces, ERRORFRAME and the same text
    // that ErrorFrameText gives.
    EXPECT_EQ(cli::MonitorLine(kErrController),
              CMonitorModel::FormatMonitorLine(kErrController, "RX:") + "  ERRORFRAME controller-problem{rx-overflow}");
    EXPECT_EQ(cli::FrameJson(kErrController, true, 1700000000, 0)["errorText"].toString().toStdString(),
              "controller-problem{rx-overflow}");
}

} // namespace
