#include "standins/sim_standin_bridge.h"

CSimStandinBridge::CSimStandinBridge(CSimPanel& panel, const std::string& library) : panel_(panel), client_(library) {}

CSimStandinBridge::~CSimStandinBridge()
{
    Stop();
}

bool CSimStandinBridge::Start()
{
    if (started_ || !client_.IsLoaded())
        return false;
    panel_.SetSink([this](const CanFrame& frame) {
        if (!client_.Inject(frame))
            dropped_.fetch_add(1);
    });
    // The peer runs on the thread that wrote the frame; Receive only queues it.
    client_.SetPeer([this](const CanFrame& frame) { panel_.Receive(frame); });
    started_ = true;
    if (!panel_.Running())
        panel_.Start();
    return true;
}

void CSimStandinBridge::Stop()
{
    if (!started_)
        return;
    started_ = false;
    client_.SetPeer({}); // waits for a write in progress
    panel_.Stop();
    panel_.SetSink(nullptr);
}
