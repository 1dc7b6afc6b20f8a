/*
 * Bridges a CCanInterface and a CSimPanel. Start gives the panel a sink that writes its frames to
 * the adapter, and it runs ReadLoop on a thread of its own that passes each frame read to
 * panel_.Receive. Stop undoes this in order: read thread, then panel, then sink.
 */
#include "sim/sim_bus_runner.h"

#include "config/debug_log.h"

#include <chrono>

CSimBusRunner::CSimBusRunner(CCanInterface& adapter, CSimPanel& panel) : adapter_(adapter), panel_(panel) {}

CSimBusRunner::~CSimBusRunner()
{
    Stop();
}

bool CSimBusRunner::Start()
{
    if (thread_.joinable())
        return false;
    stop_.store(false);
    panel_.SetSink([this](const CanFrame& frame) {
        char errText[kErrTextSize] = {};
        if (adapter_.WriteCanDevice(errText, sizeof errText, frame, true)) {
            framesWritten_.fetch_add(1);
        } else {
            // Counted and logged only: a panel does not stop talking because a frame was lost.
            if (writeFailures_.fetch_add(1) == 0)
                DebugLine("Simulated panel: write failed: %s", errText);
        }
    });
    thread_ = std::thread([this] { ReadLoop(); });
    if (!panel_.Running())
        panel_.Start();
    return true;
}

void CSimBusRunner::Stop()
{
    if (!thread_.joinable())
        return;
    stop_.store(true);
    thread_.join();
    panel_.Stop();
    panel_.SetSink(nullptr);
}

void CSimBusRunner::ReadLoop()
{
    char errText[kErrTextSize] = {};
    while (!stop_.load()) {
        CanFrame frame;
        if (adapter_.ReadCanDevice(errText, sizeof errText, frame)) {
            framesRead_.fetch_add(1);
            panel_.Receive(frame);
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}
