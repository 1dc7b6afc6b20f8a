#include "cli/bus_writer.h"

#include "adapters/adapter_catalogue.h"
#include "config/setting_words.h"
#include "config/settings.h"
#include "link/link_engine.h"
#include "link/run_adapter.h"
#include "sim/sim_panel_adapter.h"

#include <ostream>

namespace cli {

CBusWriter::CBusWriter(CliContext& context, DeviceOptions options) : m_context(context), m_options(std::move(options))
{}

CBusWriter::~CBusWriter()
{
    Close();
}

bool CBusWriter::Simulated() const
{
    return m_adapterName == kSimulatedPanelAdapter;
}

bool CBusWriter::Open()
{
    // Sending needs no connection identifiers: they are not checked.
    if (!DeviceSettingsUsable(m_context, m_options, true, &m_adapterName))
        return false;
    if (Simulated())
        m_context.err << "relvane-cli: using the built-in simulated panel (\"" << m_adapterName
                      << "\"): no real panel is reached" << std::endl;

    // The bit rate as the device commands choose it: "InterfaceSpeed" when it is a code 1-7,
    // else 1 Mbit/s (said only when the setting holds something else: a missing key is no fault).
    int speed = kMaxSpeedCode;
    if (m_options.speed) {
        speed = *m_options.speed;
    } else if (const InterfaceSpeedSetting setting = ReadInterfaceSpeedSetting(); !setting.invalid) {
        speed = setting.code;
    } else {
        m_context.err << "relvane-cli: no valid \"InterfaceSpeed\" in the settings: using 1000 kbit/s (speed code "
                         "7); choose another with --speed RATE"
                      << std::endl;
    }

    std::unique_ptr<CCanInterface> inner = CreateAdapter(m_adapterName);
    if (!inner) {
        m_context.err << "relvane-cli: \"" << m_adapterName << "\" is not an adapter of this program ("
                      << HardwareAdapterNames() << ", or \"" << kSimulatedPanelAdapter << "\" to try without hardware)"
                      << std::endl;
        return false;
    }
    m_adapter = std::make_unique<CRunAdapter>(std::move(inner), m_options.device, speed);

    char errText[kErrTextSize] = {};
    const auto fail = [&] {
        if (errText[0] != '\0')
            m_context.err << errText << std::endl;
        m_context.err << "relvane-cli: the adapter could not be opened (" << m_adapterName
                      << (m_deviceName.empty() ? std::string() : ", " + m_deviceName) << ")" << std::endl;
        m_adapter->CanFinish(errText, sizeof errText);
        m_adapter.reset();
        return false;
    };
    if (!m_adapter->Initialise(errText, sizeof errText, speed))
        return fail();
    CStringAdapterList list;
    if (!m_adapter->GetAdapterNames(errText, sizeof errText, list) && !m_options.device)
        return fail();
    m_deviceName = list.SelectedText();
    errText[0] = '\0';
    if (!m_adapter->OpenCanDevice(errText, sizeof errText, m_deviceName.c_str(), speed))
        return fail();
    m_open = true;
    // Open, but perhaps on a test bus or on a bus the device cannot carry as it is set up.
    if (const std::string notice = m_adapter->OpenNotice(); !notice.empty())
        m_context.err << "relvane-cli: " << notice << std::endl;
    return true;
}

void CBusWriter::Close()
{
    if (!m_adapter)
        return;
    char errText[kErrTextSize] = {};
    if (m_open)
        m_adapter->CloseCanDevice(errText, sizeof errText);
    m_adapter->CanFinish(errText, sizeof errText);
    m_adapter.reset();
    m_open = false;
}

} // namespace cli
