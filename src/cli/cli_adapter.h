#pragma once
// The adapter as relvane-cli hands it to the link engine: the adapter chosen for this run,
// opened on the device named on the command line (--device) at the bit rate named there
// (--speed) instead of the settings' values, with a tap that sees every frame read or written.
//
// The tap is set before the adapter is used and called on the thread that reads (the link's
// receive thread) or writes (either thread), once per frame that the adapter accepted or
// handed out; it must be thread-safe and quick.
#include "can/can_interface.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace cli {

using FrameTap = std::function<void(const CanFrame& frame, bool received)>;

class CCliAdapter final : public CCanInterface {
public:
    CCliAdapter(std::unique_ptr<CCanInterface> inner, std::optional<std::string> device,
                std::optional<int> speedCode, FrameTap tap);

    bool Initialise(char* errText, std::size_t errTextSize, int speedCode) override;
    // The adapter's own list; a --device name is put first (and added when the adapter does not
    // list it, e.g. a virtual bus URL) and selected.
    bool GetAdapterNames(char* errText, std::size_t errTextSize, CAdapterList& adapterList) override;
    bool OpenCanDevice(char* errText, std::size_t errTextSize, const char* adapterName,
                       int speedCode) override;
    bool FlushCanDevice(char* errText, std::size_t errTextSize) override;
    bool CloseCanDevice(char* errText, std::size_t errTextSize) override;
    bool ReadCanDevice(char* errText, std::size_t errTextSize, CanFrame& frame) override;
    bool WriteCanDevice(char* errText, std::size_t errTextSize, const CanFrame& frame,
                        bool sendNow) override;
    bool CanFinish(char* errText, std::size_t errTextSize) override;
    // The inner adapter's own wait (or its polling).
    void WaitCanDevice(int timeoutMs) override;
    void WakeCanDevice() override;

    CCanInterface& Inner() { return *m_inner; }
    // The name the last open used (set before the open is tried).
    std::string OpenedName() const;

private:
    std::unique_ptr<CCanInterface> m_inner;
    std::optional<std::string> m_device;
    std::optional<int> m_speed;
    FrameTap m_tap;
    std::string m_openedName; // written and read on the engine's thread only
};

} // namespace cli
