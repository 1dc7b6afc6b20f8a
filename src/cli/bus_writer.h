#pragma once
// The adapter of a command that only sends (send, replay): opened as the device commands open
// it (--adapter, --device, --speed and the settings), but without the link engine, so nothing
// is sent that the command did not ask for (no poll of the panel) and nothing waits for a panel.
//
//   CBusWriter writer(context, options);
//   if (!writer.Open()) return kExitFailure;
//   writer.Adapter().WriteCanDevice(...);
//   writer.Close(); // what was written still goes out
//
// Everything is called on one thread.
#include "can/can_interface.h"
#include "cli/cli.h"
#include "cli/device_session.h"

#include <memory>
#include <string>

namespace cli {

class CBusWriter {
public:
    CBusWriter(CliContext& context, DeviceOptions options);
    ~CBusWriter(); // Close()
    CBusWriter(const CBusWriter&) = delete;
    CBusWriter& operator=(const CBusWriter&) = delete;

    // Builds, initialises and opens the adapter; on failure prints why and returns false.
    bool Open();
    CCanInterface& Adapter() { return *m_adapter; }
    // The "Adapter" value in use and the device opened.
    const std::string& AdapterName() const { return m_adapterName; }
    const std::string& DeviceName() const { return m_deviceName; }
    bool Simulated() const;
    // Closes the device (frames already written are handed on first) and releases the adapter.
    void Close();

private:
    CliContext& m_context;
    DeviceOptions m_options;
    std::string m_adapterName;
    std::string m_deviceName;
    std::unique_ptr<CCanInterface> m_adapter;
    bool m_open = false;
};

} // namespace cli
