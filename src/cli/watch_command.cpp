// relvane-cli watch: the panel's state, live, as its frames tell it.
#include "cli/cli.h"
#include "cli/device_options.h"
#include "cli/device_session.h"
#include "cli/frame_decoder.h"
#include "cli/panel_watch.h"
#include "config/panel_types.h"

#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>

#include <unistd.h>

namespace {

using namespace cli;

// Watches a panel live: a device session is opened, every frame received is fed to a CPanelWatch,
// and its state is printed as a picture redrawn in place on a terminal, as a new text picture per
// change, or as one JSON line per change. The frame tap is installed before Open but reaches the
// watch only through an atomic pointer that is set once the configuration is loaded and cleared
// before Close. Drawing runs at most once per 200 ms and is skipped when the state equals the last
// one shown; a final picture is drawn at the end if it changed.
int RunWatch(CliContext& context, const std::vector<std::string>& args);

// A std::string so that the device options' help can be appended; kWatch below keeps its c_str,
// which stays valid because both are namespace-scope objects and this one is defined first.
const std::string kWatchDetails =
    std::string("  --json           one JSON object per change, per line: \"time\" (seconds since 1970),\n"
                "                   \"link\" (talking, silent or closed), \"status\", \"product\", \"version\",\n"
                "                   \"switches\" (switch, name, position, on, green, red), \"analogue\"\n"
                "                   (inputs, battery) and \"exports\" (export, message, id, extended, seen,\n"
                "                   rate per second, signals); values not reported yet are null\n"
                "  --seconds N      stop after N seconds (default: run until SIGINT or SIGTERM)\n"
                "  On a terminal the picture is redrawn in place; otherwise a new picture is printed each\n"
                "  time it changes. A rate is shown again only when it moved by more than a tenth.\n"
                "  It only listens: the one frame sent is the link's poll, once a second, which the panel\n"
                "  answers with its status frame; the switch reports and export messages come without\n"
                "  being asked.\n"
                "  The switches shown are those of the configuration's panel type (\"DevNumSwit%d\"), with\n"
                "  the configuration's names; its export messages are listed with their signals as the\n"
                "  dbc command names them.\n") +
    kDeviceOptionsHelp;

const CliRegistration kWatch{{"watch", "watch [--json] [--seconds N] [--config FILE.cfg] [device options]",
                              "show the panel's status, switches, LEDs, analogue readings and export rates live",
                              RunWatch, kWatchDetails.c_str()}};

// Clears the terminal below the cursor's home and draws `text` there.
std::string Redraw(const std::string& text)
{
    std::string out = "\x1b[H";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        out += text.substr(start, end - start) + "\x1b[K\n";
        // A text ending in '\n' adds no extra blank line, because start then equals the size and
        // the loop ends.
        start = end + 1;
    }
    return out + "\x1b[J";
}

int RunWatch(CliContext& context, const std::vector<std::string>& args)
{
    CParsedArgs parsed;
    DeviceOptions device;
    if (!ParseDeviceCommand(context, "watch", args, {{"--json", false}, {"--seconds", true}}, true, 0, 0, parsed,
                            device))
        return kExitUsage;
    std::optional<std::chrono::milliseconds> limit;
    if (const auto seconds = parsed.Value("--seconds")) {
        double value = 0;
        if (!ParseSeconds(*seconds, value)) {
            return UsageError(context, "watch", "--seconds takes a positive number");
        }
        // For example --seconds 2.5 gives 2500 ms.
        limit = std::chrono::milliseconds(static_cast<std::int64_t>(value * 1000));
    }
    const bool json = parsed.Has("--json");
    // In-place redrawing is used only when the output is not JSON, goes to std::cout, and stdout
    // is a terminal; redirected output gets a new picture per change.
    const bool terminal = !json && &context.out == &std::cout && isatty(STDOUT_FILENO) == 1;

    CDeviceSession session(context, device);
    // The decoder and the picture are made once the configuration is loaded (by Open); frames
    // that come before reach no one.
    std::shared_ptr<CFrameDecoder> decoder;
    std::shared_ptr<CPanelWatch> watch;
    // A heap-held atomic pointer shared with the tap, which copies the shared_ptr; it stays null
    // until the watch exists, so frames before that are dropped.
    auto shared = std::make_shared<std::atomic<CPanelWatch*>>(nullptr);
    session.SetFrameTap([shared](const CanFrame& frame, bool received) {
        // Frames this program sends, such as the link's poll, are not part of the panel's state.
        if (!received)
            return;
        if (CPanelWatch* w = shared->load())
            w->OnFrame(frame, CPanelWatch::Clock::now());
    });
    if (!session.Open(true))
        return session.FailureStatus();
    decoder = std::make_shared<CFrameDecoder>(session.Image());
    // The switch count shown follows the configuration's panel type.
    watch = std::make_shared<CPanelWatch>(*decoder, DefaultSwitchCount(cfg::PanelTypeIndex(session.Image())));
    watch->SetLink(session.Engine().LinkState(), session.Engine().Model().StatusText());
    shared->store(watch.get());
    // The lambda keeps its own copy of the watch's shared_ptr, so the watch stays alive for as
    // long as the connection does.
    QObject::connect(&session.Engine(), &CLinkEngine::linkStateChanged,
                     [&session, watch](int state) { watch->SetLink(state, session.Engine().Model().StatusText()); });

    QJsonObject shown;
    bool first = true;
    auto nextDraw = CPanelWatch::Clock::now();
    const auto show = [&] {
        const auto now = CPanelWatch::Clock::now();
        if (now < nextDraw)
            return;
        nextDraw = now + std::chrono::milliseconds(200);
        const QJsonObject state = watch->State(now);
        // The comparison is made before "time" is added, so the clock alone never counts as a
        // change.
        if (!first && state == shown)
            return;
        first = false;
        shown = state;
        if (json) {
            QJsonObject line = state;
            line["time"] = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
            session.Out(JsonLine(line) + "\n");
        } else if (terminal) {
            session.Out(Redraw(CPanelWatch::Text(state)));
        } else {
            session.Out(CPanelWatch::Text(state) + "\n");
        }
    };
    // The whole screen is cleared once; later pictures only overwrite from the top.
    if (terminal)
        session.Out("\x1b[2J");
    // Until the limit, a stop signal, or the device going away (said when it happened).
    session.RunUntil(
        [&] {
            show();
            // Returning true ends RunUntil early when the device is lost.
            return session.DeviceLost();
        },
        limit);
    // The picture as it stands at the end, then a clean close.
    nextDraw = CPanelWatch::Clock::now();
    show();
    // Cleared before Close so that no frame arriving during the close reaches the watch.
    shared->store(nullptr);
    session.Close();
    return session.DeviceLost() ? kExitAdapter : kExitOk;
}

} // namespace
