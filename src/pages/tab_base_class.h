#pragma once
// The common base of every tab page. The main window drives all seven pages through these
// eighteen operations, always broadcasting one operation to every page in page order
// (Overview, Switches, CAN-Bus, CAN-Bus Export, Misc, Monitor, Switch Maps). Each operation
// does nothing by default; a page overrides only the ones that concern it.
#include "link/panel_protocol.h"
#include "pages/page_host.h"

#include <QWidget>

#include <cstdint>
#include <string>

class CTabBaseClass : public QWidget {
    Q_OBJECT
public:
    explicit CTabBaseClass(const PageContext& context, QWidget* parent = nullptr) : QWidget(parent), m_context(context)
    {}

    // 1-2: image traffic.
    virtual void StoreToImage() {}
    virtual void LoadFromImage() {}
    // 3: admin-only controls.
    virtual void SetAdminMode(bool /*enabled*/) {}
    // 4-7: live switch reports, as the link decoded them: LED masks, the positions of switches
    // 1-16 and of 17-20, the legacy on/off mask.
    virtual void OnSwitchStatus(const panel::LedMasks& /*leds*/) {}
    virtual void OnSwitchData8(const panel::SwitchPositions& /*positions*/) {}
    virtual void OnSwitchData9(const panel::SwitchPositions& /*positions*/) {}
    virtual void OnSwitchStateMask(const panel::SwitchStateMask& /*states*/) {}
    // 8-12: device operations (only the Monitor page, which owns the link, acts on them).
    virtual void Shutdown() {}
    virtual void DeviceRead() {}
    virtual void DeviceWrite(bool /*adminMode*/) {}
    virtual void DeviceReset() {}
    virtual void UploadFirmware(std::string /*path*/) {}
    // 13-14: panel events for the CAN-Bus page.
    virtual void OnWriteAcknowledged() {}
    virtual void OnPanelAnnounced(const panel::PanelAnnouncement& /*announcement*/) {}
    // 15-18: LED test, adapter change and tab selection.
    virtual void SetLeds(std::uint32_t /*green*/, std::uint32_t /*red*/) {}
    virtual void InterfaceChanged() {}
    virtual void PageHidden() {}
    virtual void PageShown() {}

protected:
    ConfigImage& Image() const { return *m_context.image; }
    IPrompt& Prompt() const { return *m_context.prompt; }
    IPageHost* Host() const { return m_context.host; }
    const PageContext& Context() const { return m_context; }

private:
    PageContext m_context;
};
