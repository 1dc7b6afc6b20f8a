#pragma once
// The adapter as relvane-cli hands it to the link engine: the run's adapter (CRunAdapter: the
// --device entry first in the list, --speed instead of the settings' bit rate), always opened on
// the --device name when one is given, with a tap that sees every frame read or written.
//
// The tap is set before the adapter is used and called on the thread that reads (the link's
// receive thread) or writes (either thread), once per frame that the adapter accepted or
// handed out; it must be thread-safe and quick.
#include "link/run_adapter.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cli {

using FrameTap = std::function<void(const CanFrame& frame, bool received)>;

class CCliAdapter final : public CRunAdapter {
public:
    CCliAdapter(std::unique_ptr<CCanInterface> inner, std::optional<std::string> device, std::optional<int> speedCode,
                FrameTap tap);

    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName, int speedCode) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame, bool sendNow) override;

    // The name the last open used (set before the open is tried).
    std::string OpenedName() const;

private:
    FrameTap m_tap;
    std::string m_openedName; // written and read on the engine's thread only
};

} // namespace cli
